/*
 * Makes a label clickable by mouse, key and screen reader, all ending in click(), which emits
 * clicked(). The role set by setRole() decides whether Tab can reach the label, and so whether key
 * presses arrive at all. Expanders also tell assistive tools when they fold or unfold.
 */
#include "click_label.h"

#include "widgets/accessibility.h"
#include "widgets/keyboard.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>

ClickLabel::ClickLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    Accessibility::installInterfaces();
    setMouseTracking(true);
}

void ClickLabel::setRole(Role role)
{
    m_role = role;
    setFocusPolicy(role == Role::Plain ? Qt::NoFocus : Qt::TabFocus);
}

void ClickLabel::setExpanded(bool expanded)
{
    if (expanded == m_expanded) {
        return;
    }
    m_expanded = expanded;
    QAccessible::State changed;
    // These flags say which states changed, not their new values. Those are read back through
    // isExpanded(), so m_expanded is set first.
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
    // Pressing another button while the left one is held clears this, and the left release then no
    // longer clicks.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ClickLabel::mouseReleaseEvent(QMouseEvent *event)
{
    const bool clickedHere =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    // Comes last, so that a slot connected to clicked() finds the press already over.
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
    // Enter on the number pad carries KeypadModifier, which must not count as a held modifier.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (Keyboard::isPressKey(event->key()) && modifiers == Qt::NoModifier) {
        event->accept();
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
