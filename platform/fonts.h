#pragma once

#include <QFont>

// The design's fonts on a desktop that may not have them: a sans-serif face (for MS Sans Serif) and
// a serif face (for Times New Roman), at the design's point sizes.
namespace Fonts {

QFont sans(qreal points = 8.25, bool bold = false);
QFont serif(qreal points, bool bold = false, bool italic = false);

} // namespace Fonts
