#include "status_line.h"

#include "platform/accessibility.h"
#include "platform/keyboard.h"

#include <QAccessible>
#include <QEvent>
#include <QKeyEvent>
#include <QToolTip>

StatusLine::StatusLine(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    Accessibility::installInterfaces();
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

// A tooltip goes at any key, the release of the Tab that brought the focus here too: show it again.
void StatusLine::keyReleaseEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool bringsOrAsks = key == Qt::Key_Tab || key == Qt::Key_Backtab || Keyboard::isPressKey(key);
    if (hasFocus() && !event->isAutoRepeat() && bringsOrAsks) {
        showDetails();
    }
    QLabel::keyReleaseEvent(event);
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
