#pragma once

#include <QRect>

class QWidget;

// The window layouts are designed in twips (1/1440 inch). Each widget remembers the twips it was
// given, so that logic comparing sizes ("height exactly 700") works on design units, not on pixels
// that depend on the screen.
namespace Twips {

int toPixels(int twips);
int fromPixels(int pixels);

void setGeometry(QWidget *widget, int left, int top, int width, int height);
void setHeight(QWidget *widget, int height);
QRect geometry(const QWidget *widget);
int height(const QWidget *widget);

} // namespace Twips
