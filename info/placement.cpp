/*
 * Measures the gap right of the main window; a gap of exactly kRoomNeeded still counts as room.
 */
#include "placement.h"

namespace InfoPlacement {

QPoint topLeft(const QRect &mainWindow, const QRect &screen)
{
    const int mainRight = mainWindow.x() + mainWindow.width();
    const int room = screen.x() + screen.width() - mainRight - kRoomNeeded;
    return {room >= 0 ? mainRight : screen.x(), mainWindow.y()};
}

} // namespace InfoPlacement
