/*
 * Builds the fonts from lists of families, so that text keeps its general look where the first
 * choice is not installed.
 */
#include "fonts.h"

#include <QStringList>

namespace Fonts {

QFont sans(qreal points, bool bold)
{
    QFont font;
    // Order matters: Qt tries the families from the front. The style hint guides its choice when
    // none matches.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    // The floating-point setter keeps sizes such as 8.25, which setPointSize, taking an int,
    // cannot hold.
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

} // namespace Fonts
