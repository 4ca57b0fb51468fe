#pragma once

#include <initializer_list>

class QAbstractButton;
class QWidget;

namespace Keyboard {

// Enter and Return press the focused button as Space does, without making it a default button (which
// would change its look and let Enter in other controls press it too). Held keys press it once.
void pressOnEnter(QAbstractButton *button);

// Tab moves through the widgets in the order given, Shift+Tab back; hidden ones are skipped.
void setTabChain(std::initializer_list<QWidget *> widgets);

// When panel hides with the focus inside it, the focus goes to opener (the button that shows the panel)
// rather than on to whatever follows in the Tab order.
void returnFocusOnHide(QWidget *panel, QWidget *opener);

// True for a key that presses a focused button or picture: Enter, Return or Space.
bool isPressKey(int key);

// Draws the style's focus frame around the whole widget, for our labels that take the focus; call it
// from the widget's paint event, after the widget has painted itself.
void paintFocusFrame(QWidget *widget);

} // namespace Keyboard
