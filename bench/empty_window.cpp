// The reference for start-up time: an empty Qt window, shown as soon as it can be.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("EMPTY"));
    window.resize(688, 402);
    window.show();
    return app.exec();
}
