/*
 * Checks an info window built as Form2: its designed layout, where it appears, how it slides open,
 * which figure the pointer brings up, and the ways to close it or follow its link. Each test
 * builds its own form with services taken from a FakeDesktop, so links and message boxes end up in
 * lists the test can read. Tests of behaviour mostly go through Form_Load with a MainWindow to
 * stand beside, then wait for the slide to end before they touch the controls. Functions ending in
 * _data supply the rows for the test of the same name. A form that a test closes must live on the
 * heap, because closing deletes it.
 */
#include "info/form2.h"
#include "info/placement.h"
#include "widget_helpers.h"
#include "widgets/click_label.h"
#include "widgets/colours.h"
#include "widgets/twips.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

// Marks a row that sets no colour. Zero would not do, since black (0x000000) is a real value in
// the table.
constexpr int kNoColour = -1;
// Fixed, so that placement does not depend on the screen of the machine running the tests.
const QRect kWideScreen(0, 0, 1920, 1080);

// Stands in for the desktop: a wide screen, and an opener that records instead of opening.
struct FakeDesktop
{
    QList<QUrl> opened;
    bool opens = true; // whether the desktop manages to open a link
    QStringList boxes;

    // The opener and the message box hold a pointer to this object, so it has to outlive any form
    // that calls them. A later change to `opens` is seen too, because the flag is read at the
    // moment of the click.
    Form2Services services()
    {
        Form2Services s;
        s.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return opens;
        };
        s.screenArea = [](const QWidget *) {
            return kWideScreen;
        };
        // Title and text are joined into one string, so a single comparison covers both.
        s.messageBox = [this](QWidget *, const QString &title, const QString &text) {
            boxes.append(title + QStringLiteral(" | ") + text);
        };
        return s;
    }
};

// A main window for the info window to stand beside.
struct MainWindow
{
    QWidget widget;
    MainWindow()
    {
        widget.setGeometry(40, 30, Twips::toPixels(10320), Twips::toPixels(6030));
        widget.show();
    }
};

// The info window closes (and deletes) itself; whatever is left at the end of a test goes here.
struct OpenInfoWindow
{
    // Must stay declared before `form`: members are initialised in this order, and the form's
    // initialiser calls desktop.services(). The destructor deletes the form while the desktop
    // still exists.
    FakeDesktop desktop;
    // Becomes null by itself when the window is deleted. That is how tests see that it closed, and
    // why the destructor's delete does nothing in that case.
    QPointer<Form2> form = new Form2(desktop.services());
    ~OpenInfoWindow() { delete form.data(); }
};

// `pos` is in the widget's own coordinates. Pending events are handled before returning, so the
// checks that follow see the figures as the move left them.
void moveMouse(QWidget *widget, QPoint pos)
{
    QTest::mouseMove(widget, pos);
    QCoreApplication::processEvents();
}

QPoint backgroundPoint(const Form2 *form)
{
    // Left of the rule, below the yellow hint: nothing but the window's own background.
    const QPoint point(Twips::toPixels(200), Twips::toPixels(2000));
    // childAt gives null only where no child lies, so a control moved onto this point stops a
    // debug build here. Where asserts are compiled out, the point is returned unchecked.
    Q_ASSERT(!form->childAt(point));
    return point;
}

} // namespace

// Qt Test runs each private slot as a test, except the _data ones, which fill the table for their
// partner. The only state kept between functions is m_widths, which the slide test lends to
// eventFilter.
class TestForm2 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowIsWhiteTopLevelAndDeletesItself()
    {
        // On the stack, so it must not be closed here: with WA_DeleteOnClose, checked below,
        // closing would also delete it.
        Form2 form(FakeDesktop().services());
        QCOMPARE(form.windowTitle(), QStringLiteral("INFO"));
        QVERIFY(!form.windowIcon().isNull());
        QCOMPARE(form.size(), QSize(Twips::toPixels(5640), Twips::toPixels(4635)));
        QVERIFY(form.isWindow());
        // No parent: a child window would vanish with the main window.
        QVERIFY(!form.parent());
        QVERIFY(form.testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(form.autoFillBackground());
        QCOMPARE(form.palette().color(QPalette::Window).rgb(), Colours::toRgb(Colours::White));
    }

    void controlsMatchDesign_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("twips");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("back");
        QTest::addColumn<int>("foreground");
        QTest::addColumn<bool>("shown");

        // Column order must match the addColumn calls above, in number and in type. The control's
        // object name doubles as the row name, so a failure names the control.
        const auto row = [](const char *name, QRect twips, const QString &text, int back = kNoColour,
                            int foreground = kNoColour, bool shown = true) {
            QTest::newRow(name) << QString::fromLatin1(name) << twips << text << back << foreground << shown;
        };
        row("Command1", {1905, 4050, 1335, 375}, QStringLiteral("ist ja gut"));
        // The top is negative: the picture starts slightly above the window's upper edge, and the
        // conversion to pixels has to keep the sign.
        row("Picture1", {3825, -45, 1575, 1215}, {}, int(Colours::White));
        // No text is given here because the notice has a test of its own; the text and picture
        // checks look at labels and buttons only.
        row("Text1", {105, 2730, 5055, 1215}, {});
        row("Label6", {105, 525, 3480, 870},
            QStringLiteral("Benötigt wird Ghostscript. Es muß das bin Verzeichnis angegeben welches im "
                           "\"Programm\" Verzeichnis  liegt. Dort muß die Datei gs liegen."),
            int(Colours::Yellow));
        row("Label1", {1155, 0, 2055, 495}, QStringLiteral("BLATTIX"));
        row("Label2", {735, 315, 2715, 255}, QStringLiteral("Dateikonvertierung von PDF zu TIF"));
        row("Label5", {1365, 2340, 2400, 255}, QStringLiteral("Updates, und mehr downloads ..."), kNoColour,
            int(Colours::Blue));
        row("Label3", {3705, 1275, 1815, 255}, QStringLiteral("BLATTIX-Team"));
        row("Label4", {3705, 1515, 1815, 255}, QStringLiteral("info@blattix.example"));
        row("Image2", {2025, 1530, 525, 645}, {});
        // Lies over Image2 at the same corner and starts hidden, so just one of the two figures
        // shows at first.
        row("Image1", {2025, 1530, 540, 645}, {}, kNoColour, kNoColour, false);
        row("Line1", {465, 2130, 3000, 15}, {}, 0x000000);
    }

    void controlsMatchDesign()
    {
        QFETCH(QString, name);
        QFETCH(QRect, twips);
        QFETCH(QString, text);
        QFETCH(int, back);
        QFETCH(int, foreground);
        QFETCH(bool, shown);

        Form2 form(FakeDesktop().services());
        auto *widget = form.findChild<QWidget *>(name);
        QVERIFY2(widget, qPrintable(name));
        QCOMPARE(widget->parentWidget(), &form);
        // Compared twice: here in design units, which catches a control that lost its designed
        // numbers, and next in pixels, where position and size are each converted on their own.
        QCOMPARE(Twips::geometry(widget), twips);
        QCOMPARE(widget->geometry(), QRect(Twips::toPixels(twips.x()), Twips::toPixels(twips.y()),
                                           Twips::toPixels(twips.width()), Twips::toPixels(twips.height())));
        // The form is never shown in this test, so isVisible() would be false for every control.
        // isHidden() tells whether the control itself was hidden.
        QCOMPARE(!widget->isHidden(), shown);

        if (auto *label = qobject_cast<QLabel *>(widget); label && !text.isEmpty()) {
            QCOMPARE(label->text(), text);
        } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
            QCOMPARE(button->text(), text);
        }
        // Labels without a back colour are transparent: the window's white shows through.
        QCOMPARE(widget->autoFillBackground(), back != kNoColour);
        if (back != kNoColour) {
            QCOMPARE(widget->palette().color(QPalette::Window).rgb(), Colours::toRgb(quint32(back)));
        }
        if (foreground != kNoColour) {
            QCOMPARE(widget->palette().color(QPalette::WindowText).rgb(),
                     Colours::toRgb(quint32(foreground)));
        }
        // For a label, an empty text column means it has to carry a picture instead.
        if (auto *picture = qobject_cast<QLabel *>(widget); picture && text.isEmpty()) {
            QVERIFY2(!picture->pixmap().isNull(), "shows a picture");
        }
    }

    void fontsAndPointers()
    {
        Form2 form(FakeDesktop().services());
        const QFont title = form.Label1->font();
        // The style hint is compared rather than the family, which depends on the fonts installed.
        QCOMPARE(title.styleHint(), QFont::Serif);
        QCOMPARE(title.pointSizeF(), 15.75);
        QVERIFY(title.bold());
        QVERIFY(title.italic());

        const QFont link = form.Label5->font();
        QCOMPARE(link.pointSizeF(), 8.25);
        QVERIFY(link.underline());
        QVERIFY(!link.bold());
        QCOMPARE(form.Label5->cursor().shape(), Qt::PointingHandCursor);
        // The mask drops the vertical part of the alignment, so only the centring across is
        // compared.
        QCOMPARE(form.Label6->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

        // The list type is spelled out because the controls are of different classes, and a bare
        // braced list of mixed pointers has no common type to deduce.
        for (QWidget *w : std::initializer_list<QWidget *>{form.Label2, form.Label3, form.Label4, form.Label6,
                                                           form.Command1, form.Text1}) {
            QCOMPARE(w->font().pointSizeF(), 8.25);
            QCOMPARE(w->font().styleHint(), QFont::SansSerif);
        }
    }

    // Wrapped labels are measured by the height their text needs at the given width, the others by
    // the width and height of a single line. Labels without text, the pictures, are skipped.
    void textsAreNotClipped()
    {
        Form2 form(FakeDesktop().services());
        const QList<QLabel *> labels = form.findChildren<QLabel *>();
        for (const QLabel *label : labels) {
            if (label->text().isEmpty()) {
                continue;
            }
            if (label->wordWrap()) {
                QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                         qPrintable(label->objectName()));
            } else {
                const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
                QVERIFY2(needed <= label->contentsRect().width(), qPrintable(label->objectName()));
                QVERIFY2(QFontMetrics(label->font()).height() <= label->height(),
                         qPrintable(label->objectName()));
            }
        }
        const int caption = QFontMetrics(form.Command1->font()).horizontalAdvance(form.Command1->text());
        // Strictly less, unlike for the labels: a caption as wide as the whole button would leave
        // nothing for its border.
        QVERIFY(caption < form.Command1->width());
    }

    void termsOfUseAreReadOnlyAndScroll()
    {
        Form2 form(FakeDesktop().services());
        const QString notice = form.Text1->toPlainText();
        QVERIFY(notice.contains(QStringLiteral("Gewährleistung")));
        QVERIFY(notice.contains(QStringLiteral("Ghostscript")));
        QVERIFY(notice.contains(QStringLiteral("Lizenz")));
        QVERIFY(form.Text1->isReadOnly());
        QCOMPARE(form.Text1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(form.Text1->lineWrapMode(), QPlainTextEdit::WidgetWidth);

        MainWindow main;
        form.Form_Load(&main.widget);
        QVERIFY(waitForSlide(&form));
        // The notice is longer than the box: the scroll bar has somewhere to go.
        QVERIFY(form.Text1->verticalScrollBar()->maximum() > 0);
        QTest::keyClicks(form.Text1, QStringLiteral("x"));
        QCOMPARE(form.Text1->toPlainText(), notice);
    }

    // All rectangles are in twips. The top always follows the main window; only the left edge
    // depends on the room available.
    void placement_data()
    {
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QPoint>("expected");

        // 10320 wide main window; the info window needs 5520 to its right.
        QTest::newRow("room to spare")
            << QRect(1500, 900, 10320, 6030) << QRect(0, 0, 28800, 16200) << QPoint(11820, 900);
        // 1500 + 10320 = 11820 is the main window's right side, and 11820 + 5520 = 17340 is the
        // screen's width, so an exact fit still counts as room. One twip less, in the next row,
        // sends the window to the screen's left edge.
        QTest::newRow("room exactly enough")
            << QRect(1500, 900, 10320, 6030) << QRect(0, 0, 17340, 16200) << QPoint(11820, 900);
        QTest::newRow("one twip short")
            << QRect(1500, 900, 10320, 6030) << QRect(0, 0, 17339, 16200) << QPoint(0, 900);
        QTest::newRow("main window at the right edge")
            << QRect(18000, 45, 10320, 6030) << QRect(0, 0, 28800, 16200) << QPoint(0, 45);
        QTest::newRow("second screen, room")
            << QRect(30000, 300, 10320, 6030) << QRect(28800, 0, 28800, 16200) << QPoint(40320, 300);
        // 45000 + 10320 + 5520 = 60840 passes this screen's end at 57600. The fallback is the left
        // edge of the same screen, 28800, not 0.
        QTest::newRow("second screen, no room")
            << QRect(45000, 300, 10320, 6030) << QRect(28800, 0, 28800, 16200) << QPoint(28800, 300);
    }

    void placement()
    {
        QFETCH(QRect, main);
        QFETCH(QRect, screen);
        QFETCH(QPoint, expected);
        QCOMPARE(InfoPlacement::topLeft(main, screen), expected);
    }

    void slideOpensFromZeroAndAlwaysEnds_data()
    {
        QTest::addColumn<int>("minimumWidth");
        QTest::addColumn<int>("maximumWidth");
        QTest::addColumn<int>("finalWidth");

        // 5640 in steps of 200 ends at 5800, the first step at or above the design: not trimmed back.
        const int open = Twips::toPixels(5800);
        QTest::newRow("free") << 0 << QWIDGETSIZE_MAX << open;
        QTest::newRow("minimum below the design") << 300 << QWIDGETSIZE_MAX << open;
        QTest::newRow("minimum above the design") << 500 << QWIDGETSIZE_MAX << 500;
        // The window never reports the width asked for: the step count ends the slide.
        QTest::newRow("maximum below the design") << 0 << 200 << 200;
    }

    void slideOpensFromZeroAndAlwaysEnds()
    {
        QFETCH(int, minimumWidth);
        QFETCH(int, maximumWidth);
        QFETCH(int, finalWidth);

        OpenInfoWindow info;
        Form2 *form = info.form;
        form->setMinimumWidth(minimumWidth);
        form->setMaximumWidth(maximumWidth);
        QList<int> widths;
        // Routes the form's events through eventFilter below. Together with m_widths it is set
        // before Form_Load, so the very first width is recorded as well.
        form->installEventFilter(this);
        m_widths = &widths;

        MainWindow main;
        // Created before Form_Load, so a slide that ends during that call is still counted.
        QSignalSpy finished(form, &Form2::slideFinished);
        form->Form_Load(&main.widget);
        QVERIFY(form->isVisible());
        QCOMPARE(form->width(), qMax(minimumWidth, 0));
        QCOMPARE(form->height(), Twips::toPixels(4635));
        // If the signal has already come, wait() would sit out its ten seconds for a second one
        // and fail, hence the check first.
        if (finished.isEmpty()) {
            // Not a blocking loop: control is back while the window is still opening.
            QVERIFY(form->isSliding());
            QVERIFY(finished.wait(10000));
        }
        // Ends the recording, so the list holds the widths of the slide and nothing later.
        m_widths = nullptr;
        QCOMPARE(finished.size(), 1);
        QVERIFY(!form->isSliding());
        QCOMPARE(form->width(), finalWidth);
        // The window may only grow: a width smaller than the one before would show as a flicker.
        QVERIFY(std::is_sorted(widths.cbegin(), widths.cend()));
        // Only without limits does every step change the width; a step held back by a minimum or
        // maximum sends no resize event. 5640 / 200 = 28.2, so it takes 29 steps, plus the first
        // width of zero.
        if (minimumWidth == 0 && maximumWidth == QWIDGETSIZE_MAX) {
            // Shown at zero width, then every step of 200 twips, none skipped.
            QCOMPARE(widths.size(), 1 + 29);
            QCOMPARE(widths.first(), 0);
            QCOMPARE(widths.at(1), Twips::toPixels(200));
        }
        // Nothing further happens once it is open.
        QTest::qWait(50);
        QCOMPARE(form->width(), finalWidth);
        QCOMPARE(finished.size(), 1);
    }

    void placesItselfBesideTheMainWindow()
    {
        OpenInfoWindow info;
        MainWindow main;
        info.form->Form_Load(&main.widget);
        const QRect frame = main.widget.frameGeometry();
        // x + width is used because QRect::right() is one less than that, for historical reasons
        // in Qt. There is no wait for the slide: the position has to be right as soon as Form_Load
        // returns.
        QCOMPARE(info.form->frameGeometry().topLeft(), QPoint(frame.x() + frame.width(), frame.y()));
    }

    void hoverSwapsTheFigures()
    {
        OpenInfoWindow info;
        Form2 *form = info.form;
        MainWindow main;
        form->Form_Load(&main.widget);
        QVERIFY(waitForSlide(form));
        QVERIFY(QTest::qWaitForWindowExposed(form));
        // Before the pointer moves, the yellow one shows.
        QVERIFY(form->Image2->isVisible());
        QVERIFY(!form->Image1->isVisible());

        moveMouse(form, backgroundPoint(form));
        QVERIFY(form->Image1->isVisible());
        QVERIFY(!form->Image2->isVisible());

        moveMouse(form, form->Image1->geometry().center());
        QVERIFY(form->Image2->isVisible());
        QVERIFY(!form->Image1->isVisible());
        // Still on the figure (now the yellow one): it stays.
        moveMouse(form, form->Image2->geometry().center() + QPoint(1, 1));
        QVERIFY(form->Image2->isVisible());

        // Over a control is not over the background.
        moveMouse(form, form->Label6->geometry().center());
        QVERIFY(form->Image2->isVisible());
        QVERIFY(!form->Image1->isVisible());

        // The rule is drawn on the background, not a control of its own.
        moveMouse(form, form->Line1->geometry().center());
        QVERIFY(form->Image1->isVisible());
        QVERIFY(!form->Image2->isVisible());
        // Back onto the figure and a click on the yellow one that appears there closes the window.
        moveMouse(form, form->Image1->geometry().center());
        QTest::mouseClick(form->Image2, Qt::LeftButton, {}, form->Image2->rect().center());
        // Deletion follows the close through the event loop, so the check is repeated until the
        // pointer is null. The raw `form` must not be used from here on.
        QTRY_VERIFY(info.form.isNull());
    }

    void closesByButtonFigureOrCloseBox_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("ist ja gut") << QStringLiteral("Command1");
        QTest::newRow("yellow figure") << QStringLiteral("Image2");
        // Names no control: the test then calls close() on the window itself.
        QTest::newRow("close box") << QString();
    }

    void closesByButtonFigureOrCloseBox()
    {
        QFETCH(QString, how);
        OpenInfoWindow info;
        MainWindow main;
        info.form->Form_Load(&main.widget);
        QVERIFY(waitForSlide(info.form));
        if (how.isEmpty()) {
            QVERIFY(info.form->close());
        } else {
            QWidget *control = info.form->findChild<QWidget *>(how);
            QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
        }
        QTRY_VERIFY(info.form.isNull());
    }

    void orangeFigureDoesNotClose()
    {
        OpenInfoWindow info;
        MainWindow main;
        info.form->Form_Load(&main.widget);
        QVERIFY(waitForSlide(info.form));
        // The figures are swapped by hand, so the result does not hang on where the pointer
        // happens to be.
        info.form->Image1->show();
        info.form->Image2->hide();
        QTest::mouseClick(info.form->Image1, Qt::LeftButton, {}, info.form->Image1->rect().center());
        QCoreApplication::processEvents();
        // Both are checked because a closed window is hidden at once, while its deletion may still
        // be pending.
        QVERIFY(info.form);
        QVERIFY(info.form->isVisible());
    }

    void linkOpensTheDownloadPage()
    {
        OpenInfoWindow info;
        MainWindow main;
        info.form->Form_Load(&main.widget);
        QVERIFY(waitForSlide(info.form));
        QTest::mouseClick(info.form->Label5, Qt::LeftButton, {}, info.form->Label5->rect().center());
        // The macro has to be a string literal, since it is joined to the path at compile time.
        QCOMPARE(info.desktop.opened,
                 QList<QUrl>{QUrl(QStringLiteral(BLATTIX_HOMEPAGE "/downloads/SCREENSHOTS.html"))});
        // Holds only while the homepage is a bare host; one with a path of its own would put that
        // path in front.
        QCOMPARE(info.desktop.opened.first().path(), QStringLiteral("/downloads/SCREENSHOTS.html"));
        // The window stays open; the link may be followed again.
        QVERIFY(info.form->isVisible());
        QTest::mouseClick(info.form->Label5, Qt::LeftButton, {}, info.form->Label5->rect().center());
        QCOMPARE(info.desktop.opened.size(), 2);
        QVERIFY(info.desktop.boxes.isEmpty());
    }

    // With no browser to take it, the link says so instead of doing nothing.
    void linkThatCannotBeOpenedSaysSo()
    {
        OpenInfoWindow info;
        // Takes effect although the form already exists, because the opener reads the flag when
        // called.
        info.desktop.opens = false;
        // Shown directly, without Form_Load: the link needs neither a main window nor the slide.
        info.form->show();
        QTest::mouseClick(info.form->Label5, Qt::LeftButton, {}, info.form->Label5->rect().center());
        QCOMPARE(info.desktop.boxes,
                 QStringList{QStringLiteral("INFO | Die Seite konnte nicht geöffnet werden: " BLATTIX_HOMEPAGE
                                            "/downloads/SCREENSHOTS.html")});
        QVERIFY(info.form->isVisible());
    }

    // A slash at the end must not be doubled, and a path in the homepage must survive. Resolving
    // "/downloads/..." against the last row would lose "/blattix".
    void downloadPageBelowTheHomepage_data()
    {
        QTest::addColumn<QString>("homepage");
        QTest::addColumn<QString>("page");
        QTest::newRow("host") << QStringLiteral("https://blattix.example")
                              << QStringLiteral("https://blattix.example/downloads/SCREENSHOTS.html");
        QTest::newRow("trailing slash")
            << QStringLiteral("https://blattix.example/")
            << QStringLiteral("https://blattix.example/downloads/SCREENSHOTS.html");
        QTest::newRow("with a path") << QStringLiteral("https://www.example.org/blattix")
                                     << QStringLiteral(
                                            "https://www.example.org/blattix/downloads/SCREENSHOTS.html");
    }

    void downloadPageBelowTheHomepage()
    {
        QFETCH(QString, homepage);
        QFETCH(QString, page);
        QCOMPARE(downloadPageUrl(homepage), QUrl(page));
    }

protected:
    // By the time a resize event arrives the widget already has its new width, so width() is the
    // value to record. The cast relies on the filter being installed on widgets only. Passing the
    // event on to the base class lets the form handle it as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_widths && event->type() == QEvent::Resize) {
            m_widths->append(static_cast<QWidget *>(watched)->width());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Not owned: points to a local list of the slide test. While null, nothing is recorded.
    QList<int> *m_widths = nullptr;
};

// Supplies main() with the application object the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestForm2)
#include "test_form2.moc"
