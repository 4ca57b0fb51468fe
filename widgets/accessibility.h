#pragma once

#include <QAccessible>

class QWidget;

// How our own controls meet a screen reader where Qt's guess from their class is wrong: the clickable
// labels are buttons or links, the status line is a status bar, a drive list is named by what it is
// for (Qt names a drop-down list by its value on Linux), a plain frame plays the role given it, and a
// window of our own is a window (Qt makes it a client area).
namespace Accessibility {

// Makes Qt ask us first for the interfaces of our controls. Our controls call it when made; more
// calls change nothing.
void installInterfaces();

// A plain QFrame's role for a screen reader (a panel is a Grouping, a drawn rule a Separator), in place
// of Qt's Border. Set it before anything asks for the frame's interface.
void setFrameRole(QWidget *frame, QAccessible::Role role);

} // namespace Accessibility
