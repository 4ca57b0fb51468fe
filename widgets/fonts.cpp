/*
 * Builds fonts from lists of families in order of preference, and narrows a label's font step by
 * step until its text fits.
 */
#include "fonts.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>

namespace {

bool fits(const QLabel *label)
{
    // Wrapped text runs out of height, a single line out of width.
    if (label->wordWrap()) {
        return label->heightForWidth(label->width()) <= label->height();
    }
    return QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->contentsRect().width();
}

} // namespace

namespace Fonts {

QFont sans(qreal points, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QFont serif(qreal points, bool bold, bool italic)
{
    QFont font;
    font.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                      QStringLiteral("DejaVu Serif"), QStringLiteral("Serif")});
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

void condenseToFit(QLabel *label)
{
    constexpr int kNarrowest = 70;
    QFont font = label->font();
    // Tries 98, 96 and so on down to 70. The label needs its final size beforehand. Text that fits
    // already is left alone, and text still too wide at 70 stays at 70.
    for (int stretch = 98; !fits(label) && stretch >= kNarrowest; stretch -= 2) {
        font.setStretch(stretch);
        // fits() measures with the label's own font, so each step must be set before the next
        // test.
        label->setFont(font);
    }
}

} // namespace Fonts
