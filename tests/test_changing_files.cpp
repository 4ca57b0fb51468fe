// PDFs that change, collide or misbehave while a pass runs, converted by the real Ghostscript: every
// file ends as a TIFF with the pages of the PDF that stands there at the end, or is named with its
// reason, and an earlier TIFF is never touched by a conversion that did not succeed.

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/pass/conversion_queue.h"
#include "pdf_fixtures.h"
#include "queue_fixture.h"
#include "recording_launcher.h"
#include "system_ghostscript.h"
#include "tiff_reading.h"
#include "tmpfs_mount.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <mutex>
#include <QCoreApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kSystemGhostscript = systemGhostscriptFolder();
const QString kThreePages = QStringLiteral(BLATTIX_FIXTURES_DIR "/three-pages.pdf");
const QString kTenPages = QStringLiteral(BLATTIX_CORPUS_DIR "/own__good-10pages.pdf");
const QString kElevenPages = QStringLiteral(BLATTIX_CORPUS_DIR "/qpdf__11-pages.pdf");
const QByteArray kEarlierTiff = readFile(QStringLiteral(BLATTIX_FIXTURES_DIR "/one-page.tif"));

// The test binary started again in this mode runs one pass with the real launcher and never ends.
const char kChildPassMode[] = "--blattix-child-pass";

// As root the test could read any file; without these rights a file without read permission is
// unreadable as it is for a user. Capabilities belong to a thread: dropped before the first thread
// is made, every thread has them dropped. Programs started later get them back (they run as root).
bool dropTheRightToReadAnyFile()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The state letter of a process ('R', 'S', 'Z', ...), or 0 when there is no such process.
char processState(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end < 0 || end + 2 >= stat.size() ? 0 : stat.at(end + 2);
}

bool processGone(qint64 pid)
{
    const char state = processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

// Waits until the process has path open (so it reads that file whatever happens to its name), or
// has ended.
void waitUntilOpened(qint64 pid, const QByteArray &path)
{
    for (int attempt = 0; attempt < 2000 && !processGone(pid); ++attempt) {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString &fd :
             QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[4096];
            const ssize_t length =
                ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target, sizeof target);
            if (length > 0 && QByteArray(target, length) == path) {
                return;
            }
        }
        ::usleep(5000);
    }
}

// The real launcher, with a look at each conversion right after its Ghostscript started. It can hold
// back the news that a run ended, so that the queue still counts it as running.
class WatchedLauncher final : public ProcessLauncher
{
public:
    using Hook = std::function<void(qint64 pid, const QString &pdfPath)>;

    QObject *start(const ProcessRequest &request, std::chrono::milliseconds timeout, QObject *context,
                   ProcessDone done) override
    {
        const QStringList &arguments = request.arguments;
        const bool conversion =
            std::any_of(arguments.cbegin(), arguments.cend(), [](const QString &argument) {
                return argument.startsWith(QLatin1String("-sOutputFile="));
            });
        ProcessDone report = std::move(done);
        if (conversion) {
            // Whether to hold is decided when the run ends: a hook may ask for it after the start.
            report = [this, report](const ProcessOutcome &outcome) {
                if (holdEnds) {
                    held.push_back({report, outcome});
                } else {
                    report(outcome);
                }
            };
        }
        QObject *run = m_real->start(request, timeout, context, std::move(report));
        auto *process = qobject_cast<QProcess *>(run);
        if (conversion) {
            // The PDF is the argument before "-c quit": a descriptor of ours, kept open for the run,
            // named by what it was opened as.
            const QString pdf = QFileInfo(arguments.at(arguments.size() - 3)).symLinkTarget();
            converted.append(pdf);
            if (afterStart && process && process->processId() > 0) {
                afterStart(process->processId(), pdf);
            }
        }
        return run;
    }

    void releaseEnds()
    {
        holdEnds = false;
        const auto ends = std::exchange(held, {});
        for (const auto &[done, outcome] : ends) {
            done(outcome);
        }
    }

    Hook afterStart;
    bool holdEnds = false;
    QStringList converted; // the PDF of each conversion started
    std::vector<std::pair<ProcessDone, ProcessOutcome>> held;

private:
    std::shared_ptr<ProcessLauncher> m_real = systemProcessLauncher();
};

// A pass by hand with the real Ghostscript behind a launcher the test looks through.
struct ChangingFilesFixture : QueueFixture
{
    ChangingFilesFixture()
        : QueueFixture(std::make_shared<WatchedLauncher>())
    {
        request.ghostscriptFolder = kSystemGhostscript;
    }
    // By the names' bytes: the temporary folder's own clean-up cannot remove a name that is no text.
    ~ChangingFilesFixture()
    {
        std::error_code error;
        std::filesystem::remove_all(QFile::encodeName(folder("in")).toStdString(), error);
    }
    WatchedLauncher &launcher() { return static_cast<WatchedLauncher &>(*launcherUsed); }
    QByteArray inBytes(const QByteArray &name) const { return QFile::encodeName(folder("in")) + '/' + name; }

    // Waits until every pass begun has reported its outcome and the queue has nothing left.
    bool waitForPasses(size_t passes, int timeout = 180000)
    {
        return QTest::qWaitFor([&] { return finished.size() >= passes && queue.isIdle(); }, timeout);
    }
};

// What happens to the first PDF of a case while its Ghostscript reads it.
enum class Disturbance
{
    None,
    Replaced,         // renamed over by a PDF of other pages, in its first run
    ReplacedTwice,    // the same, in its run and in the run once more
    RewrittenInPlace, // the same file (same inode) written over with other pages, in its first run
    ReplacedByNoPdf,  // renamed over by a text file
    // The same file written over with text of its size, its modification time put back: only its
    // change time and its bytes tell.
    RewrittenKeepingSizeAndTime,
    Deleted,
    MovedAway,         // renamed out of the input folder
    KilledGhostscript, // its Ghostscript gets signal 9
    NoReadPermission,  // mode 000 before the pass
};

// The earlier TIFF's bytes stand unchanged.
constexpr int kEarlierKept = -1;
// No TIFF of that name at all.
constexpr int kNoTiff = 0;

struct Made
{
    QTemporaryDir folder;
    QString fivePages; // the first five pages of eleven, written by Ghostscript
    QString firstHalf; // the first half of three-pages.pdf: no end marker, pages all there
};

Made &made()
{
    static Made files;
    return files;
}

// Stops a test whose window thread is blocked opening a FIFO: after a while it opens the FIFO for
// writing (without waiting), which lets a reader that waits for a writer go on, and says whether
// anybody was waiting.
class FifoWatchdog
{
public:
    explicit FifoWatchdog(const QByteArray &fifo)
        : m_thread([this, fifo] {
            std::unique_lock lock(m_mutex);
            while (!m_done) {
                if (m_wake.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; })) {
                    break;
                }
                const int descriptor = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (descriptor >= 0) {
                    m_hadToUnblock = true;
                    ::close(descriptor);
                }
            }
        })
    {
    }
    ~FifoWatchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    bool hadToUnblock() const { return m_hadToUnblock; }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_hadToUnblock = false;
    std::thread m_thread;
};

// The child mode: a pass over the given folders with the real launcher, running until it is killed.
int runChildPass(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        return 2;
    }
    ConversionQueue queue(systemProcessLauncher());
    ConversionRequest request;
    request.ghostscriptFolder = QFile::decodeName(argv[2]);
    request.inputFolder = QFile::decodeName(argv[3]);
    request.outputFolder = QFile::decodeName(argv[4]);
    if (RunConversion(request, PassSink(), queue) != PassStart::Started) {
        return 3;
    }
    return app.exec();
}

} // namespace

Q_DECLARE_METATYPE(Disturbance)

class TestChangingFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        QVERIFY(!kEarlierTiff.isEmpty());
        Made &files = made();
        QVERIFY(files.folder.isValid());
        files.fivePages = files.folder.filePath(QStringLiteral("five-pages.pdf"));
        QVERIFY(runProgram(systemGhostscript(),
                           {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dNOPAUSE"),
                            QStringLiteral("-dBATCH"), QStringLiteral("-sDEVICE=pdfwrite"),
                            QStringLiteral("-dFirstPage=1"), QStringLiteral("-dLastPage=5"),
                            QStringLiteral("-sOutputFile=") + files.fivePages, kElevenPages}));
        QCOMPARE(tiffPagesOfPdf(files.fivePages), 5);
        const QByteArray whole = readFile(kThreePages);
        const QByteArray half = whole.left(whole.size() / 2);
        QVERIFY(!half.contains("%%EOF"));
        files.firstHalf = files.folder.filePath(QStringLiteral("first-half.pdf"));
        QVERIFY(writeFile(files.firstHalf, half));
    }

    // One case of the pass each: the PDFs put in the input folder (names as bytes), what happens to the
    // first one while Ghostscript reads it, and how each pass must end. A second outcome means the
    // test pressed again while the last disturbed run still counted as running.
    void eachFileEndsRightOrSaysWhy_data()
    {
        QTest::addColumn<QByteArrayList>("names");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<Disturbance>("disturbance");
        QTest::addColumn<bool>("earlierTif"); // of the first PDF
        QTest::addColumn<bool>("settled");    // the PDFs last changed minutes ago, not just now
        QTest::addColumn<QString>("tif");
        QTest::addColumn<int>("tifPages");         // or kEarlierKept, kNoTiff
        QTest::addColumn<QStringList>("statuses"); // one per pass
        QTest::addColumn<QStringList>("toolTips");

        const QByteArrayList x{"x.pdf"};
        const QStringList ten{kTenPages};
        const QString xTif = QStringLiteral("x.tif");
        const QStringList one{QStringLiteral("fertig: 1 Datei konvertiert")};
        const QStringList none{QString()};
        const QString xFailed = QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: x.pdf");
        const QString changed = QStringLiteral("x.pdf: hat sich während der Konvertierung geändert");

        QTest::newRow("left alone") << x << ten << Disturbance::None << true << true << xTif << 10 << one
                                    << none;
        // Ten pages replaced by three.
        QTest::newRow("replaced while converting")
            << x << ten << Disturbance::Replaced << true << true << xTif << 3 << one << none;
        // Its inode stays: only its size and time tell that it changed.
        QTest::newRow("rewritten in place while converting")
            << x << ten << Disturbance::RewrittenInPlace << true << true << xTif << 3 << one << none;
        QTest::newRow("replaced while converting, pressed again")
            << x << ten << Disturbance::Replaced << false << true << xTif << 3 << one + one << none + none;
        // Three pages, then ten again.
        QTest::newRow("replaced in its run and in the run once more")
            << x << ten << Disturbance::ReplacedTwice << true << true << xTif << kEarlierKept
            << QStringList{xFailed} << QStringList{changed};
        QTest::newRow("replaced in its run and in the run once more, pressed again")
            << x << ten << Disturbance::ReplacedTwice << true << true << xTif << 10
            << (QStringList{xFailed} + one) << (QStringList{changed} + none);

        const QByteArrayList halb{"halb.pdf"};
        const QStringList half{made().firstHalf};
        const QString halbTif = QStringLiteral("halb.tif");
        const QStringList halbFailed{
            QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: halb.pdf")};
        // Still being written: it waits for a later pass, no failure.
        const QStringList halbLeft{QStringLiteral("fertig: 0 von 1 Datei konvertiert")};
        const QStringList beingWritten{QStringLiteral("Später:\nhalb.pdf: wird noch geschrieben")};
        QTest::newRow("half-written, fresh, earlier TIFF")
            << halb << half << Disturbance::None << true << false << halbTif << kEarlierKept << halbLeft
            << beingWritten;
        QTest::newRow("half-written, fresh, no earlier TIFF")
            << halb << half << Disturbance::None << false << false << halbTif << kNoTiff << halbLeft
            << beingWritten;
        QTest::newRow("half-written, settled, earlier TIFF")
            << halb << half << Disturbance::None << true << true << halbTif << kEarlierKept << halbFailed
            << QStringList{QStringLiteral("halb.pdf: unvollständig (Dateiende fehlt), frühere TIF behalten")};
        QTest::newRow("half-written, settled, no earlier TIFF")
            << halb << half << Disturbance::None << false << true << halbTif << 3
            << QStringList{QStringLiteral("fertig: 1 Datei konvertiert (1 mit Hinweis)")}
            << QStringList{
                   QStringLiteral("halb.pdf: Hinweis: Dateiende fehlt, PDF vielleicht unvollständig")};

        // Listed without regard to case, then by the bytes: "Report.PDF" (one page) comes first.
        QTest::newRow("names that give one TIFF")
            << QByteArrayList{"Report.pdf", "Report.PDF"} << QStringList{made().fivePages, kOnePage}
            << Disturbance::None << false << true << QStringLiteral("Report.tif") << 1
            << QStringList{QStringLiteral("fertig: 1 von 2 Dateien konvertiert, Fehler bei: Report.pdf")}
            << QStringList{QStringLiteral("Report.pdf: gleicher TIF-Name wie Report.PDF")};
        QTest::newRow("name not valid UTF-8")
            << QByteArrayList{"a\xff.pdf", "b.pdf"} << QStringList{kOnePage, kThreePages} << Disturbance::None
            << false << true << QStringLiteral("b.tif") << 3
            << QStringList{QStringLiteral("fertig: 1 von 2 Dateien konvertiert, Fehler bei: a\uFFFD.pdf")}
            << QStringList{QStringLiteral("a\uFFFD.pdf: Dateiname mit ungültigen Zeichen, bitte umbenennen")};

        const QStringList xFailedOnce{xFailed};
        const QStringList denied{QStringLiteral("x.pdf: nicht lesbar: Zugriff verweigert")};
        const QStringList killed{QStringLiteral("x.pdf: Ghostscript abgebrochen (Signal 9)")};
        const QStringList gone{QStringLiteral("x.pdf: nicht mehr vorhanden")};
        QTest::newRow("replaced by a text file while converting")
            << x << ten << Disturbance::ReplacedByNoPdf << true << true << xTif << kEarlierKept << xFailedOnce
            << QStringList{QStringLiteral("x.pdf: keine PDF-Datei")};
        QTest::newRow("rewritten in place into text of its size and time while converting")
            << x << ten << Disturbance::RewrittenKeepingSizeAndTime << true << true << xTif << kEarlierKept
            << xFailedOnce << QStringList{QStringLiteral("x.pdf: keine PDF-Datei")};
        QTest::newRow("no read permission") << x << ten << Disturbance::NoReadPermission << true << true
                                            << xTif << kEarlierKept << xFailedOnce << denied;
        QTest::newRow("Ghostscript killed, earlier TIFF")
            << x << ten << Disturbance::KilledGhostscript << true << true << xTif << kEarlierKept
            << xFailedOnce << killed;
        QTest::newRow("Ghostscript killed, no earlier TIFF")
            << x << ten << Disturbance::KilledGhostscript << false << true << xTif << kNoTiff << xFailedOnce
            << killed;
        QTest::newRow("deleted while read")
            << x << ten << Disturbance::Deleted << false << true << xTif << kNoTiff << xFailedOnce << gone;
        QTest::newRow("deleted while read, earlier TIFF") << x << ten << Disturbance::Deleted << true << true
                                                          << xTif << kEarlierKept << xFailedOnce << gone;
        QTest::newRow("moved away while read")
            << x << ten << Disturbance::MovedAway << false << true << xTif << kNoTiff << xFailedOnce << gone;
    }
    void eachFileEndsRightOrSaysWhy()
    {
        QFETCH(QByteArrayList, names);
        QFETCH(QStringList, sources);
        QFETCH(Disturbance, disturbance);
        QFETCH(bool, earlierTif);
        QFETCH(bool, settled);
        QFETCH(QString, tif);
        QFETCH(int, tifPages);
        QFETCH(QStringList, statuses);
        QFETCH(QStringList, toolTips);
        const bool pressAgain = statuses.size() == 2;

        ChangingFilesFixture fixture;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QByteArray path = fixture.inBytes(names[i]);
            QVERIFY(writeFileAt(path, readFile(sources[i])));
            if (settled) {
                QVERIFY(setModifiedAt(path, fixture.now.addSecs(-600)));
            }
        }
        const QByteArray first = fixture.inBytes(names.constFirst());
        const QString firstTif = fixture.out(tifNameFor(QFile::decodeName(names.constFirst())));
        if (earlierTif) {
            QVERIFY(writeFile(firstTif, kEarlierTiff));
        }
        if (disturbance == Disturbance::NoReadPermission) {
            QVERIFY(::chmod(first.constData(), 0) == 0);
            const int descriptor = ::open(first.constData(), O_RDONLY);
            if (descriptor >= 0) {
                ::close(descriptor);
                QSKIP("this test runs with the right to read any file and could not give it up");
            }
        }

        const int runsToDisturb = disturbance == Disturbance::None               ? 0
                                  : disturbance == Disturbance::NoReadPermission ? 0
                                  : disturbance == Disturbance::ReplacedTwice    ? 2
                                                                                 : 1;
        int disturbed = 0;
        const QString moved = fixture.root.filePath(QStringLiteral("moved.pdf"));
        const QString staged = fixture.root.filePath(QStringLiteral("staged.pdf"));
        fixture.launcher().afterStart = [&](qint64 pid, const QString &pdfPath) {
            if (QFile::encodeName(pdfPath) != first || disturbed == runsToDisturb) {
                return;
            }
            waitUntilOpened(pid, first);
            ++disturbed;
            switch (disturbance) {
            case Disturbance::Replaced:
            case Disturbance::ReplacedTwice:
                // A new file each time, so that each run meets a change.
                QFile::remove(staged);
                QFile::copy(disturbed == 1 ? kThreePages : kTenPages, staged);
                ::rename(QFile::encodeName(staged).constData(), first.constData());
                break;
            case Disturbance::RewrittenInPlace: {
                struct stat before
                {
                };
                struct stat after
                {
                };
                QVERIFY(::stat(first.constData(), &before) == 0);
                QVERIFY(writeFileAt(first, readFile(kThreePages)));
                QVERIFY(::stat(first.constData(), &after) == 0);
                QCOMPARE(after.st_ino, before.st_ino);
                break;
            }
            case Disturbance::RewrittenKeepingSizeAndTime: {
                struct stat before
                {
                };
                QVERIFY(::stat(first.constData(), &before) == 0);
                QFile file(QFile::decodeName(first));
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.write(QByteArray(before.st_size, 'x')) == before.st_size);
                file.close();
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                QVERIFY(::utimensat(AT_FDCWD, first.constData(), times, 0) == 0);
                struct stat after
                {
                };
                QVERIFY(::stat(first.constData(), &after) == 0);
                QCOMPARE(after.st_size, before.st_size);
                QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
                break;
            }
            case Disturbance::ReplacedByNoPdf:
                QVERIFY(writeFile(staged, "Rechnung 4711, bitte als PDF nachreichen\n"));
                ::rename(QFile::encodeName(staged).constData(), first.constData());
                break;
            case Disturbance::Deleted:
                ::unlink(first.constData());
                break;
            case Disturbance::MovedAway:
                ::rename(first.constData(), QFile::encodeName(moved).constData());
                break;
            case Disturbance::KilledGhostscript:
                ::kill(pid_t(pid), SIGKILL);
                break;
            default:
                break;
            }
            // The queue learns of this run's end only after the second press.
            fixture.launcher().holdEnds = pressAgain && disturbed == runsToDisturb;
        };

        QCOMPARE(fixture.run(), PassStart::Started);
        if (pressAgain) {
            QTRY_COMPARE_WITH_TIMEOUT(fixture.launcher().held.size(), size_t(1), 60000);
            QCOMPARE(fixture.run(), PassStart::Started);
            fixture.launcher().releaseEnds();
        }
        QVERIFY2(fixture.waitForPasses(size_t(statuses.size())), qPrintable(fixture.status));
        QCOMPARE(disturbed, runsToDisturb);

        QCOMPARE(fixture.finished.size(), size_t(statuses.size()));
        for (qsizetype i = 0; i < statuses.size(); ++i) {
            QCOMPARE(fixture.finished[size_t(i)].status, statuses[i]);
            QCOMPARE(fixture.finished[size_t(i)].toolTip, toolTips[i]);
        }
        QCOMPARE(fixture.status, statuses.constLast());
        QCOMPARE(fixture.details, toolTips.constLast());

        const QString tifPath = fixture.out(tif);
        if (tifPages == kEarlierKept) {
            QCOMPARE(readFile(tifPath), kEarlierTiff);
        } else if (tifPages == kNoTiff) {
            QVERIFY2(!QFileInfo::exists(tifPath), qPrintable(tif));
        } else {
            const TiffFacts facts = tiffFacts(tifPath);
            QVERIFY2(facts.opened, qPrintable(tif));
            QCOMPARE(facts.pages, tifPages);
            QCOMPARE(facts.compression, int(COMPRESSION_CCITTFAX4));
        }
        // Nothing else was written: no other TIFF, nothing half-done.
        QStringList expectedOut;
        if (tifPages != kNoTiff) {
            expectedOut.append(tif);
        }
        QCOMPARE(QDir(fixture.folder("out")).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 expectedOut);
    }

    // A PDF that changed while it converted is looked at again before its run once more, also when
    // other files are looked at at the same time: a text file in its place never reaches Ghostscript.
    void runOnceMoreIsLookedAtAgain()
    {
        ChangingFilesFixture fixture;
        fixture.queue.setMaxRunning(1);
        // Each PDF in a run of its own: the runs are counted one by one.
        fixture.queue.setRunGrouping({.enabled = false});
        fixture.addPdf(QStringLiteral("x.pdf"), kTenPages);
        fixture.addPdf(QStringLiteral("y.pdf"));
        fixture.addPdf(QStringLiteral("z.pdf"));
        QVERIFY(writeFile(fixture.out(QStringLiteral("x.tif")), kEarlierTiff));
        const QByteArray x = QFile::encodeName(fixture.in(QStringLiteral("x.pdf")));
        const QString staged = fixture.root.filePath(QStringLiteral("staged.txt"));
        bool replaced = false;
        fixture.launcher().afterStart = [&](qint64 pid, const QString &pdfPath) {
            if (QFile::encodeName(pdfPath) == x && !replaced) {
                waitUntilOpened(pid, x);
                QVERIFY(writeFile(staged, "Rechnung 4711, bitte als PDF nachreichen\n"));
                QVERIFY(::rename(QFile::encodeName(staged).constData(), x.constData()) == 0);
                replaced = true;
            }
        };
        fixture.launcher().holdEnds = true;
        QCOMPARE(fixture.run(), PassStart::Started);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.launcher().held.size(), size_t(1), 60000);
        QVERIFY(replaced);

        // x.pdf ends: y.pdf takes the one place, and x.pdf's run once more waits behind z.pdf.
        fixture.launcher().releaseEnds();
        fixture.launcher().holdEnds = true;
        QTRY_VERIFY_WITH_TIMEOUT(fixture.launcher().held.size() == 1 && fixture.queue.pendingCount() == 2,
                                 60000);
        // Both are looked at together.
        fixture.queue.setMaxRunning(3);
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.queue.isLooking(), 60000);
        fixture.launcher().releaseEnds();
        QVERIFY2(fixture.waitForPasses(1), qPrintable(fixture.status));

        QCOMPARE(fixture.launcher().converted.count(fixture.in(QStringLiteral("x.pdf"))), 1);
        QCOMPARE(fixture.status, QStringLiteral("fertig: 2 von 3 Dateien konvertiert, Fehler bei: x.pdf"));
        QCOMPARE(fixture.details, QStringLiteral("x.pdf: keine PDF-Datei"));
        QCOMPARE(readFile(fixture.out(QStringLiteral("x.tif"))), kEarlierTiff);
        QCOMPARE(tiffFacts(fixture.out(QStringLiteral("y.tif"))).pages, 1);
        QCOMPARE(tiffFacts(fixture.out(QStringLiteral("z.tif"))).pages, 1);
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
    }

    // A queued PDF turns into a FIFO after the press. Nothing may open it and wait for a writer: if
    // anything does, the watchdog lets it go after a while and the test fails instead of hanging.
    void fifoInPlaceOfAQueuedPdf_data()
    {
        QTest::addColumn<bool>("byHand");
        QTest::newRow("by hand") << true;
        QTest::newRow("the hourly pass") << false;
    }
    void fifoInPlaceOfAQueuedPdf()
    {
        QFETCH(bool, byHand);
        ChangingFilesFixture fixture;
        fixture.queue.setMaxRunning(4);
        constexpr int kFiles = 40;
        for (int i = 1; i <= kFiles; ++i) {
            const QString name = QStringLiteral("p%1.pdf").arg(i, 2, 10, QLatin1Char('0'));
            fixture.addPdf(name);
            // Settled, so that the hourly pass takes them now.
            setModified(fixture.in(name), fixture.now.addSecs(-600));
        }
        const QString last = fixture.in(QStringLiteral("p%1.pdf").arg(kFiles));
        QCOMPARE(fixture.run(byHand ? PassMode::ByHand : PassMode::Hourly), PassStart::Started);
        // In one step: the PDF's name never names nothing, whenever it is looked at.
        const QByteArray fifo = QFile::encodeName(fixture.root.filePath(QStringLiteral("fifo")));
        QVERIFY(::mkfifo(fifo.constData(), 0644) == 0);
        QVERIFY(::rename(fifo.constData(), QFile::encodeName(last).constData()) == 0);
        {
            FifoWatchdog watchdog(QFile::encodeName(last));
            QVERIFY2(fixture.waitForPasses(1), qPrintable(fixture.status));
            QVERIFY2(!watchdog.hadToUnblock(), "something opened the FIFO and waited for a writer");
        }
        QCOMPARE(fixture.status,
                 QStringLiteral("fertig: 39 von 40 Dateien konvertiert, Fehler bei: p40.pdf"));
        QCOMPARE(fixture.details, QStringLiteral("p40.pdf: keine PDF-Datei"));
        for (int i = 1; i < kFiles; ++i) {
            const TiffFacts facts =
                tiffFacts(fixture.out(QStringLiteral("p%1.tif").arg(i, 2, 10, QLatin1Char('0'))));
            QVERIFY(facts.opened);
            QCOMPARE(facts.pages, 1);
        }
        QVERIFY(!QFileInfo::exists(fixture.out(QStringLiteral("p40.tif"))));
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
    }

    // The output folder fills up while several colour TIFFs are written at once: each file either
    // becomes a whole TIFF or says the disk was full; no PDF is blamed and nothing is left behind.
    // One page in colour is about 1.5 MB: three pages never fit, and a run that fails frees its space
    // again, so a look at the free space afterwards cannot tell.
    void fullDiskIsNotBlamedOnThePdf_data()
    {
        QTest::addColumn<int>("everyNth");      // every n-th PDF has three pages, the others one
        QTest::addColumn<int>("mostConverted"); // how many whole TIFFs the disk holds
        QTest::newRow("no TIFF fits") << 1 << 0;
        QTest::newRow("two TIFFs fit, then the disk stays full") << 4 << 2;
    }
    void fullDiskIsNotBlamedOnThePdf()
    {
        QFETCH(int, everyNth);
        QFETCH(int, mostConverted);
        ChangingFilesFixture fixture;
        const QString out = fixture.folder("out");
        TmpfsMount mount(out, QStringLiteral("3m"));
        if (!mount.mounted()) {
            QSKIP("needs a tmpfs mount (root), which this machine does not allow");
        }
        fixture.request.colour = true;
        std::map<QString, int> pagesOf;
        for (int i = 1; i <= 16; ++i) {
            const QString name = QStringLiteral("f%1.pdf").arg(i, 2, 10, QLatin1Char('0'));
            const bool three = i % everyNth == 0;
            fixture.addPdf(name, three ? kThreePages : kOnePage);
            pagesOf[name] = three ? 3 : 1;
        }
        const QString earlier = fixture.out(QStringLiteral("f01.tif"));
        QVERIFY(writeFile(earlier, kEarlierTiff));
        QCOMPARE(fixture.run(), PassStart::Started);
        QVERIFY2(fixture.waitForPasses(1), qPrintable(fixture.status));

        const PassReport &report = fixture.finished.front();
        // Which runs meet a full disk depends on how they overlap.
        QVERIFY2(report.converted <= mostConverted, qPrintable(report.status));
        std::map<QString, QString> reasons;
        for (const FileNote &note : report.notes) {
            QCOMPARE(note.kind, FileNote::Failed);
            reasons[note.pdfName] = note.text;
        }
        QCOMPARE(int(reasons.size()), 16 - report.converted);
        for (const auto &[name, pages] : pagesOf) {
            const QString tifPath = fixture.out(tifNameFor(name));
            if (const auto failed = reasons.find(name); failed != reasons.end()) {
                QVERIFY2(failed->second == QStringLiteral("Ausgabe nicht schreibbar: Datenträger voll"),
                         qPrintable(name + QStringLiteral(": ") + failed->second));
                if (tifPath == earlier) {
                    QCOMPARE(readFile(tifPath), kEarlierTiff);
                } else {
                    QVERIFY2(!QFileInfo::exists(tifPath), qPrintable(name));
                }
            } else {
                const TiffFacts facts = tiffFacts(tifPath);
                QVERIFY2(facts.opened, qPrintable(name));
                QCOMPARE(facts.pages, pages);
                QCOMPARE(facts.samplesPerPixel, 3);
            }
        }
        QCOMPARE(leftovers(out), QStringList());
    }

    // The program is killed (kill -9) while its Ghostscript writes: that Ghostscript ends with it,
    // and the next pass removes the run's folder nobody holds any more, with all Ghostscript wrote.
    void killedProgramTakesItsGhostscriptAlong()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        for (const char *folder : {"gs", "in", "out"}) {
            QVERIFY(QDir(root.path()).mkpath(QLatin1String(folder)));
        }
        const QString pidFile = root.filePath(QStringLiteral("gs.pid"));
        QVERIFY(writeFakeGhostscript(root.filePath(QStringLiteral("gs")),
                                     "for a; do case \"$a\" in -sOutputFile=*) out=\"${a#-sOutputFile=}\";; "
                                     "esac; done\n"
                                     "printf 'II*partial' > \"$out\"\n"
                                     ": > \"$TMPDIR/gs_AbCdEf\"\n"
                                     "echo $$ > '" +
                                         QFile::encodeName(pidFile) + ".new' && mv '" +
                                         QFile::encodeName(pidFile) + ".new' '" + QFile::encodeName(pidFile) +
                                         "'\n"
                                         "exec sleep 300"));
        const QString out = root.filePath(QStringLiteral("out"));
        QVERIFY(QFile::copy(kOnePage, root.filePath(QStringLiteral("in/x.pdf"))));

        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QCoreApplication::applicationFilePath(),
                      {QLatin1String(kChildPassMode), root.filePath(QStringLiteral("gs")),
                       root.filePath(QStringLiteral("in")), out});
        QVERIFY(program.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pidFile), 60000);
        const qint64 ghostscript = readFile(pidFile).trimmed().toLongLong();
        QVERIFY(ghostscript > 0);
        // Whatever the checks below find, no Ghostscript of this test outlives it.
        const auto endGhostscript = qScopeGuard([ghostscript] {
            if (!processGone(ghostscript)) {
                ::kill(pid_t(ghostscript), SIGKILL);
            }
        });
        const QStringList runFolders =
            QDir(out).entryList({QStringLiteral(".blattix-*")}, QDir::Dirs | QDir::Hidden);
        QCOMPARE(runFolders.size(), 1);
        const QString runFolder = out + QLatin1Char('/') + runFolders.constFirst();
        QVERIFY(QFileInfo::exists(runFolder + QStringLiteral("/tmp/gs_AbCdEf")));
        // Old enough to be anybody's, were it not held by the running program.
        QVERIFY(setModifiedAt(QFile::encodeName(runFolder), QDateTime::currentDateTimeUtc().addSecs(-7200)));
        ConversionQueue nextStart(std::make_shared<RecordingLauncher>());
        nextStart.removeStaleTemporaryFiles(out);
        QVERIFY2(QFileInfo::exists(runFolder + QStringLiteral("/output.tif")),
                 "the folder of a running conversion was emptied");

        program.kill();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        const bool ended = QTest::qWaitFor([&] { return processGone(ghostscript); }, 30000);
        if (!ended) {
            ::kill(pid_t(ghostscript), SIGKILL);
        }
        QVERIFY2(ended, "Ghostscript kept running after the program was killed");

        nextStart.removeStaleTemporaryFiles(out);
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

private:
    static int tiffPagesOfPdf(const QString &pdf)
    {
        QTemporaryDir folder;
        const QString tif = folder.filePath(QStringLiteral("pages.tif"));
        if (!runProgram(systemGhostscript(),
                        {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dNOPAUSE"),
                         QStringLiteral("-dBATCH"), QStringLiteral("-sDEVICE=tiffg4"),
                         QStringLiteral("-sOutputFile=") + tif, pdf})) {
            return -1;
        }
        return tiffFacts(tif).pages;
    }

    static bool writeFileAt(const QByteArray &path, const QByteArray &content)
    {
        const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (descriptor < 0) {
            return false;
        }
        const bool written =
            ::write(descriptor, content.constData(), size_t(content.size())) == content.size();
        return ::close(descriptor) == 0 && written;
    }

    static bool setModifiedAt(const QByteArray &path, const QDateTime &when)
    {
        const qint64 ms = when.toMSecsSinceEpoch();
        const struct timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000},
                                          {ms / 1000, (ms % 1000) * 1000000}};
        return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], kChildPassMode) == 0) {
        return runChildPass(argc, argv);
    }
    // Before Qt makes any thread. Where it fails, the case that needs it says so and skips.
    dropTheRightToReadAnyFile();
    QCoreApplication app(argc, argv);
    TestChangingFiles test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_changing_files.moc"
