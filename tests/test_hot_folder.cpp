// The watch's rules in this process, on real PDFs with the system's Ghostscript, with folder events the
// test tells and timers that fire when the test moves the clock on: what settles is converted once,
// what is still being written waits, a failure or a PDF left for later is said once, and the input
// folder gone, back or replaced.

#include "conversion/ghostscript/process_launcher.h"
#include "conversion/pass/conversion_queue.h"
#include "conversion/share/output_lock.h"
#include "conversion/tiff/tiff_check.h"
#include "conversion/unattended/hot_folder.h"
#include "files/private_files.h"
#include "manual_watch_clock.h"
#include "pdf_fixtures.h"
#include "system_ghostscript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

const QString kEncrypted = QStringLiteral(BLATTIX_CORPUS_DIR "/pdfium__encrypted.pdf");

// A watch over folders of its own, on the test's clock and events; what it said.
struct WatchFixture
{
    WatchFixture()
    {
        for (const char *folder : {"in", "out", "done", "failed"}) {
            QDir(root.path()).mkpath(QLatin1String(folder));
        }
        request.ghostscriptFolder = systemGhostscriptFolder();
        request.inputFolder = root.filePath(QStringLiteral("in"));
        request.outputFolder = root.filePath(QStringLiteral("out"));
        queue.setClock([this] { return clock.now(); });
    }

    // Made once the request is as the test wants it.
    HotFolder &watch(std::chrono::milliseconds poll = 1s, bool useEvents = true)
    {
        WatchSources sources;
        sources.clock = &clock;
        sources.folderEvents = [this] {
            auto told = std::make_unique<ToldFolderEvents>();
            events = told.get();
            return told;
        };
        made = std::make_unique<HotFolder>(request, queue, sources);
        made->setPollInterval(poll);
        made->setUseEvents(useEvents);
        pollInterval = poll;
        QObject::connect(made.get(), &HotFolder::passFinished, made.get(),
                         [this](const PassReport &report) { reports.append(report); });
        QObject::connect(made.get(), &HotFolder::passNotStarted, made.get(),
                         [this](PassStart, const QString &said) { notStarted.append(said); });
        QObject::connect(made.get(), &HotFolder::inputFolderBack, made.get(),
                         [this](const QString &said) { back.append(said); });
        return *made;
    }

    QString in(const QString &name = {}) const { return root.filePath(QStringLiteral("in/") + name); }
    QString out(const QString &name) const { return root.filePath(QStringLiteral("out/") + name); }
    QString inputFolder() const { return QDir::cleanPath(root.filePath(QStringLiteral("in"))); }

    // The writer of name closed it: taken after the quiet time.
    void closed(const QString &name)
    {
        Q_EMIT events->fileClosed(inputFolder(), name);
        clock.advance(1s);
    }
    void written(const QString &name) { Q_EMIT events->fileWritten(inputFolder(), name); }

    // The passes begun have ended (bounded: a busy machine's Ghostscript).
    bool passesEnded()
    {
        return QTest::qWaitFor([this] { return made->runningPasses().isEmpty() && queue.isIdle(); }, 60000);
    }
    // count polls, each with the passes it began ended.
    bool polls(int count)
    {
        for (int i = 0; i < count; ++i) {
            clock.advance(pollInterval);
            if (!passesEnded()) {
                return false;
            }
        }
        return true;
    }

    QList<FileNote> notesOf(const QString &pdfName) const
    {
        QList<FileNote> notes;
        for (const PassReport &report : reports) {
            for (const FileNote &note : report.notes) {
                if (note.pdfName == pdfName) {
                    notes.append(note);
                }
            }
        }
        return notes;
    }
    int converted() const
    {
        int count = 0;
        for (const PassReport &report : reports) {
            count += report.converted;
        }
        return count;
    }

    QTemporaryDir root;
    ConversionRequest request;
    ManualWatchClock clock;
    ConversionQueue queue{systemProcessLauncher()};
    ToldFolderEvents *events = nullptr;
    std::unique_ptr<HotFolder> made;
    std::chrono::milliseconds pollInterval = 1s;
    QList<PassReport> reports;
    QStringList notStarted;
    QStringList back;
};

} // namespace

class TestHotFolder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // However a PDF arrives, it is converted once: closed by its writer or moved in, a second name of a
    // whole file, or, where the folder tells nothing, found unchanged by two looks. Nothing more is said
    // while nothing happens, however often the folder is looked at.
    void aPdfThatArrivesIsConvertedOnce_data()
    {
        QTest::addColumn<QString>("told");
        QTest::newRow("closed or moved in") << QStringLiteral("closed");
        QTest::newRow("a second name") << QStringLiteral("created");
        QTest::newRow("no folder events") << QString();
    }
    void aPdfThatArrivesIsConvertedOnce()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        QFETCH(QString, told);
        WatchFixture bench;
        HotFolder &watch = bench.watch(1s, !told.isEmpty());
        QCOMPARE(watch.start(), PassStart::NoFiles);
        QCOMPARE(bench.notStarted, QStringList{QStringLiteral("keine Dateien")});
        QVERIFY(writeFile(bench.in(QStringLiteral("Scan.pdf")), readFile(kOnePage)));
        if (told == QLatin1String("closed")) {
            bench.closed(QStringLiteral("Scan.pdf"));
        } else if (told == QLatin1String("created")) {
            Q_EMIT bench.events->fileCreated(bench.inputFolder(), QStringLiteral("Scan.pdf"));
            bench.clock.advance(1s);
        } else {
            QVERIFY(bench.polls(2));
        }
        QVERIFY(bench.passesEnded());
        QCOMPARE(bench.reports.size(), 1);
        QCOMPARE(bench.reports.at(0).converted, 1);
        QCOMPARE(checkTiff(bench.out(QStringLiteral("Scan.tif"))).pages, 1);

        QVERIFY(bench.polls(5));
        QCOMPARE(bench.reports.size(), 1);
        QCOMPARE(bench.notStarted.size(), 1);
    }

    // A PDF written in two halves gets no TIFF in between, however many looks find it unchanged: its
    // writer holds it open, or closed it before its end marker was there (held open, even an end marker
    // in the first half does not make it whole). Once whole and closed it is converted, once.
    void aPdfBeingWrittenWaitsForItsEnd_data()
    {
        QTest::addColumn<bool>("closedBetween");
        QTest::addColumn<bool>("markerInFirstHalf");
        QTest::newRow("held open") << false << false;
        QTest::newRow("held open, an end marker in the first half") << false << true;
        QTest::newRow("closed between the halves") << true << false;
    }
    void aPdfBeingWrittenWaitsForItsEnd()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        QFETCH(bool, closedBetween);
        QFETCH(bool, markerInFirstHalf);
        WatchFixture bench;
        HotFolder &watch = bench.watch();
        QCOMPARE(watch.start(), PassStart::NoFiles);
        QByteArray pdf = readFile(kOnePage);
        qsizetype half = pdf.lastIndexOf("%%EOF") - 1;
        if (markerInFirstHalf) {
            half = pdf.size();
            pdf += "% appended later\n%%EOF\n";
        }
        const QString path = bench.in(QStringLiteral("Scan.pdf"));
        QVERIFY(writeFile(path, pdf.left(half)));
        bench.written(QStringLiteral("Scan.pdf"));
        if (closedBetween) {
            bench.closed(QStringLiteral("Scan.pdf"));
        }
        QVERIFY(bench.polls(4));
        QVERIFY(!QFileInfo::exists(bench.out(QStringLiteral("Scan.tif"))));
        QCOMPARE(bench.converted(), 0);
        for (const FileNote &note : bench.notesOf(QStringLiteral("Scan.pdf"))) {
            QCOMPARE(note.kind, FileNote::LeftForLater);
        }

        QCOMPARE(appendToFile(path, pdf.mid(half)), 0);
        bench.written(QStringLiteral("Scan.pdf"));
        bench.closed(QStringLiteral("Scan.pdf"));
        QVERIFY(bench.passesEnded());
        QCOMPARE(checkTiff(bench.out(QStringLiteral("Scan.tif"))).pages, 1);
        QCOMPARE(bench.converted(), 1);
        for (const FileNote &note : bench.notesOf(QStringLiteral("Scan.pdf"))) {
            QVERIFY2(note.kind != FileNote::Failed && note.kind != FileNote::FailedBefore,
                     qPrintable(note.text));
        }
    }

    // A PDF that fails is said once while it stays as it is, however often the folder is looked at;
    // changed, it is tried once more.
    void aFailureIsSaidOnceUntilTheFileChanges()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        WatchFixture bench;
        HotFolder &watch = bench.watch();
        QCOMPARE(watch.start(), PassStart::NoFiles);
        QVERIFY(QFile::copy(kEncrypted, bench.in(QStringLiteral("geheim.pdf"))));
        bench.closed(QStringLiteral("geheim.pdf"));
        QVERIFY(bench.polls(4));
        QCOMPARE(bench.notesOf(QStringLiteral("geheim.pdf")).size(), 1);
        QCOMPARE(bench.notesOf(QStringLiteral("geheim.pdf")).at(0).text, QStringLiteral("kennwortgeschützt"));

        QCOMPARE(appendToFile(bench.in(QStringLiteral("geheim.pdf")), "\n%%EOF\n"), 0);
        bench.closed(QStringLiteral("geheim.pdf"));
        QVERIFY(bench.polls(4));
        QCOMPARE(bench.notesOf(QStringLiteral("geheim.pdf")).size(), 2);
        QVERIFY(!QFileInfo::exists(bench.out(QStringLiteral("geheim.tif"))));
    }

    // A PDF whose TIFF another run converts right now is left to that run, said once however many
    // looks find it so, and taken at a later look once that run has let go of it.
    void aPdfClaimedByAnotherRunIsTakenOnceItIsFree()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        WatchFixture bench;
        HotFolder &watch = bench.watch();
        QCOMPARE(watch.start(), PassStart::NoFiles);
        auto claim = std::make_unique<TiffLock>(bench.request.outputFolder, QStringLiteral("a.tif"));
        QVERIFY(claim->tryLock());
        QVERIFY(QFile::copy(kOnePage, bench.in(QStringLiteral("a.pdf"))));
        bench.closed(QStringLiteral("a.pdf"));
        QVERIFY(bench.polls(4));
        QCOMPARE(bench.reports.size(), 1);
        QCOMPARE(bench.notesOf(QStringLiteral("a.pdf")).size(), 1);
        QCOMPARE(bench.notesOf(QStringLiteral("a.pdf")).at(0).kind, FileNote::LeftForLater);
        QVERIFY(!QFileInfo::exists(bench.out(QStringLiteral("a.tif"))));

        claim.reset();
        QVERIFY(bench.polls(2));
        QCOMPARE(bench.converted(), 1);
        QCOMPARE(checkTiff(bench.out(QStringLiteral("a.tif"))).pages, 1);
    }

    // Names that lead to no file (a FIFO, a link to one, a link to nothing) are named once as no PDF and
    // never opened; a folder so named is left alone; the PDF beside them converts.
    void namesThatAreNoFileAreNamedOnce()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        WatchFixture bench;
        HotFolder &watch = bench.watch();
        QCOMPARE(watch.start(), PassStart::NoFiles);
        QCOMPARE(::mkfifo(QFile::encodeName(bench.in(QStringLiteral("fifo.pdf"))).constData(), 0644), 0);
        QVERIFY(QFile::link(bench.in(QStringLiteral("fifo.pdf")), bench.in(QStringLiteral("link.pdf"))));
        QVERIFY(QFile::link(QStringLiteral("/nonexistent"), bench.in(QStringLiteral("dangling.pdf"))));
        QVERIFY(QDir(bench.in()).mkdir(QStringLiteral("ordner.pdf")));
        for (const char *name : {"fifo.pdf", "link.pdf", "dangling.pdf"}) {
            Q_EMIT bench.events->fileCreated(bench.inputFolder(), QLatin1String(name));
        }
        QVERIFY(QFile::copy(kOnePage, bench.in(QStringLiteral("echt.pdf"))));
        bench.closed(QStringLiteral("echt.pdf"));
        QVERIFY(bench.polls(4));
        QCOMPARE(checkTiff(bench.out(QStringLiteral("echt.tif"))).pages, 1);
        for (const char *name : {"fifo.pdf", "link.pdf", "dangling.pdf"}) {
            const QList<FileNote> notes = bench.notesOf(QLatin1String(name));
            QCOMPARE(notes.size(), 1);
            QCOMPARE(notes.at(0).text, QStringLiteral("keine PDF-Datei"));
        }
        QVERIFY(bench.notesOf(QStringLiteral("ordner.pdf")).isEmpty());
    }

    // Ghostscript missing is said once, however often the folder is looked at; once it is there, the
    // PDF waiting converts.
    void ghostscriptMissingIsSaidOnceAndWaitedFor()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        WatchFixture bench;
        QTemporaryDir ghostscript;
        bench.request.ghostscriptFolder = ghostscript.path();
        QVERIFY(QFile::copy(kOnePage, bench.in(QStringLiteral("a.pdf"))));
        HotFolder &watch = bench.watch();
        QCOMPARE(watch.start(), PassStart::GhostscriptMissing);
        QVERIFY(bench.polls(4));
        QCOMPARE(bench.notStarted.size(), 1);
        QVERIFY2(bench.notStarted.at(0).contains(QLatin1String("muss vorhanden sein")),
                 qPrintable(bench.notStarted.at(0)));
        QVERIFY(QFile::link(systemGhostscript(), ghostscript.filePath(QStringLiteral("gs"))));
        QVERIFY(bench.polls(2));
        QCOMPARE(checkTiff(bench.out(QStringLiteral("a.tif"))).pages, 1);
    }

    // The input folder missing, at the start or later, is said once and looked for every few seconds
    // however long the polls are apart; made again, it is said to be back, and what arrives in it is
    // converted.
    void aMissingInputFolderIsLookedForEveryFewSeconds_data()
    {
        QTest::addColumn<bool>("atTheStart");
        QTest::newRow("missing at the start") << true;
        QTest::newRow("gone while watched") << false;
    }
    void aMissingInputFolderIsLookedForEveryFewSeconds()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        QFETCH(bool, atTheStart);
        WatchFixture bench;
        if (atTheStart) {
            QVERIFY(QDir(bench.in()).removeRecursively());
        }
        HotFolder &watch = bench.watch(30s);
        QCOMPARE(watch.start(), atTheStart ? PassStart::InputFolderMissing : PassStart::NoFiles);
        if (!atTheStart) {
            QVERIFY(QDir(bench.in()).removeRecursively());
            Q_EMIT bench.events->folderGone(bench.inputFolder());
        }
        const QString missing = QStringLiteral("Eingabeordner nicht gefunden: ") + bench.inputFolder();
        for (int i = 0; i < 10; ++i) {
            bench.clock.advance(2s);
        }
        QCOMPARE(bench.notStarted.count(missing), 1);
        QVERIFY(bench.back.isEmpty());

        QVERIFY(QDir().mkpath(bench.in()));
        bench.clock.advance(2500ms);
        QCOMPARE(bench.back, QStringList{QStringLiteral("Eingabeordner wieder da: ") + bench.inputFolder()});
        QVERIFY(QFile::copy(kOnePage, bench.in(QStringLiteral("danach.pdf"))));
        bench.closed(QStringLiteral("danach.pdf"));
        QVERIFY(bench.passesEnded());
        QCOMPARE(checkTiff(bench.out(QStringLiteral("danach.tif"))).pages, 1);
        QCOMPARE(bench.notStarted.count(missing), 1);
    }

    // An input folder replaced by another of its name (moved away, another moved in, on a share that
    // tells nothing of it) is watched afresh, and what a writer was seen at in the old one does not
    // hold back the PDF of that name in the new one.
    void aReplacedInputFolderIsWatchedAfresh()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        WatchFixture bench;
        HotFolder &watch = bench.watch();
        QCOMPARE(watch.start(), PassStart::NoFiles);
        const QByteArray pdf = readFile(kOnePage);
        QVERIFY(writeFile(bench.in(QStringLiteral("a.pdf")), pdf.left(pdf.size() / 2)));
        bench.written(QStringLiteral("a.pdf"));
        const int watchesBefore = bench.events->watchesStarted;

        QVERIFY(QDir(bench.root.path()).rename(QStringLiteral("in"), QStringLiteral("alt")));
        QVERIFY(QDir().mkpath(bench.in()));
        QVERIFY(writeFile(bench.in(QStringLiteral("a.pdf")), pdf));
        QVERIFY(bench.polls(3));
        QVERIFY(bench.events->watchesStarted > watchesBefore);
        QCOMPARE(bench.converted(), 1);
        QCOMPARE(checkTiff(bench.out(QStringLiteral("a.tif"))).pages, 1);
    }

    // Lost events (the system's queue overflowed) are made up for by a look at once and a second one
    // soon after: a PDF of which no event came converts without waiting for the next poll, and so does
    // one whose writer's close was lost.
    void lostEventsAreMadeUpForByTwoLooksAtOnce()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        WatchFixture bench;
        HotFolder &watch = bench.watch(1h);
        QCOMPARE(watch.start(), PassStart::NoFiles);
        QVERIFY(writeFile(bench.in(QStringLiteral("b.pdf")), readFile(kOnePage)));
        bench.written(QStringLiteral("b.pdf"));
        // What the system lost: nothing more is told, of a.pdf nor of b.pdf's close.
        QVERIFY(QFile::copy(kOnePage, bench.in(QStringLiteral("a.pdf"))));
        bench.clock.advance(5s);
        QVERIFY(bench.passesEnded());
        QCOMPARE(bench.reports.size(), 0);

        Q_EMIT bench.events->overflowed();
        bench.clock.advance(1s);
        QVERIFY(bench.passesEnded());
        QCOMPARE(bench.reports.size(), 1);
        QCOMPARE(bench.reports.at(0).converted, 2);
        QCOMPARE(checkTiff(bench.out(QStringLiteral("a.tif"))).pages, 1);
        QCOMPARE(checkTiff(bench.out(QStringLiteral("b.tif"))).pages, 1);
    }

    // A file that is no PDF, dropped into a running watch, is said at once; a PDF cut off and closed
    // without its end marker waits out the settle time and is then decided as by hand, with or without
    // folder events. Each is said once, and goes into the failed folder where it failed.
    void everyFileDroppedIsDecidedOnOnce_data()
    {
        QTest::addColumn<bool>("earlierTif");
        QTest::addColumn<bool>("useEvents");
        QTest::newRow("no earlier TIFF") << false << true;
        QTest::newRow("earlier TIFF") << true << true;
        QTest::newRow("earlier TIFF, no events") << true << false;
    }
    void everyFileDroppedIsDecidedOnOnce()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        QFETCH(bool, earlierTif);
        QFETCH(bool, useEvents);
        WatchFixture bench;
        bench.request.failedFolder = bench.root.filePath(QStringLiteral("failed"));
        HotFolder &watch = bench.watch(1s, useEvents);
        QCOMPARE(watch.start(), PassStart::NoFiles);
        if (earlierTif) {
            QVERIFY(QFile::copy(QStringLiteral(BLATTIX_FIXTURES_DIR "/one-page.tif"),
                                bench.out(QStringLiteral("Abgebrochen.tif"))));
        }
        const QByteArray whole = readFile(QStringLiteral(BLATTIX_CORPUS_DIR "/own__good-10pages.pdf"));
        QVERIFY(writeFile(bench.in(QStringLiteral("Abgebrochen.pdf")), whole.left(15000)));
        QVERIFY(writeFile(bench.in(QStringLiteral("Notiz.pdf")), "Einkaufsliste: Milch, Brot\n"));
        if (useEvents) {
            bench.closed(QStringLiteral("Abgebrochen.pdf"));
            bench.closed(QStringLiteral("Notiz.pdf"));
        }
        QVERIFY(bench.polls(3));
        QCOMPARE(bench.notesOf(QStringLiteral("Notiz.pdf")).size(), 1);
        QCOMPARE(bench.notesOf(QStringLiteral("Notiz.pdf")).at(0).text, QStringLiteral("keine PDF-Datei"));
        QVERIFY(QFileInfo::exists(bench.root.filePath(QStringLiteral("failed/Notiz.pdf"))));
        QCOMPARE(bench.notesOf(QStringLiteral("Abgebrochen.pdf")).size(), 1);
        QCOMPARE(bench.notesOf(QStringLiteral("Abgebrochen.pdf")).at(0).kind, FileNote::LeftForLater);
        QCOMPARE(bench.notesOf(QStringLiteral("Abgebrochen.pdf")).at(0).text,
                 QStringLiteral("wird noch geschrieben"));

        // The settle time passes: a look decides.
        bench.clock.advance(60s);
        QVERIFY(bench.polls(2));
        QCOMPARE(bench.notesOf(QStringLiteral("Abgebrochen.pdf")).size(), 2);
        const FileNote decided = bench.notesOf(QStringLiteral("Abgebrochen.pdf")).at(1);
        QVERIFY2(decided.kind != FileNote::LeftForLater, qPrintable(decided.text));
        if (earlierTif) {
            QCOMPARE(decided.text, QStringLiteral("unvollständig (Dateiende fehlt), frühere TIF behalten"));
            QVERIFY(QFileInfo::exists(bench.root.filePath(QStringLiteral("failed/Abgebrochen.pdf"))));
        }
        // Said once: the looks that follow say nothing more of either.
        QVERIFY(bench.polls(4));
        QCOMPARE(bench.notesOf(QStringLiteral("Abgebrochen.pdf")).size(), 2);
        QCOMPARE(bench.notesOf(QStringLiteral("Notiz.pdf")).size(), 1);
    }

    // PDFs that come under new names and are filed away leave nothing in the watch's memory, though no
    // look at the folder comes between and the folder's events tell nothing of their leaving: a long
    // watch of a busy folder stays as small as the folder.
    void filesFiledAwayAreForgotten_data()
    {
        QTest::addColumn<QString>("pdf");
        QTest::addColumn<QString>("filedInto");
        QTest::newRow("converted, into the done folder") << kOnePage << QStringLiteral("done");
        QTest::newRow("failed, into the failed folder") << kEncrypted << QStringLiteral("failed");
    }
    void filesFiledAwayAreForgotten()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        QFETCH(QString, pdf);
        QFETCH(QString, filedInto);
        WatchFixture bench;
        bench.request.doneFolder = bench.root.filePath(QStringLiteral("done"));
        bench.request.failedFolder = bench.root.filePath(QStringLiteral("failed"));
        HotFolder &watch = bench.watch(24h);
        QCOMPARE(watch.start(), PassStart::NoFiles);
        const QByteArray bytes = readFile(pdf);
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 3; ++i) {
                const QString name = QStringLiteral("Scan %1-%2.pdf").arg(round).arg(i);
                QVERIFY(writeFile(bench.in(name), bytes));
                bench.closed(name);
            }
            QVERIFY(bench.passesEnded());
            QVERIFY(QDir(bench.in()).isEmpty());
            QCOMPARE(QDir(bench.root.filePath(filedInto), QStringLiteral("*.pdf")).count(),
                     uint(3 * (round + 1)));
            QCOMPARE(watch.namesKnown(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestHotFolder)
#include "test_hot_folder.moc"
