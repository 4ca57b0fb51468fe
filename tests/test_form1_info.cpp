/*
 * Checks where the info window opens, that a further click on "INFO" reuses it, and how its life
 * depends on the main window. The tests click the real button through clickInfo(), which looks for
 * the result among the application's top-level windows. An info window left over from one test
 * would therefore spoil the next, so cleanup() waits until none is left. Most places are worked
 * out against a screen area handed in through the services, which makes them independent of the
 * machine. The window slides open, so a test that needs its final size must wait for the slide
 * first.
 */
#include "app/form1.h"
#include "info/form2.h"
#include "widget_helpers.h"
#include "widgets/colour_button.h"
#include "widgets/twips.h"
#include "window_fixture.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

// The rectangle is captured by value, since the window calls the function long after this one has
// returned.
Form1Services services(const QRect &screen)
{
    Form1Services s = quietServices();
    s.info.screenArea = [screen](const QWidget *) {
        return screen;
    };
    return s;
}

QList<Form2 *> infoWindows()
{
    // Hidden windows are in Qt's top-level list too, which lets the tests find an info window they
    // have hidden.
    QList<Form2 *> found;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (auto *info = qobject_cast<Form2 *>(w)) {
            found.append(info);
        }
    }
    return found;
}

// Clicks "INFO" and returns the info window it opened or showed.
Form2 *clickInfo(Form1 &form)
{
    QTest::mouseClick(form.cmdInfo, Qt::LeftButton);
    const QList<Form2 *> windows = infoWindows();
    // Null stands for no window as well as for several, so a caller's check for null also catches
    // a second window opened by mistake.
    return windows.size() == 1 ? windows.first() : nullptr;
}

// A main window that is shown, at a given place.
struct ShownMain
{
    Form1 form;
    explicit ShownMain(const QRect &screen, QPoint at = {60, 40})
        : form(services(screen))
    {
        // Moved before it is shown, so the place is settled when the click reads it.
        form.move(at);
        form.show();
    }
};

} // namespace

class TestForm1Info : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after every test and data row. A closed info window is deleted from the event loop, so
    // this waits instead of checking once.
    void cleanup() { QTRY_VERIFY(infoWindows().isEmpty()); }

    void opensBesideOrAtTheLeftEdge_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QPoint>("mainAt");
        QTest::addColumn<bool>("beside");

        // The main window is 688 pixels wide; the info window needs 368 (5520 twips) to its right.
        QTest::newRow("wide screen") << QRect(0, 0, 1920, 1080) << QPoint(60, 40) << true;
        // 1000 + 688 + 368 = 2056, which is beyond 1920, so the left edge is used.
        QTest::newRow("near the right edge") << QRect(0, 0, 1920, 1080) << QPoint(1000, 120) << false;
        // Misses by little: 0 + 688 + 368 = 1056 against 1024.
        QTest::newRow("narrow screen") << QRect(0, 0, 1024, 768) << QPoint(0, 0) << false;
        // The usable area starts at 48, so the left edge means x = 48 and not 0.
        QTest::newRow("panel on the left") << QRect(48, 0, 1872, 1080) << QPoint(1400, 10) << false;
    }

    void opensBesideOrAtTheLeftEdge()
    {
        QFETCH(QRect, screen);
        QFETCH(QPoint, mainAt);
        QFETCH(bool, beside);

        ShownMain main(screen, mainAt);
        Form2 *info = clickInfo(main.form);
        QVERIFY(info);
        QVERIFY(waitForSlide(info));
        const QRect mainFrame = main.form.frameGeometry();
        const QPoint expected(beside ? mainFrame.x() + mainFrame.width() : screen.x(), mainFrame.y());
        QCOMPARE(info->frameGeometry().topLeft(), expected);
        info->close();
    }

    void opensOnTheRealScreen()
    {
        // The offscreen screen is too narrow to stand beside the main window: the left edge it is.
        Form1Services real = quietServices();
        real.info.screenArea = availableScreenArea();
        Form1 form(real);
        form.move(20, 30);
        form.show();
        const QRect area = form.screen()->availableGeometry();
        // Guards the assumption above, in twips at 15 to the pixel: 300 + 10320 + 5520 = 16140, or
        // 1076 pixels. On a wider screen the expected place would be wrong.
        QVERIFY(area.width() * 15 < 20 * 15 + 10320 + 5520);
        Form2 *info = clickInfo(form);
        QVERIFY(info);
        QCOMPARE(info->frameGeometry().topLeft(), QPoint(area.x(), form.frameGeometry().y()));
        info->close();
    }

    void secondClickShowsTheOpenWindowWithoutSliding()
    {
        ShownMain main(QRect(0, 0, 1920, 1080));
        QPointer<Form2> info = clickInfo(main.form);
        QVERIFY(info);
        // Must be attached before the slide ends. It stays connected, so the count of 1 at the end
        // proves that neither later click slid again.
        QSignalSpy slides(info.data(), &Form2::slideFinished);
        QVERIFY(slides.wait(10000));
        const QRect open = info->geometry();

        info->hide();
        QCOMPARE(clickInfo(main.form), info.data());
        QVERIFY(info->isVisible());
        QVERIFY(!info->isSliding());
        QCOMPARE(info->geometry(), open);

        info->showMinimized();
        QCOMPARE(clickInfo(main.form), info.data());
        QVERIFY(!info->isMinimized());
        QVERIFY(!info->isSliding());
        QCOMPARE(slides.size(), 1);
        info->close();
    }

    void afterClosingTheNextClickSlidesAgain()
    {
        ShownMain main(QRect(0, 0, 1920, 1080));
        QPointer<Form2> first = clickInfo(main.form);
        QVERIFY(first);
        QVERIFY(waitForSlide(first));
        QTest::mouseClick(first->Command1, Qt::LeftButton);
        // Closing deletes the window, so the next click has to build a new one.
        QTRY_VERIFY(first.isNull());

        QPointer<Form2> second = clickInfo(main.form);
        QVERIFY(second);
        QVERIFY(second->isSliding());
        // Caught in mid-slide: still narrower than 5640 twips, on the way to 5800.
        QVERIFY(second->width() < Twips::toPixels(5640));
        QVERIFY(waitForSlide(second));
        QCOMPARE(second->width(), Twips::toPixels(5800));
        second->close();
    }

    void closingTheMainWindowLeavesTheInfoWindowOpen()
    {
        ShownMain main(QRect(0, 0, 1920, 1080));
        QPointer<Form2> info = clickInfo(main.form);
        QVERIFY(info);
        QVERIFY(waitForSlide(info));
        QVERIFY(main.form.close());
        QCoreApplication::processEvents();
        QVERIFY(info);
        QVERIFY(info->isVisible());
        info->close();
    }

    void destroyingTheMainWindowTakesTheInfoWindow()
    {
        QPointer<Form2> info;
        {
            ShownMain main(QRect(0, 0, 1920, 1080));
            info = clickInfo(main.form);
            QVERIFY(info);
        }
        // Checked without running the event loop: the info window has to go within the main
        // window's destructor, not some time later.
        QVERIFY(info.isNull());
    }
};

QTEST_MAIN(TestForm1Info)
#include "test_form1_info.moc"
