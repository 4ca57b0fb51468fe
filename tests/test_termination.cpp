// The real `blattix` told to stop (Ctrl+C, SIGTERM, a closed terminal) in each state a command line
// pass goes through: it ends within moments, with the status a shell expects, no Ghostscript left
// running and no temporary or claim file left. A session bus that never answers holds nothing up, and
// no session bus is ever started for the program.

#include "command_line_fixture.h"
#include "conversion/tiff/tiff_check.h"
#include "settings_fixture.h"
#include "system_ghostscript.h"

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <unistd.h>

namespace {

// From the signal to the end of the program on a machine with time to spare; what it must do in
// between takes a fraction of this.
constexpr int kEndsWithinMs = 2000;

// A busy machine slows the program's last steps as it slows any program's start and exit: the limit
// grows by this many times what the same binary takes, at that moment, to start and end at once.
constexpr int kSlowdownAllowance = 5;

// Longer than any machine needs: a program still running then waits for something that never comes.
constexpr int kHangsAfterMs = 120000;

// Enough written, in large colour TIFFs, that ending them one after the other takes seconds.
constexpr qint64 kBytesAtWork = qint64(2500) << 20;

// As a shell starts it: whatever this test was started with, the signals do what they do by default.
// With an output descriptor, standard output and error go there.
void startAsAShellDoes(QProcess &process, const QStringList &arguments,
                       const QProcessEnvironment &environment, int output = -1)
{
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([output] {
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            ::signal(number, SIG_DFL);
        }
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
        }
    });
    process.start(kProgram, arguments);
}

// The folders' arguments, with the Ghostscript this machine has.
QStringList ghostscriptArguments(const CommandLineFixture &folders)
{
    return folders.arguments() << QStringLiteral("--gs-dir") << systemGhostscriptFolder();
}

// Processes started with marker=value in their environment, and what they run.
QStringList processesMarked(const QByteArray &marker)
{
    QStringList found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(marker) &&
            cmdline.open(QIODevice::ReadOnly)) {
            found.append(pid + QLatin1Char(' ') +
                         QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' ')));
        }
    }
    return found;
}

// What the pass writes besides TIFFs: temporary files (or folders) and claims.
const QStringList kOwnHiddenNames{QStringLiteral(".blattix-*"), QStringLiteral(".*.blattix-lock")};

QStringList leftBehind(const QString &folder)
{
    return QDir(folder).entryList(kOwnHiddenNames,
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The bytes in the temporary files, also inside temporary folders.
qint64 temporaryBytes(const QString &folder)
{
    qint64 bytes = 0;
    for (const QString &name : leftBehind(folder)) {
        const QFileInfo entry(folder + QLatin1Char('/') + name);
        if (entry.isFile()) {
            bytes += entry.size();
        }
        QDirIterator inside(entry.filePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (inside.hasNext()) {
            bytes += inside.nextFileInfo().size();
        }
    }
    return bytes;
}

// A PDF of pages pages filled with colour, made by Ghostscript.
bool writeColourPdf(const QString &path, int pages)
{
    QProcess gs;
    gs.start(
        systemGhostscript(),
        {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
         QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=pdfwrite"),
         QStringLiteral("-sOutputFile=") + path, QStringLiteral("-c"),
         QStringLiteral("1 1 %1 { 10 mod 10 div 0.5 1 sethsbcolor clippath fill showpage } for").arg(pages)});
    return gs.waitForFinished(60000) && gs.exitCode() == 0 && QFileInfo(path).size() > 0;
}

// A good one-page PDF with 2 GiB of nothing after it (a sparse file): Ghostscript and qpdf both look
// through all of it for the PDF's objects, qpdf for a minute.
bool writeHugePdf(const QString &path)
{
    if (!QFile::copy(kOnePage, path)) {
        return false;
    }
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.resize(qint64(2) << 30) && file.seek(file.size()) &&
           file.write("\n%%EOF\n") == 7;
}

// The same binary's shortest pass, a folder with no PDF: how long it takes to start, look and end
// measures how busy the machine is at that moment. Its settings and log are its own, so that it
// waits for nothing the program watched holds.
class ShortestPass
{
public:
    explicit ShortestPass(const CommandLineFixture &folders)
    {
        const QString empty = folders.path("empty", {});
        QProcessEnvironment environment = headless();
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            environment.insert(QLatin1String(name), m_home.path());
        }
        startBlattix(m_process,
                     {QStringLiteral("--convert"), QStringLiteral("--input"), empty,
                      QStringLiteral("--output"), empty},
                     environment);
        m_clock.start();
    }

    // Whether it has ended, without waiting.
    bool look()
    {
        if (m_took < 0 && m_process.waitForFinished(0)) {
            m_took = m_clock.elapsed();
        }
        return m_took >= 0;
    }

    qint64 took()
    {
        if (m_took < 0) {
            m_process.waitForFinished(kHangsAfterMs);
            m_took = m_clock.elapsed();
        }
        return m_took;
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    QElapsedTimer m_clock;
    qint64 m_took = -1;
};

// A process as /proc shows it: its parent, its state letter and its kernel flags.
struct ProcessStat
{
    qint64 parent = -1;
    char state = 0;
    quint64 flags = 0;
};

std::optional<ProcessStat> statOf(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // "pid (name) state ppid pgrp session tty tpgid flags ...", where the name may hold spaces.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 7 || fields.at(0).isEmpty()) {
        return std::nullopt;
    }
    return ProcessStat{fields.at(1).toLongLong(), fields.at(0).at(0), fields.at(6).toULongLong()};
}

// The processes whose parent is pid.
QList<int> childrenOf(qint64 pid)
{
    QList<int> children;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &child : pids) {
        const std::optional<ProcessStat> stat = statOf(child.toInt());
        if (stat && stat->parent == pid) {
            children.append(child.toInt());
        }
    }
    return children;
}

// A line of /proc/pid/status or /proc/pid/io ("name: value"), empty if there is none.
QByteArray procField(int pid, const char *file, const QByteArray &name)
{
    QFile proc(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!proc.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray &line : proc.readAll().split('\n')) {
        if (line.startsWith(name + ':')) {
            return line.mid(name.size() + 1).trimmed();
        }
    }
    return {};
}

// The children a program had at a moment, watched as it ends them: what they write from then on,
// whether one was waited for while another had not yet been told to end, and how long their end
// took once told, which is the kernel's time, not the program's.
class EndingChildren
{
public:
    EndingChildren(qint64 parent)
        : m_parent(parent)
    {
        for (int pid : childrenOf(parent)) {
            m_children.insert(pid, Child());
        }
        m_clock.start();
        look();
        m_writtenBefore = written();
    }

    bool isEmpty() const { return m_children.isEmpty(); }
    qint64 writtenBefore() const { return m_writtenBefore; }
    qint64 writtenAfter() const { return written() - m_writtenBefore; }
    // The program waited for one to end while another was held still without being told to end.
    bool waitedForOneBeforeTellingAll() const { return m_waitedTooEarly; }
    // From the last look at one held still and not yet told to end (or from the start, if none was
    // seen so), to the first look at none left.
    qint64 endingMs() const { return m_allGoneAt < 0 ? 0 : m_allGoneAt - m_lastUntoldAt; }

    void look()
    {
        const qint64 now = m_clock.elapsed();
        bool someWaitedFor = false;
        bool someUntold = false;
        bool allGone = true;
        for (auto it = m_children.begin(); it != m_children.end(); ++it) {
            Child &child = it.value();
            const std::optional<ProcessStat> stat = statOf(it.key());
            // Waited for: gone from /proc, or its number already another's.
            if (!stat || stat->parent != m_parent) {
                someWaitedFor = someWaitedFor || child.heldStill;
                continue;
            }
            allGone = false;
            const qint64 bytes = procField(it.key(), "io", "wchar").toLongLong();
            child.written = std::max(child.written, bytes);
            if (stat->state == 'T' && !toldToEnd(it.key(), *stat)) {
                child.heldStill = true;
                someUntold = true;
            }
        }
        if (someUntold) {
            m_lastUntoldAt = now;
            m_waitedTooEarly = m_waitedTooEarly || someWaitedFor;
        }
        if (allGone && m_allGoneAt < 0 && !m_children.isEmpty()) {
            m_allGoneAt = now;
        }
    }

    // Those still children of the parent end at once: a test that gives up leaves none behind.
    // (Only those: the number of one that has ended may already belong to another process.)
    void killAll() const
    {
        for (int pid : childrenOf(m_parent)) {
            if (m_children.contains(pid)) {
                ::kill(pid_t(pid), SIGKILL);
            }
        }
    }

private:
    struct Child
    {
        qint64 written = 0;
        bool heldStill = false;
    };

    // SIGKILL on its way, or already ending.
    static bool toldToEnd(int pid, const ProcessStat &stat)
    {
        constexpr quint64 kExiting = 0x4; // PF_EXITING
        constexpr quint64 kKill = quint64(1) << (SIGKILL - 1);
        const auto pending = [pid](const char *name) {
            return procField(pid, "status", name).toULongLong(nullptr, 16);
        };
        return stat.state == 'Z' || stat.state == 'X' || (stat.flags & kExiting) != 0 ||
               ((pending("SigPnd") | pending("ShdPnd")) & kKill) != 0;
    }

    qint64 written() const
    {
        qint64 total = 0;
        for (const Child &child : m_children) {
            total += child.written;
        }
        return total;
    }

    qint64 m_parent;
    QHash<int, Child> m_children;
    QElapsedTimer m_clock;
    qint64 m_writtenBefore = 0;
    qint64 m_lastUntoldAt = 0;
    qint64 m_allGoneAt = -1;
    bool m_waitedTooEarly = false;
};

} // namespace

class TestTermination : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        QVERIFY(m_fixtures.isValid());
        QVERIFY(writeColourPdf(m_fixtures.filePath(QStringLiteral("colour.pdf")), 40));
    }

    void init() { QVERIFY(SettingsFixture::clearStore()); }

    void endsAtOnce_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("exitCode");
        struct Signal
        {
            int number;
            int exitCode;
            const char *name;
        };
        const Signal signals[] = {
            {SIGTERM, 143, "SIGTERM"}, {SIGINT, 130, "SIGINT"}, {SIGHUP, 129, "SIGHUP"}};
        for (const char *state : {"Ghostscripts at work", "notice on its way"}) {
            for (const Signal &signal : signals) {
                QTest::addRow("%s, %s", state, signal.name)
                    << QString::fromLatin1(state) << signal.number << signal.exitCode;
            }
        }
        QTest::newRow("look at a 2 GiB PDF, SIGTERM")
            << QStringLiteral("look at a 2 GiB PDF") << int(SIGTERM) << 143;
    }
    void endsAtOnce()
    {
        QFETCH(QString, state);
        QFETCH(int, signalNumber);
        QFETCH(int, exitCode);
        CommandLineFixture folders;
        QStringList arguments = ghostscriptArguments(folders);
        QLocalServer bus; // takes connections and never answers
        QVERIFY(bus.listen(folders.root.filePath(QStringLiteral("bus"))));
        int connections = 0;
        connect(&bus, &QLocalServer::newConnection, &bus, [&connections] { ++connections; });
        std::function<bool()> reached;

        if (state == QLatin1String("Ghostscripts at work")) {
            for (int i = 0; i < 7; ++i) {
                QVERIFY(QFile::copy(m_fixtures.filePath(QStringLiteral("colour.pdf")),
                                    folders.in(QStringLiteral("f%1.pdf").arg(i))));
            }
            arguments << QStringLiteral("--colour") << QStringLiteral("--resolution") << QStringLiteral("600")
                      << QStringLiteral("--compression") << QStringLiteral("none");
            reached = [&folders] {
                return temporaryBytes(folders.out()) >= kBytesAtWork;
            };
        } else if (state == QLatin1String("notice on its way")) {
            QVERIFY(QFile::copy(kNotPdf, folders.in(QStringLiteral("kaputt.pdf"))));
            makeOld(folders.in(QStringLiteral("kaputt.pdf")));
            arguments << QStringLiteral("--new-only");
            reached = [&connections] {
                return connections > 0;
            };
        } else {
            QVERIFY(writeHugePdf(folders.in(QStringLiteral("riesig.pdf"))));
            // The look counts the pages before any Ghostscript starts, reading through all of it for
            // a minute: a few seconds in, it is still at it.
            auto started = std::make_shared<QElapsedTimer>();
            started->start();
            reached = [started] {
                return started->elapsed() > 3000;
            };
        }

        // SIGHUP: the ssh session is gone, and with it whatever read the program's output.
        int output[2] = {-1, -1};
        if (signalNumber == SIGHUP) {
            QCOMPARE(::pipe2(output, O_CLOEXEC), 0);
        }
        QProcess process;
        startAsAShellDoes(process, arguments,
                          headless("unix:path=" + QFile::encodeName(bus.fullServerName())), output[1]);
        QVERIFY(process.waitForStarted());
        if (output[1] >= 0) {
            ::close(output[1]);
        }
        QTRY_VERIFY_WITH_TIMEOUT(reached() || process.state() == QProcess::NotRunning, 120000);
        QCOMPARE(process.state(), QProcess::Running);
        if (output[0] >= 0) {
            ::close(output[0]);
        }
        // Beside the program's end and after it: how busy the machine is at that moment. Started
        // first: what the Ghostscripts write while it starts is written before the signal.
        ShortestPass beside(folders);
        // The program's Ghostscripts as they are told to end, from right before the signal.
        EndingChildren ghostscripts(process.processId());
        QCOMPARE(ghostscripts.isEmpty(), state != QLatin1String("Ghostscripts at work"));
        // Held still at once, not left to write their pages: no more than a sliver after the signal.
        const auto stillWriting = [&ghostscripts] {
            return ghostscripts.writtenAfter() >= ghostscripts.writtenBefore() / 10 &&
                   !ghostscripts.isEmpty();
        };

        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(process.processId()), signalNumber);
        QDeadlineTimer hang(kHangsAfterMs);
        while (!process.waitForFinished(20) && !hang.hasExpired() && !stillWriting()) {
            ghostscripts.look();
            beside.look();
        }
        const qint64 took = clock.elapsed();
        const bool ended = process.state() == QProcess::NotRunning;
        if (!ended) {
            ghostscripts.killAll();
            process.kill();
            process.waitForFinished();
        }
        ghostscripts.look();
        QVERIFY2(!stillWriting(), qPrintable(QStringLiteral("%1 MiB written after the signal, %2 MiB before")
                                                 .arg(ghostscripts.writtenAfter() >> 20)
                                                 .arg(ghostscripts.writtenBefore() >> 20)));
        QVERIFY2(ended, qPrintable(QStringLiteral("still running after %1 ms").arg(took)));
        // Every one told to end before the first is waited for: many end in the time of one.
        QVERIFY(!ghostscripts.waitedForOneBeforeTellingAll());
        // What the program itself spends: the time its Ghostscripts take to end once told is the
        // kernel's (memory and their unfinished files freed).
        beside.look();
        const qint64 busy = std::max(beside.took(), ShortestPass(folders).took());
        const qint64 own = took - ghostscripts.endingMs();
        QVERIFY2(own <= kEndsWithinMs + kSlowdownAllowance * busy,
                 qPrintable(QStringLiteral("ended after %1 ms, %2 ms of them its Ghostscripts' end, while "
                                           "the shortest pass took %3 ms")
                                .arg(took)
                                .arg(ghostscripts.endingMs())
                                .arg(busy)));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        QCOMPARE(processesMentioning(folders.out()), 0);
        QCOMPARE(leftBehind(folders.out()), QStringList());
        QCOMPARE(damage(folders.out()), QString());
    }

    // A session bus that takes the connection and never answers: the notice is given up after a few
    // seconds, and the pass ends as it would have.
    void busThatNeverAnswers()
    {
        CommandLineFixture folders;
        QVERIFY(QFile::copy(kOnePage, folders.in(QStringLiteral("gut.pdf"))));
        QVERIFY(QFile::copy(kNotPdf, folders.in(QStringLiteral("kaputt.pdf"))));
        makeOld(folders.in(QStringLiteral("gut.pdf")));
        makeOld(folders.in(QStringLiteral("kaputt.pdf")));
        QLocalServer bus;
        QVERIFY(bus.listen(folders.root.filePath(QStringLiteral("bus"))));
        QProcess process;
        startAsAShellDoes(process, ghostscriptArguments(folders) << QStringLiteral("--new-only"),
                          headless("unix:path=" + QFile::encodeName(bus.fullServerName())));
        QDeadlineTimer deadline(std::chrono::seconds(20));
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QTest::qWait(20); // the bus takes connections from this event loop
        }
        const bool ended = process.state() == QProcess::NotRunning;
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        QVERIFY2(ended, "still waiting for the bus");
        QVERIFY(bus.hasPendingConnections() || !bus.findChildren<QLocalSocket *>().isEmpty());
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
                 QStringLiteral("fertig: 1 von 2 Dateien konvertiert, Fehler bei: kaputt.pdf\n"
                                "kaputt.pdf: keine PDF-Datei\n"));
        QCOMPARE(leftBehind(folders.out()), QStringList());
    }

    // Without a session bus the window and a pass with a notice run as they should, and leave no bus
    // behind: libdbus would start one (dbus-launch) when $DISPLAY is set.
    void noSessionBusIsStarted_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<bool>("silentBus"); // a bus that takes the connection and never answers
        QTest::newRow("window") << true << false;
        QTest::newRow("window, a bus that never answers") << true << true;
        QTest::newRow("command line with a notice") << false << false;
    }
    void noSessionBusIsStarted()
    {
        QFETCH(bool, window);
        QFETCH(bool, silentBus);
        QProcess server;
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted()) {
            QSKIP("Xvfb is not installed (scripts/deps --test)");
        }
        QVERIFY(server.waitForReadyRead(20000));
        const QString display = QLatin1Char(':') + QString::fromLatin1(server.readLine().trimmed());

        CommandLineFixture folders;
        QTemporaryDir runtime; // no bus in it
        const QByteArray marker = "BLATTIX_TEST_RUN=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        QProcessEnvironment environment = headless();
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QLocalServer bus; // never reads what it is sent
        if (silentBus) {
            QVERIFY(bus.listen(QDir(runtime.path()).filePath(QStringLiteral("silent-bus"))));
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=") + bus.fullServerName());
        }
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QString::fromLatin1(marker.left(marker.indexOf('='))),
                           QString::fromLatin1(marker.mid(marker.indexOf('=') + 1)));

        QProcess process;
        if (window) {
            startAsAShellDoes(process, {}, environment);
            // Up, shown, and given the time to look for a bus.
            QTRY_VERIFY_WITH_TIMEOUT(windowShown(display), 30000);
            QTest::qWait(2000);
            QCOMPARE(process.state(), QProcess::Running);
            process.terminate();
        } else {
            QVERIFY(QFile::copy(kNotPdf, folders.in(QStringLiteral("kaputt.pdf"))));
            makeOld(folders.in(QStringLiteral("kaputt.pdf")));
            startAsAShellDoes(process, ghostscriptArguments(folders) << QStringLiteral("--new-only"),
                              environment);
        }
        QVERIFY(process.waitForFinished(30000));
        if (!window) {
            QCOMPARE(process.exitCode(), 1);
        }
        const QStringList started = processesMarked(marker);
        for (const QString &found : started) {
            ::kill(pid_t(found.section(QLatin1Char(' '), 0, 0).toInt()), SIGKILL);
        }
        server.terminate();
        QVERIFY(server.waitForFinished());
        QCOMPARE(started, QStringList());
    }

private:
    static bool windowShown(const QString &display)
    {
        QProcess info;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        info.setProcessEnvironment(environment);
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        return info.waitForFinished(10000) && info.readAllStandardOutput().contains("\"BLATTIX\"");
    }

    QTemporaryDir m_fixtures;
};

QTEST_GUILESS_MAIN(TestTermination)
#include "test_termination.moc"
