// The real `blattix --watch` on real PDFs with the system's Ghostscript, for what needs the program
// itself (its output, the log, notices, signals, the system's folder events): what settles in the input
// folder becomes a checked TIFF within moments, a failure is said with a notice, the folder may go and
// come back, and a signal ends it with nothing half-written. The watch's rules are in test_hot_folder.

#include "command_line_fixture.h"
#include "notification_service.h"
#include "system_ghostscript.h"

#include <algorithm>
#include <csignal>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <unistd.h>

namespace {

// Generous: the machine may be busy with other tests, or stall for seconds when its memory runs short.
// Each wait ends as soon as what it waits for holds; never a measure of speed.
constexpr int kDeadlineMs = 60000;

const QString kEncrypted = QStringLiteral(BLATTIX_CORPUS_DIR "/pdfium__encrypted.pdf");
const QString kBigPage = QStringLiteral(BLATTIX_CORPUS_DIR "/own__big-page-200in.pdf");

// One running watch over the fixture's folders; what it printed so far.
struct Watch
{
    Watch(const CommandLineFixture &folders, const QStringList &more = {},
          QProcessEnvironment environment = headless())
    {
        process.setProcessEnvironment(environment);
        // A group of its own, as a shell gives a job: a signal to the group reaches its Ghostscripts too.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(kProgram, QStringList{QStringLiteral("--watch"), QStringLiteral("--input"),
                                            folders.in(), QStringLiteral("--output"), folders.out(),
                                            QStringLiteral("--gs-dir"), systemGhostscriptFolder()}
                                    << more);
        process.waitForStarted();
    }
    ~Watch()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QString out()
    {
        printed += QString::fromUtf8(process.readAllStandardOutput());
        return printed;
    }
    QString err()
    {
        complained += QString::fromUtf8(process.readAllStandardError());
        return complained;
    }
    // Both, for the message of a check that failed.
    QString said() { return out() + QLatin1String("\n(standard error:)\n") + err(); }
    // Waits until standard output holds text count times.
    bool saidTimes(const QString &text, int count = 1)
    {
        QDeadlineTimer deadline(kDeadlineMs);
        while (out().count(text) < count && !deadline.hasExpired() && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
        }
        return out().count(text) >= count;
    }
    // Ends it with signal, sent to it alone or to its whole group (Ctrl+C on a terminal); its exit
    // status, or -1 when it did not end within the few seconds allowed.
    int stop(int signal = SIGTERM, bool toGroup = false)
    {
        ::kill(toGroup ? -pid_t(process.processId()) : pid_t(process.processId()), signal);
        if (!process.waitForFinished(kDeadlineMs)) {
            return -1;
        }
        out();
        err();
        return process.exitCode();
    }

    QProcess process;
    QString printed;
    QString complained;
};

bool waitForTiff(const QString &tif, int pages = 1)
{
    QDeadlineTimer deadline(kDeadlineMs);
    while (pagesOf(tif) != pages && !deadline.hasExpired()) {
        QTest::qWait(50);
    }
    return pagesOf(tif) == pages;
}

// Records of the watch in the pass log.
QStringList watchRecords()
{
    QStringList records = logRecords();
    records.erase(
        std::remove_if(records.begin(), records.end(),
                       [](const QString &record) { return !record.contains(QLatin1String("--watch")); }),
        records.end());
    return records;
}

} // namespace

class TestWatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { clearLog(); }

    // However a PDF arrives, it becomes a checked TIFF: copied (its writer closes it), moved in whole,
    // or, where the folder tells nothing, found unchanged by two looks.
    void aPdfThatArrivesBecomesATiff_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("events");
        QTest::newRow("copied in") << QStringLiteral("copy") << true;
        QTest::newRow("moved in") << QStringLiteral("move") << true;
        QTest::newRow("copied in, no folder events") << QStringLiteral("copy") << false;
    }

    void aPdfThatArrivesBecomesATiff()
    {
        QFETCH(QString, how);
        QFETCH(bool, events);
        CommandLineFixture folders;
        QProcessEnvironment environment = headless();
        if (!events) {
            environment.insert(QStringLiteral("BLATTIX_NO_FOLDER_EVENTS"), QStringLiteral("1"));
        }
        Watch watch(folders, {QStringLiteral("--poll"), QStringLiteral("1")}, environment);
        QVERIFY2(watch.saidTimes(QStringLiteral("keine Dateien\n")), qPrintable(watch.err()));
        if (how == QLatin1String("move")) {
            QVERIFY(QFile::copy(kTenPages, folders.path("empty", QStringLiteral("Scan.pdf"))));
            QVERIFY(QFile::rename(folders.path("empty", QStringLiteral("Scan.pdf")),
                                  folders.in(QStringLiteral("Scan.pdf"))));
        } else {
            // Written under its own name, as cp does (QFile::copy would move a copy in).
            QFile file(folders.in(QStringLiteral("Scan.pdf")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(readFile(kTenPages)) > 0);
        }
        QVERIFY2(waitForTiff(folders.out(QStringLiteral("Scan.tif")), 10), qPrintable(watch.said()));
        QVERIFY2(watch.saidTimes(QStringLiteral("fertig: 1 Datei konvertiert\n")), qPrintable(watch.out()));
        QCOMPARE(damage(folders.out()), QString());
        QCOMPARE(watch.out(), QStringLiteral("keine Dateien\nfertig: 1 Datei konvertiert\n"));
        QCOMPARE(watch.stop(), 143);
        QCOMPARE(watchRecords().size(), 2);
    }

    // A PDF half written when the watch starts is left by its first pass, as one that the watch takes
    // again soon (no "next hour"), and converted once its writer is done.
    void aPdfHalfWrittenAtTheStartIsTakenOnceWhole()
    {
        CommandLineFixture folders;
        const QByteArray pdf = readFile(kOnePage);
        const qsizetype half = pdf.lastIndexOf("%%EOF") - 1;
        QFile file(folders.in(QStringLiteral("Scan.pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(pdf.left(half)), half);
        QVERIFY(file.flush());
        Watch watch(folders, {QStringLiteral("--poll"), QStringLiteral("1")});
        QVERIFY2(watch.saidTimes(QStringLiteral("später: Scan.pdf: wird noch geschrieben\n")),
                 qPrintable(watch.out()));
        file.write(pdf.mid(half));
        file.close();
        QVERIFY2(waitForTiff(folders.out(QStringLiteral("Scan.tif"))), qPrintable(watch.said()));
        QVERIFY(watch.saidTimes(QStringLiteral("fertig: 1 Datei konvertiert\n")));
        QCOMPARE(watch.stop(), 143);
    }

    // A PDF that fails is said with one desktop notice; changed, it is tried once more, with another.
    // Many that fail at once give one notice per pass.
    void aFailureIsTriedAgainOnlyOnceTheFileChanged()
    {
        START_NOTICE_BUS(bus);
        NotificationService &service = bus.service;
        const QProcessEnvironment environment = bus.with(headless());

        CommandLineFixture folders;
        Watch watch(folders, {QStringLiteral("--poll"), QStringLiteral("1")}, environment);
        QVERIFY(watch.saidTimes(QStringLiteral("keine Dateien\n")));
        const QString failed = QStringLiteral("geheim.pdf: kennwortgeschützt\n");
        QVERIFY(folders.add(kEncrypted, QStringLiteral("geheim.pdf")));
        QVERIFY2(watch.saidTimes(failed), qPrintable(watch.out()));
        QTRY_COMPARE_WITH_TIMEOUT(service.received.size(), 1, kDeadlineMs);
        QVERIFY(service.received.at(0).body.contains(QLatin1String("geheim.pdf")));
        QCOMPARE(watch.out().count(failed), 1);

        {
            QFile file(folders.in(QStringLiteral("geheim.pdf")));
            QVERIFY(file.open(QIODevice::Append));
            file.write("\n%%EOF\n");
        }
        QVERIFY2(watch.saidTimes(failed, 2), qPrintable(watch.out()));
        QTRY_COMPARE_WITH_TIMEOUT(service.received.size(), 2, kDeadlineMs);
        QCOMPARE(watch.out().count(failed), 2);
        QVERIFY(!QFile::exists(folders.out(QStringLiteral("geheim.tif"))));

        // A drop of many that fail gives a notice per pass, not per file.
        constexpr int kDropped = 10;
        for (int i = 0; i < kDropped; ++i) {
            QVERIFY(QFile::copy(kEncrypted, folders.path("empty", QStringLiteral("%1.pdf").arg(i))));
        }
        for (int i = 0; i < kDropped; ++i) {
            QVERIFY(QFile::rename(folders.path("empty", QStringLiteral("%1.pdf").arg(i)),
                                  folders.in(QStringLiteral("%1.pdf").arg(i))));
        }
        for (int i = 0; i < kDropped; ++i) {
            QVERIFY(watch.saidTimes(QStringLiteral("%1.pdf: kennwortgeschützt\n").arg(i)));
        }
        const int passes = int(watch.out().count(QLatin1String("Fehler bei:"))) - 2;
        QTRY_COMPARE_WITH_TIMEOUT(int(service.received.size()), 2 + passes, kDeadlineMs);
        QVERIFY2(passes < kDropped, qPrintable(watch.out()));
        QCOMPARE(watch.stop(), 143);
    }

    // With --recursive the watch takes the PDFs of every subfolder, those there at its start and those
    // made later (a whole folder moved in included), each into the same subfolder of the output folder
    // and named by its path in the input folder; a hidden folder is not watched.
    void aRecursiveWatchTakesEverySubfolder()
    {
        CommandLineFixture folders;
        QVERIFY(QDir().mkpath(folders.in(QStringLiteral("Abt/Alt"))));
        QVERIFY(QDir().mkpath(folders.in(QStringLiteral(".versteckt"))));
        Watch watch(folders, {QStringLiteral("--recursive")});
        QVERIFY2(watch.saidTimes(QStringLiteral("keine Dateien\n")), qPrintable(watch.err()));
        QVERIFY(folders.add(kOnePage, QStringLiteral("Abt/Alt/a.pdf")));
        QVERIFY2(waitForTiff(folders.out(QStringLiteral("Abt/Alt/a.tif"))), qPrintable(watch.said()));
        QVERIFY(QDir().mkpath(folders.in(QStringLiteral("Neu/Tief"))));
        QVERIFY(folders.add(kEncrypted, QStringLiteral("Neu/Tief/geschuetzt.pdf")));
        QVERIFY2(watch.saidTimes(QStringLiteral("Neu/Tief/geschuetzt.pdf: kennwortgeschützt\n")),
                 qPrintable(watch.out()));
        // A folder moved in whole, its file already in it.
        QVERIFY(QDir().mkpath(folders.path("empty", QStringLiteral("Stapel"))));
        QVERIFY(QFile::copy(kOnePage, folders.path("empty", QStringLiteral("Stapel/b.pdf"))));
        QVERIFY(QFile::rename(folders.path("empty", QStringLiteral("Stapel")),
                              folders.in(QStringLiteral("Stapel"))));
        QVERIFY2(waitForTiff(folders.out(QStringLiteral("Stapel/b.tif"))), qPrintable(watch.said()));
        // The hidden one first: by the time the PDF after it is converted, it would have been too.
        QVERIFY(folders.add(kOnePage, QStringLiteral(".versteckt/c.pdf")));
        QVERIFY(folders.add(kOnePage, QStringLiteral("Abt/d.pdf")));
        QVERIFY2(waitForTiff(folders.out(QStringLiteral("Abt/d.tif"))), qPrintable(watch.said()));
        QVERIFY(!QFileInfo::exists(folders.out(QStringLiteral(".versteckt/c.tif"))));
        QCOMPARE(watch.stop(), 143);
    }

    // Each pass of the watch is one record in the log, and one outcome line: a drop of several PDFs at
    // once is converted in few passes, every file once.
    void everyPassIsOneRecordAndOneLine()
    {
        CommandLineFixture folders;
        Watch watch(folders);
        QVERIFY(watch.saidTimes(QStringLiteral("keine Dateien\n")));
        constexpr int kDropped = 12;
        for (int i = 0; i < kDropped; ++i) {
            QVERIFY(QFile::copy(kOnePage, folders.path("empty", QStringLiteral("%1.pdf").arg(i))));
        }
        for (int i = 0; i < kDropped; ++i) {
            QVERIFY(QFile::rename(folders.path("empty", QStringLiteral("%1.pdf").arg(i)),
                                  folders.in(QStringLiteral("%1.pdf").arg(i))));
        }
        for (int i = 0; i < kDropped; ++i) {
            QVERIFY2(waitForTiff(folders.out(QStringLiteral("%1.tif").arg(i))), qPrintable(watch.said()));
        }
        // Every outcome line said: each pass's record is written before its line.
        const QRegularExpression count(QStringLiteral("^fertig: (\\d+) Dateie?n? konvertiert$"));
        const auto converted = [&] {
            int sum = 0;
            for (const QString &line : watch.out().split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1)) {
                sum += count.match(line).captured(1).toInt();
            }
            return sum;
        };
        QTRY_COMPARE_WITH_TIMEOUT(converted(), kDropped, kDeadlineMs);
        QCOMPARE(watch.stop(), 143);
        const QStringList lines = watch.out().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList records = watchRecords();
        QCOMPARE(records.size(), lines.size());
        for (const QString &line : lines.mid(1)) {
            QVERIFY2(count.match(line).hasMatch(), qPrintable(line));
        }
        QCOMPARE(converted(), kDropped);
        QVERIFY2(lines.size() - 1 < kDropped, qPrintable(watch.out()));
    }

    // Told to stop while Ghostscript writes, it ends within moments with the signal's status, and no
    // Ghostscript, temporary file, claim or half-written TIFF is left.
    void aSignalEndsItWithNothingHalfWritten_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("toGroup");
        QTest::addColumn<int>("status");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false << 143;
        QTest::newRow("SIGINT") << int(SIGINT) << false << 130;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false << 129;
        QTest::newRow("Ctrl+C, to Ghostscript as well") << int(SIGINT) << true << 130;
    }

    void aSignalEndsItWithNothingHalfWritten()
    {
        QFETCH(int, signal);
        QFETCH(bool, toGroup);
        QFETCH(int, status);
        CommandLineFixture folders;
        Watch watch(folders,
                    {QStringLiteral("--colour"), QStringLiteral("--resolution"), QStringLiteral("300")});
        QVERIFY(watch.saidTimes(QStringLiteral("keine Dateien\n")));
        QVERIFY(folders.add(kBigPage, QStringLiteral("gross.pdf")));
        QDeadlineTimer deadline(kDeadlineMs);
        while (processesMentioning(folders.out()) == 0 && !deadline.hasExpired()) {
            QTest::qWait(20);
        }
        QVERIFY(processesMentioning(folders.out()) > 0);
        QTest::qWait(300);
        QElapsedTimer ending;
        ending.start();
        QCOMPARE(watch.stop(signal, toGroup), status);
        QVERIFY2(ending.elapsed() < 3000, qPrintable(QString::number(ending.elapsed())));
        QCOMPARE(processesMentioning(folders.out()), 0);
        QCOMPARE(QDir(folders.out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        // The pass broken off is in the log as one, and no file failed.
        QCOMPARE(watch.out(), QStringLiteral("keine Dateien\n"));
        const QStringList records = watchRecords();
        QCOMPARE(records.size(), 2);
        QVERIFY2(records.at(1).contains(QLatin1String("Ergebnis:    abgebrochen")),
                 qPrintable(records.at(1)));
    }

    // Ghostscript missing is said, and the watch goes on; once it is there, the PDF waiting converts.
    void ghostscriptMissingIsSaidOnceAndWaitedFor()
    {
        CommandLineFixture folders;
        QTemporaryDir ghostscript;
        QProcess process;
        process.setProcessEnvironment(headless());
        process.start(kProgram, folders.arguments().mid(1)
                                    << QStringLiteral("--watch") << QStringLiteral("--poll")
                                    << QStringLiteral("1") << QStringLiteral("--gs-dir")
                                    << ghostscript.path());
        QVERIFY(process.waitForStarted());
        const auto stop = qScopeGuard([&process] {
            process.kill();
            process.waitForFinished();
        });
        QVERIFY(folders.add(kOnePage, QStringLiteral("a.pdf")));
        const QString missing = QStringLiteral("muss vorhanden sein");
        QString said;
        QDeadlineTimer deadline(kDeadlineMs);
        while (!said.contains(missing) && !deadline.hasExpired()) {
            process.waitForReadyRead(100);
            said += QString::fromUtf8(process.readAllStandardError());
        }
        QVERIFY2(said.contains(missing), qPrintable(said));
        QCOMPARE(process.state(), QProcess::Running);
        QVERIFY(QFile::link(systemGhostscript(), ghostscript.filePath(QStringLiteral("gs"))));
        QVERIFY2(waitForTiff(folders.out(QStringLiteral("a.tif"))),
                 qPrintable(said + QString::fromUtf8(process.readAllStandardError())));
    }

    // The input folder removed is said once while the watch keeps looking for it; made again, what
    // arrives in it is converted. The log dates each record when it happened.
    void anInputFolderThatGoesAndComesBack()
    {
        QFile::remove(PassLog::defaultPath());
        CommandLineFixture folders;
        const qint64 started = QDateTime::currentSecsSinceEpoch();
        Watch watch(folders);
        QVERIFY(watch.saidTimes(QStringLiteral("keine Dateien\n")));
        // Gone in a later second than the watch began, so that the two dates differ.
        QTRY_VERIFY(QDateTime::currentSecsSinceEpoch() > started);
        const qint64 removed = QDateTime::currentSecsSinceEpoch();
        QVERIFY(QDir(folders.in()).removeRecursively());
        const QString missing = QStringLiteral("Eingabeordner nicht gefunden");
        QTRY_VERIFY_WITH_TIMEOUT(watch.err().contains(missing), kDeadlineMs);
        QCOMPARE(watch.err().count(missing), 1);
        QCOMPARE(watch.process.state(), QProcess::Running);
        QVERIFY(QDir().mkpath(folders.in()));
        QVERIFY(watch.saidTimes(QStringLiteral("Eingabeordner wieder da")));
        QVERIFY(folders.add(kOnePage, QStringLiteral("danach.pdf")));
        QVERIFY2(waitForTiff(folders.out(QStringLiteral("danach.tif"))), qPrintable(watch.said()));
        QCOMPARE(watch.stop(), 143);
        QCOMPARE(watch.err().count(missing), 1);

        // The log: the first pass, the folder found missing (dated then, not at the watch's start), the
        // pass that converted danach.pdf, the watch broken off, each in the order it happened.
        const QStringList records = logRecords();
        QList<qint64> dates;
        for (const QString &record : records) {
            dates.append(QDateTime::fromString(record.section(QLatin1Char(' '), 0, 0), Qt::ISODate)
                             .toSecsSinceEpoch());
        }
        const qsizetype gone =
            std::find_if(records.cbegin(), records.cend(),
                         [&](const QString &record) {
                             return record.contains(QStringLiteral("Ergebnis:    ") + missing);
                         }) -
            records.cbegin();
        QVERIFY2(gone > 0 && gone < records.size(), qPrintable(records.join(QString())));
        QVERIFY2(dates.at(gone) >= removed, qPrintable(records.at(gone)));
        QVERIFY2(records.at(gone).contains(QRegularExpression(QStringLiteral("\nDauer: +\\d,\\d s\n"))),
                 qPrintable(records.at(gone)));
        QVERIFY2(std::is_sorted(dates.cbegin(), dates.cend()), qPrintable(records.join(QString())));
    }
};

QTEST_GUILESS_MAIN(TestWatch)
#include "test_watch.moc"
