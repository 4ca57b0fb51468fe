#include "accessibility.h"

#include "widgets/click_label.h"
#include "widgets/drive_list.h"
#include "widgets/status_line.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QFrame>
#include <QVariant>

namespace {

constexpr const char *kFrameRoleProperty = "accessibleFrameRole";

// A clickable label says what it is for: a button (one that folds something open and shut has an
// expanded or collapsed state), a link, or, as any label, text or a picture.
class ClickLabelAccessible final : public QAccessibleWidget
{
public:
    explicit ClickLabelAccessible(ClickLabel *label)
        : QAccessibleWidget(label)
    {
    }

    QAccessible::Role role() const override
    {
        switch (label()->role()) {
        case ClickLabel::Role::Button:
        case ClickLabel::Role::Expander:
            return QAccessible::Button;
        case ClickLabel::Role::Link:
            return QAccessible::Link;
        case ClickLabel::Role::Plain:
            break;
        }
        return label()->pixmap().isNull() ? QAccessible::StaticText : QAccessible::Graphic;
    }

    QString text(QAccessible::Text t) const override
    {
        const QString given = QAccessibleWidget::text(t);
        return t == QAccessible::Name && given.isEmpty() ? label()->text() : given;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (label()->role() == ClickLabel::Role::Expander) {
            state.expandable = true;
            state.expanded = label()->isExpanded();
            state.collapsed = !label()->isExpanded();
        }
        if (label()->role() == ClickLabel::Role::Link) {
            state.linked = true;
        }
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (acts()) {
            names.prepend(pressAction());
        }
        return names;
    }

    void doAction(const QString &name) override
    {
        if (name == pressAction() && acts()) {
            label()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    ClickLabel *label() const { return static_cast<ClickLabel *>(widget()); }
    bool acts() const { return label()->role() != ClickLabel::Role::Plain && label()->isEnabled(); }
};

// The status line is read as a status bar (a screen reader has a key for that); its details are the
// tooltip.
class StatusLineAccessible final : public QAccessibleWidget
{
public:
    explicit StatusLineAccessible(StatusLine *line)
        : QAccessibleWidget(line, QAccessible::StatusBar)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const auto *line = static_cast<const StatusLine *>(widget());
        if (t == QAccessible::Description) {
            return line->toolTip();
        }
        const QString given = QAccessibleWidget::text(t);
        return t == QAccessible::Name && given.isEmpty() ? line->text() : given;
    }
};

// Named by its accessible name, with the selected volume as its value; it opens its list on press.
class DriveListAccessible final : public QAccessibleWidget
{
public:
    explicit DriveListAccessible(DriveList *drives)
        : QAccessibleWidget(drives, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) {
            return drives()->currentText();
        }
        const QString given = QAccessibleWidget::text(t);
        return t == QAccessible::Name && given.isEmpty() ? drives()->currentText() : given;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = drives()->view()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        if (name == showMenuAction() || name == pressAction()) {
            drives()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    DriveList *drives() const { return static_cast<DriveList *>(widget()); }
};

QAccessibleInterface *ourInterface(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("ClickLabel")) {
        return new ClickLabelAccessible(static_cast<ClickLabel *>(widget));
    }
    if (className == QLatin1String("StatusLine")) {
        return new StatusLineAccessible(static_cast<StatusLine *>(widget));
    }
    if (className == QLatin1String("DriveList")) {
        return new DriveListAccessible(static_cast<DriveList *>(widget));
    }
    const QVariant frameRole = widget->property(kFrameRoleProperty);
    if (className == QLatin1String("QFrame") && frameRole.isValid()) {
        return new QAccessibleWidget(widget, QAccessible::Role(frameRole.toInt()));
    }
    // Qt gives a window made from a plain QWidget the role of a client area, which a screen reader lists
    // as a filler: our windows are frames of their own.
    if (className == QLatin1String("QWidget") && widget->isWindow()) {
        return new QAccessibleWidget(widget, QAccessible::Window);
    }
    return nullptr;
}

} // namespace

namespace Accessibility {

void installInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(&ourInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

void setFrameRole(QWidget *frame, QAccessible::Role role)
{
    installInterfaces();
    frame->setProperty(kFrameRoleProperty, int(role));
}

} // namespace Accessibility
