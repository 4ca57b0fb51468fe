/*
 * Holds the main window to its design: geometry, parents, captions, colours, fonts and stacking,
 * and then how its frames, panels and lists react to clicks. Each test builds its own Form1 from
 * quietServices, so an opened frame or changed text does not carry over. Geometry is checked in
 * twips, the unit of the design table, and in the pixels they convert to. Tests that look at
 * visibility or stacking show the window first, because a child of a hidden window is never
 * visible to Qt. Clicks are sent to the widgets themselves, so the window's own connections do the
 * work being checked.
 */
#include "app/form1.h"
#include "widget_helpers.h"
#include "widgets/click_label.h"
#include "widgets/colour_button.h"
#include "widgets/colours.h"
#include "widgets/dir_list.h"
#include "widgets/file_list.h"
#include "widgets/twips.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

class TestForm1 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void layoutMatchesDesign_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("twips");
        QTest::addColumn<QString>("parent");

        // Takes left, top, width and height in twips, relative to the named parent and not to the
        // window. The name serves both as the row's label and as the object name looked up later.
        auto row = [](const char *name, int l, int t, int w, int h, const char *parent) {
            QTest::newRow(name) << QString::fromLatin1(name) << QRect(l, t, w, h)
                                << QString::fromLatin1(parent);
        };
        row("Frame4", 5145, 2205, 3795, 1005, "Form1");
        row("cmd_mkdir", 2730, 540, 855, 330, "Frame4");
        row("txtDirTIF", 105, 540, 2535, 330, "Frame4");
        row("Label4", 105, 90, 2535, 195, "Frame4");
        row("cmdOut", 3360, 45, 330, 240, "Frame4");
        row("Frame1", 5670, 1035, 4530, 3300, "Form1");
        row("cmd_jedeStunde", 105, 2610, 2430, 555, "Frame1");
        row("Check1", 3570, 720, 855, 285, "Frame1");
        row("Drive1", 105, 720, 3375, 315, "Frame1");
        row("Dir1", 105, 1080, 3375, 1440, "Frame1");
        row("cmd_GSok", 3570, 2160, 750, 375, "Frame1");
        row("txtGhostscript", 105, 315, 3375, 330, "Frame1");
        row("Label3", 105, 0, 2850, 225, "Frame1");
        row("Label2", 4200, 135, 225, 285, "Frame1");
        row("cmd_setup", 9345, 720, 855, 330, "Form1");
        row("cmdInfo", 9345, 225, 855, 465, "Form1");
        row("Command1", 1050, 4620, 7470, 615, "Form1");
        // 700 is the collapsed height. Dir3 starts at 1260 and File3 ends at 3570 + 675 = 4245, so
        // both lie below the edge until the frame opens to 4335.
        row("Frame3", 4830, 135, 4425, 700, "Form1");
        row("cmd_DirNeuTIF", 3465, 3330, 750, 285, "Frame3");
        row("Dir3", 105, 1260, 4215, 2115, "Frame3");
        row("Drive3", 105, 840, 4215, 315, "Frame3");
        row("txtOutDir", 105, 270, 4215, 285, "Frame3");
        row("File3", 105, 3570, 3270, 675, "Frame3");
        row("cmdokOutput", 3465, 3735, 750, 375, "Frame3");
        // The strip ends at 525 + 135 = 660, just inside the collapsed height of 700, so it can
        // still be clicked to open the frame.
        row("Image3", 1575, 525, 1605, 135, "Frame3");
        row("Frame2", 105, 135, 4425, 700, "Form1");
        row("cmdokInput", 3465, 3735, 750, 375, "Frame2");
        row("File2", 105, 3570, 3270, 675, "Frame2");
        row("txtInDir", 105, 270, 4215, 285, "Frame2");
        row("Drive2", 105, 840, 4215, 315, "Frame2");
        row("Dir2", 105, 1260, 4215, 2115, "Frame2");
        row("Image2", 1260, 525, 1605, 135, "Frame2");
        row("Image1", 9345, 4995, 900, 870, "Form1");
        row("lblStatus", 105, 5535, 9255, 285, "Form1");
        row("Label1", 7350, 5250, 2010, 240, "Form1");
    }

    void layoutMatchesDesign()
    {
        QFETCH(QString, name);
        QFETCH(QRect, twips);
        QFETCH(QString, parent);
        Form1 form(quietServices());
        // Lookup goes by object name, so renaming a widget's object breaks its row even if the
        // member keeps its name.
        auto *widget = form.findChild<QWidget *>(name);
        QVERIFY2(widget, qPrintable(name));
        // The twips have to come back exactly. At 96 dpi, for instance, 700 twips are 46.67
        // pixels, and no whole number of pixels converts back to 700.
        QCOMPARE(Twips::geometry(widget), twips);
        // The coordinates count from the parent, so the same numbers under another parent would
        // put the widget somewhere else.
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        // Left, top, width and height are each converted on their own. Deriving the width from a
        // converted right edge could round differently by a pixel.
        QCOMPARE(widget->geometry(), QRect(Twips::toPixels(twips.x()), Twips::toPixels(twips.y()),
                                           Twips::toPixels(twips.width()), Twips::toPixels(twips.height())));
    }

    void captionsColoursAndFonts()
    {
        Form1 form(quietServices());
        QCOMPARE(form.windowTitle(), QStringLiteral("BLATTIX"));
        QCOMPARE(form.size(), QSize(Twips::toPixels(10320), Twips::toPixels(6030)));
        QVERIFY(!form.windowIcon().isNull());

        const QList<std::tuple<ColourButton *, QString, quint32>> buttons = {
            {form.cmd_jedeStunde, QStringLiteral("Konvertierung 1x pro Stunde ausführen"), Colours::Green},
            {form.cmd_GSok, QStringLiteral("ok"), Colours::Green},
            {form.cmd_setup, QStringLiteral("Setup"), Colours::Orange},
            {form.cmdInfo, QStringLiteral("INFO"), Colours::Yellow},
            {form.Command1, QStringLiteral("Konvertierung jetzt starten"), Colours::Yellow},
            {form.cmd_DirNeuTIF, QStringLiteral("neu"), Colours::Teal},
            {form.cmdokOutput, QStringLiteral("ok"), Colours::Green},
            {form.cmdokInput, QStringLiteral("ok"), Colours::Green},
        };
        for (const auto &[button, caption, colour] : buttons) {
            QCOMPARE(button->text(), caption);
            QCOMPARE(button->backColor(), colour);
        }
        // The leading blank belongs to the expected title; the title of Frame3 has none.
        QCOMPARE(form.Frame2->title(), QStringLiteral(" Input (PDF) Verzeichnis"));
        QCOMPARE(form.Frame3->title(), QStringLiteral("Output (TIF) Verzeichnis"));
        QCOMPARE(form.Label3->text(), QStringLiteral("Installationsverzeichnis Ghostscript:"));
        QCOMPARE(form.Label4->text(), QStringLiteral("Neues Verzeichnis anlegen"));
        QCOMPARE(form.txtDirTIF->text(), QStringLiteral("neuerOrdner"));
        QCOMPARE(form.Check1->text(), QStringLiteral("farbig"));
        QVERIFY(!form.Check1->isChecked());
        QCOMPARE(form.lblStatus->text(), QStringLiteral("Status"));
        QCOMPARE(form.File2->pattern(), QStringLiteral("*.pdf;*.PDF"));
        QCOMPARE(form.File3->pattern(), QStringLiteral("*.tif"));
        // The interval is set at construction, but the timer must not run yet: a new window waits
        // for the user to start it.
        QCOMPARE(form.Timer1->interval(), 1000);
        QVERIFY(!form.Timer1->isActive());

        QVERIFY(form.Command1->font().bold());
        QCOMPARE(form.Command1->font().pointSizeF(), 9.75);
        QVERIFY(form.cmdInfo->font().bold());
        QCOMPARE(form.lblStatus->font().pointSizeF(), 8.25);
        // toRgb brings the colour constant into Qt's QRgb form; the palette's value cannot be
        // compared with the bare constant.
        QCOMPARE(form.Frame1->palette().color(QPalette::Window).rgb(), Colours::toRgb(Colours::Orange));
        QCOMPARE(form.Frame4->palette().color(QPalette::Window).rgb(), Colours::toRgb(Colours::Teal));

        // A braced list in a range for needs one element type, and these members are not all of
        // the same class, hence the casts.
        for (QWidget *w : {static_cast<QWidget *>(form.cmdOut), static_cast<QWidget *>(form.Label2),
                           static_cast<QWidget *>(form.Image1), static_cast<QWidget *>(form.Image2),
                           static_cast<QWidget *>(form.Image3)}) {
            QCOMPARE(w->cursor().shape(), Qt::PointingHandCursor);
        }
    }

    void colourButtonFaceIsExactlyItsColour()
    {
        Form1 form(quietServices());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        for (ColourButton *button : {form.Command1, form.cmdInfo, form.cmd_setup}) {
            const QImage image = button->grab().toImage();
            // A point on the face away from the caption and the bevel.
            const QPoint face(4, button->height() / 2);
            // Compared without tolerance, so a style that shades the face or lays a gradient over
            // it fails here.
            QCOMPARE(image.pixelColor(face).rgb(), Colours::toRgb(button->backColor()));
        }
    }

    // Where the panels overlap the open output frame, the pointer (and the eye) meets the upper one.
    void panelsAreStackedAboveTheOutputFrame()
    {
        Form1 form(quietServices());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Opens Frame3 first. Collapsed, it would end above Frame4, and the three would share no
        // area to test.
        clickLabel(form.Image3);
        form.Frame1->show();
        form.Frame4->show();
        // childAt returns the deepest child at the point, perhaps a label inside a panel. Climbing
        // until the parent is the form gives the panel itself, or null where only the form lies.
        const auto topmostAt = [&](const QPoint &p) -> QWidget * {
            for (QWidget *w = form.childAt(p); w; w = w->parentWidget()) {
                if (w->parentWidget() == &form) {
                    return w;
                }
            }
            return nullptr;
        };
        // In twips, with Frame3 open: x runs from 5670 (left of Frame1) to 8940 (right of Frame4),
        // y from 2205 to 3210 (top and bottom of Frame4).
        const QRect all = form.Frame1->geometry() & form.Frame3->geometry() & form.Frame4->geometry();
        QVERIFY(!all.isEmpty());
        QCOMPARE(topmostAt(all.topLeft() + QPoint(2, 2)), form.Frame4);
        // Three pixels below the top of Frame1, at 1035 twips, is still well above Frame4, which
        // begins at 2205, so only Frame1 and Frame3 meet here.
        const QPoint setupOnly = form.Frame1->geometry().topLeft() + QPoint(150, 3);
        // Guards the premise: if the layout moved, the comparison below could pass or fail for the
        // wrong reason.
        QVERIFY(form.Frame3->geometry().contains(setupOnly) && !form.Frame4->geometry().contains(setupOnly));
        QCOMPARE(topmostAt(setupOnly), form.Frame1);
    }

    // Panels, the check box and the close cross are filled with their colour where nothing is drawn on them.
    void backgroundsHaveTheirColours()
    {
        Form1 form(quietServices());
        form.show();
        form.Frame1->show();
        form.Frame4->show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QList<std::pair<QWidget *, quint32>> cases = {{form.Frame1, Colours::Orange},
                                                            {form.Frame4, Colours::Teal},
                                                            {form.Check1, Colours::Orange},
                                                            {form.cmdOut, Colours::Teal}};
        for (const auto &[widget, colour] : cases) {
            const QImage image = widget->grab().toImage();
            // Near the top right corner, clear of captions and of the cross. Taken from the
            // image's width because a grab on a scaled display has more pixels than the widget.
            const QPoint plain(image.width() - 2, 1);
            QVERIFY2(image.pixelColor(plain).rgb() == Colours::toRgb(colour),
                     qPrintable(widget->objectName()));
        }
    }

    // The design's texts were measured in a narrower face than this desktop's: none may be cut off.
    void textsAreNotClipped()
    {
        Form1 form(quietServices());
        form.show();
        form.Frame1->show();
        form.Frame4->show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QList<QLabel *> labels = form.findChildren<QLabel *>();
        for (const QLabel *label : labels) {
            // Picture labels carry no text, so there is nothing to measure; lblStatus is exempt
            // from the check.
            if (label->text().isEmpty() || label->objectName() == QLatin1String("lblStatus")) {
                continue;
            }
            const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
            // contentsRect leaves out frame and margins, so this is the room the text really gets.
            QVERIFY2(needed <= label->contentsRect().width(), qPrintable(label->objectName()));
        }
        QStyleOptionButton option;
        // Copies the check box's state, font and rectangle into the option, since the style
        // computes the text's position from them.
        option.initFrom(form.Check1);
        option.text = form.Check1->text();
        const int textLeft =
            form.Check1->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, form.Check1).x();
        // The text starts to the right of the box, so its start and its width together must fit,
        // not the width alone.
        QVERIFY(textLeft + QFontMetrics(form.Check1->font()).horizontalAdvance(option.text) <=
                form.Check1->width());
        for (const QGroupBox *frame : {form.Frame2, form.Frame3}) {
            // Keeps 20 pixels of the frame's width free beside the title.
            QVERIFY(QFontMetrics(frame->font()).horizontalAdvance(frame->title()) < frame->width() - 20);
        }
        const QList<ColourButton *> buttons = form.findChildren<ColourButton *>();
        for (const ColourButton *button : buttons) {
            // Takes 3 pixels off the left and right and 2 off the top and bottom, so the caption
            // has to stay clear of the button's edge.
            const QRect face = button->rect().adjusted(3, 2, -3, -2);
            // Measured with word wrap, so a long caption may take several lines. The result grows
            // past the face when the lines are too many or one word is too wide, and contains then
            // fails.
            const QRect needed = QFontMetrics(button->font())
                                     .boundingRect(face, Qt::AlignCenter | Qt::TextWordWrap, button->text());
            QVERIFY2(face.contains(needed), qPrintable(button->objectName()));
        }
    }

    void picturesAreDrawn()
    {
        Form1 form(quietServices());
        QVERIFY(!form.windowIcon().isNull());
        for (const ClickLabel *picture : {form.Image1, form.Image2, form.Image3}) {
            QVERIFY(!picture->pixmap().isNull());
            // Compared in device independent pixels, so a picture rendered at double resolution
            // for a scaled display still has to match its label's size.
            QCOMPARE(picture->pixmap().deviceIndependentSize().toSize(), picture->size());
        }
    }

    void startsWithFramesCollapsedAndPanelsHidden()
    {
        Form1 form(quietServices());
        // Without this the last check would prove nothing, as isVisible is false for every child
        // of a window not yet shown.
        form.show();
        QCOMPARE(Twips::height(form.Frame2), 700);
        QCOMPARE(Twips::height(form.Frame3), 700);
        QVERIFY(!form.Frame4->isVisible());
    }

    void panelButtonsShowAndHide()
    {
        Form1 form(quietServices());
        form.show();
        QTest::mouseClick(form.cmd_setup, Qt::LeftButton);
        QVERIFY(form.Frame1->isVisible());
        clickLabel(form.Label2);
        QVERIFY(!form.Frame1->isVisible());

        // cmd_DirNeuTIF sits at 3330 twips, below the collapsed edge of Frame3, so the frame has
        // to be open before the button can be clicked.
        clickLabel(form.Image3);
        QTest::mouseClick(form.cmd_DirNeuTIF, Qt::LeftButton);
        QVERIFY(form.Frame4->isVisible());
        clickLabel(form.cmdOut);
        QVERIFY(!form.Frame4->isVisible());
    }

    void expandersToggleBetweenCollapsedAndOpen()
    {
        Form1 form(quietServices());
        form.show();
        for (auto [frame, strip] : {std::pair<QWidget *, QWidget *>{form.Frame2, form.Image2},
                                    std::pair<QWidget *, QWidget *>{form.Frame3, form.Image3}}) {
            QVERIFY(!frame->findChild<DirList *>()->isVisible()); // cut off, out of the keyboard's reach
            clickLabel(strip);
            QCOMPARE(Twips::height(frame), 4335);
            // The stored twips and the real widget height are separate values; this catches a
            // toggle that updates only one of them.
            QCOMPARE(frame->height(), Twips::toPixels(4335));
            QVERIFY(frame->findChild<DirList *>()->isVisible());
            clickLabel(strip);
            QCOMPARE(Twips::height(frame), 700);
            // A second round trip shows that the toggle ends at 700 again and does not drift or
            // stick.
            clickLabel(strip);
            clickLabel(strip);
            QCOMPARE(Twips::height(frame), 700);
        }
    }

    void exitPictureClosesTheWindow()
    {
        Form1 form(quietServices());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        clickLabel(form.Image1);
        QVERIFY(!form.isVisible());
    }

    void fileListsFollowTheirFolderLists()
    {
        // Declared before the form, so the folders are deleted only after the window that lists
        // them is gone.
        QTemporaryDir in;
        QTemporaryDir out;
        // "B.PDF" needs the upper-case half of the "*.pdf;*.PDF" pattern or a match that ignores
        // case, and "c.txt" must be filtered out. Opening for writing is enough to create each
        // file, empty.
        for (const char *name : {"a.pdf", "B.PDF", "c.txt"}) {
            QFile f(QDir(in.path()).filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QFile tif(QDir(out.path()).filePath(QStringLiteral("a.tif")));
        QVERIFY(tif.open(QIODevice::WriteOnly));

        Form1 form(quietServices());
        // A marker text: browsing in Dir2 must refresh File2 but leave the chosen input folder
        // alone.
        form.txtInDir->setText(QStringLiteral("unchanged"));
        form.Dir2->setPath(in.path());
        QCOMPARE(form.File2->path(), in.path());
        // The order matters too: a.pdf before B.PDF means sorting without regard to case, as a
        // bytewise sort would put the capital first.
        QCOMPARE(form.File2->entries(), (QStringList{QStringLiteral("a.pdf"), QStringLiteral("B.PDF")}));
        QCOMPARE(form.txtInDir->text(), QStringLiteral("unchanged"));
        form.Dir3->setPath(out.path());
        QCOMPARE(form.File3->entries(), QStringList{QStringLiteral("a.tif")});
    }
};

QTEST_MAIN(TestForm1)
#include "test_form1.moc"
