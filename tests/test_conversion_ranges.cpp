// A PDF drawn in page ranges through the queue: the real Ghostscript's TIFF is that of one run, a range
// that fails fails the PDF with its pages, nothing is left behind, and the ranges are processes like
// any other run.

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/pass/conversion_queue.h"
#include "conversion/pass/page_ranges.h"
#include "conversion/share/output_lock.h"
#include "pdf_fixtures.h"
#include "queue_fixture.h"
#include "recording_launcher.h"
#include "system_ghostscript.h"
#include "tiff_comparing.h"
#include "tiff_options_fixture.h"
#include "tiff_reading.h"
#include "tmpfs_mount.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <sys/types.h>

namespace {

const QString kTextPdf = QStringLiteral(BLATTIX_CORPUS_DIR "/qpdf__11-pages.pdf");
const QString kImagePdf = QStringLiteral(BLATTIX_CORPUS_DIR "/own__good-10pages.pdf");
const QString kFatalOnPage3 = QStringLiteral(BLATTIX_CORPUS_DIR "/own__fatal-page3-of-5.pdf");
const QString kThreePages = QStringLiteral(BLATTIX_FIXTURES_DIR "/three-pages.pdf");

// Every PDF split, as many ranges as processes are free (and no more than it has pages).
RangeSplitting splitAlways()
{
    RangeSplitting splitting;
    splitting.leastPdfWork = 0;
    splitting.leastRangeWork = 0;
    splitting.leastWaitingRangeWork = 1e9;
    return splitting;
}

// Twice as many ranges as processes are free, half of them waiting: as if a start cost less than
// nothing, so that every range more pays.
RangeSplitting splitWithWaiting()
{
    RangeSplitting splitting = splitAlways();
    splitting.leastWaitingRangeWork = 0;
    splitting.startWork = -0.5;
    return splitting;
}

RangeSplitting never()
{
    RangeSplitting splitting;
    splitting.enabled = false;
    return splitting;
}

// The real launcher, keeping the arguments of every start; beforeStart runs before the start it is
// given the number of.
class ArgumentsKept final : public ProcessLauncher
{
public:
    QObject *start(const ProcessRequest &request, std::chrono::milliseconds timeout, QObject *context,
                   ProcessDone done) override
    {
        calls.append(request.arguments);
        if (beforeStart) {
            beforeStart(calls.size());
        }
        return m_real->start(request, timeout, context, std::move(done));
    }
    void holdStill(QObject *run) override { m_real->holdStill(run); }
    void tellToEnd(QObject *run) override { m_real->tellToEnd(run); }

    // The page ranges started, as "first-last".
    QStringList ranges() const
    {
        QStringList found;
        for (const QStringList &arguments : calls) {
            const QStringList first = arguments.filter(QStringLiteral("-dFirstPage="));
            const QStringList last = arguments.filter(QStringLiteral("-dLastPage="));
            if (!first.isEmpty() && !last.isEmpty()) {
                found << first.first().mid(12) + QLatin1Char('-') + last.first().mid(11);
            }
        }
        return found;
    }

    QList<QStringList> calls;
    std::function<void(qsizetype)> beforeStart;

private:
    std::shared_ptr<ProcessLauncher> m_real = systemProcessLauncher();
};

struct RangesFixture : QueueFixture
{
    explicit RangesFixture(const RangeSplitting &splitting, int processes = 8)
        : QueueFixture(std::make_shared<ArgumentsKept>())
    {
        request.ghostscriptFolder = systemGhostscriptFolder();
        queue.setMaxRunning(processes);
        queue.setRangeSplitting(splitting);
    }

    ArgumentsKept &launcher() { return static_cast<ArgumentsKept &>(*launcherUsed); }
};

// Everything below folder, hidden names included.
QStringList allBelow(const QString &folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        names << it.next().mid(folder.size() + 1);
    }
    return names;
}

} // namespace

class TestConversionRanges : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { SKIP_WITHOUT_GHOSTSCRIPT(); }

    void sameTiffAsOneRun_data()
    {
        QTest::addColumn<QString>("pdf");
        QTest::addColumn<bool>("colour");
        QTest::addColumn<TiffOptions>("tiff");
        QTest::addColumn<int>("processes");
        QTest::addColumn<QStringList>("ranges");
        QTest::newRow("g4, text") << kTextPdf << false << TiffOptions{} << 3
                                  << QStringList{"1-4", "5-8", "9-11"};
        QTest::newRow("g4 300 dpi, images")
            << kImagePdf << false << tiffOptions(300) << 4 << QStringList{"1-3", "4-6", "7-8", "9-10"};
        QTest::newRow("colour, text") << kTextPdf << true << TiffOptions{} << 2 << QStringList{"1-6", "7-11"};
        QTest::newRow("colour 100 dpi lzw, images")
            << kImagePdf << true << tiffOptions(100, ColourCompression::Lzw) << 3
            << QStringList{"1-4", "5-7", "8-10"};
        QTest::newRow("colour pack, images, a page each")
            << kImagePdf << true << tiffOptions(0, ColourCompression::PackBits) << 10
            << QStringList{"1-1", "2-2", "3-3", "4-4", "5-5", "6-6", "7-7", "8-8", "9-9", "10-10"};
    }
    void sameTiffAsOneRun()
    {
        QFETCH(QString, pdf);
        QFETCH(bool, colour);
        QFETCH(TiffOptions, tiff);
        QFETCH(int, processes);
        QFETCH(QStringList, ranges);

        RangesFixture whole(never(), processes);
        whole.request.colour = colour;
        whole.request.tiff = tiff;
        whole.addPdf(QStringLiteral("a.pdf"), pdf);
        QVERIFY(whole.convert()[QStringLiteral("a.pdf")].converted);
        QCOMPARE(whole.launcher().ranges(), QStringList());

        RangesFixture split(splitAlways(), processes);
        split.request.colour = colour;
        split.request.tiff = tiff;
        split.addPdf(QStringLiteral("a.pdf"), pdf);
        const ConversionResult result = split.convert()[QStringLiteral("a.pdf")];
        QVERIFY2(result.converted, qPrintable(result.reason.text()));
        QCOMPARE(split.launcher().ranges(), ranges);
        QCOMPARE(result.pages, ranges.last().section(QLatin1Char('-'), 1).toInt());
        compareTiffs(split.out(QStringLiteral("a.tif")), whole.out(QStringLiteral("a.tif")));
        QCOMPARE(allBelow(split.folder("out")), QStringList{QStringLiteral("a.tif")});
    }

    // Ghostscript stops at the third page: the PDF fails with that range's reason and pages, and
    // neither the parts nor a TIFF stay, nor does the earlier TIFF go.
    void failingRangeNamesItsPages()
    {
        RangesFixture fixture(splitAlways(), 2);
        fixture.addPdf(QStringLiteral("f.pdf"), kFatalOnPage3);
        QVERIFY(writeFile(fixture.out(QStringLiteral("f.tif")), "earlier"));
        const ConversionResult result = fixture.convert()[QStringLiteral("f.pdf")];
        QVERIFY(!result.converted);
        QCOMPARE(fixture.launcher().ranges(), QStringList({"1-3", "4-5"}));
        QVERIFY2(result.reason.text().startsWith(QStringLiteral("beschädigt: ")),
                 qPrintable(result.reason.text()));
        QVERIFY2(result.reason.text().endsWith(QStringLiteral(" (Seiten 1\u20133)")),
                 qPrintable(result.reason.text()));
        QCOMPARE(allBelow(fixture.folder("out")), QStringList{QStringLiteral("f.tif")});
        QCOMPARE(readFile(fixture.out(QStringLiteral("f.tif"))), QByteArray("earlier"));
    }

    // A colour TIFF of 15 MB in four parts: on a disk too small for the parts the PDF is not blamed; on
    // one that holds the parts and a part more the TIFF is joined, as each part goes once it is copied.
    void fullDisk_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("converted");
        QTest::newRow("the parts do not fit") << QStringLiteral("6m") << false;
        QTest::newRow("the parts and one part more fit") << QStringLiteral("22m") << true;
    }
    void fullDisk()
    {
        QFETCH(QString, size);
        QFETCH(bool, converted);
        RangesFixture fixture(splitAlways(), 4);
        TmpfsMount mount(fixture.folder("out"), size);
        if (!mount.mounted()) {
            QSKIP("needs a tmpfs mount (root), which this machine does not allow");
        }
        fixture.request.colour = true;
        fixture.addPdf(QStringLiteral("a.pdf"), kImagePdf);
        const ConversionResult result = fixture.convert()[QStringLiteral("a.pdf")];
        QCOMPARE(fixture.launcher().ranges(), QStringList({"1-3", "4-6", "7-8", "9-10"}));
        QCOMPARE(result.converted, converted);
        if (converted) {
            QCOMPARE(tiffFacts(fixture.out(QStringLiteral("a.tif"))).pages, 10);
            QCOMPARE(allBelow(fixture.folder("out")), QStringList{QStringLiteral("a.tif")});
        } else {
            QCOMPARE(result.reason, FailureReason{FailureKind::DiskFull});
            QCOMPARE(allBelow(fixture.folder("out")), QStringList());
        }
    }

    // The PDF is replaced while its ranges run: it runs once more, again in ranges, from the new file.
    void changedDuringItsRangesRunsAgain()
    {
        RangesFixture fixture(splitAlways(), 3);
        fixture.addPdf(QStringLiteral("c.pdf"), kTextPdf);
        const QString pdf = fixture.in(QStringLiteral("c.pdf"));
        fixture.launcher().beforeStart = [&](qsizetype start) {
            if (start == 2) {
                const QString staged = fixture.folder("in") + QStringLiteral("/.staged");
                QVERIFY(QFile::copy(kThreePages, staged));
                QCOMPARE(
                    std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(pdf).constData()),
                    0);
            }
        };
        const ConversionResult result = fixture.convert()[QStringLiteral("c.pdf")];
        QVERIFY2(result.converted, qPrintable(result.reason.text()));
        QCOMPARE(result.pages, 3);
        QCOMPARE(fixture.launcher().ranges(), QStringList({"1-4", "5-8", "9-11", "1-1", "2-2", "3-3"}));
        QCOMPARE(allBelow(fixture.folder("out")), QStringList{QStringLiteral("c.tif")});
    }

    // Each range is one of the processes maxRunning allows; the rest wait and start as others end, all
    // under the one claim on the TIFF. Only the page range is added to the run's arguments.
    void rangesAreProcessesOfTheBound()
    {
        QueueFixture fixture;
        fixture.queue.setMaxRunning(3);
        fixture.queue.setRangeSplitting(splitWithWaiting());
        fixture.addPdf(QStringLiteral("a.pdf"), kTextPdf);
        fixture.run();
        RecordingLauncher &launcher = fixture.recorder();
        QVERIFY(QTest::qWaitFor([&] { return launcher.calls.size() == 3; }, 10000));
        QTest::qWait(50);
        QCOMPARE(launcher.calls.size(), size_t(3));
        const QString claim = fixture.out(tiffLockFileName(QStringLiteral("a.tif")));
        const QStringList expected = {"1-2", "3-4", "5-6", "7-8", "9-10", "11-11"};
        for (size_t i = 0; i < 6; ++i) {
            QVERIFY(QFileInfo::exists(claim));
            QVERIFY(QTest::qWaitFor([&] { return launcher.calls.size() > i; }, 10000));
            const QString range = expected.at(qsizetype(i));
            QStringList arguments = launcher.calls[i].arguments;
            const qsizetype output =
                arguments.indexOf(QStringLiteral("-dLastPage=") + range.section('-', 1)) + 1;
            QCOMPARE(arguments.at(output - 2), QStringLiteral("-dFirstPage=") + range.section('-', 0, 0));
            QVERIFY2(
                arguments.at(output).endsWith(QStringLiteral("/ranges/") + range + QStringLiteral(".tif")),
                qPrintable(arguments.at(output)));
            arguments.remove(output - 2, 2);
            arguments[output - 2] = QStringLiteral("-sOutputFile=OUT");
            QCOMPARE(arguments, BuildCommandLine(fixture.request.ghostscriptFolder, QStringLiteral("OUT"),
                                                 arguments.at(output - 1), false)
                                    .arguments);
            launcher.finish(i, 0, "");
        }
        QVERIFY(QTest::qWaitFor([&] { return !fixture.finished.empty(); }, 10000));
        QCOMPARE(launcher.peakHeld, 3);
        QCOMPARE(launcher.calls.size(), size_t(6));
        // The recording launcher wrote no parts: nothing to join, and nothing left.
        QCOMPARE(fixture.finished.back().status,
                 QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: a.pdf"));
        QCOMPARE(allBelow(fixture.folder("out")), QStringList());
    }

    // At the end of a pass the last PDF, big enough, is split too: its first range takes the process
    // just freed, the next one the process the other run frees. Its pass comes once the runs of another
    // pass are under way, so that it is planned alone, however long the looks of the others take.
    void lastBigPdfOfAPassTakesProcessesAsTheyEnd()
    {
        QueueFixture fixture;
        ConversionQueue &queue = fixture.queue;
        queue.setMaxRunning(2);
        RangeSplitting splitting = splitAlways();
        splitting.leastWaitingRangeWork = 5;
        queue.setRangeSplitting(splitting);
        // Each PDF in a run of its own: the runs are counted one by one.
        queue.setRunGrouping({.enabled = false});
        const auto add = [&](int pass, const QString &pdfName, const QString &source) {
            fixture.addPdf(pdfName, source);
            ConversionJob job;
            job.ghostscriptFolder = fixture.folder("gs");
            job.pdfPath = fixture.in(pdfName);
            job.tifPath = fixture.out(tifNameFor(pdfName));
            job.outputFolder = fixture.folder("out");
            job.pdfName = pdfName;
            job.tifName = tifNameFor(pdfName);
            job.pdfSize = QFileInfo(job.pdfPath).size();
            queue.add(pass, job);
        };
        const int first = queue.beginPass({});
        add(first, QStringLiteral("a.pdf"), kOnePage);
        add(first, QStringLiteral("b.pdf"), kThreePages);
        queue.endPass(first);
        RecordingLauncher &launcher = fixture.recorder();
        QVERIFY(QTest::qWaitFor([&] { return launcher.calls.size() == 2; }, 10000));
        QCOMPARE(launcher.argument(0, QStringLiteral("-dFirstPage=")), QString());
        QCOMPARE(launcher.argument(1, QStringLiteral("-dFirstPage=")), QString());
        const int last = queue.beginPass({});
        add(last, QStringLiteral("c.pdf"), kTextPdf);
        queue.endPass(last);
        QVERIFY(QTest::qWaitFor([&] { return !queue.isLooking(); }, 10000));
        launcher.finish(0);
        QVERIFY(QTest::qWaitFor([&] { return launcher.calls.size() == 3; }, 10000));
        QCOMPARE(launcher.argument(2, QStringLiteral("-dFirstPage=")), QStringLiteral("1"));
        QCOMPARE(launcher.argument(2, QStringLiteral("-dLastPage=")), QStringLiteral("6"));
        // The second range waits for a process: the ranges start in one go, as far as processes are free.
        QCOMPARE(queue.runningCount(), 2);
        QCOMPARE(launcher.calls.size(), size_t(3));
        launcher.finish(1);
        QVERIFY(QTest::qWaitFor([&] { return launcher.calls.size() == 4; }, 10000));
        QCOMPARE(launcher.argument(3, QStringLiteral("-dFirstPage=")), QStringLiteral("7"));
        QCOMPARE(launcher.argument(3, QStringLiteral("-dLastPage=")), QStringLiteral("11"));
        launcher.finishAll();
        QVERIFY(QTest::qWaitFor([&] { return queue.isIdle(); }, 10000));
        QCOMPARE(allBelow(fixture.folder("out")), QStringList());
    }

    // A range that fails stops the ones still waiting: the PDF has failed already.
    void failedRangeStartsNoMore()
    {
        QueueFixture fixture;
        fixture.queue.setMaxRunning(2);
        fixture.queue.setRangeSplitting(splitWithWaiting());
        fixture.addPdf(QStringLiteral("a.pdf"), kTextPdf);
        fixture.run();
        RecordingLauncher &launcher = fixture.recorder();
        QVERIFY(QTest::qWaitFor([&] { return launcher.calls.size() == 2; }, 10000));
        launcher.finish(1, 1, "Error: /rangecheck in --run--");
        QTest::qWait(50);
        QCOMPARE(launcher.calls.size(), size_t(2));
        launcher.finish(0, 0, "");
        QVERIFY(QTest::qWaitFor([&] { return !fixture.finished.empty(); }, 10000));
        QCOMPARE(launcher.calls.size(), size_t(2));
        QVERIFY2(fixture.details.endsWith(QStringLiteral(" (Seiten 4\u20136)")), qPrintable(fixture.details));
        QCOMPARE(allBelow(fixture.folder("out")), QStringList());
    }

    // The time limit is the PDF's, as for one run: a range that waited for a process gets what is left
    // of it, and the range that ran out fails the PDF with its pages.
    void timeLimitIsThePdfs()
    {
        QueueFixture fixture;
        constexpr std::chrono::milliseconds kLimit = std::chrono::minutes(1);
        fixture.queue.setMaxRunning(2);
        fixture.queue.setTimeout(kLimit);
        fixture.queue.setRangeSplitting(splitWithWaiting());
        fixture.addPdf(QStringLiteral("a.pdf"), kTextPdf);
        fixture.run();
        RecordingLauncher &launcher = fixture.recorder();
        QVERIFY(QTest::qWaitFor([&] { return launcher.calls.size() == 2; }, 10000));
        QElapsedTimer waited; // the ranges have run at least this long
        waited.start();
        QCOMPARE(launcher.argument(1, QStringLiteral("-dFirstPage=")), QStringLiteral("4"));
        for (const RecordingLauncher::Call &call : launcher.calls) {
            QVERIFY(call.timeout <= kLimit);
        }
        QVERIFY(QTest::qWaitFor([&] { return waited.elapsed() >= 200; }, 10000));
        const auto atMost = kLimit - std::chrono::milliseconds(waited.elapsed());
        launcher.finish(0, 0, "");
        QVERIFY(QTest::qWaitFor([&] { return launcher.calls.size() == 3; }, 10000));
        QCOMPARE(launcher.argument(2, QStringLiteral("-dFirstPage=")), QStringLiteral("7"));
        QVERIFY2(launcher.calls[2].timeout <= atMost,
                 qPrintable(QStringLiteral("%1 ms").arg(launcher.calls[2].timeout.count())));
        // The time runs out for both at once: the waiting range has none of its own.
        launcher.timeOut(1);
        launcher.timeOut(2);
        QVERIFY(QTest::qWaitFor([&] { return !fixture.finished.empty(); }, 10000));
        QCOMPARE(fixture.details, QStringLiteral("a.pdf: Zeitlimit überschritten (Seiten 4\u20136)"));
        QCOMPARE(allBelow(fixture.folder("out")), QStringList());
    }

    // The queue torn down while ranges write their parts (the program ending on a signal): every range's
    // Ghostscript ends, and neither parts nor the run's folder stay.
    void destroyedMidRangeLeavesNothing()
    {
        QueueFixture fixture(systemProcessLauncher());
        const QString pids = fixture.folder("gs") + QStringLiteral("/pids");
        QVERIFY(writeFakeGhostscript(
            fixture.folder("gs"),
            "for a in \"$@\"; do case \"$a\" in -sOutputFile=*) out=\"${a#-sOutputFile=}\";; esac; done\n"
            "head -c 100000 /dev/zero > \"$out\"\n"
            "echo $$ >> '" +
                QFile::encodeName(pids) +
                "'\n"
                "exec sleep 60"));
        auto queue = std::make_unique<ConversionQueue>(systemProcessLauncher());
        queue->setMaxRunning(4);
        queue->setRangeSplitting(splitAlways());
        fixture.addPdf(QStringLiteral("a.pdf"), kTextPdf);
        ConversionJob job;
        job.ghostscriptFolder = fixture.folder("gs");
        job.pdfPath = fixture.in(QStringLiteral("a.pdf"));
        job.tifPath = fixture.out(QStringLiteral("a.tif"));
        job.outputFolder = fixture.folder("out");
        job.pdfName = QStringLiteral("a.pdf");
        job.tifName = QStringLiteral("a.tif");
        job.pdfSize = QFileInfo(job.pdfPath).size();
        const int pass = queue->beginPass({});
        queue->add(pass, job);
        queue->endPass(pass);
        QVERIFY(QTest::qWaitFor([&] { return readFile(pids).count('\n') == 4; }, 20000));
        QCOMPARE(queue->runningCount(), 4);
        QCOMPARE(allBelow(fixture.folder("out")).filter(QStringLiteral("/ranges/")).size(), 4);
        queue.reset();
        QCOMPARE(allBelow(fixture.folder("out")), QStringList());
        for (const QByteArray &pid : readFile(pids).trimmed().split('\n')) {
            QVERIFY2(::kill(pid.toInt(), 0) != 0 && errno == ESRCH, pid.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestConversionRanges)
#include "test_conversion_ranges.moc"
