#include "status_line.h"

#include "widgets/accessibility.h"
#include "widgets/keyboard.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

StatusLine::StatusLine(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    Accessibility::installInterfaces();
    setFocusPolicy(Qt::TabFocus);
    // A file name such as "<b>.pdf" is shown as it is, never read as markup.
    setTextFormat(Qt::PlainText);
}

QString StatusLine::shownText() const
{
    const QString full = text();
    const QFontMetrics metrics(font());
    const int width = contentsRect().width() - 2 * margin() - std::max(indent(), 0);
    if (metrics.horizontalAdvance(full) <= width) {
        return full;
    }
    // As the outcome line cuts its list of names: after a whole word, then " …".
    const QString ellipsis = QStringLiteral(" \u2026");
    for (qsizetype space = full.lastIndexOf(QLatin1Char(' ')); space > 0;
         space = full.lastIndexOf(QLatin1Char(' '), space - 1)) {
        QString shown = full.left(space);
        while (shown.endsWith(QLatin1Char(' '))) {
            shown.chop(1);
        }
        shown += ellipsis;
        if (!shown.startsWith(ellipsis) && metrics.horizontalAdvance(shown) <= width) {
            return shown;
        }
    }
    // Not even the first word fits.
    return metrics.elidedText(full, Qt::ElideRight, width);
}

QString StatusLine::detailsText() const
{
    if (shownText() == text()) {
        return toolTip();
    }
    return toolTip().isEmpty() ? text() : text() + QLatin1Char('\n') + toolTip();
}

bool StatusLine::event(QEvent *event)
{
    // The tooltip shows the whole text as well when the line cuts it.
    if (event->type() == QEvent::ToolTip) {
        const QString details = detailsText();
        if (details.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), details, this);
        }
        return true;
    }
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
    const QString shown = shownText();
    if (shown == text()) {
        QLabel::paintEvent(event);
    } else {
        // QLabel would clip the text at the edge, in the middle of a word or a letter.
        QFrame::paintEvent(event);
        QPainter painter(this);
        QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        area.setLeft(area.left() + std::max(indent(), 0));
        style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())),
                              palette(), isEnabled(), shown, foregroundRole());
    }
    if (hasFocus()) {
        Keyboard::paintFocusFrame(this);
    }
}

// Below the line, where the pointer would leave it; an empty tooltip hides what was shown.
void StatusLine::showDetails()
{
    QToolTip::showText(mapToGlobal(rect().bottomLeft()), detailsText(), this);
}
