// The conversion pass and its queue, without the main window: which files are queued, with which
// arguments, how many run at once, and what the status line says. Ghostscript is a recording
// launcher here, or a small shell script standing in for it.

#include "conversion/conversion_queue.h"
#include "conversion/ghostscript_command.h"
#include "conversion/pdf_readiness.h"
#include "conversion/run_conversion.h"
#include "files/file_identity.h"
#include "files/file_locks.h"
#include "files/system_message.h"
#include "pdf_fixtures.h"
#include "queue_fixture.h"
#include "recording_launcher.h"
#include "second_user.h"
#include "tmpfs_mount.h"

#include <cerrno>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <sys/resource.h>
#include <sys/stat.h>

class TestConversionQueue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void missingGhostscriptShowsTheBoxAndNothingElse_data()
    {
        QTest::addColumn<bool>("withFiles");
        QTest::newRow("with input files") << true;
        QTest::newRow("without input files") << false;
    }
    void missingGhostscriptShowsTheBoxAndNothingElse()
    {
        QFETCH(bool, withFiles);
        QueueFixture bench;
        if (withFiles) {
            bench.addPdf(QStringLiteral("a.pdf"));
        }
        const QString folder = bench.folder("in"); // no gs there
        bench.request.ghostscriptFolder = folder;
        bench.run();
        QCOMPARE(bench.boxes.size(), size_t(1));
        QCOMPARE(bench.boxes[0].title, QStringLiteral("BLATTIX"));
        QCOMPARE(bench.boxes[0].text,
                 folder + QStringLiteral("/gs muss vorhanden sein. Ansonsten kann dieses Programm nicht "
                                         "funktionieren !"));
        QCOMPARE(bench.status, QStringLiteral("Status"));
        QCOMPARE(bench.request.ghostscriptFolder, folder);
        QVERIFY(bench.recorder().calls.empty());
        QVERIFY(bench.queue.isIdle());
    }

    void missingFoldersEndThePassBeforeAnythingStarts_data()
    {
        QTest::addColumn<QString>("inDir");
        QTest::addColumn<QString>("outDir");
        QTest::addColumn<QString>("status");
        QTest::newRow("input missing") << QStringLiteral("missing") << QStringLiteral("out")
                                       << QStringLiteral("Eingabeordner nicht gefunden: ");
        QTest::newRow("input is a file") << QStringLiteral("in/a.pdf") << QStringLiteral("out")
                                         << QStringLiteral("Eingabeordner nicht gefunden: ");
        QTest::newRow("input empty text")
            << QString() << QStringLiteral("out") << QStringLiteral("Eingabeordner nicht gefunden: ");
        QTest::newRow("output missing") << QStringLiteral("in") << QStringLiteral("missing")
                                        << QStringLiteral("Ausgabeordner nicht gefunden: ");
        QTest::newRow("both missing") << QStringLiteral("gone") << QStringLiteral("missing")
                                      << QStringLiteral("Eingabeordner nicht gefunden: ");
    }
    void missingFoldersEndThePassBeforeAnythingStarts()
    {
        QFETCH(QString, inDir);
        QFETCH(QString, outDir);
        QFETCH(QString, status);
        QueueFixture bench;
        bench.addPdf(QStringLiteral("a.pdf"));
        const QString inText = inDir.isEmpty() ? QString() : bench.root.filePath(inDir);
        bench.request.inputFolder = inText;
        bench.request.outputFolder = bench.root.filePath(outDir);
        bench.run();
        const QString named =
            status.startsWith(QLatin1String("Eingabe")) ? inText : bench.request.outputFolder;
        QCOMPARE(bench.status, status + named);
        QVERIFY(bench.recorder().calls.empty());
        QVERIFY(bench.boxes.empty());
        QVERIFY(bench.queue.isIdle());
    }

    void anEmptyFolderGivesNoFiles()
    {
        QueueFixture bench;
        QVERIFY(writeFile(bench.in(QStringLiteral("notes.txt")), "x"));
        bench.run();
        QCOMPARE(bench.status, QStringLiteral("keine Dateien"));
        QVERIFY(bench.recorder().calls.empty());
    }

    // An input folder the pass may not read is not an empty one: the status line says why, and so does
    // its tooltip (the hourly countdown overwrites the status line at once).
    void anInputFolderWeMayNotReadIsNoEmptyFolder()
    {
        if (!runsAsRoot()) {
            QSKIP("needs root to act as a second user");
        }
        QueueFixture bench;
        bench.addPdf(QStringLiteral("a.pdf"));
        QVERIFY(openToSecondUser(bench.root.path()));
        QVERIFY(openToSecondUser(bench.folder("gs")));
        // The input folder stays root's own.
        QVERIFY(QFile::setPermissions(bench.folder("in"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(
            QFile::setPermissions(bench.folder("gs") + QStringLiteral("/gs"),
                                  QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        const std::optional<QByteArray> said = asSecondUser([&bench] {
            const PassStart start = bench.run();
            return QStringList{QString::number(int(start)), bench.status, bench.details,
                               QString::number(bench.recorder().calls.size())}
                .join(QLatin1Char('\n'))
                .toUtf8();
        });
        QVERIFY(said);
        const QString unreadable = QStringLiteral("Eingabeordner nicht lesbar: ") + systemMessage(EACCES);
        QCOMPARE(QString::fromUtf8(*said).split(QLatin1Char('\n')),
                 (QStringList{QString::number(int(PassStart::InputFolderUnreadable)), unreadable, unreadable,
                              QStringLiteral("0")}));
    }

    // Names with control characters reach the status line, its tooltip and the message box escaped.
    void namesInWhatThePassSaysAreEscaped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");  // %1: the scratch folder
        QTest::addColumn<QString>("details"); // the tooltip, or the message box's text
        QTest::newRow("a file queued by the hourly pass") << "file"
                                                          << "verarbeite Datei  a\\nb\\e[2J.pdf"
                                                          << "";
        QTest::newRow("the Ghostscript folder of a pass by hand") << "gs"
                                                                  << "%1/gs\\n\\e[2J"
                                                                  << "";
        QTest::newRow("the input folder missing") << "input"
                                                  << "Eingabeordner nicht gefunden: %1/weg\\n\\e[2J"
                                                  << "Eingabeordner nicht gefunden: %1/weg\\n\\e[2J";
        QTest::newRow("the output folder missing") << "output"
                                                   << "Ausgabeordner nicht gefunden: %1/weg\\n\\e[2J"
                                                   << "Ausgabeordner nicht gefunden: %1/weg\\n\\e[2J";
        QTest::newRow("Ghostscript missing")
            << "no gs"
            << "Status"
            << "%1/weg\\n\\e[2J/gs muss vorhanden sein. Ansonsten kann dieses Programm nicht funktionieren !";
    }
    void namesInWhatThePassSaysAreEscaped()
    {
        QFETCH(QString, kind);
        QFETCH(QString, status);
        QFETCH(QString, details);
        QueueFixture bench;
        const QString gone = bench.root.filePath(QStringLiteral("weg\n\x1b[2J"));
        bool byHand = true;
        if (kind == QLatin1String("file")) {
            bench.addPdf(QStringLiteral("a\nb\x1b[2J.pdf"));
            byHand = false;
        } else {
            bench.addPdf(QStringLiteral("a.pdf"));
        }
        if (kind == QLatin1String("gs")) {
            const QString folder = bench.root.filePath(QStringLiteral("gs\n\x1b[2J"));
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(writeFakeGhostscript(folder, "exit 0"));
            bench.request.ghostscriptFolder = folder;
        } else if (kind == QLatin1String("input")) {
            bench.request.inputFolder = gone;
        } else if (kind == QLatin1String("output")) {
            bench.request.outputFolder = gone;
        } else if (kind == QLatin1String("no gs")) {
            bench.request.ghostscriptFolder = gone;
        }
        bench.run(byHand ? PassMode::ByHand : PassMode::Hourly);
        QCOMPARE(bench.status, status.replace(QStringLiteral("%1"), bench.root.path()));
        QCOMPARE(kind == QLatin1String("no gs") ? bench.boxes.at(0).text : bench.details,
                 details.replace(QStringLiteral("%1"), bench.root.path()));
        if (kind == QLatin1String("gs")) {
            bench.recorder().finish(0);
        }
        QTRY_VERIFY(bench.queue.isIdle());
    }

    // The pass reads the folder itself, as it is now, in the order a file list shows.
    void passByHandQueuesEveryPdfOfTheFolder()
    {
        QueueFixture bench;
        for (const char *name : {"b.pdf", "A.PDF", "c.Pdf"}) {
            bench.addPdf(QLatin1String(name));
        }
        QVERIFY(writeFile(bench.in(QStringLiteral("d.txt")), "x"));
        bench.run();

        QCOMPARE(bench.status, bench.request.ghostscriptFolder);
        RecordingLauncher &recorder = bench.recorder();
        QTRY_COMPARE(recorder.calls.size(), size_t(3));
        QStringList inputs;
        for (size_t i = 0; i < recorder.calls.size(); ++i) {
            QCOMPARE(recorder.calls[i].program, bench.folder("gs") + QStringLiteral("/gs"));
            inputs << recorder.calls[i].pdfRead;
            // Ghostscript writes into a hidden folder of the run's own in the output folder, which only
            // we may enter, never the TIFF itself.
            const QString output = recorder.argument(i, QStringLiteral("-sOutputFile="));
            QVERIFY(!output.contains(QLatin1Char('%')));
            const QFileInfo runFolder(QFileInfo(QFileInfo(output).path()).canonicalFilePath());
            QVERIFY2(runFolder.fileName().startsWith(QLatin1String(".blattix-")),
                     qPrintable(runFolder.filePath()));
            QCOMPARE(runFolder.path(), bench.folder("out"));
            QVERIFY(runFolder.isDir());
            QCOMPARE(modeOf(runFolder.filePath()), mode_t(0700));
        }
        QCOMPARE(inputs, (QStringList{bench.in(QStringLiteral("A.PDF")), bench.in(QStringLiteral("b.pdf")),
                                      bench.in(QStringLiteral("c.Pdf"))}));

        recorder.finishAll();
        QTRY_COMPARE(bench.status,
                     QStringLiteral("fertig: 0 von 3 Dateien konvertiert, Fehler bei: A.PDF, b.pdf, c.Pdf"));
        QCOMPARE(bench.details, QStringLiteral("A.PDF: beschädigt: Error: /undefined in --run--\n"
                                               "b.pdf: beschädigt: Error: /undefined in --run--\n"
                                               "c.Pdf: beschädigt: Error: /undefined in --run--"));
        QCOMPARE(leftovers(bench.folder("out")), QStringList());
        QVERIFY(QDir(bench.folder("out")).entryList(QDir::Files).isEmpty());
        QVERIFY(bench.queue.isIdle());
    }

    void namesReachGhostscriptAsOneArgument_data()
    {
        QTest::addColumn<QString>("pdfName");
        QTest::addColumn<QString>("tifName");
        auto row = [](const char *tag, const QString &pdf, const QString &tif) {
            QTest::newRow(tag) << pdf << tif;
        };
        row("blanks", QStringLiteral("Jahres bericht.pdf"), QStringLiteral("Jahres bericht.tif"));
        row("quotes", QStringLiteral("Mc\"Neil's.pdf"), QStringLiteral("Mc\"Neil's.tif"));
        row("upper-case ending", QStringLiteral("Bericht.PDF"), QStringLiteral("Bericht.tif"));
        row("percent", QStringLiteral("Bericht 100%.pdf"), QStringLiteral("Bericht 100%.tif"));
        row("page format", QStringLiteral("a%d.pdf"), QStringLiteral("a%d.tif"));
        row("leading dash", QStringLiteral("-sOutputFile=x.pdf"), QStringLiteral("-sOutputFile=x.tif"));
        row("umlauts", QStringLiteral("Übersicht Größe.pdf"), QStringLiteral("Übersicht Größe.tif"));
        row("newline", QStringLiteral("zwei\nZeilen.pdf"), QStringLiteral("zwei\nZeilen.tif"));
    }
    void namesReachGhostscriptAsOneArgument()
    {
        QFETCH(QString, pdfName);
        QFETCH(QString, tifName);
        QueueFixture bench;
        bench.addPdf(pdfName);
        QSignalSpy ended(&bench.queue, &ConversionQueue::conversionEnded);
        bench.run();
        RecordingLauncher &recorder = bench.recorder();
        QTRY_COMPARE(recorder.calls.size(), size_t(1));
        const QStringList &arguments = recorder.calls[0].arguments;
        QCOMPARE(arguments.size(), 8);
        // The PDF goes as the descriptor its check read, kept open for that run; by no name of its own.
        QCOMPARE(recorder.calls[0].keptDescriptors.size(), 2);
        QCOMPARE(arguments.at(5),
                 QStringLiteral("/proc/self/fd/%1").arg(recorder.calls[0].keptDescriptors.at(1)));
        QCOMPARE(recorder.calls[0].pdfRead, bench.in(pdfName));
        QCOMPARE(arguments.mid(6), (QStringList{QStringLiteral("-c"), QStringLiteral("quit")}));
        recorder.finish(0);
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.at(0).at(0).value<ConversionResult>().tifPath, bench.out(tifName));
    }

    // The run that tells a damaged PDF from a full disk reads the file the conversion checked, through
    // the same descriptor, as the conversion's run did; nothing else of its arguments changed.
    void theDrawCheckReadsTheCheckedFile()
    {
        QueueFixture bench;
        bench.addPdf(QStringLiteral("x.pdf"));
        bench.run();
        RecordingLauncher &recorder = bench.recorder();
        recorder.finish(0, 1, "   **** Error: Page drawing error occurred.\n");
        QTRY_COMPARE(recorder.calls.size(), size_t(2));
        const RecordingLauncher::Call &check = recorder.calls[1];
        QCOMPARE(check.pdfRead, bench.in(QStringLiteral("x.pdf")));
        QCOMPARE(check.keptDescriptors, recorder.calls[0].keptDescriptors);
        const QString opened = QStringLiteral("/proc/self/fd/%1").arg(check.keptDescriptors.at(1));
        QCOMPARE(check.arguments,
                 (QStringList{QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dNOPAUSE"),
                              QStringLiteral("-sDEVICE=nullpage"), opened, QStringLiteral("-c"),
                              QStringLiteral("quit")}));
        recorder.finish(1, 0, "");
        QTRY_COMPARE(bench.details, QStringLiteral("x.pdf: Ausgabe nicht schreibbar: Datenträger voll"));
    }

    // Pages that could not be drawn onto a disk that is full now: the disk is to blame, and no run
    // without output is spent on finding that out.
    void aFullDiskNeedsNoDrawCheck()
    {
        QueueFixture bench;
        const TmpfsMount mount(bench.folder("out"), QStringLiteral("1m"));
        if (!mount.mounted()) {
            QSKIP("needs a tmpfs mount (root), which this machine does not allow");
        }
        bench.addPdf(QStringLiteral("x.pdf"));
        bench.run();
        RecordingLauncher &recorder = bench.recorder();
        QTRY_COMPARE(recorder.calls.size(), size_t(1));
        QFile filler(bench.out(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        recorder.finish(0, 1, "   **** Error: Page drawing error occurred.\n");
        QTRY_VERIFY(!bench.details.isEmpty() || recorder.calls.size() > 1);
        QCOMPARE(recorder.calls.size(), size_t(1));
        QCOMPARE(bench.details, QStringLiteral("x.pdf: Ausgabe nicht schreibbar: Datenträger voll"));
    }

    // Ghostscript reads a lone '%' in -sOutputFile as a page number format: a '%' in the output
    // folder's name never reaches it undoubled.
    void percentInTheOutputFolderIsDoubled()
    {
        QueueFixture bench;
        const QString folder = bench.root.filePath(QStringLiteral("100% fertig"));
        QVERIFY(QDir().mkpath(folder));
        bench.request.outputFolder = folder;
        bench.addPdf(QStringLiteral("a.pdf"));
        bench.run();
        QTRY_COMPARE(bench.recorder().calls.size(), size_t(1));
        const QString output = bench.recorder().argument(0, QStringLiteral("-sOutputFile="));
        QVERIFY2(!QString(output).remove(QStringLiteral("%%")).contains(QLatin1Char('%')),
                 qPrintable(output));
        const QString asRead = QString(output).replace(QStringLiteral("%%"), QStringLiteral("%"));
        QCOMPARE(QFileInfo(QFileInfo(QFileInfo(asRead).path()).canonicalFilePath()).path(), folder);
        bench.recorder().finishAll();
        QTRY_VERIFY(bench.queue.isIdle());
        QCOMPARE(leftovers(folder), QStringList());
    }

    void filesThatAreNoPdfNeverReachGhostscript()
    {
        QueueFixture bench;
        bench.addPdf(QStringLiteral("good.pdf"));
        QVERIFY(writeFile(bench.in(QStringLiteral("script.pdf")), "%!PS\n(hello) print quit\n"));
        QVERIFY(writeFile(bench.in(QStringLiteral("empty.pdf")), ""));
        bench.run();
        QTRY_COMPARE(bench.recorder().calls.size(), size_t(1));
        QCOMPARE(bench.recorder().calls[0].pdfRead, bench.in(QStringLiteral("good.pdf")));
        bench.recorder().finishAll();
        QTRY_VERIFY(bench.status.startsWith(QLatin1String("fertig: 0 von 3")));
        QVERIFY(bench.details.contains(QStringLiteral("empty.pdf: keine PDF-Datei")));
        QVERIFY(bench.details.contains(QStringLiteral("script.pdf: keine PDF-Datei")));
        QCOMPARE(leftovers(bench.folder("out")), QStringList());
    }

    void neverMoreRunsThanTheBound_data()
    {
        QTest::addColumn<int>("bound");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
    }
    void neverMoreRunsThanTheBound()
    {
        QFETCH(int, bound);
        QueueFixture bench;
        bench.queue.setMaxRunning(bound);
        // Each PDF in a run of its own: the runs are counted one by one.
        bench.queue.setRunGrouping({.enabled = false});
        const int files = 3 * bound;
        for (int i = 0; i < files; ++i) {
            bench.addPdf(QStringLiteral("f%1.pdf").arg(i, 2, 10, QLatin1Char('0')));
        }
        bench.run();
        RecordingLauncher &recorder = bench.recorder();
        QTRY_COMPARE(int(recorder.calls.size()), bound);
        QCOMPARE(bench.queue.pendingCount(), files - bound);
        // End them one at a time, oldest first; a waiting file takes each free place.
        for (int ended = 0; ended < files; ++ended) {
            recorder.finish(size_t(ended));
            QTRY_COMPARE(int(recorder.calls.size()), std::min(files, ended + 1 + bound));
            QVERIFY(recorder.held() <= bound);
        }
        QCOMPARE(recorder.peakHeld, bound);
        QTRY_VERIFY(bench.queue.isIdle());
        QVERIFY(bench.status.startsWith(QStringLiteral("fertig: 0 von %1 Dateien").arg(files)));
    }

    // The next files are looked at while the first runs, so a run that ends is followed at once, even
    // while every worker thread is busy; runs still start in the order of the pass.
    void theNextRunStartsWithoutWaitingForALook()
    {
        QueueFixture bench;
        bench.queue.setMaxRunning(1);
        // Each PDF in a run of its own: the runs are counted one by one.
        bench.queue.setRunGrouping({.enabled = false});
        for (const char *name : {"a.pdf", "b.pdf", "c.pdf"}) {
            bench.addPdf(QLatin1String(name));
        }
        bench.run();
        RecordingLauncher &recorder = bench.recorder();
        QTRY_COMPARE(recorder.calls.size(), size_t(1));
        QTRY_VERIFY(!bench.queue.isLooking());
        QCOMPARE(bench.queue.pendingCount(), 2);

        QThreadPool *workers = QThreadPool::globalInstance();
        QSemaphore busy;
        QSemaphore letGo;
        // Also when a check below fails and returns: no worker may still be inside these once they are
        // gone.
        bool released = false;
        const auto releaseWorkers = qScopeGuard([&] {
            if (!released) {
                letGo.release(workers->maxThreadCount());
            }
            workers->waitForDone();
        });
        for (int i = 0; i < workers->maxThreadCount(); ++i) {
            workers->start([&busy, &letGo] {
                busy.release();
                letGo.acquire();
            });
        }
        busy.acquire(workers->maxThreadCount());
        recorder.finish(0);
        QTRY_COMPARE(recorder.calls.size(), size_t(2));
        letGo.release(workers->maxThreadCount());
        released = true;

        recorder.finish(1);
        recorder.finish(2);
        QTRY_VERIFY(bench.queue.isIdle());
        QStringList inputs;
        for (const auto &call : recorder.calls) {
            inputs << QFileInfo(call.pdfRead).fileName();
        }
        QCOMPARE(inputs, (QStringList{"a.pdf", "b.pdf", "c.pdf"}));
    }

    void theBoundDefaultsToTheHardwareThreads()
    {
        ConversionQueue queue(std::make_shared<RecordingLauncher>());
        QCOMPARE(queue.maxRunning(), std::max(1, QThread::idealThreadCount()));
        queue.setMaxRunning(5);
        QCOMPARE(queue.maxRunning(), 5);
        queue.setMaxRunning(0);
        QCOMPARE(queue.maxRunning(), std::max(1, QThread::idealThreadCount()));
    }

    // A second click while the first pass runs joins its conversions instead of repeating them;
    // each pass still reports its own outcome.
    void aSecondPassQueuesNothingTwice()
    {
        QueueFixture bench;
        bench.queue.setMaxRunning(1);
        // Each PDF in a run of its own: the runs are counted one by one.
        bench.queue.setRunGrouping({.enabled = false});
        for (const char *name : {"a.pdf", "b.pdf", "c.pdf"}) {
            bench.addPdf(QLatin1String(name));
        }
        bench.run();
        QTRY_COMPARE(bench.recorder().calls.size(), size_t(1));
        bench.recorder().finish(0); // a.pdf ends before the second pass, b.pdf now runs
        QTRY_COMPARE(bench.recorder().calls.size(), size_t(2));
        QTRY_COMPARE(bench.status, QStringLiteral("1 von 3 Dateien fertig"));

        QString secondStatus;
        PassSink second;
        second.report = [&secondStatus](const PassReport &report) {
            secondStatus = report.status;
        };
        RunConversion(bench.request, second, bench.queue);
        // a.pdf is queued anew (its conversion had ended), b.pdf and c.pdf are joined.
        QCOMPARE(bench.queue.pendingCount(), 2);
        QTRY_COMPARE(bench.recorder().calls.size(), size_t(2));

        for (size_t i = 1; i < 4; ++i) {
            QTRY_COMPARE(bench.recorder().calls.size(), i + 1);
            bench.recorder().finish(i);
        }
        QTRY_VERIFY(bench.queue.isIdle());
        QTRY_COMPARE(bench.recorder().calls.size(), size_t(4));
        QStringList inputs;
        for (const auto &call : bench.recorder().calls) {
            inputs << QFileInfo(call.pdfRead).fileName();
        }
        QCOMPARE(inputs, (QStringList{"a.pdf", "b.pdf", "c.pdf", "a.pdf"}));
        QCOMPARE(bench.status,
                 QStringLiteral("fertig: 0 von 3 Dateien konvertiert, Fehler bei: a.pdf, b.pdf, c.pdf"));
        QCOMPARE(secondStatus,
                 QStringLiteral("fertig: 0 von 3 Dateien konvertiert, Fehler bei: a.pdf, b.pdf, c.pdf"));
    }

    // Two input folders converted into one output folder both give a.tif: the second pass's
    // conversion waits until the first has ended.
    void twoConversionsNeverWriteOneTiffAtOnce()
    {
        QueueFixture bench;
        bench.queue.setMaxRunning(4);
        bench.addPdf(QStringLiteral("a.pdf"));
        bench.addPdf(QStringLiteral("b.pdf"));
        bench.run();
        QVERIFY(QDir(bench.root.path()).mkpath(QStringLiteral("other")));
        QVERIFY(QFile::copy(kGoodPdf, bench.folder("other") + QStringLiteral("/a.pdf")));
        bench.request.inputFolder = bench.folder("other");
        bench.run();
        RecordingLauncher &recorder = bench.recorder();
        QTRY_COMPARE(recorder.calls.size(), size_t(2)); // the first a and b
        QCOMPARE(bench.queue.pendingCount(), 1);
        recorder.finish(1); // b ends: the other a still waits
        QTRY_COMPARE(recorder.calls.size(), size_t(2));
        recorder.finish(0);
        QTRY_COMPARE(recorder.calls.size(), size_t(3));
        QCOMPARE(recorder.calls[2].pdfRead, bench.folder("other") + QStringLiteral("/a.pdf"));
        recorder.finish(2);
        QTRY_VERIFY(bench.queue.isIdle());
    }

    // a.pdf and a.PDF both give a.tif: the first in listing order is converted, the other is named.
    void twoPdfsForOneTiffConvertTheFirst()
    {
        QueueFixture bench;
        bench.addPdf(QStringLiteral("Report.pdf"));
        bench.addPdf(QStringLiteral("Report.PDF"));
        bench.run();
        QTRY_COMPARE(bench.recorder().calls.size(), size_t(1));
        // Names equal but for case sort upper case first.
        QCOMPARE(QFileInfo(bench.recorder().calls[0].pdfRead).fileName(), QStringLiteral("Report.PDF"));
        bench.recorder().finish(0); // no TIFF written: fails too
        QTRY_VERIFY(bench.queue.isIdle());
        QCOMPARE(bench.status,
                 QStringLiteral("fertig: 0 von 2 Dateien konvertiert, Fehler bei: Report.PDF, Report.pdf"));
        QVERIFY(bench.details.contains(QStringLiteral("Report.pdf: gleicher TIF-Name wie Report.PDF")));
    }

    // A PDF listed and gone before its look (moved away by hand, filed by another machine) is named but
    // is no failure.
    void aPdfGoneBeforeItsRunIsNoFailure()
    {
        QueueFixture bench;
        std::optional<PassReport> outcome;
        const int pass = bench.queue.beginPass([&outcome](const PassReport &report) {
            if (report.finished) {
                outcome = report;
            }
        });
        {
            const QString name = QStringLiteral("weg.pdf");
            ConversionJob job;
            job.ghostscriptFolder = bench.folder("gs");
            job.pdfPath = bench.in(name);
            job.tifPath = bench.out(tifNameFor(name));
            job.outputFolder = bench.folder("out");
            job.pdfName = name;
            job.tifName = tifNameFor(name);
            bench.queue.add(pass, job);
        }
        bench.queue.endPass(pass);
        QTRY_VERIFY(outcome.has_value());
        QCOMPARE(outcome->notes.size(), 1);
        QCOMPARE(outcome->notes.first().pdfName, QStringLiteral("weg.pdf"));
        QCOMPARE(outcome->notes.first().kind, FileNote::LeftForLater);
        QCOMPARE(outcome->notes.first().text, QStringLiteral("nicht mehr vorhanden"));
        QCOMPARE(PassTally::countsOf(*outcome).failedNames, QStringList());
        QVERIFY(bench.recorder().calls.empty());
    }

    // An unattended pass looks at the times again once it holds the claim: a TIFF that another machine
    // placed since the listing makes the PDF up to date, and nothing is run.
    void aTiffPlacedBeforeTheClaimMakesThePdfUpToDate()
    {
        QueueFixture bench;
        std::optional<PassReport> outcome;
        const int pass = bench.queue.beginPass([&outcome](const PassReport &report) {
            if (report.finished) {
                outcome = report;
            }
        });
        bench.addPdf(QStringLiteral("a.pdf"));
        setModified(bench.in(QStringLiteral("a.pdf")), QDateTime::currentDateTimeUtc().addSecs(-600));
        QVERIFY(writeFile(bench.out(QStringLiteral("a.tif")), "II*\0placed by another machine"));
        ConversionJob job;
        job.ghostscriptFolder = bench.folder("gs");
        job.pdfPath = bench.in(QStringLiteral("a.pdf"));
        job.tifPath = bench.out(QStringLiteral("a.tif"));
        job.outputFolder = bench.folder("out");
        job.pdfName = QStringLiteral("a.pdf");
        job.tifName = QStringLiteral("a.tif");
        job.mode = PassMode::Hourly;
        bench.queue.add(pass, job);
        bench.queue.endPass(pass);
        QTRY_VERIFY(outcome.has_value());
        QVERIFY(bench.recorder().calls.empty());
        QCOMPARE(outcome->upToDate, 1);
        QVERIFY(outcome->notes.isEmpty());
        QCOMPARE(outcome->status, QStringLiteral("fertig: 0 Dateien konvertiert"));
        QCOMPARE(readFile(bench.out(QStringLiteral("a.tif"))), QByteArray("II*\0placed by another machine"));
        QCOMPARE(leftovers(bench.folder("out")), QStringList());
    }

    // The biggest PDFs start first, equals in listing order, within the bound; the outcome still
    // names the files in listing order.
    void biggestFilesStartFirst()
    {
        QueueFixture bench;
        bench.queue.setMaxRunning(2);
        // Each PDF in a run of its own: the runs are counted one by one.
        bench.queue.setRunGrouping({.enabled = false});
        const std::vector<std::pair<QString, qint64>> listing = {
            {"a.pdf", 100}, {"b.pdf", 300}, {"c.pdf", 200}, {"d.pdf", 300}, {"e.pdf", 100}, {"f.pdf", 0}};
        QString outcome;
        const int pass =
            bench.queue.beginPass([&outcome](const PassReport &report) { outcome = report.toolTip; });
        for (const auto &[name, size] : listing) {
            bench.addPdf(name);
            ConversionJob job;
            job.ghostscriptFolder = bench.folder("gs");
            job.pdfPath = bench.folder("in") + QLatin1Char('/') + name;
            job.tifPath = bench.folder("out") + QLatin1Char('/') + tifNameFor(name);
            job.outputFolder = bench.folder("out");
            job.pdfName = name;
            job.tifName = tifNameFor(name);
            job.pdfSize = size;
            bench.queue.add(pass, job);
        }
        bench.queue.endPass(pass);

        RecordingLauncher &recorder = bench.recorder();
        const auto started = [&recorder] {
            QStringList names;
            for (const auto &call : recorder.calls) {
                names << QFileInfo(call.pdfRead).fileName();
            }
            return names;
        };
        QTRY_COMPARE(started(), (QStringList{"b.pdf", "d.pdf"}));
        for (size_t ended = 0; ended < listing.size(); ++ended) {
            recorder.finish(ended);
            QTRY_COMPARE(recorder.calls.size(), std::min(listing.size(), ended + 3));
            QVERIFY(recorder.held() <= 2);
        }
        QCOMPARE(started(), (QStringList{"b.pdf", "d.pdf", "c.pdf", "a.pdf", "e.pdf", "f.pdf"}));
        QTRY_VERIFY(bench.queue.isIdle());
        QStringList reported;
        for (const QString &line : outcome.split(QLatin1Char('\n'))) {
            reported << line.section(QLatin1Char(':'), 0, 0);
        }
        QCOMPARE(reported, (QStringList{"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf", "f.pdf"}));
    }

    void progressThenOutcome()
    {
        QueueFixture bench;
        for (const char *name : {"a.pdf", "b.pdf", "c.pdf"}) {
            bench.addPdf(QLatin1String(name));
        }
        bench.run();
        bench.recorder().finish(1);
        QTRY_COMPARE(bench.status, QStringLiteral("1 von 3 Dateien fertig"));
        bench.recorder().finish(0);
        QTRY_COMPARE(bench.status, QStringLiteral("2 von 3 Dateien fertig"));
        bench.recorder().finish(2);
        QTRY_VERIFY(bench.status.startsWith(QLatin1String("fertig: 0 von 3 Dateien konvertiert")));
    }

    void aScheduledPassLeavesTheGhostscriptFolderAsItIs()
    {
        QueueFixture bench;
        bench.addPdf(QStringLiteral("a.pdf"));
        setModified(bench.in(QStringLiteral("a.pdf")), bench.now.addSecs(-3600));
        const QString typed = bench.folder("gs") + QStringLiteral("/");
        bench.request.ghostscriptFolder = typed;
        bench.run(PassMode::Hourly);
        QCOMPARE(bench.request.ghostscriptFolder, typed);
        QCOMPARE(bench.status, QStringLiteral("verarbeite Datei  a.pdf"));
        QTRY_COMPARE(bench.recorder().calls.size(), size_t(1));
        bench.recorder().finishAll();
        QTRY_VERIFY(bench.queue.isIdle());
    }

    // The hourly pass converts what has no newer TIFF and leaves what is still being written.
    void scheduledPassSelection()
    {
        QueueFixture bench;
        const QDateTime hourAgo = bench.now.addSecs(-3600);
        QByteArray pdf = readFile(kGoodPdf);
        auto put = [&](const QString &name, const QByteArray &content, const QDateTime &modified) {
            QVERIFY(writeFile(bench.in(name), content));
            setModified(bench.in(name), modified);
        };
        put(QStringLiteral("fresh.pdf"), pdf, bench.now.addSecs(-10));
        put(QStringLiteral("growing.pdf"), pdf.left(pdf.size() / 2), bench.now.addSecs(-10));
        put(QStringLiteral("new.pdf"), pdf, hourAgo);
        put(QStringLiteral("stale.pdf"), pdf, hourAgo);
        put(QStringLiteral("touched.pdf"), pdf, hourAgo);
        put(QStringLiteral("uptodate.pdf"), pdf, hourAgo);
        QVERIFY(writeFile(bench.out(QStringLiteral("stale.tif")), "old"));
        setModified(bench.out(QStringLiteral("stale.tif")), hourAgo.addSecs(-60));
        QVERIFY(writeFile(bench.out(QStringLiteral("uptodate.tif")), "tif"));
        setModified(bench.out(QStringLiteral("uptodate.tif")), hourAgo.addSecs(60));

        // Runs a scheduled pass, ends its conversions and gives the names that were queued.
        auto scheduledPass = [&] {
            bench.recorder().calls.clear();
            bench.run(PassMode::Hourly);
            [&] {
                QTRY_VERIFY(!bench.queue.isLooking());
            }();
            QStringList names;
            for (const auto &call : bench.recorder().calls) {
                names << QFileInfo(call.pdfRead).fileName();
            }
            bench.recorder().finishAll();
            return names;
        };

        QCOMPARE(scheduledPass(), (QStringList{"new.pdf", "stale.pdf", "touched.pdf"}));
        QTRY_VERIFY(bench.queue.isIdle());
        QCOMPARE(bench.status,
                 QStringLiteral(
                     "fertig: 0 von 5 Dateien konvertiert, Fehler bei: new.pdf, stale.pdf, touched.pdf"));
        const QStringList notes = bench.details.split(QLatin1Char('\n'));
        QVERIFY(notes.contains(QStringLiteral("fresh.pdf: wird noch geschrieben, nächste Stunde")));
        QVERIFY(notes.contains(QStringLiteral("growing.pdf: wird noch geschrieben, nächste Stunde")));
        QVERIFY(!bench.details.contains(QLatin1String("uptodate")));
        QCOMPARE(readFile(bench.out(QStringLiteral("stale.tif"))), QByteArray("old"));

        // Two minutes on: fresh.pdf has settled, and growing.pdf has lain there without its end marker
        // (taken as by hand: cut off, with no TIFF to keep); touched.pdf grew although its time stayed.
        bench.now = bench.now.addSecs(120);
        {
            QFile touched(bench.in(QStringLiteral("touched.pdf")));
            QVERIFY(touched.open(QIODevice::Append));
            touched.write("% appended\n");
        }
        setModified(bench.in(QStringLiteral("touched.pdf")), hourAgo);
        QCOMPARE(scheduledPass(), (QStringList{"fresh.pdf", "new.pdf", "stale.pdf", "growing.pdf"}));
        QTRY_VERIFY(bench.queue.isIdle());
        QVERIFY(bench.details.contains(QStringLiteral("touched.pdf: wird noch geschrieben, nächste Stunde")));

        // A pass by hand converts them all, settled or not, up to date or not.
        bench.recorder().calls.clear();
        bench.run(PassMode::ByHand);
        QTRY_COMPARE(bench.recorder().calls.size(), size_t(6));
        bench.recorder().finishAll();
        QTRY_VERIFY(bench.queue.isIdle());
    }

    // A minute without a change is the settle time, on the queue's clock: a second before it the PDF
    // waits, a second after it converts. By hand only a PDF without its end marker waits.
    // What the queue knows of a PDF goes once a pass no longer lists it: the same name back later,
    // grown with its old modification time kept, is dated by that time as any new file is, while one
    // that stayed is known to have grown and waits out the settle time.
    void aPdfGoneFromTheListingIsForgotten_data()
    {
        QTest::addColumn<bool>("goneBetween");
        QTest::newRow("stayed") << false;
        QTest::newRow("gone for a pass") << true;
    }
    void aPdfGoneFromTheListingIsForgotten()
    {
        QFETCH(bool, goneBetween);
        QueueFixture bench;
        const QString pdf = bench.in(QStringLiteral("x.pdf"));
        const QDateTime old = bench.now.addSecs(-600);
        QVERIFY(writeFile(pdf, readFile(kGoodPdf)));
        setModified(pdf, old);
        QCOMPARE(bench.run(PassMode::Hourly), PassStart::Started);
        QTRY_VERIFY(!bench.queue.isLooking());
        QCOMPARE(bench.recorder().calls.size(), size_t(1));
        bench.recorder().finishAll();
        QTRY_VERIFY(bench.queue.isIdle() && bench.finished.size() == 1);
        QFile::remove(bench.out(QStringLiteral("x.tif"))); // the hourly pass leaves a newer TIFF
        if (goneBetween) {
            const QString away = bench.root.filePath(QStringLiteral("x.pdf"));
            QVERIFY(QFile::rename(pdf, away));
            QCOMPARE(bench.run(PassMode::Hourly), PassStart::NoFiles);
            QVERIFY(QFile::rename(away, pdf));
        }
        {
            QFile grown(pdf);
            QVERIFY(grown.open(QIODevice::Append));
            QVERIFY(grown.write("% a comment\n%%EOF\n") > 0);
        }
        setModified(pdf, old);
        QCOMPARE(bench.run(PassMode::Hourly), PassStart::Started);
        QTRY_VERIFY(!bench.queue.isLooking());
        QCOMPARE(bench.recorder().calls.size(), size_t(goneBetween ? 2 : 1));
        bench.recorder().finishAll();
        QTRY_VERIFY(bench.queue.isIdle() && bench.finished.size() == 2);
    }

    void theSettleTimeAtItsEdge_data()
    {
        QTest::addColumn<bool>("byHand");
        QTest::addColumn<bool>("whole"); // ends with its end marker
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("waits"); // the note, when it waits
        // Left for later in either pass: under "Später:", no failure.
        const QString byHand = QStringLiteral("Später:\nx.pdf: wird noch geschrieben");
        const QString hourly = QStringLiteral("Später:\nx.pdf: wird noch geschrieben, nächste Stunde");
        QTest::newRow("by hand, no end marker, 59 s") << true << false << 59 << byHand;
        QTest::newRow("by hand, no end marker, 61 s") << true << false << 61 << QString();
        QTest::newRow("by hand, whole, 1 s") << true << true << 1 << QString();
        QTest::newRow("hourly, 59 s") << false << true << 59 << hourly;
        QTest::newRow("hourly, 61 s") << false << true << 61 << QString();
    }
    void theSettleTimeAtItsEdge()
    {
        QFETCH(bool, byHand);
        QFETCH(bool, whole);
        QFETCH(int, secondsAgo);
        QFETCH(QString, waits);
        QueueFixture bench;
        // An hour behind the system's clock: the settle time goes by the queue's.
        bench.now = bench.now.addSecs(-3600);
        const QByteArray pdf = readFile(kGoodPdf);
        QVERIFY(writeFile(bench.in(QStringLiteral("x.pdf")), whole ? pdf : pdf.left(pdf.size() / 2)));
        setModified(bench.in(QStringLiteral("x.pdf")), bench.now.addSecs(-secondsAgo));
        QCOMPARE(bench.run(byHand ? PassMode::ByHand : PassMode::Hourly), PassStart::Started);
        QTRY_VERIFY(!bench.queue.isLooking());
        QCOMPARE(bench.recorder().calls.size(), size_t(waits.isEmpty() ? 1 : 0));
        bench.recorder().finishAll();
        QTRY_VERIFY(bench.queue.isIdle() && bench.finished.size() == 1);
        if (waits.isEmpty()) {
            QVERIFY2(!bench.details.contains(QLatin1String("geschrieben")), qPrintable(bench.details));
        } else {
            QCOMPARE(bench.details, waits);
            QCOMPARE(bench.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert"));
            QCOMPARE(bench.finished.back().notes.constFirst().kind, FileNote::LeftForLater);
        }
    }

    // A watch's pass takes only the PDFs that settled, converts them at once if they are still as seen,
    // and leaves the rest of the folder out; one that changed since waits out the settle time again, and
    // a TIFF name that a PDF left out has first still is not given to another.
    void aPassOverSettledFilesTakesOnlyThoseStillAsSeen()
    {
        QueueFixture bench;
        const QByteArray pdf = readFile(kGoodPdf);
        for (const char *name : {"a.pdf", "b.pdf", "changed.pdf", "Report.PDF", "Report.pdf"}) {
            QVERIFY(writeFile(bench.in(QLatin1String(name)), pdf));
            setModified(bench.in(QLatin1String(name)), bench.now.addSecs(-1));
        }
        QHash<QString, FileIdentity> settled;
        for (const char *name : {"a.pdf", "changed.pdf", "Report.pdf"}) {
            settled.insert(QLatin1String(name), *identityOf(bench.in(QLatin1String(name))));
        }
        setModified(bench.in(QStringLiteral("changed.pdf")), bench.now);
        bench.request.settledOnly = settled;
        QCOMPARE(bench.run(PassMode::Hourly), PassStart::Started);
        QTRY_VERIFY(!bench.queue.isLooking());
        QCOMPARE(bench.recorder().calls.size(), size_t(1));
        QCOMPARE(QFileInfo(bench.recorder().calls[0].pdfRead).fileName(), QStringLiteral("a.pdf"));
        bench.recorder().finishAll();
        QTRY_VERIFY(bench.queue.isIdle() && bench.finished.size() == 1);
        QCOMPARE(bench.finished[0].total, 3);
        const QStringList notes = bench.details.split(QLatin1Char('\n'));
        QVERIFY2(notes.contains(QStringLiteral("changed.pdf: wird noch geschrieben, nächste Stunde")),
                 qPrintable(bench.details));
        QVERIFY(notes.contains(QStringLiteral("Report.pdf: gleicher TIF-Name wie Report.PDF")));
        QVERIFY(!bench.details.contains(QLatin1String("b.pdf")));
    }

    // Whatever in the folder carries a PDF's name but is no file (here a FIFO) is named, never skipped
    // without a word, and never opened.
    void aFifoInTheFolderIsNamed()
    {
        QueueFixture bench;
        bench.addPdf(QStringLiteral("a.pdf"));
        QCOMPARE(::mkfifo(QFile::encodeName(bench.in(QStringLiteral("x.pdf"))).constData(), 0600), 0);
        QVERIFY(QDir(bench.folder("in")).mkdir(QStringLiteral("Ordner.pdf"))); // a folder is no entry at all
        bench.run();
        bench.recorder().finish(0, 0);
        QTRY_VERIFY(bench.queue.isIdle());
        QCOMPARE(bench.recorder().calls.size(), size_t(1));
        QVERIFY2(bench.details.contains(QStringLiteral("x.pdf: keine PDF-Datei")), qPrintable(bench.details));
        QVERIFY(!bench.details.contains(QStringLiteral("Ordner.pdf")));
        QVERIFY(bench.status.startsWith(QStringLiteral("fertig: 0 von 2 Dateien konvertiert")));
    }

    // A scheduled pass with every file up to date starts nothing, but still ends with a report of no
    // files, so that whoever waits for it (the command line) hears of its end.
    void aScheduledPassWithNothingToDoEndsEmpty()
    {
        QueueFixture bench;
        bench.addPdf(QStringLiteral("a.pdf"));
        setModified(bench.in(QStringLiteral("a.pdf")), bench.now.addSecs(-3600));
        QVERIFY(writeFile(bench.out(QStringLiteral("a.tif")), "tif"));
        QCOMPARE(bench.run(PassMode::Hourly), PassStart::Started);
        QTRY_COMPARE(bench.finished.size(), size_t(1));
        QCOMPARE(bench.finished.front().total, 0);
        QVERIFY(bench.finished.front().notes.isEmpty());
        QVERIFY(bench.recorder().calls.empty());
        QVERIFY(bench.queue.isIdle());
    }

    // The outcome of a scheduled pass comes after the schedule's own text, even when nothing ran.
    void anOutcomeIsNeverReportedFromInsideThePass()
    {
        QueueFixture bench;
        QVERIFY(writeFile(bench.in(QStringLiteral("x.pdf")), "not a pdf\n%%EOF\n"));
        setModified(bench.in(QStringLiteral("x.pdf")), bench.now.addSecs(-3600));
        bench.run(PassMode::Hourly);
        bench.status = QStringLiteral("Zeit-Aktion ausgeführt");
        QTRY_COMPARE(bench.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: x.pdf"));
        QCOMPARE(bench.details, QStringLiteral("x.pdf: keine PDF-Datei"));
    }

    // Ghostscript yields the processor to the user's programs and to ours; we keep our own priority.
    void runsStartAtBackgroundPriority()
    {
        const int ownBefore = getpriority(PRIO_PROCESS, 0);
        std::optional<ProcessOutcome> ended;
        QObject context;
        ProcessRequest request;
        request.program = QStringLiteral("/bin/sh");
        request.arguments = QStringList{QStringLiteral("-c"), QStringLiteral("nice")};
        systemProcessLauncher()->start(request, std::chrono::seconds(30), &context,
                                       [&ended](const ProcessOutcome &outcome) { ended = outcome; });
        QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 30000);
        QVERIFY(ended->normalExit);
        QCOMPARE(ended->output.trimmed().toInt(), std::min(19, ownBefore + 10));
        QCOMPARE(getpriority(PRIO_PROCESS, 0), ownBefore);
    }

    // With a shell script standing in for Ghostscript and the real launcher.
    void aRunOverTheTimeLimitIsEndedAndLeavesNothing()
    {
        QueueFixture bench(systemProcessLauncher());
        QVERIFY(writeFakeGhostscript(bench.folder("gs"), "exec sleep 60"));
        bench.queue.setTimeout(std::chrono::milliseconds(300));
        bench.addPdf(QStringLiteral("a.pdf"));
        QVERIFY(writeFile(bench.out(QStringLiteral("a.tif")), "earlier"));
        QElapsedTimer clock;
        clock.start();
        bench.run();
        QTRY_COMPARE_WITH_TIMEOUT(
            bench.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: a.pdf"), 30000);
        QVERIFY(clock.elapsed() < 30000);
        QCOMPARE(bench.details, QStringLiteral("a.pdf: Zeitlimit überschritten"));
        QCOMPARE(readFile(bench.out(QStringLiteral("a.tif"))), QByteArray("earlier"));
        QCOMPARE(leftovers(bench.folder("out")), QStringList());
    }

    void failuresOfTheRunItself_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not executable")
            << QByteArray("exit 0") << false
            << QStringLiteral("Ghostscript nicht startbar: ") + systemMessage(EACCES);
        QTest::newRow("not found, without a word")
            << QByteArray("exit 127") << true
            << QStringLiteral("Ghostscript nicht startbar: Ghostscript endete mit 127");
        // Not the PDF's fault: a signal ended Ghostscript.
        QTest::newRow("crashes") << QByteArray("kill -SEGV $$") << true
                                 << QStringLiteral("Ghostscript abgebrochen (Signal 11)");
        QTest::newRow("killed") << QByteArray("kill -KILL $$") << true
                                << QStringLiteral("Ghostscript abgebrochen (Signal 9)");
        QTest::newRow("exit code only")
            << QByteArray("exit 3") << true << QStringLiteral("beschädigt: Ghostscript endete mit 3");
        QTest::newRow("exits 0, writes nothing")
            << QByteArray("exit 0") << true << QStringLiteral("beschädigt: keine TIFF-Datei");
        QTest::newRow("password message, exit 0")
            << QByteArray("echo '   **** This file requires a password for access.' >&2") << true
            << QStringLiteral("kennwortgeschützt");
        QTest::newRow("writes junk into the output")
            << QByteArray(
                   "for a; do case $a in -sOutputFile=*) echo junk > \"${a#-sOutputFile=}\";; esac; done")
            << true << QStringLiteral("beschädigt: keine TIFF-Datei");
        QTest::newRow("a good TIFF with too few pages")
            << QByteArray("for a; do case $a in -sOutputFile=*) cp '" BLATTIX_FIXTURES_DIR
                          "/one-page.tif' \"${a#-sOutputFile=}\";; esac; done")
            << true << QStringLiteral("beschädigt: 1 von 3 Seiten geschrieben");
    }
    void failuresOfTheRunItself()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, executable);
        QFETCH(QString, reason);
        QueueFixture bench(systemProcessLauncher());
        QVERIFY(writeFakeGhostscript(bench.folder("gs"), script));
        if (!executable) {
            QFile(bench.folder("gs") + QStringLiteral("/gs"))
                .setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        bench.addPdf(QStringLiteral("a.pdf"), QStringLiteral(BLATTIX_FIXTURES_DIR "/three-pages.pdf"));
        QVERIFY(writeFile(bench.out(QStringLiteral("a.tif")), "earlier"));
        bench.run();
        QTRY_COMPARE_WITH_TIMEOUT(
            bench.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: a.pdf"), 30000);
        QCOMPARE(bench.details, QStringLiteral("a.pdf: ") + reason);
        QCOMPARE(readFile(bench.out(QStringLiteral("a.tif"))), QByteArray("earlier"));
        QCOMPARE(leftovers(bench.folder("out")), QStringList());
    }

    // A PDF whose page tree qpdf reads and finds empty has no pages, whatever Ghostscript makes of it.
    void aPdfWithoutPagesFailsForThat_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("an error") << QByteArray("echo 'Error: /undefined in --run--' >&2; exit 1");
        QTest::newRow("exits 0, writes nothing") << QByteArray("exit 0");
        QTest::newRow("writes a TIFF of one page")
            << QByteArray("for a; do case $a in -sOutputFile=*) cp '" BLATTIX_FIXTURES_DIR
                          "/one-page.tif' \"${a#-sOutputFile=}\";; esac; done");
    }
    void aPdfWithoutPagesFailsForThat()
    {
        QFETCH(QByteArray, script);
        QueueFixture bench(systemProcessLauncher());
        QVERIFY(writeFakeGhostscript(bench.folder("gs"), script));
        bench.addPdf(QStringLiteral("a.pdf"), QStringLiteral(BLATTIX_CORPUS_DIR "/qpdf__empty.pdf"));
        bench.run();
        QTRY_COMPARE_WITH_TIMEOUT(
            bench.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: a.pdf"), 30000);
        QCOMPARE(bench.details, QStringLiteral("a.pdf: keine Seiten"));
        QCOMPARE(leftovers(bench.folder("out")), QStringList());
    }

    // What a killed program left behind goes with the next pass, old or not; a file a running
    // conversion holds stays.
    void staleTemporaryFilesAreRemoved()
    {
        QueueFixture bench;
        bench.addPdf(QStringLiteral("a.pdf"));
        const QString stale = bench.out(QStringLiteral(".blattix-AbC123.tmp"));
        const QString abandoned = bench.out(QStringLiteral(".blattix-DeF456.tmp"));
        const QString held = bench.out(QStringLiteral(".blattix-XyZ789.tmp"));
        const QString other = bench.out(QStringLiteral(".blattix-notes.txt"));
        for (const QString &path : {stale, abandoned, held, other}) {
            QVERIFY(writeFile(path, "x"));
            setModified(path, QDateTime::currentDateTimeUtc().addSecs(-7200));
        }
        setModified(abandoned, QDateTime::currentDateTimeUtc().addSecs(-10));
        setModified(held, QDateTime::currentDateTimeUtc().addSecs(-10));
        const std::unique_ptr<FileLock> writer = FileLock::openOwn(held, 0).lock;
        QVERIFY(writer);
        bench.run();
        QVERIFY(!QFile::exists(stale));
        QVERIFY(!QFile::exists(abandoned));
        QVERIFY(QFile::exists(held));
        QVERIFY(QFile::exists(other));
        bench.recorder().finish(0);
        QTRY_VERIFY(bench.queue.isIdle());
    }

    void anOutputFolderWeCannotWriteTo()
    {
        QueueFixture bench;
        QString folder = bench.folder("out");
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        if (QTemporaryFile(folder + QStringLiteral("/probe-XXXXXX")).open()) {
            // Root writes anywhere on disk; /proc takes no new files from anyone.
            if (!QFileInfo(QStringLiteral("/proc")).isDir()) {
                QSKIP("no folder here refuses new files");
            }
            folder = QStringLiteral("/proc");
        }
        bench.request.outputFolder = folder;
        bench.addPdf(QStringLiteral("a.pdf"));
        bench.run();
        QTRY_COMPARE(bench.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: a.pdf"));
        // With the system's message: which refusal it is depends on the folder and the user.
        const QString refused = QStringLiteral("a.pdf: Ausgabe nicht schreibbar: ");
        QVERIFY2(bench.details.startsWith(refused) && bench.details.size() > refused.size(),
                 qPrintable(bench.details));
        QVERIFY(bench.recorder().calls.empty());
        QFile::setPermissions(bench.folder("out"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
};

QTEST_GUILESS_MAIN(TestConversionQueue)
#include "test_conversion_queue.moc"
