// Both windows at twice the scale (QT_SCALE_FACTOR=2, set for this test by CMake): the layout keeps
// its design units and every picture is drawn from its SVG at the screen's pixels, not blown up.

#include "app/form1.h"
#include "info/form2.h"
#include "widgets/click_label.h"
#include "widgets/colour_button.h"
#include "widgets/twips.h"
#include "window_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QUrl>

namespace {

constexpr qreal kScale = 2.0;

} // namespace

class TestHiDpi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QCOMPARE(qApp->devicePixelRatio(), kScale); }

    // The window is the designed size in device-independent pixels, so on screen it is twice as big,
    // all of it: a picture of it has twice the pixels each way.
    void windowsScaleAsAWhole()
    {
        Form1 form(quietServices());
        QCOMPARE(form.size(), QSize(Twips::toPixels(10320), Twips::toPixels(6030)));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QPixmap shot = form.grab();
        QCOMPARE(shot.devicePixelRatio(), kScale);
        QCOMPARE(shot.size(), form.size() * kScale);
        QCOMPARE(form.Command1->grab().size(), form.Command1->size() * kScale);
    }

    void picturesHaveTheScreensPixels_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("picture");
        for (const char *name : {"Image1", "Image2", "Image3"}) {
            QTest::newRow(qPrintable(QStringLiteral("Form1 ") + QLatin1String(name))) << "Form1" << name;
        }
        for (const char *name : {"Picture1", "Image1", "Image2"}) {
            QTest::newRow(qPrintable(QStringLiteral("Form2 ") + QLatin1String(name))) << "Form2" << name;
        }
    }
    void picturesHaveTheScreensPixels()
    {
        QFETCH(QString, window);
        QFETCH(QString, picture);
        Form1 main(quietServices());
        QPointer<Form2> info = new Form2(quietInfoServices());
        QWidget *top = window == QLatin1String("Form1") ? static_cast<QWidget *>(&main) : info.data();
        const auto *label = top->findChild<QLabel *>(picture);
        QVERIFY(label);
        const QPixmap pixmap = label->pixmap();
        QVERIFY(!pixmap.isNull());
        QCOMPARE(pixmap.devicePixelRatio(), kScale);
        // Fills the control at twice its size in pixels (an SVG keeps its proportions: one side may be
        // less).
        const QSize pixels = pixmap.size();
        const QSize room = label->size() * kScale;
        QVERIFY2(pixels.width() <= room.width() && pixels.height() <= room.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(pixels.width()).arg(pixels.height())));
        QVERIFY(pixels.width() == room.width() || pixels.height() == room.height());
        delete info.data();
    }
};

QTEST_MAIN(TestHiDpi)
#include "test_hidpi.moc"
