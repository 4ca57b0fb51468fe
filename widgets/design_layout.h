#pragma once

#include "widgets/colours.h"
#include "widgets/fonts.h"
#include "widgets/twips.h"

#include <QLatin1String>
#include <QPalette>
#include <QWidget>

// Building a window from its design table: every control gets its design name, the design's font and
// its place in twips.
namespace DesignLayout {

template<typename W> W *place(W *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setFont(Fonts::sans());
    Twips::setGeometry(widget, left, top, width, height);
    return widget;
}

// An opaque control filled with its back colour (0x00BBGGRR).
inline void fillBackground(QWidget *widget, quint32 bgr)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Colours::toColor(bgr));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace DesignLayout
