#include "status_line.h"

#include "platform/keyboard.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QToolTip>

namespace {

class StatusLineAccessible final : public QAccessibleWidget
{
public:
    explicit StatusLineAccessible(QLabel *line)
        : QAccessibleWidget(line, QAccessible::StatusBar)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const auto *line = static_cast<const QLabel *>(widget());
        switch (t) {
        case QAccessible::Name:
            return line->accessibleName().isEmpty() ? line->text() : line->accessibleName();
        case QAccessible::Description:
            return line->toolTip();
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

QAccessibleInterface *statusLineAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("StatusLine") && object && object->isWidgetType()) {
        return new StatusLineAccessible(static_cast<StatusLine *>(object));
    }
    return nullptr;
}

} // namespace

StatusLine::StatusLine(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&statusLineAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::TabFocus);
}

bool StatusLine::event(QEvent *event)
{
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::ToolTipChange) {
        QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
        if (hasFocus()) {
            showDetails();
        }
    }
    return handled;
}

void StatusLine::focusInEvent(QFocusEvent *event)
{
    QLabel::focusInEvent(event);
    showDetails();
}

void StatusLine::focusOutEvent(QFocusEvent *event)
{
    QLabel::focusOutEvent(event);
    QToolTip::hideText();
}

void StatusLine::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (hasFocus()) {
        Keyboard::paintFocusFrame(this);
    }
}

// Below the line, where the pointer would leave it; an empty tooltip hides what was shown.
void StatusLine::showDetails()
{
    QToolTip::showText(mapToGlobal(rect().bottomLeft()), toolTip(), this);
}
