// An output folder that others may write into (mode 0777), as on a share: another user (nobody) puts
// links, FIFOs, sockets, folders and files of its own under the names of claims, and other machines
// leave claims there. Whatever stands under such a name stays exactly as it was, the pass ends and names
// it, nothing waits for another run, and the other PDFs are converted by the real Ghostscript.

#include "command_line_fixture.h"
#include "conversion/pass/pass_texts.h"
#include "conversion/share/output_lock.h"
#include "pdf_fixtures.h"
#include "queue_fixture.h"
#include "system_ghostscript.h"
#include "tiff_reading.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <QProcess>
#include <QSysInfo>
#include <QTest>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
const QString kAnotherMachine = QStringLiteral("anderer-rechner");
const QByteArray kAnotherMachinesClaim = "4242\nblattix\nanderer-rechner\n";

// Runs make in a child process as the user nobody; true when it returned true there. make may only
// make system calls (the child of a process with threads).
bool asNobody(const std::function<bool()> &make)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const bool made = ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                          ::setresuid(kNobody, kNobody, kNobody) == 0 && make();
        ::_exit(made ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// What a name holds, down to the byte: its kind, owner, inode, links and times as lstat sees them,
// and a link's target, a plain file's bytes or a folder's names.
QByteArray whatIsAt(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::lstat(name.constData(), &info) != 0) {
        return "nothing";
    }
    QByteArray seen = QByteArray::number(info.st_mode, 8) + ' ' + QByteArray::number(info.st_uid) + ' ' +
                      QByteArray::number(quint64(info.st_ino)) + ' ' + QByteArray::number(info.st_nlink) +
                      ' ' + QByteArray::number(qint64(info.st_size)) + ' ' +
                      QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' +
                      QByteArray::number(qint64(info.st_mtim.tv_nsec)) + '\n';
    if (S_ISLNK(info.st_mode)) {
        seen += QFile::encodeName(QFile::symLinkTarget(path));
    } else if (S_ISREG(info.st_mode)) {
        seen += readFile(path);
    } else if (S_ISDIR(info.st_mode)) {
        seen += QDir(path)
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .join(QLatin1Char('/'))
                    .toUtf8();
    }
    return seen;
}

void setModifiedNoFollow(const QString &path, const QDateTime &when)
{
    const qint64 ms = when.toMSecsSinceEpoch();
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
}

// What stands under a claim's name.
enum class Planted
{
    SymbolicLink,       // to a file of ours
    Fifo,               // whoever opens it for reading waits for a writer
    Socket,             //
    Folder,             // with a file in it
    HardLink,           // a second name of a file of ours
    OtherUsersFile,     // nobody's, not renewed for long
    OtherUsersLiveFile, // nobody's, renewed just now
};

// The folders of a shared output folder, and a file of ours outside it that a planted name points at.
struct SharedFolder
{
    SharedFolder()
    {
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        for (const char *name : {"in", "out", "mine", "config", "state"}) {
            QDir(root.path()).mkpath(QLatin1String(name));
        }
        ::chmod(QFile::encodeName(path("out")).constData(), 0777);
        QVERIFY(writeFile(ours, "Vertrag, nicht überschreiben\n"));
        setModified(ours, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
    }
    QString path(const char *name) const { return root.filePath(QLatin1String(name)); }
    QString in(const QString &name) const { return path("in") + QLatin1Char('/') + name; }
    QString out(const QString &name) const { return path("out") + QLatin1Char('/') + name; }

    bool plant(Planted kind, const QString &at) const
    {
        const QByteArray name = QFile::encodeName(at);
        const QByteArray target = QFile::encodeName(ours);
        switch (kind) {
        case Planted::SymbolicLink:
            return asNobody([&] { return ::symlink(target.constData(), name.constData()) == 0; });
        case Planted::Fifo:
            return asNobody([&] { return ::mkfifo(name.constData(), 0666) == 0; });
        case Planted::Socket:
            return asNobody([&] {
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                if (size_t(name.size()) >= sizeof(address.sun_path)) {
                    return false;
                }
                std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
                const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
                return socket >= 0 &&
                       ::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
            });
        case Planted::Folder: {
            const QByteArray inner = name + "/inner";
            return asNobody([&] {
                const int file = ::mkdir(name.constData(), 0777) == 0
                                     ? ::open(inner.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666)
                                     : -1;
                return file >= 0 && ::close(file) == 0;
            });
        }
        case Planted::HardLink:
            // The system keeps nobody from linking a file of ours (fs.protected_hardlinks); made here, it
            // stands for a system where nothing does.
            return ::link(target.constData(), name.constData()) == 0;
        case Planted::OtherUsersFile:
        case Planted::OtherUsersLiveFile: {
            const bool made = asNobody([&] {
                const int file = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                return file >= 0 &&
                       ::write(file, kAnotherMachinesClaim.constData(),
                               size_t(kAnotherMachinesClaim.size())) == kAnotherMachinesClaim.size() &&
                       ::close(file) == 0;
            });
            const int ageSeconds = kind == Planted::OtherUsersFile ? 600 : 0;
            setModifiedNoFollow(at, QDateTime::currentDateTimeUtc().addSecs(-ageSeconds));
            return made;
        }
        }
        return false;
    }

    QTemporaryDir root;
    const QString ours = path("mine") + QStringLiteral("/Vertrag.txt");
};

// The command line over the shared folder, with its settings and state in the folder.
Finished convertOnTheCommandLine(const SharedFolder &folder)
{
    QProcessEnvironment environment = headless();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path("config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder.path("state"));
    return blattix({QStringLiteral("--convert"), QStringLiteral("--input"), folder.path("in"),
                    QStringLiteral("--output"), folder.path("out"), QStringLiteral("--gs-dir"),
                    systemGhostscriptFolder()},
                   environment);
}

// What the command line printed, a line each.
QStringList linesOf(const QString &out)
{
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

qint64 modifiedMilliseconds(const QString &path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
}

} // namespace

Q_DECLARE_METATYPE(Planted)

class TestSharedOutputFolder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        if (::geteuid() != 0) {
            QSKIP("planting files as another user needs root");
        }
    }

    void plantedClaimNames_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<QString>("pdfs");  // "none", "others" or "its own" beside the others
        QTest::addColumn<QString>("named"); // the line for the name, if any
        QTest::addColumn<bool>("fails");    // its own PDF fails (rather than being left for later)
        const QString notPlain = QStringLiteral("Sperrdatei ist keine normale Datei: .x.tif.blattix-lock");
        const QString otherUsers = QStringLiteral("Sperrdatei eines anderen Benutzers: .x.tif.blattix-lock");
        const std::pair<const char *, Planted> kinds[] = {
            {"link", Planted::SymbolicLink},
            {"FIFO", Planted::Fifo},
            {"socket", Planted::Socket},
            {"folder", Planted::Folder},
            {"hard link", Planted::HardLink},
            {"another user's stale claim", Planted::OtherUsersFile},
            {"another user's live claim", Planted::OtherUsersLiveFile},
        };
        for (const auto &[kind, planted] : kinds) {
            const QString named = planted == Planted::OtherUsersLiveFile ? QString()
                                  : planted == Planted::OtherUsersFile   ? otherUsers
                                                                         : notPlain;
            for (const char *pdfs : {"none", "others", "its own"}) {
                QTest::addRow("%s, %s", kind, pdfs)
                    << planted << QString::fromLatin1(pdfs) << named << !named.isEmpty();
            }
        }
    }
    void plantedClaimNames()
    {
        QFETCH(Planted, planted);
        QFETCH(QString, pdfs);
        QFETCH(QString, named);
        QFETCH(bool, fails);
        SharedFolder folder;
        const QString claim = folder.out(QStringLiteral(".x.tif.blattix-lock"));
        QVERIFY(folder.plant(planted, claim));
        if (pdfs != QLatin1String("none")) {
            QVERIFY(QFile::copy(kOnePage, folder.in(QStringLiteral("gut.pdf"))));
        }
        if (pdfs == QLatin1String("its own")) {
            QVERIFY(QFile::copy(kOnePage, folder.in(QStringLiteral("x.pdf"))));
        }
        const QByteArray plantedBefore = whatIsAt(claim);
        const QByteArray oursBefore = whatIsAt(folder.ours);

        const Finished finished = convertOnTheCommandLine(folder);
        QVERIFY2(finished.ended, "the pass did not end");

        QStringList expected;
        if (pdfs == QLatin1String("none")) {
            expected << QStringLiteral("keine Dateien");
        } else if (pdfs == QLatin1String("others")) {
            expected << QStringLiteral("fertig: 1 Datei konvertiert");
        } else if (fails) {
            expected << QStringLiteral("fertig: 1 von 2 Dateien konvertiert, Fehler bei: x.pdf");
        } else {
            expected << QStringLiteral("fertig: 1 von 2 Dateien konvertiert"); // left for later
        }
        if (!named.isEmpty()) {
            expected << named;
        }
        if (pdfs == QLatin1String("its own") && fails) {
            expected << QStringLiteral("x.pdf: ") + named;
        } else if (pdfs == QLatin1String("its own")) {
            expected << QStringLiteral("später: x.pdf: wird gerade von einem anderen Benutzer konvertiert");
        }
        QCOMPARE(linesOf(finished.out), expected);
        QCOMPARE(finished.exitCode, pdfs == QLatin1String("its own") && fails ? 1 : 0);

        QCOMPARE(whatIsAt(claim), plantedBefore);
        QCOMPARE(whatIsAt(folder.ours), oursBefore);
        QVERIFY(!QFileInfo::exists(folder.out(QStringLiteral("x.tif"))));
        if (pdfs != QLatin1String("none")) {
            QCOMPARE(tiffFacts(folder.out(QStringLiteral("gut.tif"))).pages, 1);
        }
    }

    // Its lock cannot be seen from here: only its renewal tells whether its run still converts.
    void anotherMachinesClaim_data()
    {
        QTest::addColumn<int>("ageSeconds"); // negative: dated ahead
        QTest::addColumn<bool>("takenOver");
        const int stale = 120; // two minutes, as the README says
        QTest::newRow("renewed just now") << 0 << false;
        QTest::newRow("just below the staleness age") << stale - 15 << false;
        QTest::newRow("not renewed for two minutes") << stale + 15 << true;
        QTest::newRow("a little ahead") << -30 << false;
        QTest::newRow("far in the future") << -86400 << true;
    }
    void anotherMachinesClaim()
    {
        QFETCH(int, ageSeconds);
        QFETCH(bool, takenOver);
        GhostscriptFixture fixture;
        fixture.addPdf(QStringLiteral("a.pdf"));
        const QString claim = fixture.out(QStringLiteral(".a.tif.blattix-lock"));
        QVERIFY(writeFile(claim, kAnotherMachinesClaim));
        setModified(claim, QDateTime::currentDateTimeUtc().addSecs(-ageSeconds));
        const qint64 claimDated = modifiedMilliseconds(claim);
        QCOMPARE(fixture.run(), PassStart::Started);
        QVERIFY2(fixture.passEnded(), qPrintable(fixture.status));
        const PassReport &report = fixture.finished.back();
        if (takenOver) {
            QCOMPARE(report.status, QStringLiteral("fertig: 1 Datei konvertiert"));
            QCOMPARE(tiffFacts(fixture.out(QStringLiteral("a.tif"))).pages, 1);
            QVERIFY(!QFileInfo::exists(claim));
        } else {
            QCOMPARE(report.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert"));
            QCOMPARE(report.notes.size(), 1);
            QCOMPARE(report.notes.first().kind, FileNote::LeftForLater);
            QCOMPARE(report.toolTip,
                     QStringLiteral("Später:\na.pdf: wird gerade von anderer-rechner konvertiert"));
            QCOMPARE(readFile(claim), kAnotherMachinesClaim);
            QCOMPARE(modifiedMilliseconds(claim), claimDated);
            QVERIFY(!QFileInfo::exists(fixture.out(QStringLiteral("a.tif"))));
        }
        QCOMPARE(leftovers(fixture.folder("out")),
                 takenOver ? QStringList() : QStringList{claim.section('/', -1)});
    }

    // Another run here holds the claim: its PDF is left at once, and the pass converts the rest.
    void aClaimHeldHereLeavesItsPdfAtOnce()
    {
        GhostscriptFixture fixture;
        fixture.addPdf(QStringLiteral("a.pdf"));
        fixture.addPdf(QStringLiteral("b.pdf"));
        TiffLock otherRun(fixture.folder("out"), QStringLiteral("a.tif"));
        QVERIFY(otherRun.tryLock());
        QCOMPARE(fixture.run(), PassStart::Started);
        QVERIFY2(fixture.passEnded(), qPrintable(fixture.status));
        QCOMPARE(fixture.status, QStringLiteral("fertig: 1 von 2 Dateien konvertiert"));
        QCOMPARE(fixture.details, QStringLiteral("Später:\na.pdf: wird gerade von ") +
                                      printableName(QSysInfo::machineHostName()) +
                                      QStringLiteral(" konvertiert"));
        QCOMPARE(tiffFacts(fixture.out(QStringLiteral("b.tif"))).pages, 1);
        QVERIFY(!QFileInfo::exists(fixture.out(QStringLiteral("a.tif"))));
        QVERIFY(otherRun.refresh());
        QVERIFY(QFileInfo::exists(otherRun.lockFilePath()));
    }

    // The names the clean-up left reach the tooltip and the report, also when there is no PDF, and
    // count for no file.
    void leftNamesInWhatThePassSays()
    {
        GhostscriptFixture fixture;
        const QString ours = fixture.root.filePath(QStringLiteral("ours.txt"));
        QVERIFY(writeFile(ours, "unsere Datei\n"));
        const QString planted = fixture.out(QStringLiteral(".we\ng.tif.blattix-lock"));
        QVERIFY(QFile::link(ours, planted));
        const QString line = QStringLiteral("Sperrdatei ist keine normale Datei: .we\\ng.tif.blattix-lock");

        QCOMPARE(fixture.run(), PassStart::NoFiles);
        QCOMPARE(fixture.status, QStringLiteral("keine Dateien"));
        QCOMPARE(fixture.details, line);

        fixture.addPdf(QStringLiteral("a.pdf"));
        QCOMPARE(fixture.run(), PassStart::Started);
        QVERIFY2(fixture.passEnded(), qPrintable(fixture.status));
        const PassReport &report = fixture.finished.back();
        QCOMPARE(report.status, QStringLiteral("fertig: 1 Datei konvertiert"));
        QCOMPARE(report.folderNotes, QStringList{line});
        QCOMPARE(report.toolTip, line);
        QVERIFY(report.notes.isEmpty());
        QCOMPARE(readFile(ours), QByteArray("unsere Datei\n"));
        QCOMPARE(QFile::symLinkTarget(planted), ours);
    }

    // A run killed on this machine left its run's folder and its claim; the next run finds no PDF at
    // all and still takes both away.
    void anEmptyInputFolderStillClearsWhatAKilledRunLeft()
    {
        SharedFolder folder;
        const QString runFolder = folder.out(QStringLiteral(".blattix-AbC123"));
        QVERIFY(QDir().mkpath(runFolder + QStringLiteral("/tmp")));
        QVERIFY(writeFile(runFolder + QStringLiteral("/output.tif"), "II*partial"));
        QVERIFY(writeFile(runFolder + QStringLiteral("/tmp/gs_AbCdEf"), "scratch"));
        QVERIFY(writeFile(runFolder + QStringLiteral("/owner"),
                          "4242\nblattix\n" + QSysInfo::machineHostName().toUtf8() + '\n'));
        const QString claim = folder.out(QStringLiteral(".x.tif.blattix-lock"));
        QVERIFY(writeFile(claim, "4242\nblattix\n" + QSysInfo::machineHostName().toUtf8() + '\n'));
        setModified(claim, QDateTime::currentDateTimeUtc().addSecs(-3600));

        const Finished finished = convertOnTheCommandLine(folder);
        QVERIFY2(finished.ended, "the pass did not end");
        QCOMPARE(linesOf(finished.out), QStringList{QStringLiteral("keine Dateien")});
        QCOMPARE(QDir(folder.path("out"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // While a conversion runs, its claim is renewed, so that no other machine takes it for abandoned.
    void aHeldClaimIsRenewed()
    {
        QueueFixture fixture;
        fixture.queue.setClaimRefreshInterval(std::chrono::milliseconds(50));
        fixture.addPdf(QStringLiteral("a.pdf"));
        fixture.run();
        QTRY_COMPARE(fixture.recorder().calls.size(), size_t(1));
        const QString claim = fixture.out(QStringLiteral(".a.tif.blattix-lock"));
        QVERIFY(QFileInfo::exists(claim));
        const QDateTime hourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
        setModified(claim, hourAgo);
        QCOMPARE(modifiedMilliseconds(claim), hourAgo.toMSecsSinceEpoch());
        QTRY_VERIFY(modifiedMilliseconds(claim) >
                    QDateTime::currentDateTimeUtc().addSecs(-60).toMSecsSinceEpoch());
        fixture.recorder().finish(0);
        QTRY_VERIFY(fixture.queue.isIdle());
        QVERIFY(!QFileInfo::exists(claim));
    }
};

QTEST_GUILESS_MAIN(TestSharedOutputFolder)
#include "test_shared_output_folder.moc"
