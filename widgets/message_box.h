#pragma once

#include <functional>
#include <QString>

class QWidget;

// A modal message box with an OK button. Windows hold one of these so tests can see the text
// instead of a box that waits for a click.
using MessageBoxFunction = std::function<void(QWidget *parent, const QString &title, const QString &text)>;

MessageBoxFunction systemMessageBox();
