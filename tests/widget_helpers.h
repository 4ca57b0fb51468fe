#pragma once

// What the window tests do to widgets: a click in a label's middle (where a caption reacts), the
// name of the widget that has the focus, and the wait for the info window's slide to end.

#include "info/form2.h"

#include <QApplication>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <QWidget>

inline void clickLabel(QWidget *label)
{
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
}

inline QString focusName()
{
    const QWidget *focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QStringLiteral("<none>");
}

inline bool waitForSlide(Form2 *info)
{
    if (!info->isSliding()) {
        return true;
    }
    QSignalSpy finished(info, &Form2::slideFinished);
    return finished.wait(10000);
}
