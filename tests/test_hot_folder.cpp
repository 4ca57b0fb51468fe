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
};

QTEST_GUILESS_MAIN(TestHotFolder)
#include "test_hot_folder.moc"
