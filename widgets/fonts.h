#pragma once

#include <QFont>

class QLabel;

// The design's fonts on a desktop that may not have them: a sans-serif face (for MS Sans Serif) and
// a serif face (for Times New Roman), at the design's point sizes.
namespace Fonts {

QFont sans(qreal points = 8.25, bool bold = false);
QFont serif(qreal points, bool bold = false, bool italic = false);

// The design's texts were measured in a narrower face than most desktops have. Where a label's text
// would be clipped, its face is condensed just enough to fit (to 70 % at most), keeping the point size.
void condenseToFit(QLabel *label);

} // namespace Fonts
