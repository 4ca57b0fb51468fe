/*
 * Checks, against a throwaway folder tree, how a drive list and a folder list are kept in step,
 * when the readiness colour is green or red, and what creating a folder reports. The init slot
 * builds a new tree before each run, so a test may add folders without changing what the next one
 * finds. Volumes are plain folders handed to the drive list through setVolumes, so nothing has to
 * be mounted. Apart from absolute and empty ones, paths in the data rows are relative to the tree,
 * and the test bodies join them to its root.
 */
#include "files/path_probes.h"
#include "pdf_fixtures.h"
#include "pickers/folder_pickers.h"
#include "widgets/colours.h"
#include "widgets/dir_list.h"
#include "widgets/drive_list.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every path below folder, so a test can see that nothing was added.
QStringList treeOf(const QString &folder)
{
    QStringList paths;
    // Hidden entries are listed too, so a stray dot file also counts as a change.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        paths << it.next();
    }
    // QDirIterator promises no order, so two listings of an unchanged tree are comparable only
    // once sorted.
    paths.sort();
    return paths;
}

} // namespace

// A fixture tree:
//   gs-bin/gs          the Ghostscript program (any file of that name will do)
//   gs-folder/gs/      a folder named like the program
//   empty/
//   Stick/Scans/2024/  stands in for a second volume
class TestFolderPickers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this before every data row as well as every plain test, so rows cannot see each
    // other's folders.
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        QDir root(m_dir->path());
        for (const char *folder : {"gs-bin", "gs-folder/gs", "empty", "Stick/Scans/2024"}) {
            QVERIFY(root.mkpath(QLatin1String(folder)));
        }
        // Has to follow the loop: the file needs its folder gs-bin.
        touch(root.filePath(QStringLiteral("gs-bin/gs")));
    }

    void readinessLooksForTheProgramFile_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<quint32>("colour");
        QTest::newRow("program there") << "gs-bin" << Colours::Green;
        QTest::newRow("no program") << "empty" << Colours::Red;
        QTest::newRow("a folder named gs") << "gs-folder" << Colours::Red;
        QTest::newRow("folder missing") << "missing" << Colours::Red;
        QTest::newRow("trailing separator") << "gs-bin/" << Colours::Green;
        QTest::newRow("empty text") << "" << Colours::Red;
    }

    void readinessLooksForTheProgramFile()
    {
        QFETCH(QString, folder);
        QFETCH(quint32, colour);
        // Empty text is passed on as it is. Joined to the root it would name the tree's own
        // folder, and the row would no longer test an empty path.
        const QString path = folder.isEmpty() ? folder : m_dir->filePath(folder);
        QCOMPARE(readinessColour(ghostscriptPresentIn(path)), colour);
    }

    void alignPickerSelectsTheVolumeThenTheFolder()
    {
        DriveList drives;
        // The target lies under both "/" and Stick, so this also pins that the longer matching
        // root is the one selected.
        drives.setVolumes({{QStringLiteral("/"), {}}, {stick(), QStringLiteral("STICK")}});
        DirList folders;
        QVERIFY(folders.setPath(m_dir->path()));
        // Spied on only after setVolumes, so signals sent while the list is filled do not spoil
        // the count of one below.
        QSignalSpy driveChanged(&drives, &DriveList::driveChanged);

        const QString target = m_dir->filePath(QStringLiteral("Stick/Scans/2024"));
        QVERIFY(alignPicker(&drives, &folders, target));
        QCOMPARE(drives.drive(), stick());
        QCOMPARE(folders.path(), target);
        QCOMPARE(driveChanged.count(), 1);

        // Not a folder: the lists stay, the drive list agrees with the folder list.
        drives.setCurrentIndex(0);
        // Index 0 is "/", so the lists disagree before this call; the refusal has to bring the
        // drive list back to Stick.
        QVERIFY(!alignPicker(&drives, &folders, m_dir->filePath(QStringLiteral("gs-bin/gs"))));
        QVERIFY(!alignPicker(&drives, &folders, QString()));
        QCOMPARE(folders.path(), target);
        QCOMPARE(drives.drive(), stick());
    }

    void followDriveMovesOntoTheVolumeOrRefusesIt_data()
    {
        QTest::addColumn<QString>("shown");  // what the folder list shows before
        QTest::addColumn<QString>("volume"); // root of the volume chosen
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("expected"); // what the folder list shows after
        QTest::newRow("other volume: its root") << "empty"
                                                << "Stick" << true << "Stick";
        QTest::newRow("same volume: stays") << "Stick/Scans"
                                            << "Stick" << true << "Stick/Scans";
        QTest::newRow("root gone: refused") << "Stick/Scans"
                                            << "Gone" << false << "Stick/Scans";
        QTest::newRow("root is a file: refused") << "empty"
                                                 << "gs-bin/gs" << false << "empty";
    }

    void followDriveMovesOntoTheVolumeOrRefusesIt()
    {
        QFETCH(QString, shown);
        QFETCH(QString, volume);
        QFETCH(bool, available);
        QFETCH(QString, expected);
        DriveList drives;
        const QString chosen = m_dir->filePath(volume);
        // In the "same volume" row the chosen root equals Stick, which then stands in the list
        // twice, so picking the labelled entry still changes the index.
        drives.setVolumes({{QStringLiteral("/"), {}}, {stick(), {}}, {chosen, QStringLiteral("chosen")}});
        DirList folders;
        QVERIFY(folders.setPath(m_dir->filePath(shown)));
        // Selects the volume of the shown folder before the signal is connected, so this change is
        // not counted as a run.
        drives.setDrive(folders.path());
        const QString before = drives.drive();

        // Wired as the window wires it, so that putting the drive back runs the change once more.
        int runs = 0;
        connect(&drives, &DriveList::driveChanged, this, [&] {
            ++runs;
            followDrive(&drives, &folders);
        });
        drives.setCurrentIndex(drives.findText(QStringLiteral("[chosen]"), Qt::MatchEndsWith));
        // An accepted volume takes one run. A refused one takes two: the first puts the old drive
        // back, and that change triggers the second, which finds the shown folder already on its
        // volume and stops there.
        QCOMPARE(runs, available ? 1 : 2);
        QCOMPARE(drives.drive(), available ? chosen : before);
        QCOMPARE(folders.path(), m_dir->filePath(expected));
    }

    void newFolder_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("outcome");
        QTest::newRow("new") << "empty"
                             << "Neu" << int(NewFolder::Created);
        QTest::newRow("blanks and umlauts") << "empty"
                                            << "Scans März 2024" << int(NewFolder::Created);
        QTest::newRow("exists") << "Stick"
                                << "Scans" << int(NewFolder::AlreadyThere);
        QTest::newRow("empty name is the parent") << "empty"
                                                  << "" << int(NewFolder::AlreadyThere);
        // "Stick/Scans/.." resolves to Stick, which exists, so the outcome is the same as for an
        // ordinary existing folder.
        QTest::newRow("dot dot") << "Stick/Scans"
                                 << ".." << int(NewFolder::AlreadyThere);
        QTest::newRow("a file of that name") << "gs-bin"
                                             << "gs" << int(NewFolder::Failed);
        QTest::newRow("slash, parts missing") << "empty"
                                              << "a/b" << int(NewFolder::Failed);
        // Scans exists, so a plain mkdir could succeed here. The row pins that a name holding a
        // slash fails even then.
        QTest::newRow("slash, parent exists") << "Stick"
                                              << "Scans/neu" << int(NewFolder::Failed);
        // 300 characters exceed the 255-byte limit for one name on the usual Linux file systems.
        QTest::newRow("name too long") << "empty" << QString(300, QLatin1Char('x')) << int(NewFolder::Failed);
        QTest::newRow("parent gone") << "missing"
                                     << "Neu" << int(NewFolder::Failed);
        // No right to write, for root too: the kernel's read-only process file system.
        QTest::newRow("read-only file system") << "/proc"
                                               << "Neu" << int(NewFolder::Failed);
    }

    void newFolder()
    {
        QFETCH(QString, parent);
        QFETCH(QString, name);
        QFETCH(int, outcome);
        const QString folder = parent.startsWith(QLatin1Char('/')) ? parent : m_dir->filePath(parent);
        if (parent.startsWith(QLatin1Char('/')) && !DirExists(QStringLiteral("/proc"))) {
            QSKIP("no such folder on this system");
        }
        const QStringList before = treeOf(m_dir->path());

        const NewFolder result = createFolderIn(folder, name);
        QCOMPARE(int(result.outcome), outcome);
        // The path is reported for failures too and is not tidied: an empty name leaves a trailing
        // slash, and ".." stays in it.
        QCOMPARE(result.path, folder + QLatin1Char('/') + name);
        // AlreadyThere promises a usable folder just as Created does; only Failed means there is
        // none.
        QCOMPARE(DirExists(result.path), result.outcome != NewFolder::Failed);
        if (result.outcome != NewFolder::Created) {
            QCOMPARE(treeOf(m_dir->path()), before);
        }
    }

    // Under a volume root the joined path keeps the root's own separator.
    void newFolderUnderAVolumeRootHoldsTwoSeparators()
    {
        QCOMPARE(newFolderPath(QStringLiteral("/"), QStringLiteral("Scans")), QStringLiteral("//Scans"));
    }

private:
    QString stick() const { return m_dir->filePath(QStringLiteral("Stick")); }

    // Owns the tree on disk. Replacing it in init deletes the previous tree, and it is null until
    // init has run.
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_MAIN(TestFolderPickers)
#include "test_folder_pickers.moc"
