// The program ends when its last window is closed: the main window alone, or the main window and
// then the info window, in either order. Each case runs the application's own event loop.
#include "app/form1.h"
#include "info/form2.h"
#include "widgets/colour_button.h"
#include "window_fixture.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kGivenUp = 99;

Form1Services wideScreenServices()
{
    Form1Services s = quietServices();
    s.info.screenArea = [](const QWidget *) {
        return QRect(0, 0, 1920, 1080);
    };
    return s;
}

Form2 *openInfo(Form1 &form)
{
    QTest::mouseClick(form.cmdInfo, Qt::LeftButton);
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (auto *info = qobject_cast<Form2 *>(w)) {
            return info;
        }
    }
    return nullptr;
}

// Runs the event loop as main() does; a hung program ends with kGivenUp after a minute.
int runProgram()
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(kGivenUp); });
    watchdog.start(60000);
    return QApplication::exec();
}

// Gives a program that would quit now the chance to do so, then carries on.
void afterAWhile(QObject *context, std::function<void()> next)
{
    QTimer::singleShot(300, context, std::move(next));
}

} // namespace

class TestProgramLifetime : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(QApplication::quitOnLastWindowClosed()); }

    void endsWhenTheMainWindowIsClosed()
    {
        Form1 form(wideScreenServices());
        form.show();
        QTimer::singleShot(0, &form, [&form] { form.close(); });
        QCOMPARE(runProgram(), 0);
        QVERIFY(!form.isVisible());
    }

    void runsOnWhileTheInfoWindowIsOpen()
    {
        Form1 form(wideScreenServices());
        form.show();
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        QPointer<Form2> info;
        bool infoOutlivedMain = false;

        QTimer::singleShot(0, &form, [&] {
            info = openInfo(form);
            QVERIFY(info);
            connect(info.data(), &Form2::slideFinished, &form, [&] {
                form.close();
                afterAWhile(info, [&] {
                    infoOutlivedMain = lastClosed.isEmpty() && !form.isVisible() && info->isVisible();
                    QTest::mouseClick(info->Command1, Qt::LeftButton);
                });
            });
        });
        QCOMPARE(runProgram(), 0);
        QVERIFY(infoOutlivedMain);
        QCOMPARE(lastClosed.size(), 1);
        // Closed windows are gone by the time the event loop has returned.
        QVERIFY(info.isNull());
    }

    void endsWhenTheInfoWindowWasClosedFirst()
    {
        Form1 form(wideScreenServices());
        form.show();
        QPointer<Form2> info;
        bool mainOutlivedInfo = false;

        QTimer::singleShot(0, &form, [&] {
            info = openInfo(form);
            QVERIFY(info);
            connect(info.data(), &Form2::slideFinished, &form, [&] {
                info->close();
                afterAWhile(&form, [&] {
                    mainOutlivedInfo = info.isNull() && form.isVisible();
                    form.close();
                });
            });
        });
        QCOMPARE(runProgram(), 0);
        QVERIFY(mainOutlivedInfo);
    }
};

QTEST_MAIN(TestProgramLifetime)
#include "test_program_lifetime.moc"
