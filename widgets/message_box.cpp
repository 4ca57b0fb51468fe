/*
 * Builds a new box for each call and blocks in exec() until the user closes it.
 */
#include "message_box.h"

#include <QMessageBox>

MessageBoxFunction systemMessageBox()
{
    return [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
        box.exec();
    };
}
