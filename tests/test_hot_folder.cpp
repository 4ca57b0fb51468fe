// The watch in this process, on real PDFs with the system's Ghostscript, where the command line cannot
// reach: events the system lost.

#include "conversion/conversion_queue.h"
#include "conversion/hot_folder.h"
#include "conversion/process_launcher.h"
#include "conversion/tiff_check.h"
#include "files/folder_events.h"
#include "system_ghostscript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kOnePage = QStringLiteral(BLATTIX_CORPUS_DIR "/own__good-1page.pdf");

} // namespace

class TestHotFolder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Lost events (the system's queue overflowed) are made up for by a look at once and a second one
    // soon after: a PDF of which no event came converts without waiting for the next poll, and so does
    // one whose writer's close was lost.
    void lostEventsAreMadeUpForByTwoLooksAtOnce()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("in")));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("out")));
        ConversionRequest request;
        request.ghostscriptFolder = systemGhostscriptFolder();
        request.inputFolder = root.filePath(QStringLiteral("in"));
        request.outputFolder = root.filePath(QStringLiteral("out"));
        ConversionQueue queue(systemProcessLauncher());
        HotFolder watch(request, queue);
        watch.setPollInterval(std::chrono::hours(1));
        QSignalSpy finished(&watch, &HotFolder::passFinished);
        QCOMPARE(watch.start(), PassStart::NoFiles);
        auto *events = watch.findChild<FolderEvents *>();
        QVERIFY(events);
        QFile source(kOnePage);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QFile written(root.filePath(QStringLiteral("in/b.pdf")));
        QVERIFY(written.open(QIODevice::WriteOnly));
        QVERIFY(written.write(source.readAll()) > 0);
        QVERIFY(written.flush());
        QTest::qWait(500); // its writes are told
        // What the system lost: nothing more is told, of a.pdf nor of b.pdf's close.
        events->unwatch(request.inputFolder);
        QVERIFY(QFile::copy(kOnePage, root.filePath(QStringLiteral("in/a.pdf"))));
        written.close();
        QTest::qWait(1500);
        QCOMPARE(finished.size(), 0);

        Q_EMIT events->overflowed();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.at(0).at(0).value<PassReport>().converted, 2);
        QCOMPARE(checkTiff(root.filePath(QStringLiteral("out/a.tif"))).pages, 1);
        QCOMPARE(checkTiff(root.filePath(QStringLiteral("out/b.tif"))).pages, 1);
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
        QTemporaryDir root;
        for (const char *folder : {"in", "out", "failed"}) {
            QVERIFY(QDir(root.path()).mkpath(QLatin1String(folder)));
        }
        ConversionRequest request;
        request.ghostscriptFolder = systemGhostscriptFolder();
        request.inputFolder = root.filePath(QStringLiteral("in"));
        request.outputFolder = root.filePath(QStringLiteral("out"));
        request.failedFolder = root.filePath(QStringLiteral("failed"));
        ConversionQueue queue(systemProcessLauncher());
        qint64 ahead = 0; // seconds the queue's clock is ahead of the system's
        queue.setClock([&ahead] { return QDateTime::currentDateTimeUtc().addSecs(ahead); });
        HotFolder watch(request, queue);
        watch.setUseEvents(useEvents);
        watch.setPollInterval(std::chrono::milliseconds(300));
        QList<FileNote> said;
        connect(&watch, &HotFolder::passFinished, this,
                [&said](const PassReport &report) { said.append(report.notes); });
        QCOMPARE(watch.start(), PassStart::NoFiles);
        if (earlierTif) {
            QVERIFY(QFile::copy(QStringLiteral(BLATTIX_FIXTURES_DIR "/one-page.tif"),
                                root.filePath(QStringLiteral("out/Abgebrochen.tif"))));
        }
        QFile whole(QStringLiteral(BLATTIX_CORPUS_DIR "/own__good-10pages.pdf"));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QFile cut(root.filePath(QStringLiteral("in/Abgebrochen.pdf")));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        QVERIFY(cut.write(whole.read(15000)) == 15000);
        cut.close();
        QFile note(root.filePath(QStringLiteral("in/Notiz.pdf")));
        QVERIFY(note.open(QIODevice::WriteOnly));
        QVERIFY(note.write("Einkaufsliste: Milch, Brot\n") > 0);
        note.close();

        const auto notesOf = [&said](const QString &pdfName) {
            QList<FileNote> notes;
            for (const FileNote &each : std::as_const(said)) {
                if (each.pdfName == pdfName) {
                    notes.append(each);
                }
            }
            return notes;
        };
        QTRY_COMPARE_WITH_TIMEOUT(notesOf(QStringLiteral("Notiz.pdf")).size(), 1, 20000);
        QCOMPARE(notesOf(QStringLiteral("Notiz.pdf")).at(0).text, QStringLiteral("keine PDF-Datei"));
        QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("failed/Notiz.pdf"))));
        QTRY_COMPARE_WITH_TIMEOUT(notesOf(QStringLiteral("Abgebrochen.pdf")).size(), 1, 20000);
        QCOMPARE(notesOf(QStringLiteral("Abgebrochen.pdf")).at(0).kind, FileNote::LeftForLater);
        QCOMPARE(notesOf(QStringLiteral("Abgebrochen.pdf")).at(0).text,
                 QStringLiteral("wird noch geschrieben"));

        // The settle time passes: the next look decides.
        ahead = 61;
        QTRY_COMPARE_WITH_TIMEOUT(notesOf(QStringLiteral("Abgebrochen.pdf")).size(), 2, 20000);
        const FileNote decided = notesOf(QStringLiteral("Abgebrochen.pdf")).at(1);
        QVERIFY2(decided.kind != FileNote::LeftForLater, qPrintable(decided.text));
        if (earlierTif) {
            QCOMPARE(decided.text, QStringLiteral("unvollständig (Dateiende fehlt), frühere TIF behalten"));
            QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("failed/Abgebrochen.pdf"))));
        }
        // Said once: the looks that follow say nothing more of either.
        QTest::qWait(1500);
        QCOMPARE(notesOf(QStringLiteral("Abgebrochen.pdf")).size(), 2);
        QCOMPARE(notesOf(QStringLiteral("Notiz.pdf")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHotFolder)
#include "test_hot_folder.moc"
