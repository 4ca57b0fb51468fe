/*
 * Tests path probes, flat and recursive PDF listings and private run folders against real files in
 * temporary folders. Rows from the data functions state the expected result, and the test beside
 * each builds the layout on disk, calls the program's code and compares. Permission tests set the
 * rights as root, list as a second user and get the result back as one string of lines. The
 * private folder tests steer the process itself: a flag shared with the flock defined here makes
 * one lock fail, and a descriptor shortage makes opening fail.
 */
#include "descriptor_shortage.h"
#include "files/folder_listing.h"
#include "files/path_probes.h"
#include "files/private_files.h"
#include "files/system_message.h"
#include "files/tree_walk.h"
#include "second_user.h"

#include <cerrno>
#include <fcntl.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Set, the next folder this process locks is locked a moment before by another run's pass, as one
// that looks whether it is left behind may while it is being made.
bool passLocksFirst = false;

} // namespace

// Every lock of this program goes through here, the program's own code included.
extern "C" int flock(int descriptor, int operation)
{
    struct stat info
    {
    };
    // The flag is tested first, so an ordinary lock costs no extra call. Locks on plain files
    // leave the flag set for the next folder.
    if (passLocksFirst && ::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
        // Cleared before locking, so just one lock is disturbed and a second folder gets its lock.
        // The test also reads the cleared flag as proof that the lock came through here.
        passLocksFirst = false;
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(descriptor);
        // A fresh open is needed: flock locks belong to the open file description, so a dup of the
        // descriptor would share the lock instead of conflicting with it.
        const int pass = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::syscall(SYS_flock, pass, LOCK_EX | LOCK_NB);
        // The direct system call avoids calling this function again. With LOCK_NB it fails with
        // EWOULDBLOCK, as the pass holds the lock; a blocking request would hang, since the pass
        // is closed only afterwards.
        const int locked = int(::syscall(SYS_flock, descriptor, operation));
        // Kept across close, which may overwrite the errno the caller looks at to tell a held lock
        // from another failure.
        const int error = errno;
        ::close(pass);
        errno = error;
        return locked;
    }
    return int(::syscall(SYS_flock, descriptor, operation));
}

class TestPathProbes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once before the other slots. If it fails they are not run, so they can
    // rely on the folder and its one file.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile file(m_dir.filePath(QStringLiteral("Jahres bericht.pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }

    void probes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<bool>("dirExists");
        // True where ShortPath must give the path back unchanged, false where it must give an
        // empty string.
        QTest::addColumn<bool>("shortPathIsPath");

        const QString file = m_dir.filePath(QStringLiteral("Jahres bericht.pdf"));
        QTest::newRow("file") << file << true << false << true;
        QTest::newRow("folder") << m_dir.path() << false << true << true;
        QTest::newRow("root") << QStringLiteral("/") << false << true << true;
        QTest::newRow("empty") << QString() << false << false << false;
        // Here the parent is missing too, while in the next row only the last part of the path is.
        QTest::newRow("name in missing folder")
            << m_dir.filePath(QStringLiteral("fehlt/a.pdf")) << false << false << false;
        QTest::newRow("missing path") << m_dir.filePath(QStringLiteral("fehlt")) << false << false << false;
    }

    void probes()
    {
        QFETCH(QString, path);
        QFETCH(bool, fileExists);
        QFETCH(bool, dirExists);
        QFETCH(bool, shortPathIsPath);
        QCOMPARE(FileExists(path), fileExists);
        QCOMPARE(DirExists(path), dirExists);
        QCOMPARE(ShortPath(path), shortPathIsPath ? path : QString());
    }

    void programPathJoinsFolderAndName()
    {
        QCOMPARE(ghostscriptProgramIn(QStringLiteral("/usr/bin")), QStringLiteral("/usr/bin/gs"));
        // The join adds its slash without looking at the folder's end, so "/" gives "//gs", which
        // Linux resolves like "/gs".
        QCOMPARE(ghostscriptProgramIn(QStringLiteral("/")), QStringLiteral("//gs"));
    }

    // A folder the user may not read is not an empty one: the listing says why it got nothing.
    void listingTellsAnUnreadableFolderFromAnEmptyOne_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("withPdf");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("names");
        // The expected text comes from the same function as the message, so the rows hold in
        // whatever language the system reports errors.
        const QString denied = systemMessage(EACCES);
        QTest::newRow("empty, open to all") << 0755 << false << QString() << QStringList();
        QTest::newRow("a PDF, open to all") << 0755 << true << QString() << QStringList{"a.pdf"};
        QTest::newRow("another user's own") << 0700 << true << denied << QStringList();
        QTest::newRow("no rights at all") << 0000 << true << denied << QStringList();
        // Read without execute gives up the names but not what they stand for. The listing must
        // report that as a failure, not return names it could not examine.
        QTest::newRow("names readable, not enterable") << 0444 << true << denied << QStringList();
        QTest::newRow("enterable, names not readable") << 0111 << true << denied << QStringList();
    }
    void listingTellsAnUnreadableFolderFromAnEmptyOne()
    {
        QFETCH(int, mode);
        QFETCH(bool, withPdf);
        QFETCH(QString, error);
        QFETCH(QStringList, names);
        if (!runsAsRoot()) {
            QSKIP("needs root to act as a second user");
        }
        QTemporaryDir root;
        // The second user must be able to pass through the temporary root. Otherwise EACCES would
        // come from there and the rows would not test the mode of "in".
        QVERIFY(openToSecondUser(root.path()));
        const QString folder = root.filePath(QStringLiteral("in"));
        QVERIFY(QDir().mkdir(folder));
        if (withPdf) {
            QFile pdf(folder + QStringLiteral("/a.pdf"));
            QVERIFY(pdf.open(QIODevice::WriteOnly));
        }
        // Set by chmod because the umask can take bits away from a newly made folder, and after
        // the PDF is in place.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
        const std::optional<QByteArray> listed = asSecondUser([&folder] {
            QString failure;
            const QStringList found = regularNamesIn(listFolder(folder, QStringLiteral("*.pdf"), &failure));
            // The error is the first line and each name a further one: success with one file gives
            // "\na.pdf", which splits into an empty error and "a.pdf". An empty folder gives an
            // empty string, which still splits into one empty line.
            return (QStringList{failure} + found).join(QLatin1Char('\n')).toUtf8();
        });
        // Rights are restored before the checks, because a failing check leaves the test at once.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        QVERIFY(listed);
        const QStringList lines = QString::fromUtf8(*listed).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), error);
        QCOMPARE(lines.mid(1), names);
    }

    // The tree listing: what it lists, what it names as left out, and that it never leaves the folder.
    // A layout line makes "folder/", a "file", a "fifo|" or a "link->target" under the input folder;
    // a target starting with "@" lies in a folder beside it that holds "o.pdf" and "Tief/p.pdf".
    void treeListing_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QStringList>("skipped");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("leftOut");
        // The expected order fits whole relative paths compared without case: "a.pdf" precedes
        // "A/b.pdf" because '.' sorts before '/', and "z.pdf" follows everything under A. The text
        // file and the empty folder appear in neither list.
        QTest::newRow("three levels, in order")
            << QStringList{"a.pdf", "A/b.pdf", "A/B/c.PDF", "A/B/C/d.pdf", "A/B/C/x.txt", "z.pdf", "A/B/C/e/"}
            << QStringList{} << QStringList{"a.pdf", "A/b.pdf", "A/B/c.PDF", "A/B/C/d.pdf", "z.pdf"}
            << QStringList{};
        QTest::newRow("link to a folder outside")
            << QStringList{"a.pdf", "Aussen->@", "A/Tief->@Tief"} << QStringList{} << QStringList{"a.pdf"}
            << QStringList{"A/Tief: link", "Aussen: link"};
        // Both links lead back up or to themselves, so a walk that followed them would meet the
        // same folders again and again.
        QTest::newRow("link loop") << QStringList{"A/b.pdf", "A/Schleife->..", "A/B/Selbst->."}
                                   << QStringList{} << QStringList{"A/b.pdf"}
                                   << QStringList{"A/B/Selbst: link", "A/Schleife: link"};
        // Following this link would list A/b.pdf a second time under another name, so a target
        // inside the folder makes no difference.
        QTest::newRow("link to a folder inside") << QStringList{"A/b.pdf", "Zu A->A"} << QStringList{}
                                                 << QStringList{"A/b.pdf"} << QStringList{"Zu A: link"};
        // Links to files are treated unlike links to folders: they are listed under their own
        // name, and a dangling one is listed as not regular.
        QTest::newRow("link to a PDF, as in the folder itself")
            << QStringList{"A/o.pdf->@o.pdf", "A/weg.pdf->@fehlt.pdf"} << QStringList{}
            << QStringList{"A/o.pdf", "A/weg.pdf (no file)"} << QStringList{};
        // Hidden entries are dropped silently at every depth, without a mention among the left
        // out.
        QTest::newRow("hidden folders and files")
            << QStringList{".blattix-abc123/x.pdf", ".versteckt/y.pdf", "A/.z/y.pdf", "A/.h.pdf", "A/b.pdf"}
            << QStringList{} << QStringList{"A/b.pdf"} << QStringList{};
        QTest::newRow("FIFO") << QStringList{"A/f.pdf|"} << QStringList{} << QStringList{"A/f.pdf (no file)"}
                              << QStringList{};
        QTest::newRow("folder named like a PDF") << QStringList{"Ordner.pdf/x.pdf"} << QStringList{}
                                                 << QStringList{"Ordner.pdf/x.pdf"} << QStringList{};
        // A skipped folder takes its subfolders with it and is not named as left out. A skipped
        // path that does not exist changes nothing.
        QTest::newRow("skipped folders")
            << QStringList{"a.pdf", "Erledigt/x.pdf", "Erledigt/Unter/y.pdf", "A/Fehler/z.pdf", "A/b.pdf"}
            << QStringList{"Erledigt", "A/Fehler", "gibt es nicht"} << QStringList{"a.pdf", "A/b.pdf"}
            << QStringList{};
        // The path becomes "<root>/aussen/../in/./A", the same folder as "in/A", so comparing the
        // spelling alone would miss it.
        QTest::newRow("skipped by another path to it")
            << QStringList{"A/b.pdf", "B/c.pdf"} << QStringList{"@../in/./A"} << QStringList{"B/c.pdf"}
            << QStringList{};
        QTest::newRow("the folder itself is listed though skipped")
            << QStringList{"a.pdf", "A/b.pdf"} << QStringList{"."} << QStringList{"a.pdf", "A/b.pdf"}
            << QStringList{};
    }
    void treeListing()
    {
        QFETCH(QStringList, layout);
        QFETCH(QStringList, skipped);
        QFETCH(QStringList, files);
        QFETCH(QStringList, leftOut);
        QTemporaryDir root;
        const QString in = root.filePath(QStringLiteral("in"));
        const QString outside = root.filePath(QStringLiteral("aussen"));
        QVERIFY(QDir().mkpath(in));
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/Tief")));
        QVERIFY(writeFile(outside + QStringLiteral("/o.pdf"), "%PDF-1.4 outside"));
        QVERIFY(writeFile(outside + QStringLiteral("/Tief/p.pdf"), "%PDF-1.4 outside"));
        // "@o.pdf" becomes "<outside>/o.pdf". Other targets stay as written, so ".." is resolved
        // from the folder that holds the link.
        const auto place = [&](QString path) {
            return path.startsWith(QLatin1Char('@')) ? outside + QLatin1Char('/') + path.mid(1) : path;
        };
        for (const QString &line : std::as_const(layout)) {
            // "A/o.pdf->@o.pdf" yields the name "A/o.pdf", and "A/f.pdf|" yields "A/f.pdf".
            const QString name = line.section(QStringLiteral("->"), 0, 0).remove(QLatin1Char('|'));
            const QString path = in + QLatin1Char('/') + name;
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            if (line.contains(QLatin1String("->"))) {
                QVERIFY(QFile::link(place(line.section(QStringLiteral("->"), 1)), path));
            } else if (line.endsWith(QLatin1Char('|'))) {
                QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            } else if (line.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir().mkpath(path));
            } else {
                // The name is part of the contents, so sizes differ with its length: "a.pdf" gives
                // 9 + 5 = 14 bytes. A size taken from the wrong entry can then show up.
                QVERIFY(writeFile(path, "%PDF-1.4 " + name.toUtf8()));
            }
        }
        QStringList skippedPaths;
        for (const QString &folder : std::as_const(skipped)) {
            skippedPaths.append(folder.startsWith(QLatin1Char('@')) ? place(folder)
                                                                    : in + QLatin1Char('/') + folder);
        }
        // A value no listing would produce, to show that success leaves the caller's error
        // untouched.
        QString error = QStringLiteral("not set");
        const FolderTree tree = listFolderTree(in, QStringLiteral("*.pdf;*.PDF"), skippedPaths, &error);
        QCOMPARE(error, QStringLiteral("not set"));
        QStringList listed;
        for (const FolderEntry &entry : tree.files) {
            listed.append(entry.name + (entry.regular ? QString() : QStringLiteral(" (no file)")));
            if (entry.regular) {
                // QFileInfo follows links, so a linked PDF must carry the size of its target, not
                // of the link.
                QCOMPARE(entry.size, QFileInfo(in + QLatin1Char('/') + entry.name).size());
            }
        }
        QCOMPARE(listed, files);
        QStringList named;
        for (const LeftOutFolder &folder : tree.leftOut) {
            QCOMPARE(folder.why, LeftOutFolder::Link);
            named.append(folder.name + QStringLiteral(": link"));
        }
        QCOMPARE(named, leftOut);
    }

    // Folders deeper than the walk enters are named; what lies above them is listed.
    void treeListingNamesFoldersTooDeep()
    {
        QTemporaryDir root;
        QStringList levels;
        for (int depth = 1; depth <= kMaxTreeDepth + 1; ++depth) {
            levels.append(QStringLiteral("d"));
        }
        const QString deepest = levels.join(QLatin1Char('/'));
        // All levels have the same name, so dropping one from the front gives the parent of the
        // deepest. With a limit of 3, the deepest is "d/d/d/d" and the last entered "d/d/d".
        const QString lastEntered = levels.mid(1).join(QLatin1Char('/'));
        QVERIFY(QDir(root.path()).mkpath(deepest));
        QVERIFY(writeFile(root.filePath(lastEntered + QStringLiteral("/x.pdf")), "%PDF-1.4"));
        QVERIFY(writeFile(root.filePath(deepest + QStringLiteral("/y.pdf")), "%PDF-1.4"));
        const FolderTree tree = listFolderTree(root.path(), QStringLiteral("*.pdf"), {});
        QCOMPARE(regularNamesIn(tree.files), QStringList{lastEntered + QStringLiteral("/x.pdf")});
        QCOMPARE(tree.leftOut.size(), 1);
        QCOMPARE(tree.leftOut.first().name, deepest);
        QCOMPARE(tree.leftOut.first().why, LeftOutFolder::TooDeep);
    }

    // A folder below that the user may not read or enter is named with the system's reason; the rest
    // is listed. The folder itself unreadable lists nothing and says why.
    void treeListingNamesUnreadableFolders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("leftOut");
        const QString denied = systemMessage(EACCES);
        QTest::newRow("a folder below, no rights")
            << "A/Geheim" << 0000 << QString() << QStringList{"a.pdf", "A/b.pdf", "B/c.pdf"}
            << QStringList{"A/Geheim: " + denied};
        QTest::newRow("a folder below, not enterable")
            << "A/Geheim" << 0444 << QString() << QStringList{"a.pdf", "A/b.pdf", "B/c.pdf"}
            << QStringList{"A/Geheim: " + denied};
        // With A's names unreadable, neither A/b.pdf nor A/Geheim can be found, so A alone is
        // named.
        QTest::newRow("a folder below, names not readable")
            << "A" << 0111 << QString() << QStringList{"a.pdf", "B/c.pdf"} << QStringList{"A: " + denied};
        QTest::newRow("the folder itself") << "" << 0000 << denied << QStringList{} << QStringList{};
    }
    void treeListingNamesUnreadableFolders()
    {
        QFETCH(QString, folder);
        QFETCH(int, mode);
        QFETCH(QString, error);
        QFETCH(QStringList, files);
        QFETCH(QStringList, leftOut);
        if (!runsAsRoot()) {
            QSKIP("needs root to act as a second user");
        }
        QTemporaryDir root;
        QVERIFY(openToSecondUser(root.path()));
        const QString in = root.filePath(QStringLiteral("in"));
        for (const char *name : {"a.pdf", "A/b.pdf", "A/Geheim/x.pdf", "B/c.pdf"}) {
            const QString path = in + QLatin1Char('/') + QLatin1String(name);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QVERIFY(writeFile(path, "%PDF-1.4"));
        }
        // The rights are set explicitly, whatever the umask, so that the one folder changed below
        // is the only obstacle. The empty name stands for the input folder itself.
        for (const char *name : {"", "/A", "/A/Geheim", "/B"}) {
            QVERIFY(QFile::setPermissions(in + QLatin1String(name), QFile::ReadOwner | QFile::ExeOwner |
                                                                        QFile::ReadOther | QFile::ExeOther));
        }
        const QString chosen = folder.isEmpty() ? in : in + QLatin1Char('/') + folder;
        QVERIFY(::chmod(QFile::encodeName(chosen).constData(), mode_t(mode)) == 0);
        const std::optional<QByteArray> listed = asSecondUser([&in] {
            QString failure;
            const FolderTree tree = listFolderTree(in, QStringLiteral("*.pdf"), {}, &failure);
            QStringList lines{failure, regularNamesIn(tree.files).join(QLatin1Char(','))};
            for (const LeftOutFolder &left : tree.leftOut) {
                lines.append(left.name + QStringLiteral(": ") + left.error);
            }
            return lines.join(QLatin1Char('\n')).toUtf8();
        });
        QVERIFY(::chmod(QFile::encodeName(chosen).constData(), 0700) == 0);
        QVERIFY(listed);
        const QStringList lines = QString::fromUtf8(*listed).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), error);
        QCOMPARE(lines.at(1), files.join(QLatin1Char(',')));
        QCOMPARE(lines.mid(2), leftOut);
    }

    // A folder that another run's pass locked first while it was being made is ours still: it goes,
    // and the folder made instead goes with its run.
    void aPrivateFolderLockedByAPassWhileMadeIsNotLeft()
    {
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        passLocksFirst = true;
        int error = 0;
        std::unique_ptr<PrivateFolder> folder =
            PrivateFolder::create(parent.path(), QStringLiteral(".lauf-"), &error);
        const bool passLocked = !passLocksFirst;
        // Reset before the first check that can fail, or a flag still set would disturb the next
        // test that locks a folder.
        passLocksFirst = false;
        QVERIFY(passLocked);
        QVERIFY(folder);
        const auto names = [&] {
            // Hidden is needed because the prefix ".lauf-" starts with a dot; without it the count
            // would be 0 whatever was left.
            return QDir(parent.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        QCOMPARE(names().size(), 1);
        const int other =
            ::open(QFile::encodeName(folder->path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(other >= 0);
        // A separate open conflicts with the run's lock even within one process, so failure here
        // shows that the folder is still locked.
        const bool lockedByOther = ::syscall(SYS_flock, other, LOCK_EX | LOCK_NB) == 0;
        ::close(other);
        QVERIFY(!lockedByOther);
        folder.reset();
        QCOMPARE(names(), QStringList());
    }

    // Out of descriptors, a run's folder is not made, for the true reason, and none is left behind
    // (one free: the output folder opens, the new folder does not).
    void aPrivateFolderOutOfDescriptorsSaysSo_data()
    {
        QTest::addColumn<int>("free");
        QTest::newRow("none free") << 0;
        QTest::newRow("one free") << 1;
    }
    void aPrivateFolderOutOfDescriptorsSaysSo()
    {
        QFETCH(int, free);
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        int error = 0;
        DescriptorShortage shortage(free);
        QVERIFY(shortage.filled());
        const std::unique_ptr<PrivateFolder> folder =
            PrivateFolder::create(parent.path(), QStringLiteral(".lauf-"), &error);
        // Descriptors are given back before the checks, as reading the parent folder needs one
        // itself.
        shortage.release();
        QVERIFY(!folder);
        // Comparing the messages rather than the numbers makes a failure show both reasons in
        // words.
        QCOMPARE(systemMessage(error), systemMessage(EMFILE));
        QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

private:
    // Does not create parent folders, so callers make them first. The file is closed on return,
    // before anything lists it.
    static bool writeFile(const QString &path, const QByteArray &contents)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
    }

    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestPathProbes)
#include "test_path_probes.moc"
