/*
 * Lets a label act as a button, link or expander for mouse, keyboard and assistive technology. A
 * left press and release inside the label, a press key and the accessible press action all end in
 * click(), which emits clicked(). The role decides whether Tab reaches the label and what the
 * accessible interface reports about it. That interface keeps no state of its own and asks the
 * label each time.
 */
#include "click_label.h"

#include "platform/keyboard.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

// Qt sees a label as static text or a graphic, whatever it does; this one says what it is for.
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
            // An expander counts as a button here; state() adds what sets it apart.
            return QAccessible::Button;
        case ClickLabel::Role::Link:
            return QAccessible::Link;
        case ClickLabel::Role::Display:
            break;
        }
        return label()->pixmap().isNull() ? QAccessible::StaticText : QAccessible::Graphic;
    }

    QString text(QAccessible::Text t) const override
    {
        const QString given = QAccessibleWidget::text(t);
        // A name set explicitly wins; the label's own text only fills in for an empty one.
        if (t == QAccessible::Name && given.isEmpty()) {
            return label()->text();
        }
        return given;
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
        // The same test guards doAction, so a disabled or Display label neither offers the press
        // nor carries it out.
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
    // The cast holds because the factory below creates this interface only for ClickLabel objects.
    ClickLabel *label() const { return static_cast<ClickLabel *>(widget()); }
    bool acts() const { return label()->role() != ClickLabel::Role::Display && label()->isEnabled(); }
};

QAccessibleInterface *clickLabelAccessible(const QString &className, QObject *object)
{
    // Qt asks again with each base class name until a factory answers, so a subclass of ClickLabel
    // gets here too. Null leaves the object to other factories.
    if (className == QLatin1String("ClickLabel") && object && object->isWidgetType()) {
        return new ClickLabelAccessible(static_cast<ClickLabel *>(object));
    }
    return nullptr;
}

} // namespace

ClickLabel::ClickLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    // A function-local static runs its initialiser once, so the first label installs the factory
    // for all later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&clickLabelAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // Without tracking, Qt reports moves only while a mouse button is held, and mouseMoved() would
    // miss plain hovering.
    setMouseTracking(true);
}

void ClickLabel::setRole(Role role)
{
    m_role = role;
    // TabFocus leaves out click focus, so a mouse click does not pull the focus to the label.
    setFocusPolicy(role == Role::Display ? Qt::NoFocus : Qt::TabFocus);
}

void ClickLabel::setExpanded(bool expanded)
{
    if (expanded == m_expanded) {
        return;
    }
    m_expanded = expanded;
    // The flags in this event mark what changed, not the new values. Both are set because they
    // flip together; m_expanded is updated first so that a listener reading state() gets the new
    // value.
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void ClickLabel::click()
{
    Q_EMIT clicked();
}

void ClickLabel::mousePressEvent(QMouseEvent *event)
{
    // A right press while the left button is down clears the flag, so the left release that
    // follows does not click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ClickLabel::mouseReleaseEvent(QMouseEvent *event)
{
    const bool clickedHere =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before click(), so a handler that leads to further mouse events finds no press
    // pending.
    m_pressed = false;
    event->accept();
    if (clickedHere) {
        click();
    }
}

void ClickLabel::mouseMoveEvent(QMouseEvent *event)
{
    Q_EMIT mouseMoved();
    QLabel::mouseMoveEvent(event);
}

void ClickLabel::keyPressEvent(QKeyEvent *event)
{
    // The Enter key of the number pad arrives with KeypadModifier set, which must not count as a
    // modifier.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (Keyboard::isPressKey(event->key()) && modifiers == Qt::NoModifier) {
        event->accept();
        // Repeats are accepted but ignored, so a held key clicks once.
        if (!event->isAutoRepeat()) {
            click();
        }
        return;
    }
    QLabel::keyPressEvent(event);
}

void ClickLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (hasFocus()) {
        Keyboard::paintFocusFrame(this);
    }
}
