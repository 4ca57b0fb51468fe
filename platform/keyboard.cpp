/*
 * Holds the keyboard rules for controls: Enter on a button, the Tab order of a row of widgets, and
 * which keys count as a press. The button rule works through an event filter, so the button's
 * class need not change.
 */
#include "keyboard.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWidget>

namespace {

bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Watches one button's key presses.
class EnterPresses final : public QObject
{
public:
    // The button is also the parent, so the filter is destroyed with it and m_button does not
    // outlive its target.
    explicit EnterPresses(QAbstractButton *button)
        : QObject(button)
        , m_button(button)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_button ||
            (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) {
            return false;
        }
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (!isEnter(key->key()) || modifiers != Qt::NoModifier) {
            return false;
        }
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() && m_button->isEnabled()) {
            m_button->click();
        }
        // Plain Enter is consumed even when it did not click: on release, on repeat and on a
        // disabled button.
        return true;
    }

private:
    QAbstractButton *m_button;
};

} // namespace

namespace Keyboard {

void pressOnEnter(QAbstractButton *button)
{
    button->installEventFilter(new EnterPresses(button));
}

void setTabChain(std::initializer_list<QWidget *> widgets)
{
    // Links neighbours pairwise: a, b, c gives a to b, then b to c. Fewer than two widgets change
    // nothing.
    QWidget *previous = nullptr;
    for (QWidget *widget : widgets) {
        if (previous) {
            QWidget::setTabOrder(previous, widget);
        }
        previous = widget;
    }
}

bool isPressKey(int key)
{
    return isEnter(key) || key == Qt::Key_Space;
}

} // namespace Keyboard
