#pragma once

#include <QColor>
#include <QPalette>
#include <QtGlobal>
#include <QWidget>

// Colours are kept as the design gives them, 0x00BBGGRR (blue, green, red bytes).
namespace Colours {

constexpr quint32 Green = 0x0000C000;
constexpr quint32 Red = 0x000000FF;
constexpr quint32 Orange = 0x000080FF;
constexpr quint32 Yellow = 0x0000FFFF;
constexpr quint32 Teal = 0x00C0C000;
constexpr quint32 Grey = 0x00808080;
constexpr quint32 White = 0x00FFFFFF;
constexpr quint32 Blue = 0x00FF0000;

constexpr QRgb toRgb(quint32 bgr)
{
    return qRgb(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

inline QColor toColor(quint32 bgr)
{
    return QColor::fromRgb(toRgb(bgr));
}

// Not the design's: the selected row of our lists, dark enough for its white text (5.3:1; the style's
// lighter blue gives 3.7:1).
constexpr QRgb kSelection = qRgb(0x1e, 0x6f, 0xb0);

inline void useReadableSelection(QWidget *list)
{
    QPalette palette = list->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, QColor::fromRgb(kSelection));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    list->setPalette(palette);
}

} // namespace Colours
