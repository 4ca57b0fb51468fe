// What a conversion writes before its TIFF is checked, in an output folder that others may write to:
// another user who swaps every new name for a symbolic link gets nothing written through it, a killed
// run's leftovers go with the next pass and nothing else does, and Ghostscript keeps its own
// temporary files in a folder of the run's, not in the system's shared one.

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/pass/conversion_queue.h"
#include "pdf_fixtures.h"
#include "queue_fixture.h"
#include "recording_launcher.h"
#include "system_ghostscript.h"
#include "tiff_reading.h"
#include "tmpfs_mount.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <QSysInfo>
#include <QTest>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kThreePages = QStringLiteral(BLATTIX_FIXTURES_DIR "/three-pages.pdf");
const QByteArray kVictimBytes = "the user's own file, not to be touched\n";
constexpr uid_t kNobody = 65534;

bool isSymlink(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The folder a path given to Ghostscript leads into, as this process reaches it now.
QString realFolderOf(const QString &path)
{
    return QFileInfo(QFileInfo(path).path()).canonicalFilePath();
}

// An advisory lock on a file or folder, as a running conversion holds its own.
class HeldLock
{
public:
    explicit HeldLock(const QString &path)
        : m_descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC))
    {
        m_held = m_descriptor >= 0 && ::flock(m_descriptor, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock()
    {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }
    bool held() const { return m_held; }

private:
    int m_descriptor;
    bool m_held = false;
};

// The process's file mode creation mask for one test.
class Umask
{
public:
    explicit Umask(mode_t mask)
        : m_before(::umask(mask))
    {
    }
    ~Umask() { ::umask(m_before); }

private:
    mode_t m_before;
};

// The real launcher, with a look at each run right after its program started.
class HookedLauncher final : public ProcessLauncher
{
public:
    QObject *start(const ProcessRequest &request, std::chrono::milliseconds timeout, QObject *context,
                   ProcessDone done) override
    {
        QObject *run = m_real->start(request, timeout, context, std::move(done));
        if (afterStart) {
            afterStart(request);
        }
        return run;
    }

    std::function<void(const ProcessRequest &)> afterStart;

private:
    std::shared_ptr<ProcessLauncher> m_real = systemProcessLauncher();
};

// The value of the argument that starts with prefix.
QString argumentValue(const QStringList &arguments, const QString &prefix)
{
    for (const QString &argument : arguments) {
        if (argument.startsWith(prefix)) {
            return argument.mid(prefix.size());
        }
    }
    return {};
}

// What a killed run, or somebody else, left in the output folder under a name of ours.
enum class Planted
{
    RunFolder,                    // a run's folder, with what Ghostscript wrote in it
    OldRunFolder,                 // the same, two hours old
    HeldRunFolder,                // the same, locked by a live run
    OtherMachinesRunFolder,       // marked as another machine's, renewed just now
    OtherMachinesStaleRunFolder,  // the same, not renewed for three minutes
    OtherMachinesFutureRunFolder, // the same, dated five minutes ahead (a clock set wrong)
    UnmarkedRunFolder,            // an earlier version's run folder, without a mark, just made
    LinkToFolder,                 // the second user's link to a folder of the user's
    ForeignFolder,                // the second user's folder
    EarlierTempFile,              // the temporary file of an earlier version
    HeldEarlierTempFile,
    LinkToFile,  // the second user's link to a file of the user's
    ForeignFile, // the second user's file
    Fifo,
    OtherFolderOfOurs, // a folder of ours whose name is not a run's
    ClockFolder,       // an empty folder the share's clock is read from, just made
    OldClockFolder,    // the same, two hours old: its run was killed before it removed it
};

// A process of the second user that, as soon as a new name appears in folder (or in any folder below
// it that it may enter), renames it away and puts a symbolic link to victim in its place. Forked
// from the test and limited to plain system calls, so that the threads of the test cannot hold it up.
class LinkPlanter
{
public:
    LinkPlanter(const QString &folder, const QString &victim)
    {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        const QByteArray root = QFile::encodeName(folder);
        const QByteArray target = QFile::encodeName(victim);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            plant(root.constData(), target.constData(), ready[1]);
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        m_ready = m_pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LinkPlanter()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool ready() const { return m_ready; }

private:
    // In the child: only system calls and fixed buffers from here on.
    static void plant(const char *root, const char *victim, int ready)
    {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(1);
        }
        const int events = ::inotify_init1(IN_CLOEXEC);
        static char folders[64][8192];
        const int first = ::inotify_add_watch(events, root, IN_CREATE);
        if (first < 0 || first >= 64) {
            ::_exit(1);
        }
        std::strncpy(folders[first], root, sizeof folders[first] - 1);
        [[maybe_unused]] const ssize_t said = ::write(ready, "1", 1);
        alignas(struct inotify_event) static char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(events, buffer, sizeof buffer);
            if (got <= 0) {
                continue;
            }
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(at);
                at += sizeof(struct inotify_event) + event->len;
                if (event->len == 0 || event->wd < 0 || event->wd >= 64) {
                    continue;
                }
                static char path[8192];
                static char moved[8200];
                if (std::snprintf(path, sizeof path, "%s/%s", folders[event->wd], event->name) <= 0) {
                    continue;
                }
                struct stat info
                {
                };
                if (::lstat(path, &info) != 0 || S_ISLNK(info.st_mode)) {
                    continue; // gone already, or one of ours
                }
                if (S_ISDIR(info.st_mode)) {
                    const int watch = ::inotify_add_watch(events, path, IN_CREATE);
                    if (watch >= 0 && watch < 64 && std::strlen(path) < sizeof folders[watch]) {
                        std::memcpy(folders[watch], path, std::strlen(path) + 1);
                    }
                }
                std::snprintf(moved, sizeof moved, "%s.moved", path);
                if (::rename(path, moved) == 0) {
                    [[maybe_unused]] const int linked = ::symlink(victim, path);
                }
            }
        }
    }

    pid_t m_pid = -1;
    bool m_ready = false;
};

// A pass over a scratch folder with the real Ghostscript, its output folder open to everyone.
struct SharedFolderFixture : QueueFixture
{
    SharedFolderFixture()
        : QueueFixture(systemProcessLauncher())
    {
        request.ghostscriptFolder = systemGhostscriptFolder();
        // The second user may reach the output folder and write into it, nothing else.
        QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther);
        ::chmod(QFile::encodeName(folder("out")).constData(), 0777);
        victim = root.filePath(QStringLiteral("victim.txt"));
        writeFile(victim, kVictimBytes);
    }

    bool waitForPass()
    {
        return QTest::qWaitFor([this] { return !finished.empty() && queue.isIdle(); }, 120000);
    }

    QString victim;
};

} // namespace

Q_DECLARE_METATYPE(Planted)

class TestTemporaryOutput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        if (::geteuid() != 0) {
            QSKIP("the second user is played by root changing to nobody");
        }
    }

    // Every name that appears in the output folder during the pass is swapped for a link to the
    // user's file: that file stays as it was, no TIFF name is a link, and a file counts as converted
    // only when its TIFF is the one Ghostscript wrote.
    void linksPlantedDuringThePassWriteNothingThroughThem()
    {
        SharedFolderFixture fixture;
        const QStringList names{QStringLiteral("a.pdf"), QStringLiteral("b.pdf"), QStringLiteral("c.pdf")};
        for (const QString &name : names) {
            fixture.addPdf(name, kThreePages);
        }
        LinkPlanter planter(fixture.folder("out"), fixture.victim);
        QVERIFY(planter.ready());
        fixture.run();
        QVERIFY2(fixture.waitForPass(), qPrintable(fixture.status));

        QCOMPARE(readFile(fixture.victim), kVictimBytes);
        const PassReport &report = fixture.finished.front();
        QStringList failed;
        for (const FileNote &note : report.notes) {
            QVERIFY2(note.kind == FileNote::Failed && !note.text.isEmpty(), qPrintable(note.text));
            failed.append(note.pdfName);
        }
        for (const QString &name : names) {
            const QString tif = fixture.out(tifNameFor(name));
            QVERIFY2(!isSymlink(tif), qPrintable(tif));
            if (failed.contains(name)) {
                continue;
            }
            const TiffFacts facts = tiffFacts(tif);
            QVERIFY2(facts.opened, qPrintable(name));
            QCOMPARE(facts.pages, 3);
            QCOMPARE(QFileInfo(tif).ownerId(), ::geteuid());
        }
        QCOMPARE(report.converted + failed.size(), names.size());
        // It did get at the names of the pass.
        QVERIFY(!QDir(fixture.folder("out"))
                     .entryList({QStringLiteral(".blattix-*.moved")}, QDir::AllEntries | QDir::Hidden)
                     .isEmpty());
    }

    // The run's folder is renamed away while Ghostscript runs, and a link to a folder of the user's
    // takes its name: Ghostscript still writes into the run's folder, the TIFF that comes out is that
    // one, and nothing goes into the folder the link names, nor is anything taken from it.
    void aRunFolderSwappedForALinkWritesNothingThroughIt()
    {
        auto launcher = std::make_shared<HookedLauncher>();
        QueueFixture fixture(launcher);
        fixture.request.ghostscriptFolder = systemGhostscriptFolder();
        fixture.addPdf(QStringLiteral("x.pdf"), kThreePages);
        const QString victimFolder = fixture.root.filePath(QStringLiteral("victim"));
        QVERIFY(QDir().mkpath(victimFolder + QStringLiteral("/tmp")));
        QVERIFY(writeFile(victimFolder + QStringLiteral("/output.tif"), kVictimBytes));
        const QString movedAway = fixture.out(QStringLiteral("moved-away"));
        QString swapped;
        launcher->afterStart = [&](const ProcessRequest &request) {
            const QString output = argumentValue(request.arguments, QStringLiteral("-sOutputFile="));
            const QString folder = realFolderOf(output);
            // Where Ghostscript writes straight into the output folder, its file takes the swap.
            const bool intoOutput = folder == fixture.folder("out");
            swapped = intoOutput ? fixture.out(QFileInfo(output).fileName()) : folder;
            QVERIFY(QFile::rename(swapped, movedAway));
            QVERIFY(QFile::link(intoOutput ? victimFolder + QStringLiteral("/output.tif") : victimFolder,
                                swapped));
        };
        fixture.run();
        QVERIFY(QTest::qWaitFor([&] { return !fixture.finished.empty() && fixture.queue.isIdle(); }, 120000));

        QVERIFY(!swapped.isEmpty());
        QCOMPARE(fixture.status, QStringLiteral("fertig: 1 Datei konvertiert"));
        QVERIFY(!isSymlink(fixture.out(QStringLiteral("x.tif"))));
        QCOMPARE(tiffFacts(fixture.out(QStringLiteral("x.tif"))).pages, 3);
        QCOMPARE(readFile(victimFolder + QStringLiteral("/output.tif")), kVictimBytes);
        QCOMPARE(QDir(victimFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("output.tif"), QStringLiteral("tmp")}));
        QVERIFY(QDir(victimFolder + QStringLiteral("/tmp")).isEmpty());
        // The link is not ours to remove; the folder behind the other name is ours, and emptied.
        QVERIFY(isSymlink(swapped));
        QVERIFY(QDir(movedAway).isEmpty());
    }

    // What the next pass finds after the program was killed (kill -9), or what somebody planted
    // under the same names: a run's folder nobody holds goes with all it holds, at any age, and so
    // does an earlier version's temporary file; a live run's stays, and so does anything that is not
    // a folder or file of this user, unopened.
    void leftoversOfAKilledRun_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a run's folder, fresh") << ".blattix-AbC123" << Planted::RunFolder << true;
        QTest::newRow("a run's folder, two hours old") << ".blattix-DeF456" << Planted::OldRunFolder << true;
        QTest::newRow("a live run's folder") << ".blattix-GhI789" << Planted::HeldRunFolder << false;
        QTest::newRow("a run's folder another user renamed away")
            << ".blattix-GhJ789.moved" << Planted::OldRunFolder << true;
        QTest::newRow("a live run's folder another user renamed away")
            << ".blattix-GhK789.moved" << Planted::HeldRunFolder << false;
        QTest::newRow("another machine's live run folder")
            << ".blattix-HhJ789" << Planted::OtherMachinesRunFolder << false;
        QTest::newRow("another machine's run folder, not renewed")
            << ".blattix-HhK789" << Planted::OtherMachinesStaleRunFolder << true;
        QTest::newRow("another machine's run folder, dated ahead")
            << ".blattix-HhL789" << Planted::OtherMachinesFutureRunFolder << true;
        QTest::newRow("an unmarked run folder, just made")
            << ".blattix-HhM789" << Planted::UnmarkedRunFolder << false;
        QTest::newRow("a link to a folder") << ".blattix-JkL012" << Planted::LinkToFolder << false;
        QTest::newRow("another user's folder") << ".blattix-MnO345" << Planted::ForeignFolder << false;
        QTest::newRow("an earlier version's file")
            << ".blattix-PqR678.tmp" << Planted::EarlierTempFile << true;
        QTest::newRow("an earlier version's live file")
            << ".blattix-StU901.tmp" << Planted::HeldEarlierTempFile << false;
        QTest::newRow("a link to a file") << ".blattix-VwX234.tmp" << Planted::LinkToFile << false;
        QTest::newRow("another user's file") << ".blattix-YzA567.tmp" << Planted::ForeignFile << false;
        QTest::newRow("a FIFO") << ".blattix-BcD890.tmp" << Planted::Fifo << false;
        QTest::newRow("a FIFO under a folder's name") << ".blattix-EfG123" << Planted::Fifo << false;
        QTest::newRow("a folder of ours under another name")
            << ".blattix-notes" << Planted::OtherFolderOfOurs << false;
        QTest::newRow("a folder the share's clock is read from")
            << ".blattix-KlM345.clock" << Planted::ClockFolder << false;
        QTest::newRow("a folder the share's clock was read from, two hours old")
            << ".blattix-NoP678.clock" << Planted::OldClockFolder << true;
        QTest::newRow("a FIFO under such a folder's name")
            << ".blattix-QrS901.clock" << Planted::Fifo << false;
    }
    void leftoversOfAKilledRun()
    {
        QFETCH(QString, name);
        QFETCH(Planted, planted);
        QFETCH(bool, removed);
        QueueFixture fixture;
        const QString path = fixture.out(name);
        const QByteArray encoded = QFile::encodeName(path);
        // What the user has elsewhere, which a link may name.
        const QString victimFolder = fixture.root.filePath(QStringLiteral("victim"));
        const QString victimFile = victimFolder + QStringLiteral("/keep.txt");
        QVERIFY(QDir().mkpath(victimFolder));
        QVERIFY(writeFile(victimFile, kVictimBytes));

        std::unique_ptr<HeldLock> live;
        switch (planted) {
        case Planted::RunFolder:
        case Planted::OldRunFolder:
        case Planted::HeldRunFolder:
        case Planted::OtherMachinesRunFolder:
        case Planted::OtherMachinesStaleRunFolder:
        case Planted::OtherMachinesFutureRunFolder:
        case Planted::UnmarkedRunFolder:
        case Planted::ForeignFolder:
        case Planted::OtherFolderOfOurs:
            QVERIFY(::mkdir(encoded.constData(), 0700) == 0);
            QVERIFY(::mkdir((encoded + "/tmp").constData(), 0700) == 0);
            QVERIFY(writeFile(path + QStringLiteral("/output.tif"), "II*partial"));
            QVERIFY(writeFile(path + QStringLiteral("/tmp/gs_AbCdEf"), "scratch"));
            if (planted == Planted::RunFolder || planted == Planted::OldRunFolder ||
                planted == Planted::HeldRunFolder) {
                QVERIFY(writeFile(path + QStringLiteral("/owner"),
                                  "4242\nblattix\n" + QSysInfo::machineHostName().toUtf8() + '\n'));
            } else if (planted != Planted::UnmarkedRunFolder && planted != Planted::ForeignFolder &&
                       planted != Planted::OtherFolderOfOurs) {
                QVERIFY(writeFile(path + QStringLiteral("/owner"), "4242\nblattix\nanderer-rechner\n"));
                const int ago = planted == Planted::OtherMachinesStaleRunFolder    ? 180
                                : planted == Planted::OtherMachinesFutureRunFolder ? -300
                                                                                   : 0;
                setModified(path + QStringLiteral("/owner"), QDateTime::currentDateTimeUtc().addSecs(-ago));
            }
            break;
        case Planted::ClockFolder:
        case Planted::OldClockFolder:
            QVERIFY(::mkdir(encoded.constData(), 0700) == 0);
            break;
        case Planted::EarlierTempFile:
        case Planted::HeldEarlierTempFile:
        case Planted::ForeignFile:
            QVERIFY(writeFile(path, "II*partial"));
            break;
        case Planted::LinkToFolder:
        case Planted::LinkToFile:
            QVERIFY(
                ::symlink(
                    QFile::encodeName(planted == Planted::LinkToFile ? victimFile : victimFolder).constData(),
                    encoded.constData()) == 0);
            QVERIFY(::lchown(encoded.constData(), kNobody, kNobody) == 0);
            break;
        case Planted::Fifo:
            QVERIFY(::mkfifo(encoded.constData(), 0666) == 0);
            break;
        }
        if (planted == Planted::ForeignFolder || planted == Planted::ForeignFile) {
            QVERIFY(runProgram(QStringLiteral("chown"),
                               {QStringLiteral("-R"), QStringLiteral("65534:65534"), path}));
        }
        if (planted == Planted::OldRunFolder || planted == Planted::OldClockFolder) {
            const struct timespec old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
            QVERIFY(::utimensat(AT_FDCWD, encoded.constData(), old, AT_SYMLINK_NOFOLLOW) == 0);
        }
        if (planted == Planted::HeldRunFolder || planted == Planted::HeldEarlierTempFile) {
            live = std::make_unique<HeldLock>(path);
            QVERIFY(live->held());
        }
        const QStringList before =
            QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        // A pass with nothing to convert still clears up.
        QCOMPARE(fixture.run(), PassStart::NoFiles);

        struct stat info
        {
        };
        const bool there = ::lstat(encoded.constData(), &info) == 0;
        QCOMPARE(there, !removed);
        if (there) {
            QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        }
        QCOMPARE(readFile(victimFile), kVictimBytes);
        QCOMPARE(QDir(victimFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("keep.txt")});
    }

    // Ghostscript's TMPDIR (and TEMP and TMP, which it reads too) is an empty folder in the run's
    // own folder, for the conversion and for the run that tells a full disk from a damaged PDF, and it
    // goes with its run; the rest of the environment is the program's.
    void ghostscriptGetsAnEmptyTemporaryFolderOfItsOwn()
    {
        QueueFixture fixture;
        fixture.addPdf(QStringLiteral("a.pdf"), kThreePages);
        fixture.run();
        RecordingLauncher &recorder = fixture.recorder();
        QTRY_COMPARE(recorder.calls.size(), size_t(1));
        QStringList temporaryFolders;
        const auto lookAtTheCall = [&](size_t index) {
            const QProcessEnvironment &environment = recorder.calls.at(index).environment;
            const QString given = environment.value(QStringLiteral("TMPDIR"));
            QCOMPARE(environment.value(QStringLiteral("TEMP")), given);
            QCOMPARE(environment.value(QStringLiteral("TMP")), given);
            QCOMPARE(environment.value(QStringLiteral("PATH")), qEnvironmentVariable("PATH"));
            const QString folder = QFileInfo(given).canonicalFilePath();
            QVERIFY2(!folder.isEmpty(), qPrintable(given));
            QVERIFY(QDir(folder).isEmpty());
            const QString runFolder = QFileInfo(folder).path();
            QCOMPARE(QFileInfo(runFolder).path(), fixture.folder("out"));
            QVERIFY2(QFileInfo(runFolder).fileName().startsWith(QLatin1String(".blattix-")),
                     qPrintable(runFolder));
            QCOMPARE(modeOf(runFolder), mode_t(0700));
            temporaryFolders.append(folder);
        };
        lookAtTheCall(0);
        if (QTest::currentTestFailed()) {
            return;
        }
        // What Ghostscript leaves there goes before the next run.
        QVERIFY(writeFile(temporaryFolders.constFirst() + QStringLiteral("/gs_AbCdEf"), "scratch"));
        recorder.finish(0, 1, "   **** Error: Page drawing error occurred.\n");
        QTRY_COMPARE(recorder.calls.size(), size_t(2));
        QVERIFY(recorder.calls.at(1).arguments.contains(QStringLiteral("-sDEVICE=nullpage")));
        lookAtTheCall(1);
        if (QTest::currentTestFailed()) {
            return;
        }
        recorder.finish(1, 0, "");
        QTRY_VERIFY(fixture.queue.isIdle());
        QCOMPARE(fixture.details, QStringLiteral("a.pdf: Ausgabe nicht schreibbar: Datenträger voll"));
        for (const QString &folder : std::as_const(temporaryFolders)) {
            QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
            QVERIFY2(!QFileInfo::exists(QFileInfo(folder).path()), qPrintable(folder));
        }
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
    }

    // The program ends with a run still going: the run's folder goes with it.
    void theQueuesEndRemovesTheFoldersOfItsRuns()
    {
        QueueFixture fixture;
        fixture.addPdf(QStringLiteral("a.pdf"), kThreePages);
        auto launcher = std::make_shared<RecordingLauncher>();
        auto queue = std::make_unique<ConversionQueue>(launcher);
        QCOMPARE(RunConversion(fixture.request, PassSink(), *queue), PassStart::Started);
        QTRY_COMPARE(launcher->calls.size(), size_t(1));
        const QString runFolder =
            realFolderOf(argumentValue(launcher->calls.front().arguments, QStringLiteral("-sOutputFile=")));
        QVERIFY(QFileInfo(runFolder).isDir());
        queue.reset();
        QVERIFY(!QFileInfo::exists(runFolder));
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
    }

    // Ghostscript writes scratch files for a page too big for its memory: into the run's folder, and
    // nothing into the system's temporary folder (here one of the test's, watched).
    void theSystemsTemporaryFolderGetsNothingFromGhostscript()
    {
        QueueFixture fixture(systemProcessLauncher());
        fixture.request.ghostscriptFolder = systemGhostscriptFolder();
        fixture.addPdf(QStringLiteral("big.pdf"),
                       QStringLiteral(BLATTIX_CORPUS_DIR "/own__big-page-200in.pdf"));
        QTemporaryDir systemTemporary;
        QVERIFY(systemTemporary.isValid());
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(systemTemporary.path()).constData(),
                                    IN_CREATE) >= 0);
        const QByteArray before = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(systemTemporary.path()));
        fixture.run();
        const bool ended =
            QTest::qWaitFor([&] { return !fixture.finished.empty() && fixture.queue.isIdle(); }, 120000);
        before.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", before);
        QVERIFY(ended);
        QCOMPARE(fixture.status, QStringLiteral("fertig: 1 Datei konvertiert"));
        char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        ::close(watch);
        QVERIFY2(got < 0, "Ghostscript wrote into the system's temporary folder");
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
    }

    // A TIFF is readable as any new file of the user's is (the process's umask applied), though
    // Ghostscript wrote it in a folder only the user may enter.
    void theTiffGetsTheModeOfANewFile_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        QTest::newRow("022") << 0022 << 0644;
        QTest::newRow("002") << 0002 << 0664;
        QTest::newRow("027") << 0027 << 0640;
        QTest::newRow("077") << 0077 << 0600;
    }
    void theTiffGetsTheModeOfANewFile()
    {
        QFETCH(int, mask);
        QFETCH(int, mode);
        const Umask newFiles(static_cast<mode_t>(mask)); // before the queue, which takes it when it is made
        QueueFixture fixture(systemProcessLauncher());
        fixture.request.ghostscriptFolder = systemGhostscriptFolder();
        fixture.addPdf(QStringLiteral("a.pdf"), kThreePages);
        fixture.run();
        QVERIFY(QTest::qWaitFor([&] { return !fixture.finished.empty() && fixture.queue.isIdle(); }, 120000));
        QCOMPARE(fixture.status, QStringLiteral("fertig: 1 Datei konvertiert"));
        QCOMPARE(modeOf(fixture.out(QStringLiteral("a.tif"))), mode_t(mode));
    }

    // The output folder takes the claim of the TIFF but no folder besides (its file system has no
    // inode left): the reason says so in the system's words, and nothing is started.
    void aRunFolderThatCannotBeMadeSaysWhy()
    {
        QueueFixture fixture;
        TmpfsMount mount(fixture.folder("out"), QStringLiteral("1m"), QStringLiteral("nr_inodes=2"));
        if (!mount.mounted()) {
            QSKIP("needs a tmpfs mount (root), which this machine does not allow");
        }
        fixture.addPdf(QStringLiteral("a.pdf"), kThreePages);
        fixture.run();
        QTRY_COMPARE(fixture.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: a.pdf"));
        QCOMPARE(fixture.details,
                 QStringLiteral("a.pdf: Ausgabe nicht schreibbar: ") + systemMessage(ENOSPC));
        QVERIFY(fixture.recorder().calls.empty());
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestTemporaryOutput)
#include "files/system_message.h"
#include "test_temporary_output.moc"
