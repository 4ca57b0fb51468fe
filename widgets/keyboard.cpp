/*
 * Gives widgets keyboard behaviour from outside, mostly through event filters, so that their
 * classes need no changes. Each filter is a child of the widget it watches and is deleted with it,
 * so callers keep nothing. The remaining functions order the Tab chain, name the keys that press a
 * control and draw its focus frame.
 */
#include "keyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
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
        // A held key clicks once. Repeats, releases and presses on a disabled button do nothing,
        // but are still swallowed below so that they don't reach the button or its dialog.
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() && m_button->isEnabled()) {
            m_button->click();
        }
        return true;
    }

private:
    QAbstractButton *m_button;
};

// Watches a panel for being hidden while it holds the focus.
class FocusReturn final : public QObject
{
public:
    FocusReturn(QWidget *panel, QWidget *opener)
        : QObject(panel)
        , m_panel(panel)
        , m_opener(opener)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Sent before the window looks for a new focus widget: one inside the panel is still focused.
        if (watched == m_panel && event->type() == QEvent::Hide && m_opener && m_opener->isVisible() &&
            m_opener->isEnabled()) {
            const QWidget *focused = QApplication::focusWidget();
            // Focus that lies elsewhere is left where it is.
            if (focused && m_panel->isAncestorOf(focused)) {
                m_opener->setFocus(Qt::OtherFocusReason);
            }
        }
        // The panel must still get its own hide event, so nothing is swallowed here.
        return false;
    }

private:
    QWidget *m_panel;
    // The opener may be deleted before the panel, and this pointer then becomes null. The panel
    // owns the filter, so a plain pointer is enough for it.
    QPointer<QWidget> m_opener;
};

} // namespace

namespace Keyboard {

void pressOnEnter(QAbstractButton *button)
{
    button->installEventFilter(new EnterPresses(button));
}

void setTabChain(std::initializer_list<QWidget *> widgets)
{
    QWidget *previous = nullptr;
    for (QWidget *widget : widgets) {
        if (previous) {
            // Links neighbours in order: for a, b, c first a to b, then b to c. Fewer than two
            // widgets change nothing.
            QWidget::setTabOrder(previous, widget);
        }
        previous = widget;
    }
}

void returnFocusOnHide(QWidget *panel, QWidget *opener)
{
    panel->installEventFilter(new FocusReturn(panel, opener));
}

bool isPressKey(int key)
{
    return isEnter(key) || key == Qt::Key_Space;
}

void paintFocusFrame(QWidget *widget)
{
    // Opens a painter of its own, so call this from the widget's paintEvent() once any other
    // painter on it has finished.
    QStylePainter painter(widget);
    QStyleOptionFocusRect focus;
    focus.initFrom(widget);
    focus.backgroundColor = widget->palette().color(widget->backgroundRole());
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
}

} // namespace Keyboard
