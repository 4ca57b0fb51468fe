// The real `blattix` told to stop (Ctrl+C, SIGTERM, a closed terminal) in each state a command line
// pass goes through: it ends within moments, with the status a shell expects, no Ghostscript left
// running and no temporary or claim file left. A session bus that never answers holds nothing up, and
// no session bus is ever started for the program.

#include "command_line_fixture.h"
#include "conversion/tiff_check.h"
#include "settings_fixture.h"
#include "system_ghostscript.h"

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <unistd.h>

namespace {

// From the signal to the end of the program, at most: far less than the work it stops would go on for
// (the Ghostscripts for minutes, the look for a minute), so that a program that waits for that work
// never passes, and far more than a loaded machine needs to end it. How fast the end is, the
// benchmark bench/termination-bench measures.
constexpr int kEndsWithinMs = 30000;
// A notice to a bus that never answers is given up after 3 s: the program must not wait for that.
constexpr int kEndsBeforeTheNoticeMs = 3000;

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
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(process.processId()), signalNumber);
        const bool ended = process.waitForFinished(
            state == QLatin1String("notice on its way") ? kEndsBeforeTheNoticeMs : kEndsWithinMs);
        const qint64 took = clock.elapsed();
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        QVERIFY2(ended, qPrintable(QStringLiteral("still running after %1 ms").arg(took)));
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
