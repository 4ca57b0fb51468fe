#include "app/form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Blattix"));
    QApplication::setOrganizationName(QStringLiteral("Blattix"));
    QApplication::setApplicationDisplayName(QStringLiteral("BLATTIX"));
    QApplication::setDesktopFileName(QStringLiteral(BLATTIX_DESKTOP_ID));

    Form1 window;
    window.show();
    return app.exec();
}
