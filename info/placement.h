#pragma once

#include <QPoint>
#include <QRect>

// Where the info window opens: level with the main window's top, directly to its right when the
// screen has room for it there, otherwise at the screen's left edge. All values in twips; the
// rectangles are outer window geometries and the screen's available area.
namespace InfoPlacement {

// Room the info window needs to the right of the main window.
constexpr int kRoomNeeded = 5520;

QPoint topLeft(const QRect &mainWindow, const QRect &screen);

} // namespace InfoPlacement
