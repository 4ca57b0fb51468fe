// The main window's folder pickers and its settings, driven through the real widgets.
#include "app/form1.h"
#include "files/path_probes.h"
#include "settings_fixture.h"
#include "widgets/click_label.h"
#include "widgets/colour_button.h"
#include "widgets/colours.h"
#include "widgets/dir_list.h"
#include "widgets/drive_list.h"
#include "widgets/file_list.h"
#include "widgets/twips.h"
#include "window_fixture.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace SettingsFixture;

namespace {

void click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Opens a folder in a folder list as a user does: a double click on its row.
void openFolder(DirList *list, const QString &path)
{
    // Stops at entryCount() if the path is not listed, which the next check reports. A failed
    // check in this helper leaves only the helper: the test counts as failed but runs on.
    int row = 0;
    while (row < list->entryCount() && list->entryPath(row) != path) {
        ++row;
    }
    QVERIFY2(row < list->entryCount(), qPrintable(path + QStringLiteral(" is not listed")));
    const QModelIndex index = list->model()->index(row, 0);
    // A row outside the visible part has its rectangle outside the viewport, and the clicks would
    // miss it.
    list->scrollTo(index);
    const QPoint centre = list->visualRect(index).center();
    // A real double click starts with a single one, so the row is selected before it is opened.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    QCOMPARE(list->path(), path);
}

// Walks a folder list from the volume root down to path, one double click per folder.
void browseTo(DirList *list, const QString &path)
{
    // The list shows the folders above the current one as well, so the root can be reached from
    // wherever the list stands.
    openFolder(list, QStringLiteral("/"));
    QString walked;
    // The leading slash would give an empty first part. For "/tmp/x" the parts are "tmp" and "x",
    // and the list opens "/", "/tmp" and "/tmp/x" in turn.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        walked += QLatin1Char('/') + part;
        openFolder(list, walked);
    }
}

// Works through key presses, so the box reports the change as it does for a user. The old text is
// selected and deleted first; with an empty text the box simply stays empty.
void typeInto(QLineEdit *box, const QString &text)
{
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
    QCOMPARE(box->text(), text);
}

// Builds the expected list for entries(), in the order given, so the tests check the sorting too.
QStringList names(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *name : list) {
        result << QString::fromUtf8(name);
    }
    return result;
}

} // namespace

// The fixture tree:
//   gs-bin/gs                          a Ghostscript folder (any file named gs will do)
//   no-gs/                             a folder without it
//   Eingang/a.pdf B.PDF notes.txt      an input folder
//   Eingang/Scans/c.pdf
//   Ausgabe/x.tif, Ausgabe/Archiv/y.tif   an output folder
//   datei.txt
class TestForm1Pickers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test and every data row, so each starts with an empty settings store and a
    // fresh tree. Replacing `m_dir` removes the previous tree. Functions ending in _data run
    // before this, so their rows hold relative names only.
    void init()
    {
        QVERIFY(clearStore());
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        QDir root(m_dir->path());
        // mkpath() creates the folders above as well, so "Eingang/Scans" also gives "Eingang". The
        // folders have to be there before the files are put into them.
        for (const char *folder : {"gs-bin", "no-gs", "Eingang/Scans", "Ausgabe/Archiv"}) {
            QVERIFY(root.mkpath(QLatin1String(folder)));
        }
        for (const char *file :
             {"gs-bin/gs", "Eingang/a.pdf", "Eingang/B.PDF", "Eingang/notes.txt", "Eingang/Scans/c.pdf",
              "Ausgabe/x.tif", "Ausgabe/Archiv/y.tif", "datei.txt"}) {
            touch(root.filePath(QLatin1String(file)));
        }
    }

    // init() clears the store only before a test, so the last test's settings need this.
    void cleanupTestCase() { clearStore(); }

    void startupWithoutSettingsUsesTheDefaults()
    {
        // The default folder is /usr/bin; without gs in it the button would be red and the setup
        // frame open.
        if (!FileExists(QStringLiteral("/usr/bin/gs"))) {
            QSKIP("needs Debian's ghostscript in /usr/bin");
        }
        Form1 form(quietServices());
        const QString home = QDir::homePath();
        QCOMPARE(form.txtGhostscript->text(), QStringLiteral("/usr/bin"));
        QCOMPARE(form.txtInDir->text(), home);
        QCOMPARE(form.txtOutDir->text(), home);
        QCOMPARE(form.Dir1->path(), QStringLiteral("/usr/bin"));
        QCOMPARE(form.Dir2->path(), home);
        QCOMPARE(form.File2->path(), home);
        QCOMPARE(form.Dir3->path(), home);
        QCOMPARE(form.cmd_GSok->backColor(), Colours::Green);
        // The window is never shown in this test, and isVisible() would be false whatever the
        // frame's state. isHidden() tells whether the frame itself was hidden.
        QVERIFY(form.Frame1->isHidden());
        // 700 twips is the height of a folded picker; an open one has 4335.
        QCOMPARE(Twips::height(form.Frame2), 700);
        QCOMPARE(Twips::height(form.Frame3), 700);
    }

    void startupShowsWhetherGhostscriptIsThere_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<quint32>("colour");
        QTest::addColumn<bool>("setupOpen");
        QTest::newRow("missing") << "no-gs" << Colours::Red << true;
        QTest::newRow("present") << "gs-bin" << Colours::Green << false;
    }

    void startupShowsWhetherGhostscriptIsThere()
    {
        QFETCH(QString, folder);
        QFETCH(quint32, colour);
        QFETCH(bool, setupOpen);
        // The empty arguments leave the input and output keys out, so only the Ghostscript folder
        // comes from the store.
        storeFolders(path(folder), {}, {});
        Form1 form(quietServices());
        form.show();
        // The frame counts as visible only once its window is shown, so the check of `Frame1`
        // below needs this.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.txtGhostscript->text(), path(folder));
        QCOMPARE(form.Dir1->path(), path(folder));
        QCOMPARE(form.cmd_GSok->backColor(), colour);
        QCOMPARE(form.Frame1->isVisible(), setupOpen);
    }

    void startupFollowsStoredFolders()
    {
        storeFolders(path("gs-bin"), path("Eingang"), path("Ausgabe"));
        Form1 form(quietServices());
        QCOMPARE(form.txtGhostscript->text(), path("gs-bin"));
        QCOMPARE(form.txtInDir->text(), path("Eingang"));
        QCOMPARE(form.txtOutDir->text(), path("Ausgabe"));
        QCOMPARE(form.Dir1->path(), path("gs-bin"));
        QCOMPARE(form.Dir2->path(), path("Eingang"));
        QCOMPARE(form.Dir3->path(), path("Ausgabe"));
        for (DriveList *drives : {form.Drive1, form.Drive2, form.Drive3}) {
            // The temporary folder may lie on any mounted volume, so the test asks only that the
            // chosen drive is a parent of it.
            QVERIFY2(m_dir->path().startsWith(drives->drive()), qPrintable(drives->drive()));
        }
        // The filter ignores case and drops notes.txt, and the files of the subfolder Scans are
        // not listed. The order ignores case too: by plain character codes "B.PDF" would come
        // first.
        QCOMPARE(form.File2->entries(), names({"a.pdf", "B.PDF"}));
        QCOMPARE(form.File3->entries(), names({"x.tif"}));
    }

    void storedFolderThatIsGoneOrAFileLeavesTheDesignText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("gone") << "missing";
        QTest::newRow("a file") << "datei.txt";
    }

    void storedFolderThatIsGoneOrAFileLeavesTheDesignText()
    {
        QFETCH(QString, stored);
        // All three keys get the same bad path, so one start covers the three boxes.
        storeFolders(path(stored), path(stored), path(stored));
        Form1 form(quietServices());
        QCOMPARE(form.txtGhostscript->text(), QStringLiteral("/usr/bin"));
        QCOMPARE(form.txtInDir->text(), QString());
        QCOMPARE(form.txtOutDir->text(), QString());
        // The lists keep what they first showed and agree with each other.
        QVERIFY(DirExists(form.Dir2->path()));
        // A box whose stored folder is refused must not leave its file list on one folder and its
        // folder list on another.
        QCOMPARE(form.File2->path(), form.Dir2->path());
        QVERIFY(form.Dir2->path().startsWith(form.Drive2->drive()));
    }

    // A stored folder missing at start (a share not mounted yet) leaves the box with the design's text
    // and is named in the status line's tooltip; closing the window keeps it stored, unless the user
    // changed that box or pressed its ok.
    void aStoredFolderMissingAtStartIsKept_data()
    {
        QTest::addColumn<QString>("box"); // object name and key
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("opener"); // shows the ok button
        QTest::addColumn<QString>("ok");
        QTest::addColumn<QString>("action");
        const QList<QStringList> pickers = {{"txtGhostscript", "Dir1", "cmd_setup", "cmd_GSok"},
                                            {"txtInDir", "Dir2", "Image2", "cmdokInput"},
                                            {"txtOutDir", "Dir3", "Image3", "cmdokOutput"}};
        for (const QStringList &picker : pickers) {
            // Three pickers with three actions give nine rows, named for example "txtInDir, type".
            for (const char *action : {"close", "type", "ok"}) {
                QTest::addRow("%s, %s", qPrintable(picker[0]), action)
                    << picker[0] << picker[1] << picker[2] << picker[3] << QString::fromLatin1(action);
            }
        }
    }
    void aStoredFolderMissingAtStartIsKept()
    {
        QFETCH(QString, box);
        QFETCH(QString, list);
        QFETCH(QString, opener);
        QFETCH(QString, ok);
        QFETCH(QString, action);
        // Nothing under "share" exists yet, so all three folders are missing at this start.
        storeFolders(path("share/gs"), path("share/in"), path("share/out"));
        // Starts from what is stored now. The test then changes only the entries its action may
        // touch, so an unwanted write to either of the other pickers shows up as a difference.
        QMap<QString, QString> expected = storedKeys();
        {
            Form1 form(quietServices());
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QCOMPARE(form.txtGhostscript->text(), defaultGhostscriptFolder());
            QCOMPARE(form.txtInDir->text(), QString());
            QCOMPARE(form.txtOutDir->text(), QString());
            QCOMPARE(form.lblStatus->toolTip(),
                     QStringLiteral("Gespeicherter Ghostscript-Ordner nicht vorhanden: %1\n"
                                    "Gespeicherter Eingabeordner nicht vorhanden: %2\n"
                                    "Gespeicherter Ausgabeordner nicht vorhanden: %3")
                         .arg(path("share/gs"), path("share/in"), path("share/out")));

            // The object name of the box is also its key in the settings, so one string serves for
            // both.
            auto *edit = form.findChild<QLineEdit *>(box);
            QVERIFY(edit);
            if (action == QLatin1String("type")) {
                typeInto(edit, path("Eingang"));
            } else if (action == QLatin1String("ok")) {
                // The ok button can only be clicked once its picker is open, so the opener comes
                // first.
                click(form.findChild<QWidget *>(opener));
                click(form.findChild<QWidget *>(ok));
            }
            if (action != QLatin1String("close")) {
                // Typing and ok both count as a decision by the user: the box then overrides the
                // stored folder, and the position of its list is stored as well. The list's key is
                // its object name in lower case, "dir1" for `Dir1`.
                expected.insert(box, edit->text());
                expected.insert(list.toLower(),
                                QDir::toNativeSeparators(form.findChild<DirList *>(list)->path()));
            }
            // `Image1` closes the window, which is when the settings are written. The block then
            // destroys the form before the store is compared.
            click(form.Image1);
            QVERIFY(!form.isVisible());
        }
        QCOMPARE(storedKeys(), expected);
        if (action == QLatin1String("close")) {
            // The share is there at the next start.
            for (const char *folder : {"share/gs", "share/in", "share/out"}) {
                QVERIFY(QDir().mkpath(path(folder)));
            }
            // With the folders in place, the untouched settings are used again and the tooltip has
            // nothing to report.
            Form1 again(quietServices());
            QCOMPARE(again.txtGhostscript->text(), path("share/gs"));
            QCOMPARE(again.txtInDir->text(), path("share/in"));
            QCOMPARE(again.txtOutDir->text(), path("share/out"));
            QCOMPARE(again.lblStatus->toolTip(), QString());
        }
    }

    void chooseAFolderWithTheListsAndOk_data()
    {
        QTest::addColumn<QString>("picker"); // the frame's name
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("textKey");
        QTest::addColumn<QString>("dirKey");
        QTest::newRow("input") << "Frame2"
                               << "Eingang"
                               << "Eingang/Scans" << names({"c.pdf"}) << "txtInDir"
                               << "dir2";
        QTest::newRow("output") << "Frame3"
                                << "Ausgabe"
                                << "Ausgabe/Archiv" << names({"y.tif"}) << "txtOutDir"
                                << "dir3";
    }

    void chooseAFolderWithTheListsAndOk()
    {
        QFETCH(QString, picker);
        QFETCH(QString, start);
        QFETCH(QString, chosen);
        QFETCH(QStringList, files);
        QFETCH(QString, textKey);
        QFETCH(QString, dirKey);
        storeFolders(path("gs-bin"), path("Eingang"), path("Ausgabe"));
        // Holds only the three text keys, because storeFolders() writes no list positions.
        const QMap<QString, QString> storedBefore = storedKeys();
        {
            Form1 form(quietServices());
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            Controls c = controlsOf(form, picker);
            click(c.expander);
            // An open picker is 4335 twips high; ok folds it back to 700.
            QCOMPARE(Twips::height(c.frame), 4335);

            openFolder(c.dirs, path(chosen));
            QCOMPARE(c.files->entries(), files);
            QCOMPARE(c.text->text(), path(start)); // the text box changes only with "ok"
            // Browsing alone stores nothing, so a user can look around without changing the
            // settings.
            QCOMPARE(storedKeys(), storedBefore);

            // Does three things at once: it takes the list's folder into the text box, folds the
            // picker and stores both values without waiting for the window to close.
            click(c.ok);
            QCOMPARE(c.text->text(), path(chosen));
            QCOMPARE(Twips::height(c.frame), 700);
            QMap<QString, QString> expected = storedBefore;
            // Replaces the text key, which was there, and the next line adds the list's key, which
            // was not. The comparison covers the other pickers' keys too, so they have to stay as
            // they were.
            expected.insert(textKey, path(chosen));
            expected.insert(dirKey, path(chosen));
            QCOMPARE(storedKeys(), expected);
            click(form.Image1);
            QVERIFY(!form.isVisible());
        }
        // A second window reads the store afresh, which shows that the choice survives a restart
        // in the box, the folder list and the file list.
        Form1 again(quietServices());
        Controls c = controlsOf(again, picker);
        QCOMPARE(c.text->text(), path(chosen));
        QCOMPARE(c.dirs->path(), path(chosen));
        QCOMPARE(c.files->entries(), files);
    }

    void ghostscriptFolderChosenWithTheListsCountsWithOk()
    {
        storeFolders(path("no-gs"), {}, {});
        Form1 form(quietServices());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.Frame1->isVisible());

        // The list stands in no-gs and shows no folders beside it, so the way to gs-bin leads
        // through the parent.
        openFolder(form.Dir1, m_dir->path());
        openFolder(form.Dir1, path("gs-bin"));
        QCOMPARE(form.cmd_GSok->backColor(), Colours::Red); // the indicator tests the text box
        QCOMPARE(form.txtGhostscript->text(), path("no-gs"));

        // Ok takes the folder of `Dir1` into the text box, and only then does the test for gs see
        // gs-bin and turn the button green.
        click(form.cmd_GSok);
        QCOMPARE(form.txtGhostscript->text(), path("gs-bin"));
        QCOMPARE(form.cmd_GSok->backColor(), Colours::Green);
        // Unlike the input and output pickers, this frame stays open after ok.
        QVERIFY(form.Frame1->isVisible());
        const QMap<QString, QString> keys = storedKeys();
        QCOMPARE(keys.value(QStringLiteral("dir1")), path("gs-bin"));
        QCOMPARE(keys.value(QStringLiteral("txtGhostscript")), path("gs-bin"));
    }

    void typedGhostscriptFolderIsTestedWhenDir1Moves()
    {
        storeFolders(path("no-gs"), {}, {});
        Form1 form(quietServices());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.cmd_GSok->backColor(), Colours::Red);

        // Typing alone does not repeat the test: the button keeps its colour until `Dir1` moves.
        typeInto(form.txtGhostscript, path("gs-bin"));
        QCOMPARE(form.cmd_GSok->backColor(), Colours::Red);
        // The folder opened here holds no gs itself. The button turns green because the text box
        // names gs-bin.
        openFolder(form.Dir1, m_dir->path());
        QCOMPARE(form.cmd_GSok->backColor(), Colours::Green);

        typeInto(form.txtGhostscript, path("no-gs"));
        QCOMPARE(form.cmd_GSok->backColor(), Colours::Green);
        openFolder(form.Dir1, path("gs-bin")); // even a folder that holds gs: the text box counts
        QCOMPARE(form.cmd_GSok->backColor(), Colours::Red);
    }

    void closingStoresAllSixAsTheControlsHoldThem()
    {
        storeFolders(path("gs-bin"), path("Eingang"), path("Ausgabe"));
        {
            Form1 form(quietServices());
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            // The blanks at both ends must come back from the settings file unchanged, and the
            // folder need not exist to be stored.
            typeInto(form.txtGhostscript, QStringLiteral(" /opt/gs mit Blanks "));
            typeInto(form.txtInDir, QStringLiteral("/nirgendwo/eingang"));
            // Only the text box changes here; `Dir3` stays on Ausgabe, so the two values stored
            // for the output differ.
            typeInto(form.txtOutDir, path("Ausgabe/Archiv"));
            click(form.Image2);
            openFolder(form.Dir2, path("Eingang/Scans"));
            click(form.Image1);
            QVERIFY(!form.isVisible());
        }
        // Text boxes and lists are stored independently, each as it stands at closing. For the
        // input that means a typed folder that does not exist next to a list position that does.
        const QMap<QString, QString> expected = {
            {QStringLiteral("dir1"), path("gs-bin")},
            {QStringLiteral("txtGhostscript"), QStringLiteral(" /opt/gs mit Blanks ")},
            {QStringLiteral("dir2"), path("Eingang/Scans")},
            {QStringLiteral("txtInDir"), QStringLiteral("/nirgendwo/eingang")},
            {QStringLiteral("dir3"), path("Ausgabe")},
            {QStringLiteral("txtOutDir"), path("Ausgabe/Archiv")},
        };
        QCOMPARE(storedKeys(), expected);

        // Storing does not check the folders, but the next start does: the two missing ones give
        // way to the design's texts, and only Ausgabe/Archiv is taken over.
        Form1 again(quietServices());
        QCOMPARE(again.txtGhostscript->text(), QStringLiteral("/usr/bin"));
        QCOMPARE(again.txtInDir->text(), QString());
        QCOMPARE(again.txtOutDir->text(), path("Ausgabe/Archiv"));
    }

    void brokenSettingsFileDoesNotStopTheWindow_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("writable"); // a damaged file is written anew, a folder in its place is not
        QTest::newRow("garbage") << "garbage" << true;
        QTest::newRow("folder in place of the file") << "folder-as-file" << false;
    }

    void brokenSettingsFileDoesNotStopTheWindow()
    {
        QFETCH(QString, damage);
        QFETCH(bool, writable);
        if (damage == QLatin1String("garbage")) {
            // The length is passed along because the data starts with a zero byte, which would
            // otherwise end the string at once.
            QVERIFY(writeStoreText(QByteArray("\x00\xff\x13[Optionen\ntxtInDir\xfe\x01", 21)));
        } else {
            // A folder under the file's name can be neither read nor overwritten as a file, so
            // saving fails without any change of access rights.
            QVERIFY(QDir().mkpath(storeFile()));
        }
        Form1 form(quietServices());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Both kinds of damage act like a missing file: the input folder falls back to the home
        // folder.
        QCOMPARE(form.txtInDir->text(), QDir::homePath());
        click(form.Image2);
        // The list starts in the home folder, which has no fixed relation to the temporary tree,
        // so the walk begins at the root.
        browseTo(form.Dir2, path("Eingang"));
        // Sets a known text just before ok, so what is there afterwards comes from that one
        // attempt to save.
        form.lblStatus->setText(QStringLiteral("Status"));
        click(form.cmdokInput);
        QCOMPARE(form.txtInDir->text(), path("Eingang"));
        const QString notSaved =
            QStringLiteral("Einstellungen konnten nicht gespeichert werden: ") + storeFile();
        QCOMPARE(form.lblStatus->text(), writable ? QStringLiteral("Status") : notSaved);
        click(form.Image1);
        // Closing saves once more. Even where that fails, the window has to close.
        QVERIFY(!form.isVisible());
    }

    void newOutputFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status"); // empty: created
        QTest::newRow("created") << "Neu"
                                 << "";
        QTest::newRow("exists") << "Archiv"
                                << "Ordner existiert schon";
        // An empty name leads to the output folder itself, which exists, so the message is the
        // same as for Archiv.
        QTest::newRow("empty name") << ""
                                    << "Ordner existiert schon";
        // Only the last folder of a path is created. As "a" does not exist, "a/b" fails, and "a"
        // must not be left behind.
        QTest::newRow("slash in the name") << "a/b"
                                           << "Ordner konnte nicht angelegt werden: %1/a/b";
    }

    void newOutputFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, status);
        // The temporary folder is not known when the rows are set up, so the row carries %1 and
        // the real path is filled in here.
        status.replace(QStringLiteral("%1"), path("Ausgabe"));
        storeFolders(path("gs-bin"), path("Eingang"), path("Ausgabe"));
        Form1 form(quietServices());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        click(form.Image3);
        click(form.cmd_DirNeuTIF);
        QVERIFY(form.Frame4->isVisible());
        typeInto(form.txtDirTIF, name);
        click(form.cmd_mkdir);

        // Creating a folder moves the lists only; the text box waits for ok, as with any other
        // choice.
        QCOMPARE(form.txtOutDir->text(), path("Ausgabe"));
        if (status.isEmpty()) {
            const QString created = path("Ausgabe/") + name;
            QVERIFY(DirExists(created));
            // After success the folder list and the file list both stand in the new, empty folder,
            // and the name frame closes.
            QCOMPARE(form.Dir3->path(), created);
            QCOMPARE(form.File3->path(), created);
            QCOMPARE(form.File3->entryCount(), 0);
            QVERIFY(!form.Frame4->isVisible());
            QCOMPARE(form.lblStatus->text(), QStringLiteral("Status"));
        } else {
            QCOMPARE(form.lblStatus->text(), status);
            QCOMPARE(form.Dir3->path(), path("Ausgabe"));
            QCOMPARE(form.File3->entries(), names({"x.tif"}));
            // After a failure the frame stays open, so the user can correct the name and try
            // again.
            QVERIFY(form.Frame4->isVisible());
            QVERIFY(!QFileInfo::exists(path("Ausgabe/a")));
        }
    }

    void choosingAVolume_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("available");
        // init() never creates "Stick", so this root cannot be read; the other row uses an
        // existing folder as if it were the root of a volume.
        QTest::newRow("cannot be read") << "Stick" << false;
        QTest::newRow("available") << "Eingang/Scans" << true;
    }

    void choosingAVolume()
    {
        QFETCH(QString, root);
        QFETCH(bool, available);
        storeFolders(path("gs-bin"), path("Eingang"), path("Ausgabe"));
        Form1 form(quietServices());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        click(form.Image2);
        // Replaces the real volumes with two known entries, so the test does not depend on what
        // the machine has mounted. The selection has to start on "/", or the key below would not
        // reach the second entry.
        form.Drive2->setVolumes({{QStringLiteral("/"), {}}, {path(root), QStringLiteral("STICK")}});
        QCOMPARE(form.Drive2->drive(), QStringLiteral("/"));

        QTest::keyClick(form.Drive2, Qt::Key_Down); // the user picks the second entry
        if (available) {
            QCOMPARE(form.Drive2->drive(), path(root));
            QCOMPARE(form.Dir2->path(), path(root));
            QCOMPARE(form.File2->entries(), names({"c.pdf"}));
            QCOMPARE(form.lblStatus->text(), QStringLiteral("Status"));
        } else {
            // The drive box jumps back to the last volume that worked. The folder list and file
            // list must not move, so the three controls go on agreeing with each other.
            QCOMPARE(form.lblStatus->text(), QStringLiteral("Laufwerk nicht verfügbar !"));
            QCOMPARE(form.Drive2->drive(), QStringLiteral("/"));
            QCOMPARE(form.Dir2->path(), path("Eingang"));
            QCOMPARE(form.File2->entries(), names({"a.pdf", "B.PDF"}));
        }
        // Holds for both rows: choosing a volume, like browsing, leaves the text box alone until
        // ok.
        QCOMPARE(form.txtInDir->text(), path("Eingang"));
    }

private:
    // One picker's widgets under common names, so a test can run for input and output alike. The
    // pointers belong to the form and are valid only as long as it lives.
    struct Controls
    {
        QGroupBox *frame;
        ClickLabel *expander;
        DirList *dirs;
        FileList *files;
        QPushButton *ok;
        QLineEdit *text;
    };

    // Any name other than "Frame2" gives the output picker, so a mistyped name in a data row is
    // not reported here.
    static Controls controlsOf(Form1 &form, const QString &frame)
    {
        if (frame == QLatin1String("Frame2")) {
            return {form.Frame2, form.Image2, form.Dir2, form.File2, form.cmdokInput, form.txtInDir};
        }
        return {form.Frame3, form.Image3, form.Dir3, form.File3, form.cmdokOutput, form.txtOutDir};
    }

    // Needs the folder made by init(), so neither form may be called from a _data function.
    QString path(const char *relative) const { return m_dir->filePath(QLatin1String(relative)); }
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // Writes the settings file as a user's earlier run left it; an empty folder leaves its key out.
    static void storeFolders(const QString &ghostscript, const QString &input, const QString &output)
    {
        // The file is written as plain text and not through the program's own settings code, so a
        // start is tested against the file format itself.
        QByteArray text = "[Optionen]\n";
        const QList<std::pair<const char *, QString>> keys = {
            {"txtGhostscript", ghostscript}, {"txtInDir", input}, {"txtOutDir", output}};
        for (const auto &[key, value] : keys) {
            // An empty value would still be a stored key; leaving the line out stands for a
            // setting that was never saved.
            if (!value.isEmpty()) {
                text += QByteArray(key) + '=' + value.toUtf8() + '\n';
            }
        }
        QVERIFY(writeStoreText(text));
    }

    // Owns the fixture tree: replacing or destroying it deletes the folder with everything the
    // test put there.
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_MAIN(TestForm1Pickers)
#include "test_form1_pickers.moc"
