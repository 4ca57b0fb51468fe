/*
 * Places widgets by twips and keeps the exact rectangle in a dynamic property on the widget,
 * beside the rounded pixel geometry. Both setters go through apply(), which writes the two
 * together. Reads prefer the stored rectangle.
 */
#include "twips.h"

#include <cmath>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>

namespace {

constexpr const char *kTwipsProperty = "twipsGeometry";

qreal logicalDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen, 96 dpi makes a pixel 15 twips.
    return screen ? screen->logicalDotsPerInch() : 96.0;
}

void apply(QWidget *widget, const QRect &twips)
{
    widget->setProperty(kTwipsProperty, twips);
    widget->setGeometry(Twips::toPixels(twips.x()), Twips::toPixels(twips.y()),
                        Twips::toPixels(twips.width()), Twips::toPixels(twips.height()));
}

} // namespace

namespace Twips {

int toPixels(int twips)
{
    // At 96 dpi, 700 twips round from 46.67 to 47 pixels, which convert back to 705, so sizes are
    // compared on stored twips.
    return int(std::lround(twips * logicalDpi() / 1440.0));
}

int fromPixels(int pixels)
{
    return int(std::lround(pixels * 1440.0 / logicalDpi()));
}

QRect geometry(const QWidget *widget)
{
    const QVariant stored = widget->property(kTwipsProperty);
    // Invalid until apply() has run for this widget; then its pixels are converted instead.
    if (stored.isValid()) {
        return stored.toRect();
    }
    const QRect px = widget->geometry();
    return {fromPixels(px.x()), fromPixels(px.y()), fromPixels(px.width()), fromPixels(px.height())};
}

void setGeometry(QWidget *widget, int left, int top, int width, int height)
{
    apply(widget, QRect(left, top, width, height));
}

void setHeight(QWidget *widget, int height)
{
    QRect r = geometry(widget);
    r.setHeight(height);
    apply(widget, r);
}

int height(const QWidget *widget)
{
    return geometry(widget).height();
}

} // namespace Twips
