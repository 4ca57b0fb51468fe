// Both windows as a screen reader and a keyboard user meet them: every control's role, name, state and
// actions through Qt's accessibility interfaces, and the keyboard paths that reach what a mouse would.

#include "widget_helpers.h"
#include "widgets/click_label.h"
#include "widgets/colours.h"
#include "widgets/dir_list.h"
#include "widgets/drive_list.h"
#include "widgets/file_list.h"
#include "widgets/status_line.h"
#include "widgets/twips.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QToolTip>

namespace {

using Role = QAccessible::Role;

// One row of what a screen reader should be told about a named widget. everyControlSpeaks() checks
// a row against the live widget, and noControlIsLeftOut() takes the rows of a window as the full
// list of its named widgets, so adding, renaming or removing a control means changing its row too.
struct Control
{
    // "Form1" or "Form2", as Windows::window() takes it. It belongs to the key: "Label1" stands in
    // both windows.
    const char *window;
    const char *name;
    Role role;
    // Read as UTF-8 because of the umlauts, while window and name are read as Latin-1 and so must
    // stay ASCII.
    const char *accessibleName;
    // Compared twice, with the focusable state that assistive programs see and with the widget's
    // real focus policy.
    bool reachedByTab;
    QStringList actions; // what the interface must offer, besides setting the focus
};

// Qt's own names for the actions. An interface is asked for an action by this string, so tests
// compare with these and not with spelled-out text.
const QString kPress = QAccessibleActionInterface::pressAction();
const QString kShowMenu = QAccessibleActionInterface::showMenuAction();
const QString kToggle = QAccessibleActionInterface::toggleAction();

const QList<Control> &controls()
{
    // Built at the first call, which comes from a running test, so the action names above are
    // already set when the rows copy them.
    static const QList<Control> all = {
        {"Form1", "Frame2", QAccessible::Grouping, "Input (PDF) Verzeichnis: Eingabeordner", false, {}},
        {"Form1", "txtInDir", QAccessible::EditableText, "Eingabeordner", true, {}},
        {"Form1", "Image2", QAccessible::Button, "Eingabeordner wählen", true, {kPress}},
        {"Form1", "Drive2", QAccessible::ComboBox, "Laufwerk des Eingabeordners", true, {kShowMenu}},
        {"Form1", "Dir2", QAccessible::List, "Ordnerliste des Eingabeordners", true, {}},
        {"Form1", "File2", QAccessible::List, "PDF-Dateien im gewählten Ordner", true, {}},
        {"Form1", "cmdokInput", QAccessible::Button, "ok: Eingabeordner übernehmen", true, {kPress}},
        {"Form1", "Frame3", QAccessible::Grouping, "Output (TIF) Verzeichnis: Ausgabeordner", false, {}},
        {"Form1", "txtOutDir", QAccessible::EditableText, "Ausgabeordner", true, {}},
        {"Form1", "Image3", QAccessible::Button, "Ausgabeordner wählen", true, {kPress}},
        {"Form1", "Drive3", QAccessible::ComboBox, "Laufwerk des Ausgabeordners", true, {kShowMenu}},
        {"Form1", "Dir3", QAccessible::List, "Ordnerliste des Ausgabeordners", true, {}},
        {"Form1", "File3", QAccessible::List, "TIF-Dateien im gewählten Ordner", true, {}},
        {"Form1", "cmd_DirNeuTIF", QAccessible::Button, "neu: Neuer Ordner", true, {kPress}},
        {"Form1", "cmdokOutput", QAccessible::Button, "ok: Ausgabeordner übernehmen", true, {kPress}},
        {"Form1", "cmdInfo", QAccessible::Button, "Info", true, {kPress}},
        {"Form1", "cmd_setup", QAccessible::Button, "Setup: Einstellungen", true, {kPress}},
        {"Form1", "Command1", QAccessible::Button, "Konvertierung jetzt starten", true, {kPress}},
        {"Form1", "Image1", QAccessible::Button, "Beenden", true, {kPress}},
        {"Form1", "lblStatus", QAccessible::StatusBar, "Status", true, {}},
        {"Form1", "Label1", QAccessible::StaticText, "BLATTIX-Team, Stand 22.12.2026", false, {}},
        {"Form1", "Frame1", QAccessible::Grouping, "Einstellungen", false, {}},
        {"Form1", "Label3", QAccessible::StaticText, "Installationsverzeichnis Ghostscript:", false, {}},
        {"Form1",
         "txtGhostscript",
         QAccessible::EditableText,
         "Installationsverzeichnis Ghostscript",
         true,
         {}},
        {"Form1", "Drive1", QAccessible::ComboBox, "Laufwerk des Ghostscript-Ordners", true, {kShowMenu}},
        {"Form1", "Check1", QAccessible::CheckBox, "farbig", true, {kToggle}},
        {"Form1", "Dir1", QAccessible::List, "Ordnerliste des Ghostscript-Ordners", true, {}},
        {"Form1", "cmd_GSok", QAccessible::Button, "ok: Ghostscript-Ordner übernehmen", true, {kPress}},
        {"Form1",
         "cmd_jedeStunde",
         QAccessible::Button,
         "Konvertierung 1x pro Stunde ausführen",
         true,
         {kPress}},
        {"Form1", "Label2", QAccessible::Button, "Einstellungen schließen", true, {kPress}},
        {"Form1", "Frame4", QAccessible::Grouping, "Neuer Ordner", false, {}},
        {"Form1", "Label4", QAccessible::StaticText, "Neues Verzeichnis anlegen", false, {}},
        {"Form1",
         "txtDirTIF",
         QAccessible::EditableText,
         "Neues Verzeichnis anlegen: Name des neuen Ordners",
         true,
         {}},
        {"Form1", "cmd_mkdir", QAccessible::Button, "ok: Ordner anlegen", true, {kPress}},
        {"Form1", "cmdOut", QAccessible::Button, "Neuen Ordner schließen", true, {kPress}},

        {"Form2", "Label1", QAccessible::StaticText, "BLATTIX", false, {}},
        {"Form2", "Label2", QAccessible::StaticText, "Dateikonvertierung von PDF zu TIF", false, {}},
        {"Form2",
         "Label6",
         QAccessible::StaticText,
         "Benötigt wird Ghostscript. Es muß das bin Verzeichnis angegeben welches im \"Programm\" "
         "Verzeichnis  liegt. Dort muß die Datei gs liegen.",
         false,
         {}},
        {"Form2", "Picture1", QAccessible::Graphic, "Bild: eine PDF-Seite wird zu TIF-Blättern", false, {}},
        {"Form2", "Label3", QAccessible::StaticText, "BLATTIX-Team", false, {}},
        {"Form2", "Label4", QAccessible::StaticText, "info@blattix.example", false, {}},
        {"Form2", "Image2", QAccessible::Button, "Info-Fenster schließen", true, {kPress}},
        {"Form2", "Image1", QAccessible::Graphic, "Figur", false, {}},
        {"Form2", "Line1", QAccessible::Separator, "Trennlinie", false, {}},
        {"Form2", "Label5", QAccessible::Link, "Updates und mehr Downloads", true, {kPress}},
        {"Form2", "Text1", QAccessible::EditableText, "Nutzungsbedingungen", true, {}},
        {"Form2", "Command1", QAccessible::Button, "ist ja gut", true, {kPress}},
    };
    return all;
}

// Both windows, made the way the program makes them.
struct Windows
{
    // The members exist by now. The form gets an empty folder of its own as the Ghostscript path,
    // so a "gs" is there only when a test puts it there, whatever the machine has installed. Both
    // windows are shown because focus, activation and visibility mean nothing for hidden ones.
    Windows()
    {
        main.txtGhostscript->setText(ghostscriptFolder.path());
        for (QWidget *window : {static_cast<QWidget *>(&main), static_cast<QWidget *>(info.data())}) {
            window->show();
        }
    }
    // A QPointer does not own its object, so the info window is deleted by hand. If it has already
    // been deleted during the test, the pointer is null and the delete does nothing.
    ~Windows() { delete info.data(); }

    QWidget *window(const QString &name)
    {
        // A name other than "Form1" gives the info window, without a check for typos. The cast
        // gives both branches one type.
        return name == QLatin1String("Form1") ? static_cast<QWidget *>(&main) : info.data();
    }

    // Declared before the form, so it is made first and removed last: the folder outlives the
    // window that points to it.
    QTemporaryDir ghostscriptFolder;
    Form1 main{quietServices()};
    QPointer<Form2> info = new Form2(quietInfoServices());
};

QAccessibleInterface *accessible(QWidget *widget)
{
    // The interface belongs to Qt's accessibility cache; callers must not delete it or keep it
    // beyond the widget's life.
    return QAccessible::queryAccessibleInterface(widget);
}

QStringList actionsOf(QWidget *widget)
{
    // Plain text and the like may have no action interface. That gives an empty list, so a check
    // for an action fails with a message instead of crashing. The accessible interface itself is
    // taken for granted here.
    QAccessibleActionInterface *actions = accessible(widget)->actionInterface();
    return actions ? actions->actionNames() : QStringList();
}

// Acts the way a screen reader does, without mouse or key events. The widget must have an action
// interface, as nothing is checked on the way.
void press(QWidget *widget)
{
    accessible(widget)->actionInterface()->doAction(kPress);
}

// What a control shows as its caption: a button's or a check box's text, a frame's title, the text of
// the label that names it (its buddy), a label's own text. Empty for a lone symbol such as "X", which
// may keep a name of its own.
QString captionOf(QWidget *control)
{
    QString caption;
    if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        caption = button->text();
    } else if (auto *frame = qobject_cast<QGroupBox *>(control)) {
        caption = frame->title();
    } else if (auto *label = qobject_cast<QLabel *>(control)) {
        caption = label->text();
    }
    // Runs after the control's own text was taken, so a label that names the control wins over it.
    // The whole window is searched because buddies need not share a parent; with two such labels
    // the last one found counts.
    for (QLabel *label : control->window()->findChildren<QLabel *>()) {
        if (label->buddy() == control) {
            caption = label->text();
        }
    }
    // Measured without surrounding blanks: "X" has length 1 and gives nothing, "ok" has length 2
    // and is kept. The caption is returned untrimmed, which does not matter once spokenWords() has
    // split it.
    return caption.trimmed().size() > 1 ? caption : QString();
}

// The words of a text as speech hears them: neither case nor punctuation counts.
QStringList spokenWords(const QString &text)
{
    // A run of characters that are neither letters nor digits in any script is one separator, so
    // umlauts stay inside their words. "ok: Ghostscript-Ordner übernehmen" gives ok, ghostscript,
    // ordner, übernehmen. Skipping empty parts drops what a closing colon would leave behind.
    static const QRegularExpression between(QStringLiteral("[^\\p{L}\\p{N}]+"));
    return text.toLower().split(between, Qt::SkipEmptyParts);
}

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(const QColor &colour)
{
    // Turns a stored channel value from 0 to 1 into linear light; the small values take the
    // straight part of the curve. 0 stays 0, and 1 gives (1.055 / 1.055)^2.4 = 1.
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    // The three weights add up to 1, so white has luminance 1 and black 0. Alpha is not looked at.
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    // Sorting the two makes the order of the arguments irrelevant and the result at least 1. Black
    // and white give 1.05 / 0.05 = 21, equal colours give 1.
    const double lighter = std::max(luminance(a), luminance(b));
    const double darker = std::min(luminance(a), luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

} // namespace

// Each test makes its own Windows, so panels opened, texts set or windows closed in one test or
// data row do not reach the next. A slot whose name ends in _data supplies the rows for the slot
// of the same name without it.
class TestAccessibility : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyControlSpeaks_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("name");
        // The role travels as an int, in the column and in QFETCH alike. The two types must agree,
        // or the fetch aborts.
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<bool>("reachedByTab");
        QTest::addColumn<QStringList>("actions");
        for (const Control &c : controls()) {
            // The row's name carries window and control, so that a failure points at one widget
            // although some names occur in both windows.
            QTest::addRow("%s %s", c.window, c.name)
                << QString::fromLatin1(c.window) << QString::fromLatin1(c.name) << int(c.role)
                << QString::fromUtf8(c.accessibleName) << c.reachedByTab << c.actions;
        }
    }
    void everyControlSpeaks()
    {
        QFETCH(QString, window);
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, accessibleName);
        QFETCH(bool, reachedByTab);
        QFETCH(QStringList, actions);
        Windows windows;
        auto *widget = windows.window(window)->findChild<QWidget *>(name);
        QVERIFY(widget);
        QAccessibleInterface *iface = accessible(widget);
        QVERIFY(iface);
        QCOMPARE(int(iface->role()), role);
        QCOMPARE(iface->text(QAccessible::Name), accessibleName);
        // Two sides of one promise: the first line is what a screen reader is told, the second
        // what the Tab key does. A control that takes the focus by click alone lacks the Tab bit
        // and would fail a row that says true.
        QCOMPARE(iface->state().focusable, reachedByTab);
        QCOMPARE(bool(widget->focusPolicy() & Qt::TabFocus), reachedByTab);
        const QStringList offered = actionsOf(widget);
        // Further actions are allowed, since the interface may also offer to set the focus. A row
        // with an empty list therefore checks nothing here.
        for (const QString &action : actions) {
            QVERIFY2(offered.contains(action), qPrintable(action + QStringLiteral(" missing")));
        }
    }

    // A control added to a window without a row above fails here.
    void noControlIsLeftOut()
    {
        Windows windows;
        for (const char *window : {"Form1", "Form2"}) {
            QStringList listed;
            for (const Control &c : controls()) {
                // Compares the characters; == on two char pointers would compare addresses.
                if (qstrcmp(c.window, window) == 0) {
                    listed.append(QString::fromLatin1(c.name));
                }
            }
            QStringList present;
            for (const QWidget *child : windows.window(QLatin1String(window))->findChildren<QWidget *>()) {
                // Widgets that Qt makes inside its own controls have no name or one that starts
                // with "qt_". A new control must be given an object name to be held to the table.
                if (!child->objectName().isEmpty() && !child->objectName().startsWith(QLatin1String("qt_"))) {
                    present.append(child->objectName());
                }
            }
            // The table is in reading order and findChildren() in tree order, so both are sorted.
            // The comparison then fails both for a widget without a row and for a row without a
            // widget, and a name used twice in a window needs two rows.
            listed.sort();
            present.sort();
            QCOMPARE(present, listed);
        }
    }

    // Voice control finds a control by what it shows: every name begins with its caption's words.
    void namesBeginWithTheCaption()
    {
        Windows windows;
        int captioned = 0;
        for (const char *window : {"Form1", "Form2"}) {
            for (QWidget *child : windows.window(QLatin1String(window))->findChildren<QWidget *>()) {
                const QString caption = captionOf(child);
                if (child->objectName().isEmpty() || child->objectName().startsWith(QLatin1String("qt_")) ||
                    caption.isEmpty()) {
                    continue;
                }
                ++captioned;
                const QString spoken = accessible(child)->text(QAccessible::Name);
                // As many words as the caption has are taken from the start of the name. Caption
                // "ok" and name "ok: Ordner anlegen" compare as [ok] with [ok]. A name with fewer
                // words than its caption gives a shorter list and fails.
                const QStringList captionWords = spokenWords(caption);
                QVERIFY2(spokenWords(spoken).mid(0, captionWords.size()) == captionWords,
                         qPrintable(QStringLiteral("%1 %2: \u201E%3\u201C shows \u201E%4\u201C")
                                        .arg(QLatin1String(window), child->objectName(), spoken, caption)));
            }
        }
        // Without this count the loop would also pass if captionOf() returned nothing for every
        // widget.
        QVERIFY(captioned >= 20); // the check found the captions at all
    }

    // A screen reader's list of windows has both, as windows (frames), under their titles.
    void windowsAreWindows()
    {
        Windows windows;
        for (const char *window : {"Form1", "Form2"}) {
            QAccessibleInterface *iface = accessible(windows.window(QLatin1String(window)));
            QCOMPARE(int(iface->role()), int(QAccessible::Window));
            QCOMPARE(iface->text(QAccessible::Name), windows.window(QLatin1String(window))->windowTitle());
        }
    }

    // Four "ok" buttons, two strips: each control the keyboard reaches has a name of its own.
    void namesTellTheControlsApart()
    {
        Windows windows;
        for (const char *window : {"Form1", "Form2"}) {
            // From spoken name to object name, so that a failure can name both controls. It starts
            // afresh for each window, as the same name in the other window confuses nobody.
            QMap<QString, QString> owner;
            for (QWidget *child : windows.window(QLatin1String(window))->findChildren<QWidget *>()) {
                if (!(child->focusPolicy() & Qt::TabFocus) || child->objectName().isEmpty() ||
                    child->objectName().startsWith(QLatin1String("qt_"))) {
                    continue;
                }
                const QString spoken = accessible(child)->text(QAccessible::Name);
                // Must come before the insert, which would replace the first owner and hide the
                // clash.
                QVERIFY2(!owner.contains(spoken),
                         qPrintable(spoken + QStringLiteral(": ") + owner.value(spoken) +
                                    QStringLiteral(" and ") + child->objectName()));
                owner.insert(spoken, child->objectName());
            }
        }
    }

    // The strips are buttons that say whether their picker is open, also when it is opened or shut
    // another way.
    void stripsSayWhetherTheirPickerIsOpen_data()
    {
        QTest::addColumn<QString>("strip");
        QTest::addColumn<QString>("ok"); // folds the picker as well
        QTest::newRow("input") << "Image2"
                               << "cmdokInput";
        QTest::newRow("output") << "Image3"
                                << "cmdokOutput";
    }
    void stripsSayWhetherTheirPickerIsOpen()
    {
        QFETCH(QString, strip);
        QFETCH(QString, ok);
        Windows windows;
        auto *label = windows.main.findChild<ClickLabel *>(strip);
        // Asks the interface anew at each call and puts the three flags into one text. A
        // contradictory state, such as expanded and collapsed at once, thus fails as surely as a
        // missing flag.
        const auto state = [label] {
            const QAccessible::State s = accessible(label)->state();
            return QStringLiteral("%1%2%3")
                .arg(s.expandable ? "expandable" : "")
                .arg(s.expanded ? " expanded" : "")
                .arg(s.collapsed ? " collapsed" : "");
        };
        QCOMPARE(state(), QStringLiteral("expandable collapsed"));
        press(label);
        // The strip sits inside the box it unfolds, so the parent's height tells that the press
        // really opened the picker. 4335 twips is the unfolded height, which
        // escapeClosesWhatHoldsTheFocus() relies on as well.
        QCOMPARE(Twips::height(label->parentWidget()), 4335);
        QCOMPARE(state(), QStringLiteral("expandable expanded"));
        // Folds the picker by its ok button and not by the strip, so the strip has to learn of a
        // change it did not cause.
        QTest::mouseClick(windows.main.findChild<QPushButton *>(ok), Qt::LeftButton);
        QCOMPARE(state(), QStringLiteral("expandable collapsed"));
    }

    // The press action of each picture and label that acts is its click.
    void pressActionClicks_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("name");
        // Names of ClickLabels that have kPress in controls(). A new one needs its name here too,
        // or its press is not tried.
        for (const char *name : {"Image1", "Image2", "Image3", "Label2", "cmdOut"}) {
            QTest::addRow("Form1 %s", name) << "Form1" << QString::fromLatin1(name);
        }
        for (const char *name : {"Image2", "Label5"}) {
            QTest::addRow("Form2 %s", name) << "Form2" << QString::fromLatin1(name);
        }
    }
    void pressActionClicks()
    {
        QFETCH(QString, window);
        QFETCH(QString, name);
        Windows windows;
        auto *label = windows.window(window)->findChild<ClickLabel *>(name);
        QVERIFY(label);
        QVERIFY(actionsOf(label).contains(kPress));
        // Must be listening before the press. It keeps its own count, which can still be read when
        // the click has closed the window, and a count of 1 also rules out a click sent twice.
        QSignalSpy clicked(label, &ClickLabel::clicked);
        press(label);
        QCOMPARE(clicked.count(), 1);
    }

    // The readiness of Ghostscript is said in words too, not in green and red alone.
    void ghostscriptReadinessIsSpoken_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("description");
        // The colours are compared as plain 32-bit numbers, so what is streamed into this column
        // has to be of exactly that type.
        QTest::addColumn<quint32>("colour");
        QTest::newRow("gs there") << true << "Ghostscript gefunden" << Colours::Green;
        QTest::newRow("gs missing") << false << "Ghostscript nicht gefunden" << Colours::Red;
    }
    void ghostscriptReadinessIsSpoken()
    {
        QFETCH(bool, present);
        QFETCH(QString, description);
        QFETCH(quint32, colour);
        Windows windows;
        Form1 &form = windows.main;
        if (present) {
            // Has to happen before the folder is taken over by the ok button below. The name alone
            // decides here: an empty file counts as Ghostscript found.
            touch(windows.ghostscriptFolder.filePath(QStringLiteral("gs")));
        }
        form.Dir1->setPath(windows.ghostscriptFolder.path());
        QTest::mouseClick(form.cmd_GSok, Qt::LeftButton);
        QCOMPARE(form.ghostscriptFound(), present);
        // Colour and words are checked after the same click, so that neither can lag behind the
        // other.
        QCOMPARE(form.cmd_GSok->backColor(), colour);
        QCOMPARE(accessible(form.cmd_GSok)->text(QAccessible::Description), description);
    }

    // The reasons of a pass live in the status line's tooltip: Tab reaches them, and a screen reader
    // reads them as the line's description.
    void statusLineShowsItsReasonsOnFocus()
    {
        Windows windows;
        Form1 &form = windows.main;
        form.activateWindow();
        // Keyboard focus arrives only in an active window, and activation takes the window system
        // a moment.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        const QString reasons = QStringLiteral("a.pdf: beschädigt\nb.pdf: kennwortgeschützt");
        form.lblStatus->setToolTip(reasons);
        QCOMPARE(accessible(form.lblStatus)->text(QAccessible::Description), reasons);

        form.Command1->setFocus(Qt::TabFocusReason);
        // Taken while the button beside it in the tab order has the focus, as the picture to
        // compare with once Tab has moved on.
        const QImage unfocused = form.lblStatus->grab().toImage();
        // A press without its release: the press moves the focus, and a keyboard's release then
        // goes to the widget that has it now. keyClick() would send both to the button.
        QTest::keyPress(form.Command1, Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("lblStatus"));
        QVERIFY(form.lblStatus->grab().toImage() != unfocused); // the focus shows
        QTest::keyRelease(form.lblStatus, Qt::Key_Tab);         // where a keyboard sends it
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), reasons);

        // A pass that ends while the line has the focus shows its own reasons.
        form.lblStatus->setToolTip(QStringLiteral("c.pdf: keine Seiten"));
        // Tried repeatedly, as the open tooltip may be replaced a little later. The focus has not
        // moved since, so the change of text alone must bring it about.
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("c.pdf: keine Seiten"));
        // Leaving the line takes its tooltip along.
        QTest::keyClick(form.lblStatus, Qt::Key_Tab);
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // A text too long for the line ends after the last whole word that fits, with "…"; the tooltip
    // then shows the whole text above the details.
    void statusLineCutsAfterAWholeWord()
    {
        Windows windows;
        Form1 &form = windows.main;
        auto *line = qobject_cast<StatusLine *>(form.lblStatus);
        QVERIFY(line);
        // Far wider than the line, and itself ending in a space and "…", which the checks below
        // have to allow for.
        const QString outcome = QStringLiteral("fertig: 37 von 40 Dateien konvertiert, Fehler bei: "
                                               "Rechnung-2026-114.pdf, Jahresabschluss-2025.pdf, "
                                               "Protokoll-Betriebsrat-2026-11.pdf, …");
        const QString reasons = QStringLiteral("Rechnung-2026-114.pdf: beschädigt");
        line->setText(outcome);
        line->setToolTip(reasons);
        const QString shown = line->shownText();
        // The ending alone would prove nothing, because the uncut text ends the same way; the text
        // must also differ from it.
        QVERIFY2(shown.endsWith(QStringLiteral(" \u2026")) && shown != outcome, qPrintable(shown));
        // Drops the space and the "…", two characters. If "fertig: 37 von …" were shown, "fertig:
        // 37 von" with its 14 characters would remain, and outcome.at(14) is the space after
        // "von": the cut fell between words.
        const QString kept = shown.chopped(2);
        QVERIFY2(outcome.startsWith(kept) && outcome.at(kept.size()) == QLatin1Char(' '), qPrintable(shown));
        QVERIFY(QFontMetrics(line->font()).horizontalAdvance(shown) <= line->contentsRect().width());
        // One word more would not fit.
        const qsizetype nextSpace = outcome.indexOf(QLatin1Char(' '), kept.size() + 1);
        // The search for the next space starts behind the one at the cut, so it ends after the
        // following word. That longer text must exceed the width less the indent, which the text
        // cannot use. Together with the check above, this pins the cut to the last word that fits.
        QVERIFY(QFontMetrics(line->font())
                    .horizontalAdvance(outcome.left(nextSpace) + QStringLiteral(" \u2026")) >
                line->contentsRect().width() - line->indent());
        // What is painted is that text, as the line paints a text that fits.
        const QImage cut = line->grab().toImage();
        // The shortened text fits, so it is painted as it stands and gives the picture the cut one
        // must match. It must not be shortened a second time either.
        line->setText(shown);
        QCOMPARE(line->shownText(), shown);
        QCOMPARE(line->grab().toImage(), cut);
        // Brings back the long text, since the checks that follow are about a line that is cut.
        line->setText(outcome);

        // Cutting is for the eye alone: a screen reader still gets the whole text.
        QCOMPARE(accessible(line)->text(QAccessible::Name), outcome);
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.Command1->setFocus(Qt::TabFocusReason);
        QTest::keyPress(form.Command1, Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("lblStatus"));
        QTest::keyRelease(line, Qt::Key_Tab);
        QTRY_VERIFY(QToolTip::isVisible());
        // While the line's text fits, the tooltip holds the reasons alone, as in the test before.
        // Here the full text comes first, on a line of its own.
        QCOMPARE(QToolTip::text(), outcome + QLatin1Char('\n') + reasons);
    }

    // Escape closes what holds the focus; with the focus outside panels and pickers, the one on top.
    void escapeClosesWhatHoldsTheFocus_data()
    {
        QTest::addColumn<QStringList>("open"); // clicked, in this order
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QStringList>("stillOpen");
        // The focus returns to the opener when it was inside what closed, and otherwise stays put:
        // from "Dir2" it goes to the strip "Image2", while on "Command1" it remains there.
        QTest::addColumn<QString>("focusAfter");
        QTest::newRow("input picker, focus in its list")
            << QStringList{QStringLiteral("Image2")} << "Dir2" << QStringList() << "Image2";
        QTest::newRow("input picker, focus on the convert button")
            << QStringList{QStringLiteral("Image2")} << "Command1" << QStringList() << "Command1";
        QTest::newRow("output picker under the setup panel, focus in the picker")
            << QStringList{QStringLiteral("Image3"), QStringLiteral("cmd_setup")} << "Dir3"
            << QStringList{QStringLiteral("Frame1")} << "Image3";
        QTest::newRow("output picker under the setup panel, focus in the panel")
            << QStringList{QStringLiteral("Image3"), QStringLiteral("cmd_setup")} << "Dir1"
            << QStringList{QStringLiteral("Frame3")} << "cmd_setup";
        // Neither picker holds the focus, so one Escape closes the output picker alone and leaves
        // the input picker, Frame2, open.
        QTest::newRow("both pickers, focus outside: the output one")
            << QStringList{QStringLiteral("Image2"), QStringLiteral("Image3")} << "cmdInfo"
            << QStringList{QStringLiteral("Frame2")} << "cmdInfo";
    }
    void escapeClosesWhatHoldsTheFocus()
    {
        QFETCH(QStringList, open);
        QFETCH(QString, focus);
        QFETCH(QStringList, stillOpen);
        QFETCH(QString, focusAfter);
        Windows windows;
        Form1 &form = windows.main;
        // Start with the setup panel shut, so that what is open afterwards comes from the clicks
        // of the row.
        form.Frame1->setVisible(false);
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // The order counts: in the rows with the setup panel, the picker is opened first and the
        // panel then comes to lie over it.
        for (const QString &name : open) {
            QWidget *opener = form.findChild<QWidget *>(name);
            QTest::mouseClick(opener, Qt::LeftButton, {}, opener->rect().center());
        }
        auto *target = form.findChild<QWidget *>(focus);
        target->setFocus(Qt::TabFocusReason);
        QTest::keyClick(target, Qt::Key_Escape);
        // A folded picker is still visible, since its strip must stay clickable, so a group box
        // counts as open by its unfolded height. Other panels are open when visible.
        const auto isOpen = [&form](const char *name) {
            auto *panel = form.findChild<QWidget *>(QLatin1String(name));
            return qobject_cast<QGroupBox *>(panel) ? Twips::height(panel) == 4335 : panel->isVisible();
        };
        QStringList openAfter;
        // Fixes the order of openAfter. A row that expects several open panels must list them in
        // this order, as the lists are compared element by element.
        for (const char *name : {"Frame1", "Frame2", "Frame3", "Frame4"}) {
            if (isOpen(name)) {
                openAfter.append(QLatin1String(name));
            }
        }
        QCOMPARE(openAfter, stillOpen);
        QCOMPARE(focusName(), focusAfter);
    }

    // The crosses and the figure act on Enter and Space as the mouse click does.
    void picturesActOnTheirKeys_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("closes"); // the panel or window that goes
        QTest::newRow("setup panel's X, Return") << "Form1"
                                                 << "Label2" << int(Qt::Key_Return) << "Frame1";
        QTest::newRow("new-folder panel's X, Space") << "Form1"
                                                     << "cmdOut" << int(Qt::Key_Space) << "Frame4";
        // Qt tells the keypad's Enter from the main Return key, so both appear among the rows.
        QTest::newRow("exit cross, Enter") << "Form1"
                                           << "Image1" << int(Qt::Key_Enter) << "Form1";
        QTest::newRow("info window's figure, Space") << "Form2"
                                                     << "Image2" << int(Qt::Key_Space) << "Form2";
    }
    void picturesActOnTheirKeys()
    {
        QFETCH(QString, window);
        QFETCH(QString, picture);
        QFETCH(int, key);
        QFETCH(QString, closes);
        Windows windows;
        // The crosses of these panels can take the focus only while their panel is visible. Both
        // are shown for each row, also where another picture is meant.
        windows.main.Frame1->setVisible(true);
        windows.main.Frame4->setVisible(true);
        QWidget *top = windows.window(window);
        top->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(top));
        // findChild() does not find the window itself, hence the separate case. Closing may delete
        // the widget, and a QPointer then turns null where a plain pointer would dangle.
        QPointer<QWidget> gone = closes == window ? top : top->findChild<QWidget *>(closes);
        auto *target = top->findChild<QWidget *>(picture);
        target->setFocus(Qt::TabFocusReason);
        // The key is sent straight to the picture, so this makes sure that a real keyboard could
        // have reached it there.
        QCOMPARE(focusName(), picture);
        QTest::keyClick(target, Qt::Key(key));
        QTRY_VERIFY(gone.isNull() || !gone->isVisible());
    }

    // Our choice of selection colour keeps its white text readable in every list (4.5:1).
    void selectedRowsAreReadable()
    {
        Windows windows;
        Form1 &form = windows.main;
        // The drop-down lists of the three drive boxes are widgets with palettes of their own, so
        // they are checked beside the folder and file lists.
        const QList<QWidget *> lists = {form.Dir1,           form.Dir2,          form.Dir3,
                                        form.File2,          form.File3,         form.Drive1->view(),
                                        form.Drive2->view(), form.Drive3->view()};
        for (QWidget *list : lists) {
            // A selected row stays visible when its window is no longer the active one, and Qt
            // then takes its colours from the other group.
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                const QPalette &p = list->palette();
                const double ratio =
                    contrast(p.color(group, QPalette::Highlight), p.color(group, QPalette::HighlightedText));
                // With white text of luminance 1, the selection colour may have a luminance of at
                // most 1.05 / 4.5 - 0.05, about 0.183. The palettes are measured, not painted
                // rows.
                QVERIFY2(ratio >= 4.5, qPrintable(list->objectName() + QStringLiteral(": %1").arg(ratio)));
            }
        }
    }
};

// Supplies main() with a QApplication, which must exist before the first widget is made.
QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
