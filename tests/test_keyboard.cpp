// Both windows at the keyboard: Tab order, Enter on buttons and pictures, Escape and Ctrl+Q.

#include "app/form1.h"
#include "info/form2.h"
#include "widget_helpers.h"
#include "widgets/click_label.h"
#include "widgets/colour_button.h"
#include "widgets/dir_list.h"
#include "widgets/twips.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// A main window that shows no real message box and finds no Ghostscript, on screen and active.
struct ActiveForm1
{
    // The form takes over the services by move, so the message box hook has to be set before the
    // form is built. The hook captures this, which stays valid because the struct can be neither
    // copied nor moved.
    ActiveForm1()
    {
        Form1Services services = quietServices();
        services.messageBox = [this](QWidget *, const QString &, const QString &text) {
            boxes.append(text);
        };
        form = std::make_unique<Form1>(std::move(services));
        // Nothing creates this folder below the fresh temporary one, so the outcome does not
        // depend on what is installed on the machine.
        form->txtGhostscript->setText(root.filePath(QStringLiteral("kein-ghostscript")));
        // Hidden from the start, so that a test that needs this panel opens it itself, with
        // cmd_setup or setVisible().
        form->Frame1->setVisible(false);
        // A folder made through the window lands below root and is removed with it.
        form->Dir3->setPath(root.path());
        form->show();
        // Activation is asynchronous: a test still has to wait with qWaitForWindowActive() before
        // it relies on the focus.
        form->activateWindow();
    }
    // A Form2 still open would stay among the top-level windows of the next test. The loop walks a
    // list returned by value, so deleting a window does not disturb it, and the main window still
    // exists here because members are destroyed after this body.
    ~ActiveForm1()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QLatin1String("Form2")) {
                delete window;
            }
        }
    }

    // Members are destroyed from the last to the first: the form goes while the list its hook
    // writes to and the folder Dir3 shows still exist.
    QTemporaryDir root;
    QStringList boxes;
    std::unique_ptr<Form1> form;
};

// The object names focus visits from the first of expected on, one key press each, and once round.
QStringList walk(QWidget *first, int steps, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    first->setFocus(Qt::TabFocusReason);
    QStringList visited{focusName()};
    for (int i = 0; i < steps; ++i) {
        // The focus widget is asked for anew at each step because the previous key moved the
        // focus. It is null without an active window. The result has one name more than there are
        // steps, the start included.
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        visited.append(focusName());
    }
    return visited;
}

// The names are parted by exactly one blank; a second one would add an empty name to the expected
// order. Literals continued on the next line are joined as they stand, so the first piece has to
// end with its own blank.
QStringList splitNames(const char *names)
{
    return QString::fromLatin1(names).split(QLatin1Char(' '));
}

} // namespace

// Each test builds its own window and waits until it is active, since Qt gives the keyboard focus
// to a widget of the active window. A test with a _data twin runs once per row.
class TestKeyboard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // What is open decides what Tab reaches; the order is the reading order of the window.
    void mainWindowTabOrder_data()
    {
        QTest::addColumn<QStringList>("open");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("at start") << QStringList()
                                  << splitNames("txtInDir Image2 txtOutDir Image3 cmdInfo cmd_setup Command1 "
                                                "lblStatus Image1");
        // The four widgets of the open frame come directly after Image2, the picture that opens
        // it: nine stops become thirteen.
        QTest::newRow("input frame open")
            << QStringList{QStringLiteral("Image2")}
            << splitNames("txtInDir Image2 Drive2 Dir2 File2 cmdokInput txtOutDir Image3 cmdInfo cmd_setup "
                          "Command1 lblStatus Image1");
        // The names are clicked in this order. Image3 has to come before cmd_DirNeuTIF, which Tab
        // reaches only once that frame is open.
        QTest::newRow("output frame, setup and new-folder panels open")
            << splitNames("Image3 cmd_setup cmd_DirNeuTIF")
            << splitNames(
                   "txtInDir Image2 txtOutDir Image3 Drive3 Dir3 cmd_DirNeuTIF File3 cmdokOutput "
                   "cmdInfo cmd_setup txtGhostscript Drive1 Check1 Dir1 cmd_GSok cmd_jedeStunde Label2 "
                   "txtDirTIF cmd_mkdir cmdOut Command1 lblStatus Image1");
    }
    void mainWindowTabOrder()
    {
        QFETCH(QStringList, open);
        QFETCH(QStringList, order);
        ActiveForm1 bench;
        QVERIFY(QTest::qWaitForWindowActive(bench.form.get()));
        for (const QString &name : open) {
            clickLabel(bench.form->findChild<QWidget *>(name));
        }
        auto *first = bench.form->findChild<QWidget *>(order.first());
        // The first name is added again at the end: nine stops give nine key presses and ten
        // names, so a stop too many or too few anywhere breaks the comparison.
        const QStringList round = order + QStringList{order.first()};
        QCOMPARE(walk(first, int(order.size()), Qt::Key_Tab), round);
        // The round starts and ends with the same name, so its reverse is what Shift+Tab must
        // visit from the same start.
        QStringList back = round;
        std::reverse(back.begin(), back.end());
        QCOMPARE(walk(first, int(order.size()), Qt::Key_Backtab, Qt::ShiftModifier), back);
    }

    // No focus is set here: the name found is the one the window chose by itself.
    void mainWindowStartsAtTheInputFolder()
    {
        ActiveForm1 bench;
        QVERIFY(QTest::qWaitForWindowActive(bench.form.get()));
        QCOMPARE(focusName(), QStringLiteral("txtInDir"));
    }

    // The walk starts at Text1, not at Command1 where the focus first is, and so also proves that
    // Tab and Shift+Tab leave the text.
    void infoWindowTabOrder()
    {
        QPointer<Form2> form = new Form2(quietInfoServices());
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.data()));
        QCOMPARE(focusName(), QStringLiteral("Command1"));
        QCOMPARE(walk(form->Text1, 4, Qt::Key_Tab), splitNames("Text1 Label5 Command1 Image2 Text1"));
        QCOMPARE(walk(form->Text1, 4, Qt::Key_Backtab, Qt::ShiftModifier),
                 splitNames("Text1 Image2 Command1 Label5 Text1"));
        delete form.data();
    }

    // Enter presses a button as Space does, once per press, and only without Ctrl, Alt or Shift; the
    // button stays an ordinary one (a default button would look different and take Enter from others).
    void enterPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<int>("clicks");
        QTest::newRow("Command1, Return") << "Command1" << int(Qt::Key_Return) << 0 << false << 1;
        // Keypad Enter arrives with the keypad modifier set, which must not count as one of the
        // modifiers that stop a press.
        QTest::newRow("Setup, keypad Enter")
            << "cmd_setup" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << 1;
        QTest::newRow("cmd_GSok, Return") << "cmd_GSok" << int(Qt::Key_Return) << 0 << false << 1;
        QTest::newRow("cmd_jedeStunde, Return") << "cmd_jedeStunde" << int(Qt::Key_Return) << 0 << false << 1;
        QTest::newRow("plain button cmd_mkdir, Return")
            << "cmd_mkdir" << int(Qt::Key_Return) << 0 << false << 1;
        QTest::newRow("Space still works") << "cmd_mkdir" << int(Qt::Key_Space) << 0 << false << 1;
        // Zero, because the click of the first press is checked and cleared in the test before the
        // key is released.
        QTest::newRow("a held key presses once") << "Command1" << int(Qt::Key_Return) << 0 << true << 0;
        QTest::newRow("Ctrl+Return does not press")
            << "Command1" << int(Qt::Key_Return) << int(Qt::ControlModifier) << false << 0;
    }
    void enterPressesTheFocusedButton()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(int, clicks);
        ActiveForm1 bench;
        QVERIFY(QTest::qWaitForWindowActive(bench.form.get()));
        // Both panels are shown directly, since a button in a hidden panel could not take the
        // focus.
        bench.form->Frame1->setVisible(true);
        bench.form->Frame4->setVisible(true);
        auto *target = bench.form->findChild<QPushButton *>(button);
        QVERIFY(target);
        target->setFocus(Qt::TabFocusReason);
        QSignalSpy clicked(target, &QPushButton::clicked);
        // Press and release are sent apart so that a repeat can come between them, as with a key
        // held down.
        QTest::keyPress(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers), -1);
        if (autoRepeat) {
            // QTest has no key press marked as a repeat, so the event is built by hand; its last
            // argument is the repeat mark.
            QKeyEvent repeat(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), QString(), true);
            QApplication::sendEvent(target, &repeat);
            // Still one click: the press has clicked already and the repeat added none. Clearing
            // the spy leaves the count after the release to show a late click.
            QCOMPARE(clicked.count(), 1);
            clicked.clear();
        }
        QTest::keyRelease(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers), -1);
        QCOMPARE(clicked.count(), clicks);
        QVERIFY(!target->isDefault());
        QVERIFY(!target->autoDefault());
    }

    void enterOnAnExpanderOpensAndClosesItsFrame_data()
    {
        QTest::addColumn<QString>("expander");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<int>("key");
        QTest::newRow("Image2, Return") << "Image2"
                                        << "Frame2" << int(Qt::Key_Return);
        QTest::newRow("Image3, Space") << "Image3"
                                       << "Frame3" << int(Qt::Key_Space);
    }
    // The frame's height tells open from closed: 4335 twips after the first key, 700 after the
    // second. The focus stays on the picture, so the same key can open the frame again.
    void enterOnAnExpanderOpensAndClosesItsFrame()
    {
        QFETCH(QString, expander);
        QFETCH(QString, frame);
        QFETCH(int, key);
        ActiveForm1 bench;
        QVERIFY(QTest::qWaitForWindowActive(bench.form.get()));
        auto *strip = bench.form->findChild<ClickLabel *>(expander);
        auto *box = bench.form->findChild<QGroupBox *>(frame);
        strip->setFocus(Qt::TabFocusReason);
        QTest::keyClick(strip, Qt::Key(key));
        QCOMPARE(Twips::height(box), 4335);
        QTest::keyClick(strip, Qt::Key(key));
        QCOMPARE(Twips::height(box), 700);
        QCOMPARE(focusName(), expander);
    }

    // Escape closes the panel on top first, as its cross would, and gives the focus back to the button
    // that opened it.
    void escapeClosesThePanelOnTop()
    {
        ActiveForm1 bench;
        QVERIFY(QTest::qWaitForWindowActive(bench.form.get()));
        Form1 &form = *bench.form;
        clickLabel(form.Image3);
        // cmd_setup opens Frame1, then cmd_DirNeuTIF opens Frame4 and puts the focus in its name
        // field. Frame4, opened last, is the panel on top.
        QTest::keyClick(form.cmd_setup, Qt::Key_Return);
        form.cmd_DirNeuTIF->setFocus(Qt::TabFocusReason);
        QTest::keyClick(form.cmd_DirNeuTIF, Qt::Key_Return);
        QVERIFY(form.Frame1->isVisible());
        QVERIFY(form.Frame4->isVisible());
        QCOMPARE(focusName(), QStringLiteral("txtDirTIF"));

        // The key goes to the text field, so the field must not keep Escape to itself. One press
        // closes one panel.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!form.Frame4->isVisible());
        QVERIFY(form.Frame1->isVisible());
        QCOMPARE(focusName(), QStringLiteral("cmd_DirNeuTIF"));
        // The focus is moved into the list first: it must return to cmd_setup from wherever in the
        // panel Escape was pressed.
        form.Dir1->setFocus(Qt::TabFocusReason);
        QTest::keyClick(form.Dir1, Qt::Key_Escape);
        QVERIFY(!form.Frame1->isVisible());
        QCOMPARE(focusName(), QStringLiteral("cmd_setup"));
        // With both panels closed, Escape leaves the main window open, unlike the information
        // window, which it closes.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(form.isVisible());
    }

    void returnInTheNewFolderNameCreatesIt()
    {
        ActiveForm1 bench;
        QVERIFY(QTest::qWaitForWindowActive(bench.form.get()));
        Form1 &form = *bench.form;
        clickLabel(form.Image3);
        QTest::mouseClick(form.cmd_DirNeuTIF, Qt::LeftButton);
        QCOMPARE(focusName(), QStringLiteral("txtDirTIF"));
        // Typing replaces a selection; without it, text already in the field would become part of
        // the folder's name.
        form.txtDirTIF->selectAll();
        QTest::keyClicks(form.txtDirTIF, QStringLiteral("Scans"));
        QTest::keyClick(form.txtDirTIF, Qt::Key_Return);
        QVERIFY(QDir(bench.root.filePath(QStringLiteral("Scans"))).exists());
        QVERIFY(!form.Frame4->isVisible());
        QCOMPARE(focusName(), QStringLiteral("cmd_DirNeuTIF"));
    }

    void ctrlQClosesTheMainWindow()
    {
        ActiveForm1 bench;
        QVERIFY(QTest::qWaitForWindowActive(bench.form.get()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
        // Closing must hide the form and not delete it, since the bench owns it and deletes it at
        // the end.
        QVERIFY(!bench.form->isVisible());
    }

    void infoWindowKeys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("opened");
        QTest::newRow("Return on ist ja gut") << "Command1" << int(Qt::Key_Return) << true << 0;
        QTest::newRow("Enter on the link") << "Label5" << int(Qt::Key_Enter) << false << 1;
        QTest::newRow("Space on the link") << "Label5" << int(Qt::Key_Space) << false << 1;
        QTest::newRow("Escape in the terms") << "Text1" << int(Qt::Key_Escape) << true << 0;
        // Return in the text must not press Command1, which would close the window.
        QTest::newRow("Return in the terms") << "Text1" << int(Qt::Key_Return) << false << 0;
    }
    void infoWindowKeys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, closes);
        QFETCH(int, opened);
        QList<QUrl> urls;
        Form2Services services = quietInfoServices();
        // The list is declared before the window and can still be read when the window has deleted
        // itself. Returning true reports the address as opened.
        services.openUrl = [&urls](const QUrl &url) {
            urls.append(url);
            return true;
        };
        QPointer<Form2> form = new Form2(services);
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.data()));
        auto *target = form->findChild<QWidget *>(focus);
        target->setFocus(Qt::TabFocusReason);
        QTest::keyClick(target, Qt::Key(key));
        if (closes) {
            // The window deletes itself on closing, which may need the event loop, so the test
            // waits until the guarded pointer turns null.
            QTRY_VERIFY(form.isNull());
        } else {
            QVERIFY(form->isVisible());
            // A window that stays open has no other owner here.
            delete form.data();
        }
        QCOMPARE(int(urls.size()), opened);
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
