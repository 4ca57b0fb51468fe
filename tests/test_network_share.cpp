// Two machines on a real network share (SFTP through sshfs, a server of the test's own on 127.0.0.1):
// locks of one are not seen by the other, inode numbers are the mount's own, times have whole seconds
// and each machine has its own clock. Neither touches the other's live work, and each PDF is converted
// once.

#include "command_line_fixture.h"
#include "conversion/share/run_owner.h"
#include "files/private_files.h"
#include "network_share.h"
#include "pdf_fixtures.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <QDir>
#include <QProcess>
#include <QTest>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace network_share;

namespace {

const QString kDamaged = QStringLiteral(BLATTIX_CORPUS_DIR "/pdfium__bug_552046.pdf");

QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A file removed while still open stays under a hidden name on sshfs until it is closed. The close of a
// program that has just ended reaches the share a moment after it: its names are read once that has gone.
QStringList namesOnceClosedIn(const QString &folder)
{
    const auto heldOpen = [&] {
        const QStringList names = namesIn(folder);
        return std::any_of(names.cbegin(), names.cend(), [](const QString &name) {
            return name.startsWith(QLatin1String(".fuse_hidden"));
        });
    };
    waitFor([&] { return !heldOpen(); }, std::chrono::seconds(10));
    return namesIn(folder);
}

// A Ghostscript that waits for the file release in its own folder before it draws (at most a minute):
// a conversion that stays under way for as long as the test wants.
bool writeWaitingGhostscript(const QString &folder)
{
    return writeFakeGhostscript(folder.toUtf8(), "for i in $(seq 1200); do [ -e '" +
                                                     QFile::encodeName(folder) +
                                                     "/release' ] && break; sleep 0.05; done\n"
                                                     "exec /usr/bin/gs \"$@\"");
}

QStringList runFolders(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".blattix-??????")},
                                  QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

QStringList convertArguments(const QString &in, const QString &out, const QString &ghostscript = {})
{
    QStringList arguments{QStringLiteral("--convert"), QStringLiteral("--input"), in,
                          QStringLiteral("--output"), out};
    if (!ghostscript.isEmpty()) {
        arguments << QStringLiteral("--gs-dir") << ghostscript;
    }
    return arguments;
}

// blattix started on machine, with its clock offset by clockOffset seconds where that is not 0.
void startOn(QProcess &process, const Machine &machine, const QStringList &arguments, int clockOffset = 0)
{
    machine.prepare(process, headless());
    if (clockOffset == 0) {
        process.start(kProgram, arguments);
        return;
    }
    QProcessEnvironment environment = process.processEnvironment();
    // Only the clock is off: the times of files stay as the share stamps them.
    environment.insert(QStringLiteral("NO_FAKE_STAT"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("faketime"),
                  QStringList{QStringLiteral("-f"),
                              QStringLiteral("%1%2s").arg(clockOffset < 0 ? "" : "+").arg(clockOffset),
                              kProgram} +
                      arguments);
}

Finished runOn(const Machine &machine, const QStringList &arguments, int clockOffset = 0)
{
    QProcess process;
    startOn(process, machine, arguments, clockOffset);
    return collect(process);
}

} // namespace

class TestNetworkShare : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void passOfOneMachineLeavesTheOthersConversionAlone_data();
    void passOfOneMachineLeavesTheOthersConversionAlone();
    void aKilledMachinesWorkIsTakenOverOnceStale();
    void convertedAndDamagedPdfsAreFiledOnce();
    void settleTimeIsMeasuredOnTheSharesClock_data();
    void aPdfDatedAheadIsConvertedOnce();
    void settleTimeIsMeasuredOnTheSharesClock();
    void aFailureIsNotTriedAgainAfterARemount();
    void aPdfReplacedByAnOlderDatedOneIsConvertedAgain_data();
    void aPdfReplacedByAnOlderDatedOneIsConvertedAgain();
    void readingTheSharesClockLeavesNothingBehind();
    void aRunsFolderGoesThoughAStartingChildHeldAFileInIt();

private:
    std::unique_ptr<SftpShare> m_share;
    std::unique_ptr<Machine> m_first;
    std::unique_ptr<Machine> m_second;
    QTemporaryDir m_local;
};

void TestNetworkShare::init()
{
    if (const QString missing = fuseMissing(); !missing.isEmpty()) {
        QSKIP(qPrintable(missing));
    }
    const QString missing = missingForShare();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    m_share = std::make_unique<SftpShare>();
    QVERIFY2(m_share->ready(), qPrintable(m_share->error()));
    const QString first = m_share->mount(QStringLiteral("a"));
    QVERIFY2(!first.isEmpty(), qPrintable(m_share->error()));
    const QString second = m_share->mount(QStringLiteral("b"));
    QVERIFY2(!second.isEmpty(), qPrintable(m_share->error()));
    m_first = std::make_unique<Machine>(QStringLiteral("rechner-a"), first);
    m_second = std::make_unique<Machine>(QStringLiteral("rechner-b"), second);
    for (const char *folder : {"in", "in-b", "out", "erledigt", "fehler"}) {
        QVERIFY(QDir(m_share->folder()).mkpath(QLatin1String(folder)));
    }
    QVERIFY(QDir(m_local.path()).mkpath(QStringLiteral("gs")));
    QVERIFY(writeWaitingGhostscript(m_local.filePath(QStringLiteral("gs"))));
    // The release of the test before goes: this test's Ghostscript waits until this test releases it.
    const QString release = m_local.filePath(QStringLiteral("gs/release"));
    QVERIFY(!QFileInfo::exists(release) || QFile::remove(release));
}

void TestNetworkShare::cleanup()
{
    // Released, so that no Ghostscript of a failed test waits on.
    touch(m_local.filePath(QStringLiteral("gs/release")));
    m_first.reset();
    m_second.reset();
    m_share.reset();
}

// Machine A converts a PDF; machine B (its clock right, or minutes off) starts a pass on the same output
// folder, by hand with no PDF of its own, or on the same input folder: A's run folder and claim stay,
// B leaves the PDF to A, and A's TIFF comes.
void TestNetworkShare::passOfOneMachineLeavesTheOthersConversionAlone_data()
{
    QTest::addColumn<bool>("sameInput");
    QTest::addColumn<int>("clockOffset");
    QTest::newRow("an empty input folder") << false << 0;
    QTest::newRow("the same PDF") << true << 0;
    QTest::newRow("the same PDF, B's clock 3 minutes fast") << true << 180;
    QTest::newRow("the same PDF, B's clock 3 minutes slow") << true << -180;
}

void TestNetworkShare::passOfOneMachineLeavesTheOthersConversionAlone()
{
    QFETCH(bool, sameInput);
    QFETCH(int, clockOffset);
    QVERIFY(QFile::copy(kTenPages, m_share->folder() + QStringLiteral("/in/Bericht.pdf")));
    const QString out = m_share->folder() + QStringLiteral("/out");

    QProcess first;
    startOn(first, *m_first,
            convertArguments(m_first->share(QStringLiteral("in")), m_first->share(QStringLiteral("out")),
                             m_local.filePath(QStringLiteral("gs"))));
    QVERIFY(waitFor([&] { return !runFolders(out).isEmpty(); }, std::chrono::seconds(30)));
    const QStringList running = runFolders(out);
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/.Bericht.tif.blattix-lock")));

    const Finished second =
        runOn(*m_second,
              convertArguments(m_second->share(sameInput ? QStringLiteral("in") : QStringLiteral("in-b")),
                               m_second->share(QStringLiteral("out"))),
              clockOffset);
    QVERIFY(second.ended);
    QCOMPARE(second.exitCode, 0);
    if (sameInput) {
        QVERIFY2(
            second.out.contains(QStringLiteral("später: Bericht.pdf: wird gerade von rechner-a konvertiert")),
            qPrintable(second.out));
    }
    // What B said and what the folder holds, should A's run folder be gone.
    QVERIFY2(runFolders(out) == running,
             qPrintable(running.join(QLatin1Char(' ')) + QStringLiteral(" before B, after B: ") +
                        namesIn(out).join(QLatin1Char(' ')) + QLatin1Char('\n') + second.out + second.err));
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/.Bericht.tif.blattix-lock")));

    touch(m_local.filePath(QStringLiteral("gs/release")));
    const Finished done = collect(first);
    QVERIFY(done.ended);
    QVERIFY2(done.exitCode == 0, qPrintable(done.out + done.err));
    QCOMPARE(pagesOf(out + QStringLiteral("/Bericht.tif")), 10);
    QCOMPARE(runFolders(out), QStringList());
}

// Machine A is killed (kill -9) while it converts: its claim and run folder stay live for B until they
// have not been renewed for the stale time by the share's clock (here: dated back on the server); then
// B's pass takes the PDF over, converts it and clears what A left.
void TestNetworkShare::aKilledMachinesWorkIsTakenOverOnceStale()
{
    QVERIFY(QFile::copy(kOnePage, m_share->folder() + QStringLiteral("/in/Bericht.pdf")));
    const QString out = m_share->folder() + QStringLiteral("/out");
    const QString claim = out + QStringLiteral("/.Bericht.tif.blattix-lock");
    QProcess first;
    startOn(first, *m_first,
            convertArguments(m_first->share(QStringLiteral("in")), m_first->share(QStringLiteral("out")),
                             m_local.filePath(QStringLiteral("gs"))));
    QVERIFY(waitFor([&] { return !runFolders(out).isEmpty(); }, std::chrono::seconds(30)));
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    const QStringList left = runFolders(out);

    const QStringList arguments =
        convertArguments(m_second->share(QStringLiteral("in")), m_second->share(QStringLiteral("out")));
    const Finished early = runOn(*m_second, arguments);
    QVERIFY2(early.out.contains(QStringLiteral("später: Bericht.pdf: wird gerade von rechner-a konvertiert")),
             qPrintable(early.out));
    QCOMPARE(runFolders(out), left);

    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-180);
    setModified(claim, stale);
    for (const QString &folder : left) {
        setModified(out + QLatin1Char('/') + folder + QStringLiteral("/owner"), stale);
    }
    const Finished later = runOn(*m_second, arguments);
    QVERIFY(later.ended);
    QVERIFY2(later.exitCode == 0, qPrintable(later.out));
    QCOMPARE(pagesOf(out + QStringLiteral("/Bericht.tif")), 1);
    QCOMPARE(runFolders(out), QStringList());
    QVERIFY(!QFileInfo::exists(claim));
}

// Filing on a share whose moves give a file a new inode number (a second name, then without the
// first): each PDF lands in its folder once, the failed one with its report, and none goes back.
void TestNetworkShare::convertedAndDamagedPdfsAreFiledOnce()
{
    QVERIFY(QFile::copy(kOnePage, m_share->folder() + QStringLiteral("/in/Bericht.pdf")));
    QVERIFY(QFile::copy(kDamaged, m_share->folder() + QStringLiteral("/in/kaputt.pdf")));
    const Finished run =
        runOn(*m_first,
              convertArguments(m_first->share(QStringLiteral("in")), m_first->share(QStringLiteral("out")))
                  << QStringLiteral("--done") << m_first->share(QStringLiteral("erledigt"))
                  << QStringLiteral("--failed") << m_first->share(QStringLiteral("fehler")));
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(!run.out.contains(QStringLiteral("nicht geschrieben")) &&
                 !run.out.contains(QStringLiteral("nicht möglich")),
             qPrintable(run.out));
    const QStringList left = namesOnceClosedIn(m_share->folder() + QStringLiteral("/in"));
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(','))));
    QCOMPARE(namesIn(m_share->folder() + QStringLiteral("/erledigt")),
             QStringList{QStringLiteral("Bericht.pdf")});
    QCOMPARE(namesIn(m_share->folder() + QStringLiteral("/fehler")),
             (QStringList{QStringLiteral("kaputt.pdf"), QStringLiteral("kaputt.pdf.txt")}));
    QCOMPARE(pagesOf(m_share->folder() + QStringLiteral("/out/Bericht.tif")), 1);
}

// A PDF that failed in itself is said once: the next unattended pass, on a mount that numbers its
// files anew, finds it unchanged and leaves it.
void TestNetworkShare::aFailureIsNotTriedAgainAfterARemount()
{
    QVERIFY(QFile::copy(kDamaged, m_share->folder() + QStringLiteral("/in/kaputt.pdf")));
    const QStringList arguments =
        convertArguments(m_first->share(QStringLiteral("in")), m_first->share(QStringLiteral("out")))
        << QStringLiteral("--new-only");
    // Settled: an unattended pass leaves a PDF of the last minute for later.
    setModified(m_share->folder() + QStringLiteral("/in/kaputt.pdf"),
                QDateTime::currentDateTimeUtc().addSecs(-600));
    const Finished first = runOn(*m_first, arguments);
    QVERIFY(first.ended);
    QCOMPARE(first.exitCode, 1);
    const auto inode = [&] {
        struct stat info
        {
        };
        return ::stat(QFile::encodeName(m_first->share(QStringLiteral("in/kaputt.pdf"))).constData(),
                      &info) == 0
                   ? quint64(info.st_ino)
                   : 0;
    };
    const auto before = inode();

    QVERIFY(m_share->unmount(m_first->share()));
    QVERIFY(!m_share->mount(QStringLiteral("a")).isEmpty());
    // Other files first, so that the new mount numbers the PDF differently.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(writeFile(m_share->folder() + QStringLiteral("/in-b/%1.txt").arg(i), "x"));
        QVERIFY(QFileInfo::exists(m_first->share(QStringLiteral("in-b/%1.txt").arg(i))));
    }
    QVERIFY(inode() != before);
    const Finished second = runOn(*m_first, arguments);
    QVERIFY(second.ended);
    QVERIFY2(second.exitCode == 0, qPrintable(second.out));
    QVERIFY2(second.out.contains(QStringLiteral("schon gemeldet: kaputt.pdf")), qPrintable(second.out));
}

// A PDF's settle time is measured on the clock of the share that dated it, whatever the machine's clock
// says: a machine 3 minutes fast leaves a cut-off PDF written just now for later, one 3 minutes slow takes
// a whole PDF written 90 seconds ago.
void TestNetworkShare::settleTimeIsMeasuredOnTheSharesClock_data()
{
    QTest::addColumn<int>("clockOffset");
    QTest::addColumn<bool>("cutOff");
    QTest::addColumn<int>("writtenAgo");
    QTest::addColumn<QString>("said");
    QTest::newRow("3 minutes fast, cut off just now")
        << 180 << true << 0 << QStringLiteral("später: Bericht.pdf: wird noch geschrieben");
    QTest::newRow("3 minutes slow, whole 90 seconds ago")
        << -180 << false << 90 << QStringLiteral("fertig: 1 Datei konvertiert");
}

void TestNetworkShare::settleTimeIsMeasuredOnTheSharesClock()
{
    QFETCH(int, clockOffset);
    QFETCH(bool, cutOff);
    QFETCH(int, writtenAgo);
    QFETCH(QString, said);
    const QString pdf = m_share->folder() + QStringLiteral("/in/Bericht.pdf");
    QByteArray bytes = readFile(kTenPages);
    if (cutOff) {
        bytes.truncate(bytes.size() / 2);
    }
    QVERIFY(writeFile(pdf, bytes));
    setModified(pdf, QDateTime::currentDateTimeUtc().addSecs(-writtenAgo));
    QStringList arguments =
        convertArguments(m_second->share(QStringLiteral("in")), m_second->share(QStringLiteral("out")));
    if (!cutOff) {
        arguments << QStringLiteral("--new-only");
    }
    const Finished run = runOn(*m_second, arguments, clockOffset);
    QVERIFY(run.ended);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out));
    QVERIFY2(run.out.contains(said), qPrintable(run.out));
}

// sshfs keeps no change time: a PDF dated an hour ahead gets a TIFF dated after it, which every later
// unattended pass of either machine finds up to date.
void TestNetworkShare::aPdfDatedAheadIsConvertedOnce()
{
    const QString pdf = m_share->folder() + QStringLiteral("/in/Bericht.pdf");
    QVERIFY(QFile::copy(kOnePage, pdf));
    setModified(pdf, QDateTime::currentDateTimeUtc().addSecs(3600));
    const Finished byHand = runOn(*m_first, convertArguments(m_first->share(QStringLiteral("in")),
                                                             m_first->share(QStringLiteral("out"))));
    QCOMPARE(byHand.out, QStringLiteral("fertig: 1 Datei konvertiert\n"));
    const Finished later =
        runOn(*m_second,
              convertArguments(m_second->share(QStringLiteral("in")), m_second->share(QStringLiteral("out")))
                  << QStringLiteral("--new-only"));
    QVERIFY(later.ended);
    QCOMPARE(later.out, QStringLiteral("fertig: 0 Dateien konvertiert, 1 unverändert\n"));
}

// sshfs keeps no change time, no notes with a file and no lasting inode number: a PDF replaced by one
// dated before its TIFF (cp -p, a scanner with a slow clock), or by another of the same size and time, is
// told from the one converted by the record beside the TIFF, and converted again by the other machine
// once; after that it is up to date for both.
void TestNetworkShare::aPdfReplacedByAnOlderDatedOneIsConvertedAgain_data()
{
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("sameTime");
    QTest::addColumn<int>("pages");
    QTest::newRow("dated an hour back, 10 pages") << kTenPages << false << 10;
    QTest::newRow("the same size and time, other contents") << QString() << true << 1;
}

void TestNetworkShare::aPdfReplacedByAnOlderDatedOneIsConvertedAgain()
{
    QFETCH(QString, replacement);
    QFETCH(bool, sameTime);
    QFETCH(int, pages);
    const QString pdf = m_share->folder() + QStringLiteral("/in/Bericht.pdf");
    QVERIFY(QFile::copy(kOnePage, pdf));
    const QDateTime converted = QDateTime::currentDateTimeUtc().addSecs(-7200);
    setModified(pdf, converted);
    const auto arguments = [](const Machine &machine) {
        return convertArguments(machine.share(QStringLiteral("in")), machine.share(QStringLiteral("out")))
               << QStringLiteral("--new-only");
    };
    QCOMPARE(runOn(*m_first, arguments(*m_first)).out, QStringLiteral("fertig: 1 Datei konvertiert\n"));
    QCOMPARE(pagesOf(m_share->folder() + QStringLiteral("/out/Bericht.tif")), 1);

    // The scanner writes into the server's folder and renames its file onto the PDF's name.
    QByteArray bytes = readFile(replacement.isEmpty() ? kOnePage : replacement);
    if (replacement.isEmpty()) {
        const qsizetype comment = bytes.indexOf("%%Invocation");
        QVERIFY(comment >= 0);
        bytes[comment + 2] = 'i';
    }
    const QString fresh = m_share->folder() + QStringLiteral("/in/.neu");
    QVERIFY(writeFile(fresh, bytes));
    setModified(fresh, sameTime ? converted : QDateTime::currentDateTimeUtc().addSecs(-3600));
    QVERIFY(QFile::remove(pdf));
    QVERIFY(QFile::rename(fresh, pdf));

    const Finished again = runOn(*m_second, arguments(*m_second));
    QVERIFY(again.ended);
    QCOMPARE(again.out, QStringLiteral("fertig: 1 Datei konvertiert\n"));
    QCOMPARE(pagesOf(m_share->folder() + QStringLiteral("/out/Bericht.tif")), pages);
    for (const Machine *machine : {m_first.get(), m_second.get()}) {
        const Finished later = runOn(*machine, arguments(*machine));
        QVERIFY(later.ended);
        QCOMPARE(later.out, QStringLiteral("fertig: 0 Dateien konvertiert, 1 unverändert\n"));
    }
    // Its record is the one hidden file beside the TIFF.
    QCOMPARE(namesIn(m_share->folder() + QStringLiteral("/out")),
             (QStringList{QStringLiteral(".Bericht.tif.blattix-note"), QStringLiteral("Bericht.tif")}));
}

// The share's clock is read from something made there and removed at once, on every look at another
// machine's claim: while child processes start (each holds what the program has open until it runs its
// own program), nothing of it may stay behind on the share, where sshfs keeps a file removed while open
// under a hidden name of its own. Its reading is the server's clock.
void TestNetworkShare::readingTheSharesClockLeavesNothingBehind()
{
    const QString out = m_first->share(QStringLiteral("out"));
    std::atomic<bool> reading{true};
    std::vector<std::thread> starters;
    for (int i = 0; i < 2; ++i) {
        starters.emplace_back([&reading] {
            char program[] = "/bin/true";
            char *const arguments[] = {program, nullptr};
            while (reading) {
                pid_t child = 0;
                if (::posix_spawn(&child, program, nullptr, nullptr, arguments, environ) == 0) {
                    ::waitpid(child, nullptr, 0);
                }
            }
        });
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            for (int probe = 0; probe < 500; ++probe) {
                const qint64 before = QDateTime::currentMSecsSinceEpoch();
                const qint64 shareNow = shareNowMilliseconds(out);
                // The server here runs on this machine's clock and dates by whole seconds.
                if (shareNow < before - 2000 || shareNow > QDateTime::currentMSecsSinceEpoch() + 2000) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread &reader : readers) {
        reader.join();
    }
    reading = false;
    for (std::thread &starter : starters) {
        starter.join();
    }
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(namesIn(m_share->folder() + QStringLiteral("/out")), QStringList());
}

// A run's folder goes with its run, also where a child process started meanwhile (one that has not yet
// run its program) still holds a file of it: on sshfs that file stays under a hidden name until the
// child lets go, and nothing of the folder may stay behind.
void TestNetworkShare::aRunsFolderGoesThoughAStartingChildHeldAFileInIt()
{
    int error = 0;
    std::unique_ptr<PrivateFolder> folder =
        PrivateFolder::create(m_first->share(QStringLiteral("out")), QStringLiteral(".blattix-"), &error);
    QVERIFY(folder);
    QVERIFY(folder->writeFile(QStringLiteral("owner"), "mark"));
    const int held = ::openat(folder->descriptor(), "owner", O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::usleep(300000);
        ::_exit(0);
    }
    ::close(held);
    QVERIFY(child > 0);
    folder.reset();
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QCOMPARE(namesIn(m_share->folder() + QStringLiteral("/out")), QStringList());
}

QTEST_GUILESS_MAIN(TestNetworkShare)
#include "test_network_share.moc"
