// The conversion pass and its queue, without the main window: which files are queued, with which
// arguments, how many run at once, and what the status line says. Ghostscript is a recording
// launcher here, or a small shell script standing in for it.

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/pass/conversion_queue.h"
#include "conversion/pass/run_conversion.h"
#include "conversion/pdf/pdf_readiness.h"
#include "descriptor_shortage.h"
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
        QueueFixture fixture;
        if (withFiles) {
            fixture.addPdf(QStringLiteral("a.pdf"));
        }
        const QString folder = fixture.folder("in"); // no gs there
        fixture.request.ghostscriptFolder = folder;
        fixture.run();
        QCOMPARE(fixture.boxes.size(), size_t(1));
        QCOMPARE(fixture.boxes[0].title, QStringLiteral("BLATTIX"));
        QCOMPARE(fixture.boxes[0].text,
                 folder + QStringLiteral("/gs muss vorhanden sein. Ansonsten kann dieses Programm nicht "
                                         "funktionieren !"));
        QCOMPARE(fixture.status, QStringLiteral("Status"));
        QCOMPARE(fixture.request.ghostscriptFolder, folder);
        QVERIFY(fixture.recorder().calls.empty());
        QVERIFY(fixture.queue.isIdle());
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
        QueueFixture fixture;
        fixture.addPdf(QStringLiteral("a.pdf"));
        const QString inText = inDir.isEmpty() ? QString() : fixture.root.filePath(inDir);
        fixture.request.inputFolder = inText;
        fixture.request.outputFolder = fixture.root.filePath(outDir);
        fixture.run();
        const QString named =
            status.startsWith(QLatin1String("Eingabe")) ? inText : fixture.request.outputFolder;
        QCOMPARE(fixture.status, status + named);
        QVERIFY(fixture.recorder().calls.empty());
        QVERIFY(fixture.boxes.empty());
        QVERIFY(fixture.queue.isIdle());
    }

    void anEmptyFolderGivesNoFiles()
    {
        QueueFixture fixture;
        QVERIFY(writeFile(fixture.in(QStringLiteral("notes.txt")), "x"));
        fixture.run();
        QCOMPARE(fixture.status, QStringLiteral("keine Dateien"));
        QVERIFY(fixture.recorder().calls.empty());
    }

    // An input folder the pass may not read is not an empty one: the status line says why, and so does
    // its tooltip (the hourly countdown overwrites the status line at once).
    void anInputFolderWeMayNotReadIsNoEmptyFolder()
    {
        if (!runsAsRoot()) {
            QSKIP("needs root to act as a second user");
        }
        QueueFixture fixture;
        fixture.addPdf(QStringLiteral("a.pdf"));
        QVERIFY(openToSecondUser(fixture.root.path()));
        QVERIFY(openToSecondUser(fixture.folder("gs")));
        // The input folder stays root's own.
        QVERIFY(QFile::setPermissions(fixture.folder("in"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(
            QFile::setPermissions(fixture.folder("gs") + QStringLiteral("/gs"),
                                  QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        const std::optional<QByteArray> said = asSecondUser([&fixture] {
            const PassStart start = fixture.run();
            return QStringList{QString::number(int(start)), fixture.status, fixture.details,
                               QString::number(fixture.recorder().calls.size())}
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
        QueueFixture fixture;
        const QString gone = fixture.root.filePath(QStringLiteral("weg\n\x1b[2J"));
        bool byHand = true;
        if (kind == QLatin1String("file")) {
            fixture.addPdf(QStringLiteral("a\nb\x1b[2J.pdf"));
            byHand = false;
        } else {
            fixture.addPdf(QStringLiteral("a.pdf"));
        }
        if (kind == QLatin1String("gs")) {
            const QString folder = fixture.root.filePath(QStringLiteral("gs\n\x1b[2J"));
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(writeFakeGhostscript(folder, "exit 0"));
            fixture.request.ghostscriptFolder = folder;
        } else if (kind == QLatin1String("input")) {
            fixture.request.inputFolder = gone;
        } else if (kind == QLatin1String("output")) {
            fixture.request.outputFolder = gone;
        } else if (kind == QLatin1String("no gs")) {
            fixture.request.ghostscriptFolder = gone;
        }
        fixture.run(byHand ? PassMode::ByHand : PassMode::Hourly);
        QCOMPARE(fixture.status, status.replace(QStringLiteral("%1"), fixture.root.path()));
        QCOMPARE(kind == QLatin1String("no gs") ? fixture.boxes.at(0).text : fixture.details,
                 details.replace(QStringLiteral("%1"), fixture.root.path()));
        if (kind == QLatin1String("gs")) {
            fixture.recorder().finish(0);
        }
        QTRY_VERIFY(fixture.queue.isIdle());
    }

    // The pass reads the folder itself, as it is now, in the order a file list shows.
    void passByHandQueuesEveryPdfOfTheFolder()
    {
        QueueFixture fixture;
        for (const char *name : {"b.pdf", "A.PDF", "c.Pdf"}) {
            fixture.addPdf(QLatin1String(name));
        }
        QVERIFY(writeFile(fixture.in(QStringLiteral("d.txt")), "x"));
        fixture.run();

        QCOMPARE(fixture.status, fixture.request.ghostscriptFolder);
        RecordingLauncher &recorder = fixture.recorder();
        QTRY_COMPARE(recorder.calls.size(), size_t(3));
        QStringList inputs;
        for (size_t i = 0; i < recorder.calls.size(); ++i) {
            QCOMPARE(recorder.calls[i].program, fixture.folder("gs") + QStringLiteral("/gs"));
            inputs << recorder.calls[i].pdfRead;
            // Ghostscript writes into a hidden folder of the run's own in the output folder, which only
            // we may enter, never the TIFF itself.
            const QString output = recorder.argument(i, QStringLiteral("-sOutputFile="));
            QVERIFY(!output.contains(QLatin1Char('%')));
            const QFileInfo runFolder(QFileInfo(QFileInfo(output).path()).canonicalFilePath());
            QVERIFY2(runFolder.fileName().startsWith(QLatin1String(".blattix-")),
                     qPrintable(runFolder.filePath()));
            QCOMPARE(runFolder.path(), fixture.folder("out"));
            QVERIFY(runFolder.isDir());
            QCOMPARE(modeOf(runFolder.filePath()), mode_t(0700));
        }
        QCOMPARE(inputs,
                 (QStringList{fixture.in(QStringLiteral("A.PDF")), fixture.in(QStringLiteral("b.pdf")),
                              fixture.in(QStringLiteral("c.Pdf"))}));

        recorder.finishAll();
        QTRY_COMPARE(fixture.status,
                     QStringLiteral("fertig: 0 von 3 Dateien konvertiert, Fehler bei: A.PDF, b.pdf, c.Pdf"));
        QCOMPARE(fixture.details, QStringLiteral("A.PDF: beschädigt: Error: /undefined in --run--\n"
                                                 "b.pdf: beschädigt: Error: /undefined in --run--\n"
                                                 "c.Pdf: beschädigt: Error: /undefined in --run--"));
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
        QVERIFY(QDir(fixture.folder("out")).entryList(QDir::Files).isEmpty());
        QVERIFY(fixture.queue.isIdle());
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
        QueueFixture fixture;
        fixture.addPdf(pdfName);
        QSignalSpy ended(&fixture.queue, &ConversionQueue::conversionEnded);
        fixture.run();
        RecordingLauncher &recorder = fixture.recorder();
        QTRY_COMPARE(recorder.calls.size(), size_t(1));
        const QStringList &arguments = recorder.calls[0].arguments;
        QCOMPARE(arguments.size(), 8);
        // The PDF goes as the descriptor its check read, kept open for that run; by no name of its own.
        QCOMPARE(recorder.calls[0].keptDescriptors.size(), 2);
        QCOMPARE(arguments.at(5),
                 QStringLiteral("/proc/self/fd/%1").arg(recorder.calls[0].keptDescriptors.at(1)));
        QCOMPARE(recorder.calls[0].pdfRead, fixture.in(pdfName));
        QCOMPARE(arguments.mid(6), (QStringList{QStringLiteral("-c"), QStringLiteral("quit")}));
        recorder.finish(0);
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.at(0).at(0).value<ConversionResult>().tifPath, fixture.out(tifName));
    }

    // The run that tells a damaged PDF from a full disk reads the file the conversion checked, through
    // the same descriptor, as the conversion's run did; nothing else of its arguments changed.
    void theDrawCheckReadsTheCheckedFile()
    {
        QueueFixture fixture;
        fixture.addPdf(QStringLiteral("x.pdf"));
        fixture.run();
        RecordingLauncher &recorder = fixture.recorder();
        recorder.finish(0, 1, "   **** Error: Page drawing error occurred.\n");
        QTRY_COMPARE(recorder.calls.size(), size_t(2));
        const RecordingLauncher::Call &check = recorder.calls[1];
        QCOMPARE(check.pdfRead, fixture.in(QStringLiteral("x.pdf")));
        QCOMPARE(check.keptDescriptors, recorder.calls[0].keptDescriptors);
        const QString opened = QStringLiteral("/proc/self/fd/%1").arg(check.keptDescriptors.at(1));
        QCOMPARE(check.arguments,
                 (QStringList{QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dNOPAUSE"),
                              QStringLiteral("-sDEVICE=nullpage"), opened, QStringLiteral("-c"),
                              QStringLiteral("quit")}));
        recorder.finish(1, 0, "");
        QTRY_COMPARE(fixture.details, QStringLiteral("x.pdf: Ausgabe nicht schreibbar: Datenträger voll"));
    }

    // Pages that could not be drawn onto a disk that is full now: the disk is to blame, and no run
    // without output is spent on finding that out.
    void aFullDiskNeedsNoDrawCheck()
    {
        QueueFixture fixture;
        const TmpfsMount mount(fixture.folder("out"), QStringLiteral("1m"));
        if (!mount.mounted()) {
            QSKIP("needs a tmpfs mount (root), which this machine does not allow");
        }
        fixture.addPdf(QStringLiteral("x.pdf"));
        fixture.run();
        RecordingLauncher &recorder = fixture.recorder();
        QTRY_COMPARE(recorder.calls.size(), size_t(1));
        QFile filler(fixture.out(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        recorder.finish(0, 1, "   **** Error: Page drawing error occurred.\n");
        QTRY_VERIFY(!fixture.details.isEmpty() || recorder.calls.size() > 1);
        QCOMPARE(recorder.calls.size(), size_t(1));
        QCOMPARE(fixture.details, QStringLiteral("x.pdf: Ausgabe nicht schreibbar: Datenträger voll"));
    }

    // Ghostscript reads a lone '%' in -sOutputFile as a page number format: a '%' in the output
    // folder's name never reaches it undoubled.
    void percentInTheOutputFolderIsDoubled()
    {
        QueueFixture fixture;
        const QString folder = fixture.root.filePath(QStringLiteral("100% fertig"));
        QVERIFY(QDir().mkpath(folder));
        fixture.request.outputFolder = folder;
        fixture.addPdf(QStringLiteral("a.pdf"));
        fixture.run();
        QTRY_COMPARE(fixture.recorder().calls.size(), size_t(1));
        const QString output = fixture.recorder().argument(0, QStringLiteral("-sOutputFile="));
        QVERIFY2(!QString(output).remove(QStringLiteral("%%")).contains(QLatin1Char('%')),
                 qPrintable(output));
        const QString asRead = QString(output).replace(QStringLiteral("%%"), QStringLiteral("%"));
        QCOMPARE(QFileInfo(QFileInfo(QFileInfo(asRead).path()).canonicalFilePath()).path(), folder);
        fixture.recorder().finishAll();
        QTRY_VERIFY(fixture.queue.isIdle());
        QCOMPARE(leftovers(folder), QStringList());
    }

    void filesThatAreNoPdfNeverReachGhostscript()
    {
        QueueFixture fixture;
        fixture.addPdf(QStringLiteral("good.pdf"));
        QVERIFY(writeFile(fixture.in(QStringLiteral("script.pdf")), "%!PS\n(hello) print quit\n"));
        QVERIFY(writeFile(fixture.in(QStringLiteral("empty.pdf")), ""));
        fixture.run();
        QTRY_COMPARE(fixture.recorder().calls.size(), size_t(1));
        QCOMPARE(fixture.recorder().calls[0].pdfRead, fixture.in(QStringLiteral("good.pdf")));
        fixture.recorder().finishAll();
        QTRY_VERIFY(fixture.status.startsWith(QLatin1String("fertig: 0 von 3")));
        QVERIFY(fixture.details.contains(QStringLiteral("empty.pdf: keine PDF-Datei")));
        QVERIFY(fixture.details.contains(QStringLiteral("script.pdf: keine PDF-Datei")));
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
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
        QueueFixture fixture;
        fixture.queue.setMaxRunning(bound);
        // Each PDF in a run of its own: the runs are counted one by one.
        fixture.queue.setRunGrouping({.enabled = false});
        const int files = 3 * bound;
        for (int i = 0; i < files; ++i) {
            fixture.addPdf(QStringLiteral("f%1.pdf").arg(i, 2, 10, QLatin1Char('0')));
        }
        fixture.run();
        RecordingLauncher &recorder = fixture.recorder();
        QTRY_COMPARE(int(recorder.calls.size()), bound);
        QCOMPARE(fixture.queue.pendingCount(), files - bound);
        // End them one at a time, oldest first; a waiting file takes each free place.
        for (int ended = 0; ended < files; ++ended) {
            recorder.finish(size_t(ended));
            QTRY_COMPARE(int(recorder.calls.size()), std::min(files, ended + 1 + bound));
            QVERIFY(recorder.held() <= bound);
        }
        QCOMPARE(recorder.peakHeld, bound);
        QTRY_VERIFY(fixture.queue.isIdle());
        QVERIFY(fixture.status.startsWith(QStringLiteral("fertig: 0 von %1 Dateien").arg(files)));
    }

    // The next files are looked at while the first runs, so a run that ends is followed at once, even
    // while every worker thread is busy; runs still start in the order of the pass.
    void theNextRunStartsWithoutWaitingForALook()
    {
        QueueFixture fixture;
        fixture.queue.setMaxRunning(1);
        // Each PDF in a run of its own: the runs are counted one by one.
        fixture.queue.setRunGrouping({.enabled = false});
        for (const char *name : {"a.pdf", "b.pdf", "c.pdf"}) {
            fixture.addPdf(QLatin1String(name));
        }
        fixture.run();
        RecordingLauncher &recorder = fixture.recorder();
        QTRY_COMPARE(recorder.calls.size(), size_t(1));
        QTRY_VERIFY(!fixture.queue.isLooking());
        QCOMPARE(fixture.queue.pendingCount(), 2);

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
        QTRY_VERIFY(fixture.queue.isIdle());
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
        // Zero puts the default back. max() keeps at least one run possible when the number of
        // threads cannot be determined.
        queue.setMaxRunning(0);
        QCOMPARE(queue.maxRunning(), std::max(1, QThread::idealThreadCount()));
    }

    // A second click while the first pass runs joins its conversions instead of repeating them;
    // each pass still reports its own outcome.
    void aSecondPassQueuesNothingTwice()
    {
        QueueFixture fixture;
        fixture.queue.setMaxRunning(1);
        // Each PDF in a run of its own: the runs are counted one by one.
        fixture.queue.setRunGrouping({.enabled = false});
        for (const char *name : {"a.pdf", "b.pdf", "c.pdf"}) {
            fixture.addPdf(QLatin1String(name));
        }
        fixture.run();
        QTRY_COMPARE(fixture.recorder().calls.size(), size_t(1));
        fixture.recorder().finish(0); // a.pdf ends before the second pass, b.pdf now runs
        QTRY_COMPARE(fixture.recorder().calls.size(), size_t(2));
        QTRY_COMPARE(fixture.status, QStringLiteral("1 von 3 Dateien fertig"));

        QString secondStatus;
        PassSink second;
        second.report = [&secondStatus](const PassReport &report) {
            secondStatus = report.status;
        };
        RunConversion(fixture.request, second, fixture.queue);
        // a.pdf is queued anew (its conversion had ended), b.pdf and c.pdf are joined.
        QCOMPARE(fixture.queue.pendingCount(), 2);
        QTRY_COMPARE(fixture.recorder().calls.size(), size_t(2));

        for (size_t i = 1; i < 4; ++i) {
            QTRY_COMPARE(fixture.recorder().calls.size(), i + 1);
            fixture.recorder().finish(i);
        }
        QTRY_VERIFY(fixture.queue.isIdle());
        QTRY_COMPARE(fixture.recorder().calls.size(), size_t(4));
        QStringList inputs;
        for (const auto &call : fixture.recorder().calls) {
            inputs << QFileInfo(call.pdfRead).fileName();
        }
        QCOMPARE(inputs, (QStringList{"a.pdf", "b.pdf", "c.pdf", "a.pdf"}));
        QCOMPARE(fixture.status,
                 QStringLiteral("fertig: 0 von 3 Dateien konvertiert, Fehler bei: a.pdf, b.pdf, c.pdf"));
        QCOMPARE(secondStatus,
                 QStringLiteral("fertig: 0 von 3 Dateien konvertiert, Fehler bei: a.pdf, b.pdf, c.pdf"));
    }

    // Two input folders converted into one output folder both give a.tif: the second pass's
    // conversion waits until the first has ended.
    void twoConversionsNeverWriteOneTiffAtOnce()
    {
        QueueFixture fixture;
        fixture.queue.setMaxRunning(4);
        fixture.addPdf(QStringLiteral("a.pdf"));
        fixture.addPdf(QStringLiteral("b.pdf"));
        fixture.run();
        QVERIFY(QDir(fixture.root.path()).mkpath(QStringLiteral("other")));
        QVERIFY(QFile::copy(kOnePage, fixture.folder("other") + QStringLiteral("/a.pdf")));
        fixture.request.inputFolder = fixture.folder("other");
        fixture.run();
        RecordingLauncher &recorder = fixture.recorder();
        QTRY_COMPARE(recorder.calls.size(), size_t(2)); // the first a and b
        QCOMPARE(fixture.queue.pendingCount(), 1);
        recorder.finish(1); // b ends: the other a still waits
        QTRY_COMPARE(recorder.calls.size(), size_t(2));
        recorder.finish(0);
        QTRY_COMPARE(recorder.calls.size(), size_t(3));
        QCOMPARE(recorder.calls[2].pdfRead, fixture.folder("other") + QStringLiteral("/a.pdf"));
        recorder.finish(2);
        QTRY_VERIFY(fixture.queue.isIdle());
    }

    // a.pdf and a.PDF both give a.tif: the first in listing order is converted, the other is named.
    void twoPdfsForOneTiffConvertTheFirst()
    {
        QueueFixture fixture;
        fixture.addPdf(QStringLiteral("Report.pdf"));
        fixture.addPdf(QStringLiteral("Report.PDF"));
        fixture.run();
        QTRY_COMPARE(fixture.recorder().calls.size(), size_t(1));
        // Names equal but for case sort upper case first.
        QCOMPARE(QFileInfo(fixture.recorder().calls[0].pdfRead).fileName(), QStringLiteral("Report.PDF"));
        fixture.recorder().finish(0); // no TIFF written: fails too
        QTRY_VERIFY(fixture.queue.isIdle());
        QCOMPARE(fixture.status,
                 QStringLiteral("fertig: 0 von 2 Dateien konvertiert, Fehler bei: Report.PDF, Report.pdf"));
        QVERIFY(fixture.details.contains(QStringLiteral("Report.pdf: gleicher TIF-Name wie Report.PDF")));
    }

    // A PDF listed and gone before its look (moved away by hand, filed by another machine) is named but
    // is no failure.
    void aPdfGoneBeforeItsRunIsNoFailure()
    {
        QueueFixture fixture;
        std::optional<PassReport> outcome;
        const int pass = fixture.queue.beginPass([&outcome](const PassReport &report) {
            if (report.finished) {
                outcome = report;
            }
        });
        {
            const QString name = QStringLiteral("weg.pdf");
            ConversionJob job;
            job.ghostscriptFolder = fixture.folder("gs");
            job.pdfPath = fixture.in(name);
            job.tifPath = fixture.out(tifNameFor(name));
            job.outputFolder = fixture.folder("out");
            job.pdfName = name;
            job.tifName = tifNameFor(name);
            fixture.queue.add(pass, job);
        }
        fixture.queue.endPass(pass);
        QTRY_VERIFY(outcome.has_value());
        QCOMPARE(outcome->notes.size(), 1);
        QCOMPARE(outcome->notes.first().pdfName, QStringLiteral("weg.pdf"));
        QCOMPARE(outcome->notes.first().kind, FileNote::LeftForLater);
        QCOMPARE(outcome->notes.first().text, QStringLiteral("nicht mehr vorhanden"));
        QCOMPARE(PassTally::countsOf(*outcome).failedNames, QStringList());
        QVERIFY(fixture.recorder().calls.empty());
    }

    // A PDF looked at while every process is busy, and filed away by another machine before its own run
    // may start, is found gone once claimed: named, no failure, and nothing is run for it, by hand too.
    void aPdfFiledAwayBeforeItsClaimIsNotRun()
    {
        QueueFixture fixture;
        fixture.queue.setMaxRunning(1);
        fixture.queue.setRunGrouping({.enabled = false});
        fixture.addPdf(QStringLiteral("a.pdf"));
        fixture.addPdf(QStringLiteral("b.pdf"));
        fixture.run();
        QTRY_COMPARE(fixture.recorder().calls.size(), size_t(1));
        const QString waiting = fixture.in(QStringLiteral("b.pdf"));
        // Its look holds it open until its run.
        const auto heldOpen = [&waiting] {
            const QDir descriptors(QStringLiteral("/proc/self/fd"));
            for (const QString &descriptor : descriptors.entryList(QDir::Files | QDir::System)) {
                if (QFileInfo(descriptors.filePath(descriptor)).symLinkTarget() == waiting) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY(heldOpen());
        QVERIFY(QDir(fixture.root.path()).mkdir(QStringLiteral("elsewhere")));
        QVERIFY(QFile::rename(waiting, fixture.root.filePath(QStringLiteral("elsewhere/b.pdf"))));
        fixture.recorder().finish(0);
        QTRY_VERIFY(fixture.recorder().calls.size() > 1 ||
                    (fixture.queue.isIdle() && !fixture.finished.empty()));
        QCOMPARE(fixture.recorder().calls.size(), size_t(1));
        const PassReport &report = fixture.finished.back();
        QCOMPARE(PassTally::countsOf(report).failedNames, QStringList{QStringLiteral("a.pdf")});
        const auto note = std::find_if(report.notes.cbegin(), report.notes.cend(), [](const FileNote &note) {
            return note.pdfName == QStringLiteral("b.pdf");
        });
        QVERIFY(note != report.notes.cend());
        QCOMPARE(note->kind, FileNote::LeftForLater);
        QCOMPARE(note->text, QStringLiteral("nicht mehr vorhanden"));
    }

    // An unattended pass looks at the times again once it holds the claim: a TIFF that another machine
    // placed since the listing makes the PDF up to date, and nothing is run.
    void aTiffPlacedBeforeTheClaimMakesThePdfUpToDate()
    {
        QueueFixture fixture;
        std::optional<PassReport> outcome;
        const int pass = fixture.queue.beginPass([&outcome](const PassReport &report) {
            if (report.finished) {
                outcome = report;
            }
        });
        fixture.addPdf(QStringLiteral("a.pdf"));
        setModified(fixture.in(QStringLiteral("a.pdf")), QDateTime::currentDateTimeUtc().addSecs(-600));
        QVERIFY(writeFile(fixture.out(QStringLiteral("a.tif")), "II*\0placed by another machine"));
        ConversionJob job;
        job.ghostscriptFolder = fixture.folder("gs");
        job.pdfPath = fixture.in(QStringLiteral("a.pdf"));
        job.tifPath = fixture.out(QStringLiteral("a.tif"));
        job.outputFolder = fixture.folder("out");
        job.pdfName = QStringLiteral("a.pdf");
        job.tifName = QStringLiteral("a.tif");
        job.mode = PassMode::Hourly;
        fixture.queue.add(pass, job);
        fixture.queue.endPass(pass);
        QTRY_VERIFY(outcome.has_value());
        QVERIFY(fixture.recorder().calls.empty());
        QCOMPARE(outcome->upToDate, 1);
        QVERIFY(outcome->notes.isEmpty());
        QCOMPARE(outcome->status, QStringLiteral("fertig: 0 Dateien konvertiert"));
        QCOMPARE(readFile(fixture.out(QStringLiteral("a.tif"))),
                 QByteArray("II*\0placed by another machine"));
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
    }

    // The biggest PDFs start first, equals in listing order, within the bound; the outcome still
    // names the files in listing order.
    void biggestFilesStartFirst()
    {
        QueueFixture fixture;
        fixture.queue.setMaxRunning(2);
        // Each PDF in a run of its own: the runs are counted one by one.
        fixture.queue.setRunGrouping({.enabled = false});
        const std::vector<std::pair<QString, qint64>> listing = {
            {"a.pdf", 100}, {"b.pdf", 300}, {"c.pdf", 200}, {"d.pdf", 300}, {"e.pdf", 100}, {"f.pdf", 0}};
        QString outcome;
        const int pass =
            fixture.queue.beginPass([&outcome](const PassReport &report) { outcome = report.toolTip; });
        for (const auto &[name, size] : listing) {
            fixture.addPdf(name);
            ConversionJob job;
            job.ghostscriptFolder = fixture.folder("gs");
            job.pdfPath = fixture.folder("in") + QLatin1Char('/') + name;
            job.tifPath = fixture.folder("out") + QLatin1Char('/') + tifNameFor(name);
            job.outputFolder = fixture.folder("out");
            job.pdfName = name;
            job.tifName = tifNameFor(name);
            job.pdfSize = size;
            fixture.queue.add(pass, job);
        }
        fixture.queue.endPass(pass);

        RecordingLauncher &recorder = fixture.recorder();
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
        QTRY_VERIFY(fixture.queue.isIdle());
        QStringList reported;
        for (const QString &line : outcome.split(QLatin1Char('\n'))) {
            reported << line.section(QLatin1Char(':'), 0, 0);
        }
        QCOMPARE(reported, (QStringList{"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf", "f.pdf"}));
    }

    void progressThenOutcome()
    {
        QueueFixture fixture;
        for (const char *name : {"a.pdf", "b.pdf", "c.pdf"}) {
            fixture.addPdf(QLatin1String(name));
        }
        fixture.run();
        fixture.recorder().finish(1);
        QTRY_COMPARE(fixture.status, QStringLiteral("1 von 3 Dateien fertig"));
        fixture.recorder().finish(0);
        QTRY_COMPARE(fixture.status, QStringLiteral("2 von 3 Dateien fertig"));
        fixture.recorder().finish(2);
        QTRY_VERIFY(fixture.status.startsWith(QLatin1String("fertig: 0 von 3 Dateien konvertiert")));
    }

    void aScheduledPassLeavesTheGhostscriptFolderAsItIs()
    {
        QueueFixture fixture;
        fixture.addPdf(QStringLiteral("a.pdf"));
        setModified(fixture.in(QStringLiteral("a.pdf")), fixture.now.addSecs(-3600));
        const QString typed = fixture.folder("gs") + QStringLiteral("/");
        fixture.request.ghostscriptFolder = typed;
        fixture.run(PassMode::Hourly);
        QCOMPARE(fixture.request.ghostscriptFolder, typed);
        QCOMPARE(fixture.status, QStringLiteral("verarbeite Datei  a.pdf"));
        QTRY_COMPARE(fixture.recorder().calls.size(), size_t(1));
        fixture.recorder().finishAll();
        QTRY_VERIFY(fixture.queue.isIdle());
    }

    // The hourly pass converts what has no newer TIFF and leaves what is still being written.
    void scheduledPassSelection()
    {
        QueueFixture fixture;
        const QDateTime hourAgo = fixture.now.addSecs(-3600);
        QByteArray pdf = readFile(kOnePage);
        auto put = [&](const QString &name, const QByteArray &content, const QDateTime &modified) {
            QVERIFY(writeFile(fixture.in(name), content));
            setModified(fixture.in(name), modified);
        };
        put(QStringLiteral("fresh.pdf"), pdf, fixture.now.addSecs(-10));
        put(QStringLiteral("growing.pdf"), pdf.left(pdf.size() / 2), fixture.now.addSecs(-10));
        put(QStringLiteral("new.pdf"), pdf, hourAgo);
        put(QStringLiteral("stale.pdf"), pdf, hourAgo);
        put(QStringLiteral("touched.pdf"), pdf, hourAgo);
        put(QStringLiteral("uptodate.pdf"), pdf, hourAgo);
        QVERIFY(writeFile(fixture.out(QStringLiteral("stale.tif")), "old"));
        setModified(fixture.out(QStringLiteral("stale.tif")), hourAgo.addSecs(-60));
        QVERIFY(writeFile(fixture.out(QStringLiteral("uptodate.tif")), "tif"));
        setModified(fixture.out(QStringLiteral("uptodate.tif")), hourAgo.addSecs(60));

        // Runs a scheduled pass, ends its conversions and gives the names that were queued.
        auto scheduledPass = [&] {
            fixture.recorder().calls.clear();
            fixture.run(PassMode::Hourly);
            [&] {
                QTRY_VERIFY(!fixture.queue.isLooking());
            }();
            QStringList names;
            for (const auto &call : fixture.recorder().calls) {
                names << QFileInfo(call.pdfRead).fileName();
            }
            fixture.recorder().finishAll();
            return names;
        };

        QCOMPARE(scheduledPass(), (QStringList{"new.pdf", "stale.pdf", "touched.pdf"}));
        QTRY_VERIFY(fixture.queue.isIdle());
        QCOMPARE(fixture.status,
                 QStringLiteral(
                     "fertig: 0 von 5 Dateien konvertiert, Fehler bei: new.pdf, stale.pdf, touched.pdf"));
        const QStringList notes = fixture.details.split(QLatin1Char('\n'));
        QVERIFY(notes.contains(QStringLiteral("fresh.pdf: wird noch geschrieben, nächste Stunde")));
        QVERIFY(notes.contains(QStringLiteral("growing.pdf: wird noch geschrieben, nächste Stunde")));
        QVERIFY(!fixture.details.contains(QLatin1String("uptodate")));
        QCOMPARE(readFile(fixture.out(QStringLiteral("stale.tif"))), QByteArray("old"));

        // Two minutes on: fresh.pdf has settled, and growing.pdf has lain there without its end marker
        // (taken as by hand: cut off, with no TIFF to keep); touched.pdf grew although its time stayed.
        fixture.now = fixture.now.addSecs(120);
        {
            QFile touched(fixture.in(QStringLiteral("touched.pdf")));
            QVERIFY(touched.open(QIODevice::Append));
            touched.write("% appended\n");
        }
        setModified(fixture.in(QStringLiteral("touched.pdf")), hourAgo);
        QCOMPARE(scheduledPass(), (QStringList{"fresh.pdf", "new.pdf", "stale.pdf", "growing.pdf"}));
        QTRY_VERIFY(fixture.queue.isIdle());
        QVERIFY(
            fixture.details.contains(QStringLiteral("touched.pdf: wird noch geschrieben, nächste Stunde")));

        // A pass by hand converts them all, settled or not, up to date or not.
        fixture.recorder().calls.clear();
        fixture.run(PassMode::ByHand);
        QTRY_COMPARE(fixture.recorder().calls.size(), size_t(6));
        fixture.recorder().finishAll();
        QTRY_VERIFY(fixture.queue.isIdle());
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
        QueueFixture fixture;
        const QString pdf = fixture.in(QStringLiteral("x.pdf"));
        const QDateTime old = fixture.now.addSecs(-600);
        QVERIFY(writeFile(pdf, readFile(kOnePage)));
        setModified(pdf, old);
        QCOMPARE(fixture.run(PassMode::Hourly), PassStart::Started);
        QTRY_VERIFY(!fixture.queue.isLooking());
        QCOMPARE(fixture.recorder().calls.size(), size_t(1));
        fixture.recorder().finishAll();
        QTRY_VERIFY(fixture.queue.isIdle() && fixture.finished.size() == 1);
        QFile::remove(fixture.out(QStringLiteral("x.tif"))); // the hourly pass leaves a newer TIFF
        if (goneBetween) {
            const QString away = fixture.root.filePath(QStringLiteral("x.pdf"));
            QVERIFY(QFile::rename(pdf, away));
            QCOMPARE(fixture.run(PassMode::Hourly), PassStart::NoFiles);
            QVERIFY(QFile::rename(away, pdf));
        }
        {
            QFile grown(pdf);
            QVERIFY(grown.open(QIODevice::Append));
            QVERIFY(grown.write("% a comment\n%%EOF\n") > 0);
        }
        setModified(pdf, old);
        QCOMPARE(fixture.run(PassMode::Hourly), PassStart::Started);
        QTRY_VERIFY(!fixture.queue.isLooking());
        QCOMPARE(fixture.recorder().calls.size(), size_t(goneBetween ? 2 : 1));
        fixture.recorder().finishAll();
        QTRY_VERIFY(fixture.queue.isIdle() && fixture.finished.size() == 2);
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
        QueueFixture fixture;
        // An hour behind the system's clock: the settle time goes by the queue's.
        fixture.now = fixture.now.addSecs(-3600);
        const QByteArray pdf = readFile(kOnePage);
        QVERIFY(writeFile(fixture.in(QStringLiteral("x.pdf")), whole ? pdf : pdf.left(pdf.size() / 2)));
        setModified(fixture.in(QStringLiteral("x.pdf")), fixture.now.addSecs(-secondsAgo));
        QCOMPARE(fixture.run(byHand ? PassMode::ByHand : PassMode::Hourly), PassStart::Started);
        QTRY_VERIFY(!fixture.queue.isLooking());
        QCOMPARE(fixture.recorder().calls.size(), size_t(waits.isEmpty() ? 1 : 0));
        fixture.recorder().finishAll();
        QTRY_VERIFY(fixture.queue.isIdle() && fixture.finished.size() == 1);
        if (waits.isEmpty()) {
            QVERIFY2(!fixture.details.contains(QLatin1String("geschrieben")), qPrintable(fixture.details));
        } else {
            QCOMPARE(fixture.details, waits);
            QCOMPARE(fixture.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert"));
            QCOMPARE(fixture.finished.back().notes.constFirst().kind, FileNote::LeftForLater);
        }
    }

    // A watch's pass takes only the PDFs that settled, converts them at once if they are still as seen,
    // and leaves the rest of the folder out; one that changed since waits out the settle time again, and
    // a TIFF name that a PDF left out has first still is not given to another.
    void aPassOverSettledFilesTakesOnlyThoseStillAsSeen()
    {
        QueueFixture fixture;
        const QByteArray pdf = readFile(kOnePage);
        for (const char *name : {"a.pdf", "b.pdf", "changed.pdf", "Report.PDF", "Report.pdf"}) {
            QVERIFY(writeFile(fixture.in(QLatin1String(name)), pdf));
            setModified(fixture.in(QLatin1String(name)), fixture.now.addSecs(-1));
        }
        QHash<QString, FileIdentity> settled;
        for (const char *name : {"a.pdf", "changed.pdf", "Report.pdf"}) {
            settled.insert(QLatin1String(name), *identityOf(fixture.in(QLatin1String(name))));
        }
        setModified(fixture.in(QStringLiteral("changed.pdf")), fixture.now);
        fixture.request.settledOnly = settled;
        QCOMPARE(fixture.run(PassMode::Hourly), PassStart::Started);
        QTRY_VERIFY(!fixture.queue.isLooking());
        QCOMPARE(fixture.recorder().calls.size(), size_t(1));
        QCOMPARE(QFileInfo(fixture.recorder().calls[0].pdfRead).fileName(), QStringLiteral("a.pdf"));
        fixture.recorder().finishAll();
        QTRY_VERIFY(fixture.queue.isIdle() && fixture.finished.size() == 1);
        QCOMPARE(fixture.finished[0].total, 3);
        const QStringList notes = fixture.details.split(QLatin1Char('\n'));
        QVERIFY2(notes.contains(QStringLiteral("changed.pdf: wird noch geschrieben, nächste Stunde")),
                 qPrintable(fixture.details));
        QVERIFY(notes.contains(QStringLiteral("Report.pdf: gleicher TIF-Name wie Report.PDF")));
        QVERIFY(!fixture.details.contains(QLatin1String("b.pdf")));
    }

    // Whatever in the folder carries a PDF's name but is no file (here a FIFO) is named, never skipped
    // without a word, and never opened.
    void aFifoInTheFolderIsNamed()
    {
        QueueFixture fixture;
        fixture.addPdf(QStringLiteral("a.pdf"));
        QCOMPARE(::mkfifo(QFile::encodeName(fixture.in(QStringLiteral("x.pdf"))).constData(), 0600), 0);
        QVERIFY(
            QDir(fixture.folder("in")).mkdir(QStringLiteral("Ordner.pdf"))); // a folder is no entry at all
        fixture.run();
        fixture.recorder().finish(0, 0);
        QTRY_VERIFY(fixture.queue.isIdle());
        QCOMPARE(fixture.recorder().calls.size(), size_t(1));
        QVERIFY2(fixture.details.contains(QStringLiteral("x.pdf: keine PDF-Datei")),
                 qPrintable(fixture.details));
        QVERIFY(!fixture.details.contains(QStringLiteral("Ordner.pdf")));
        QVERIFY(fixture.status.startsWith(QStringLiteral("fertig: 0 von 2 Dateien konvertiert")));
    }

    // A scheduled pass with every file up to date starts nothing, but still ends with a report of no
    // files, so that whoever waits for it (the command line) hears of its end.
    void aScheduledPassWithNothingToDoEndsEmpty()
    {
        QueueFixture fixture;
        fixture.addPdf(QStringLiteral("a.pdf"));
        setModified(fixture.in(QStringLiteral("a.pdf")), fixture.now.addSecs(-3600));
        QVERIFY(writeFile(fixture.out(QStringLiteral("a.tif")), "tif"));
        QCOMPARE(fixture.run(PassMode::Hourly), PassStart::Started);
        QTRY_COMPARE(fixture.finished.size(), size_t(1));
        QCOMPARE(fixture.finished.front().total, 0);
        QVERIFY(fixture.finished.front().notes.isEmpty());
        QVERIFY(fixture.recorder().calls.empty());
        QVERIFY(fixture.queue.isIdle());
    }

    // The outcome of a scheduled pass comes after the schedule's own text, even when nothing ran.
    void anOutcomeIsNeverReportedFromInsideThePass()
    {
        QueueFixture fixture;
        QVERIFY(writeFile(fixture.in(QStringLiteral("x.pdf")), "not a pdf\n%%EOF\n"));
        setModified(fixture.in(QStringLiteral("x.pdf")), fixture.now.addSecs(-3600));
        fixture.run(PassMode::Hourly);
        fixture.status = QStringLiteral("Zeit-Aktion ausgeführt");
        QTRY_COMPARE(fixture.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: x.pdf"));
        QCOMPARE(fixture.details, QStringLiteral("x.pdf: keine PDF-Datei"));
    }

    // Ghostscript yields the processor to the user's programs and to ours; we keep our own priority.
    void runsStartAtBackgroundPriority()
    {
        const int ownBefore = getpriority(PRIO_PROCESS, 0);
        std::optional<ProcessOutcome> ended;
        QObject context;
        ProcessRequest request;
        request.program = QStringLiteral("/bin/sh");
        // Without arguments nice prints the niceness it runs at, so the child tells its own
        // priority.
        request.arguments = QStringList{QStringLiteral("-c"), QStringLiteral("nice")};
        systemProcessLauncher()->start(request, std::chrono::seconds(30), &context,
                                       [&ended](const ProcessOutcome &outcome) { ended = outcome; });
        QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 30000);
        QVERIFY(ended->normalExit);
        // Ten steps above ours, capped at 19: from 0 it gives 10, from 12 it stays at 19.
        QCOMPARE(ended->output.trimmed().toInt(), std::min(19, ownBefore + 10));
        // Lowering has to happen in the child only; an ordinary process usually cannot raise its
        // own priority again.
        QCOMPARE(getpriority(PRIO_PROCESS, 0), ownBefore);
    }

    // Out of descriptors, a run does not start, for that reason, however few it lacks: never a
    // program that is missing, nor Qt's words for the pipe it could not make.
    void aRunWithoutDescriptorsForItsStartSaysSo_data()
    {
        QTest::addColumn<int>("free");
        QTest::newRow("none free") << 0;
        QTest::newRow("standard input only") << 1;
        QTest::newRow("a pipe") << 3;
        QTest::newRow("all but the process's own") << 5;
    }
    void aRunWithoutDescriptorsForItsStartSaysSo()
    {
        QFETCH(int, free);
        std::optional<ProcessOutcome> ended;
        QObject context;
        ProcessRequest request;
        request.program = QStringLiteral("/bin/true");
        DescriptorShortage shortage(free);
        QVERIFY(shortage.filled());
        systemProcessLauncher()->start(request, std::chrono::seconds(30), &context,
                                       [&ended](const ProcessOutcome &outcome) { ended = outcome; });
        shortage.release();
        QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 30000);
        QVERIFY(!ended->started);
        QCOMPARE(ended->startError, systemMessage(EMFILE));
    }

    // With a shell script standing in for Ghostscript and the real launcher.
    void aRunOverTheTimeLimitIsEndedAndLeavesNothing()
    {
        QueueFixture fixture(systemProcessLauncher());
        QVERIFY(writeFakeGhostscript(fixture.folder("gs"), "exec sleep 60"));
        fixture.queue.setTimeout(std::chrono::milliseconds(300));
        fixture.addPdf(QStringLiteral("a.pdf"));
        QVERIFY(writeFile(fixture.out(QStringLiteral("a.tif")), "earlier"));
        QElapsedTimer clock;
        clock.start();
        fixture.run();
        QTRY_COMPARE_WITH_TIMEOUT(
            fixture.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: a.pdf"), 30000);
        QVERIFY(clock.elapsed() < 30000);
        QCOMPARE(fixture.details, QStringLiteral("a.pdf: Zeitlimit überschritten"));
        QCOMPARE(readFile(fixture.out(QStringLiteral("a.tif"))), QByteArray("earlier"));
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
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
        QueueFixture fixture(systemProcessLauncher());
        QVERIFY(writeFakeGhostscript(fixture.folder("gs"), script));
        if (!executable) {
            QFile(fixture.folder("gs") + QStringLiteral("/gs"))
                .setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        fixture.addPdf(QStringLiteral("a.pdf"), QStringLiteral(BLATTIX_FIXTURES_DIR "/three-pages.pdf"));
        QVERIFY(writeFile(fixture.out(QStringLiteral("a.tif")), "earlier"));
        fixture.run();
        QTRY_COMPARE_WITH_TIMEOUT(
            fixture.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: a.pdf"), 30000);
        QCOMPARE(fixture.details, QStringLiteral("a.pdf: ") + reason);
        QCOMPARE(readFile(fixture.out(QStringLiteral("a.tif"))), QByteArray("earlier"));
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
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
        QueueFixture fixture(systemProcessLauncher());
        QVERIFY(writeFakeGhostscript(fixture.folder("gs"), script));
        fixture.addPdf(QStringLiteral("a.pdf"), QStringLiteral(BLATTIX_CORPUS_DIR "/qpdf__empty.pdf"));
        fixture.run();
        QTRY_COMPARE_WITH_TIMEOUT(
            fixture.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: a.pdf"), 30000);
        QCOMPARE(fixture.details, QStringLiteral("a.pdf: keine Seiten"));
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
    }

    // What a killed program left behind goes with the next pass, old or not; a file a running
    // conversion holds stays.
    void staleTemporaryFilesAreRemoved()
    {
        QueueFixture fixture;
        fixture.addPdf(QStringLiteral("a.pdf"));
        const QString stale = fixture.out(QStringLiteral(".blattix-AbC123.tmp"));
        const QString abandoned = fixture.out(QStringLiteral(".blattix-DeF456.tmp"));
        const QString held = fixture.out(QStringLiteral(".blattix-XyZ789.tmp"));
        const QString other = fixture.out(QStringLiteral(".blattix-notes.txt"));
        for (const QString &path : {stale, abandoned, held, other}) {
            QVERIFY(writeFile(path, "x"));
            setModified(path, QDateTime::currentDateTimeUtc().addSecs(-7200));
        }
        setModified(abandoned, QDateTime::currentDateTimeUtc().addSecs(-10));
        setModified(held, QDateTime::currentDateTimeUtc().addSecs(-10));
        const std::unique_ptr<FileLock> writer = FileLock::openOwn(held, 0).lock;
        QVERIFY(writer);
        fixture.run();
        QVERIFY(!QFile::exists(stale));
        QVERIFY(!QFile::exists(abandoned));
        QVERIFY(QFile::exists(held));
        QVERIFY(QFile::exists(other));
        fixture.recorder().finish(0);
        QTRY_VERIFY(fixture.queue.isIdle());
    }

    void anOutputFolderWeCannotWriteTo()
    {
        QueueFixture fixture;
        QString folder = fixture.folder("out");
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        if (QTemporaryFile(folder + QStringLiteral("/probe-XXXXXX")).open()) {
            // Root writes anywhere on disk; /proc takes no new files from anyone.
            if (!QFileInfo(QStringLiteral("/proc")).isDir()) {
                QSKIP("no folder here refuses new files");
            }
            folder = QStringLiteral("/proc");
        }
        fixture.request.outputFolder = folder;
        fixture.addPdf(QStringLiteral("a.pdf"));
        fixture.run();
        QTRY_COMPARE(fixture.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: a.pdf"));
        // With the system's message: which refusal it is depends on the folder and the user.
        const QString refused = QStringLiteral("a.pdf: Ausgabe nicht schreibbar: ");
        QVERIFY2(fixture.details.startsWith(refused) && fixture.details.size() > refused.size(),
                 qPrintable(fixture.details));
        QVERIFY(fixture.recorder().calls.empty());
        QFile::setPermissions(fixture.folder("out"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
};

QTEST_GUILESS_MAIN(TestConversionQueue)
#include "test_conversion_queue.moc"
