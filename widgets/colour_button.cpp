/*
 * Paints the whole button itself and leaves only the focus frame to the style. setBackColor()
 * stores a 0x00BBGGRR value and asks for a repaint, and paintEvent() turns that value into the
 * colour of the face. The parts are painted from the back forwards, so their order matters: the
 * black ground first, the text and focus frame last.
 */
#include "colour_button.h"

#include "widgets/colours.h"
#include "widgets/keyboard.h"

#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

ColourButton::ColourButton(const QString &text, quint32 backColor, QWidget *parent)
    : QPushButton(text, parent)
    , m_backColor(backColor)
{
    // An auto-default button would answer Enter through its dialog. Here the key filter installed
    // below clicks the focused button instead.
    setAutoDefault(false);
    Keyboard::pressOnEnter(this);
}

void ColourButton::setBackColor(quint32 bgr)
{
    if (bgr == m_backColor) {
        return;
    }
    m_backColor = bgr;
    update();
}

void ColourButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    const QRect outer = rect();
    // A checkable button stays sunken for as long as it is checked, not just while held down.
    const bool sunken = isDown() || isChecked();

    // Bevel: light top-left and dark bottom-right, swapped while pressed.
    const QColor light(255, 255, 255);
    const QColor shadow(128, 128, 128);
    const QColor frame(0, 0, 0);
    painter.fillRect(outer, frame);
    const QRect bevel = outer.adjusted(0, 0, -1, -1);
    painter.setPen(sunken ? shadow : light);
    painter.drawLine(bevel.topLeft(), bevel.topRight() - QPoint(1, 0));
    painter.drawLine(bevel.topLeft(), bevel.bottomLeft() - QPoint(0, 1));
    painter.setPen(sunken ? light : shadow);
    painter.drawLine(bevel.bottomLeft() + QPoint(1, -1), bevel.bottomRight() - QPoint(1, 1));
    painter.drawLine(bevel.topRight() + QPoint(-1, 1), bevel.bottomRight() - QPoint(1, 1));
    const QRect face = outer.adjusted(1, 1, -2, -2);
    painter.fillRect(face, Colours::toColor(m_backColor));

    QRect textRect = face.adjusted(2, 1, -2, -1);
    if (sunken) {
        textRect.translate(1, 1);
    }
    // Disabling greys the text alone; the face keeps its colour.
    painter.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : shadow);
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextWordWrap, text());

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = face.adjusted(2, 2, -2, -2);
        // Tells the style which colour lies under the frame it draws.
        focus.backgroundColor = Colours::toColor(m_backColor);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
