/*
 * Runs the folder, file and drive lists against a scratch folder on disk and against made-up
 * volumes, checking what they show, in which order, and when they signal a change. The folder is
 * built anew before each test function and data row, so no test depends on what another left
 * behind. The file tests hold the widget, its model and a static listing to the same names. The
 * folder tests drive one list through paths, mouse and keys, and the drive tests mostly set their
 * volumes by hand.
 */
#include "widgets/dir_list.h"
#include "widgets/drive_list.h"
#include "widgets/file_list.h"
#include "window_fixture.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Q_OBJECT in a .cpp needs the moc output included at the end of the file, or the class does not
// link.
class TestPlatformLists : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and each data row; replacing the pointer also
    // deletes the previous folder with its contents.
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        QDir root(m_dir->path());
        // The near misses matter as much as the matches: "d.pdf.bak" only contains the suffix, and
        // ".hidden.pdf" is a hidden file.
        for (const char *name :
             {"b.pdf", "A.PDF", "c.Pdf", "notes.txt", "d.pdf.bak", ".hidden.pdf", "Z.tif"}) {
            touch(root.filePath(QLatin1String(name)));
        }
        // Made out of order so that sorting shows; "folder.pdf" fits the file pattern but must
        // appear only among the folders.
        for (const char *name : {"zeta", "Alpha", "beta", "folder.pdf"}) {
            QVERIFY(root.mkdir(QLatin1String(name)));
        }
    }

    void fileListMatchesPatternsWithoutCase_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("expected");
        // "c.Pdf" fits neither half in its exact case, so it is listed only if case is ignored. A
        // name that fits both halves still appears once.
        QTest::newRow("pdf") << QStringLiteral("*.pdf;*.PDF")
                             << QStringList{QStringLiteral("A.PDF"), QStringLiteral("b.pdf"),
                                            QStringLiteral("c.Pdf")};
        QTest::newRow("tif") << QStringLiteral("*.tif") << QStringList{QStringLiteral("Z.tif")};
        QTest::newRow("none") << QStringLiteral("*.xyz") << QStringList{};
    }

    void fileListMatchesPatternsWithoutCase()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, expected);
        FileList list;
        list.setPattern(pattern);
        list.setPath(m_dir->path());
        QCOMPARE(list.entries(), expected);
        QCOMPARE(list.model()->rowCount(), expected.size());
        QCOMPARE(FileList::list(m_dir->path(), pattern), expected);
    }

    void fileListOfMissingFolderIsEmpty()
    {
        FileList list;
        list.setPath(m_dir->filePath(QStringLiteral("missing")));
        QCOMPARE(list.entryCount(), 0);
    }

    void dirListShowsChainThenSortedSubfolders()
    {
        DirList list;
        QSignalSpy changed(&list, &DirList::pathChanged);
        QVERIFY(list.setPath(m_dir->path()));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(list.path(), m_dir->path());

        // For "/tmp/x" the two slashes give 3: rows 0 to 2 hold "/", "/tmp" and "/tmp/x", and the
        // sub-folders start at row 3.
        const int chain = int(m_dir->path().count(QLatin1Char('/'))) + 1; // "/" and each folder under it
        QCOMPARE(list.entryPath(0), QStringLiteral("/"));
        QCOMPARE(list.entryPath(chain - 1), m_dir->path());
        QStringList children;
        for (int row = chain; row < list.entryCount(); ++row) {
            children << QFileInfo(list.entryPath(row)).fileName();
        }
        QCOMPARE(children, (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"),
                                        QStringLiteral("folder.pdf"), QStringLiteral("zeta")}));
        // The current row is the opened folder itself, the last of the chain, not its first
        // sub-folder.
        QCOMPARE(list.currentIndex().row(), chain - 1);

        // Open folders on the way down, closed ones below: two different pictures.
        const auto picture = [&](int row) {
            // QIcon has no comparison of its own, so the icons are drawn at 16 pixels and compared
            // as images.
            return list.model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
        };
        QVERIFY(!picture(0).isNull());
        QVERIFY(!picture(chain).isNull());
        QCOMPARE(picture(chain - 1), picture(0));
        QCOMPARE(picture(chain + 1), picture(chain));
        QVERIFY(picture(0) != picture(chain));
    }

    void dirListOpensWithDoubleClickEnterAndGoesUpWithBackspace()
    {
        DirList list;
        list.resize(300, 400);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.setPath(m_dir->path());
        // The four sub-folders made in init are the last rows, and "Alpha" sorts first among them.
        const int alphaRow = list.entryCount() - 4;
        QCOMPARE(QFileInfo(list.entryPath(alphaRow)).fileName(), QStringLiteral("Alpha"));

        // visualRect answers in viewport coordinates, which is why the clicks go to the viewport
        // and not to the list.
        const QRect alphaRect = list.visualRect(list.model()->index(alphaRow, 0));
        // A real double click: press and release, then the double-click event.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, alphaRect.center());
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, alphaRect.center());
        QCOMPARE(list.path(), m_dir->filePath(QStringLiteral("Alpha")));

        QTest::keyClick(&list, Qt::Key_Backspace);
        QCOMPARE(list.path(), m_dir->path());

        // Works only if going up made the reopened folder the current row again, since one step
        // down must land on "Alpha".
        QTest::keyClick(&list, Qt::Key_Down); // from the current folder to its first sub-folder
        QTest::keyClick(&list, Qt::Key_Return);
        QCOMPARE(list.path(), m_dir->filePath(QStringLiteral("Alpha")));
    }

    void dirListRefusesFilesAndMissingFolders()
    {
        DirList list;
        list.setPath(m_dir->path());
        // Watching starts after the valid path is set, so the count of 0 covers just the three
        // refusals.
        QSignalSpy changed(&list, &DirList::pathChanged);
        QVERIFY(!list.setPath(m_dir->filePath(QStringLiteral("b.pdf"))));
        QVERIFY(!list.setPath(m_dir->filePath(QStringLiteral("missing"))));
        QVERIFY(!list.setPath(QString()));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(list.path(), m_dir->path());
    }

    void driveListSelectsLongestRootPrefix()
    {
        DriveList drives;
        // One root is the beginning of another as plain text, and "/" is the beginning of both.
        drives.setVolumes({{QStringLiteral("/"), {}},
                           {QStringLiteral("/media/anna/STICK"), QStringLiteral("STICK")},
                           {QStringLiteral("/media/anna/STICK2"), {}}});
        QCOMPARE(drives.itemText(1), QStringLiteral("/media/anna/STICK [STICK]"));
        QSignalSpy changed(&drives, &DriveList::driveChanged);

        // All three roots begin this path as text; the longest, ending in STICK2, must win.
        drives.setDrive(QStringLiteral("/media/anna/STICK2/scans"));
        QCOMPARE(drives.drive(), QStringLiteral("/media/anna/STICK2"));
        drives.setDrive(QStringLiteral("/media/anna/STICK"));
        QCOMPARE(drives.drive(), QStringLiteral("/media/anna/STICK"));
        drives.setDrive(QStringLiteral("/home/anna"));
        QCOMPARE(drives.drive(), QStringLiteral("/"));
        // One signal for each move: to STICK2, to STICK, then to "/".
        QCOMPARE(changed.count(), 3);

        drives.setDrive(QStringLiteral("/tmp")); // same drive again: no change
        QCOMPARE(changed.count(), 3);
    }

    void pathLiesOnVolume_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("on");
        // Qt Test turns plain literals into QString, so they fit the QString columns.
        QTest::newRow("below") << "/media/anna/STICK/scans"
                               << "/media/anna/STICK" << true;
        QTest::newRow("the root") << "/media/anna/STICK"
                                  << "/media/anna/STICK" << true;
        QTest::newRow("root with separator") << "/media/anna/STICK/"
                                             << "/media/anna/STICK" << true;
        // The text after the root goes on with "2" instead of a separator, so this is another
        // folder.
        QTest::newRow("longer name") << "/media/anna/STICK2/scans"
                                     << "/media/anna/STICK" << false;
        // This root already ends in a separator; looking for root plus "/" would mean "//" and
        // miss the path.
        QTest::newRow("under /") << "/home/anna"
                                 << "/" << true;
        QTest::newRow("empty path") << ""
                                    << "/" << false;
    }

    void pathLiesOnVolume()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(bool, on);
        QCOMPARE(DriveList::isOnVolume(path, root), on);
    }

    // Opening the list reads the mounts again, but volumes given to it stay (tests stand in volumes so).
    void openingTheListKeepsGivenVolumes()
    {
        DriveList mounted;
        mounted.setVolumes({{QStringLiteral("/"), {}}, {QStringLiteral("/media/gone"), {}}});
        const QList<Volume> given = mounted.volumes();
        mounted.showPopup();
        mounted.hidePopup();
        // Compares whole volumes, so a changed label would fail as well as a changed root.
        QCOMPARE(mounted.volumes(), given);
        QCOMPARE(mounted.count(), 2);
    }

    void mountedVolumesStartWithRoot()
    {
        // Reads the real mounts of the machine running the test, so only what holds on any such
        // system is checked.
        const QList<Volume> volumes = DriveList::mountedVolumes();
        QVERIFY(!volumes.isEmpty());
        QCOMPARE(volumes.first().root, QStringLiteral("/"));
        for (const Volume &v : volumes) {
            QVERIFY2(!v.root.startsWith(QStringLiteral("/proc")) &&
                         !v.root.startsWith(QStringLiteral("/sys")),
                     qPrintable(v.root));
        }
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Supplies the main function and the application object, which must exist before any widget is
// made.
QTEST_MAIN(TestPlatformLists)
#include "test_widget_lists.moc"
