// How many small PDFs share a Ghostscript run, and which PDFs of a shared run ended in it.

#include "conversion/pass/run_grouping.h"
#include "conversion/pass/shared_run.h"

#include <QTest>
#include <vector>

using Pdfs = std::vector<PdfWork>;
// Lets these types travel through QVariant as columns of the data tables below. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Pdfs)
Q_DECLARE_METATYPE(PdfWork)
Q_DECLARE_METATYPE(ProcessOutcome)

namespace {

constexpr qint64 kKiB = 1024;

// A one-page letter (1.1 pages' work), a two-page scan (about 6 to share runs out, 12 by the page
// ranges' estimate), an 11-page text (11.1), a manual.
const PdfWork kLetter{1, 3 * kKiB};
const PdfWork kScan{2, 200 * kKiB};
const PdfWork kText11{11, 4 * kKiB};
const PdfWork kManual{58, 340 * kKiB};

Pdfs copies(const PdfWork &pdf, int count)
{
    return Pdfs(size_t(count), pdf);
}

const QByteArray kMark = "%%blattix-test";

QByteArray markOf(int index)
{
    // The leading newline puts the mark on a line of its own even when the output before it does
    // not end with one.
    return "\n" + kMark + ' ' + QByteArray::number(index) + '\n';
}

ProcessOutcome exited(int code, const QByteArray &output)
{
    ProcessOutcome outcome;
    outcome.started = true;
    outcome.normalExit = true;
    outcome.exitCode = code;
    outcome.output = output;
    return outcome;
}

ProcessOutcome timedOut(const QByteArray &output)
{
    // A timed-out run keeps the output it had produced so far, so marks printed before the limit
    // can still count.
    ProcessOutcome outcome = exited(-1, output);
    outcome.normalExit = false;
    outcome.timedOut = true;
    return outcome;
}

} // namespace

class TestRunGrouping : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The share is 0.0 while no more PDFs wait than there are processes, and the work divided by
    // the processes beyond that: 960 pages' work on 8 processes gives 120 each.
    void workPerProcess_data()
    {
        QTest::addColumn<int>("waiting");
        QTest::addColumn<double>("work");
        QTest::addColumn<int>("processes");
        QTest::addColumn<double>("expected");
        QTest::newRow("a lone PDF runs alone") << 1 << 1.1 << 8 << 0.0;
        QTest::newRow("as many PDFs as processes: each alone") << 8 << 8.8 << 8 << 0.0;
        QTest::newRow("one PDF more: shared out") << 9 << 9.0 << 8 << 9.0 / 8;
        QTest::newRow("240 small PDFs on 8 processes") << 240 << 960.0 << 8 << 120.0;
        QTest::newRow("one process") << 3 << 3.3 << 1 << 3.3;
    }
    void workPerProcess()
    {
        QFETCH(int, waiting);
        QFETCH(double, work);
        QFETCH(int, processes);
        QFETCH(double, expected);
        // The leading :: is needed because the slot of the same name hides the free function
        // inside this class. QCOMPARE allows doubles a relative tolerance, so an expected 0.0 has
        // to be met exactly.
        QCOMPARE(::workPerProcess(waiting, work, processes), expected);
    }

    void pdfsForNextRun_data()
    {
        QTest::addColumn<Pdfs>("front");
        QTest::addColumn<double>("share");
        QTest::addColumn<int>("expected");
        // A share of 0.0 is what workPerProcess gives when each PDF can have its own process.
        QTest::newRow("nothing to share: alone") << copies(kLetter, 20) << 0.0 << 1;
        QTest::newRow("letters up to the share") << copies(kLetter, 40) << 12.0 << 11;
        // 200 letters come to about 220, well below the share of 500, so here the limit on files
        // in a run decides, not the work.
        QTest::newRow("no more than a run holds") << copies(kLetter, 200) << 500.0 << 64;
        QTest::newRow("fewer at the front than the share: all of them") << copies(kLetter, 5) << 100.0 << 5;
        // Eight scans at about 6 each make 48; a ninth would pass 50.
        QTest::newRow("scans by their pages and bytes") << copies(kScan, 20) << 50.0 << 8;
        // Three scans make about 18 and one letter about 19.1; a second letter would pass 20, so
        // the run takes four.
        QTest::newRow("scans and letters by one measure")
            << Pdfs{kScan, kScan, kScan, kLetter, kLetter, kLetter, kLetter} << 20.0 << 4;
        // 10 pages and 300 KiB: 25 pages by the page ranges' estimate, which decides what is big.
        QTest::newRow("big by the page ranges' estimate") << Pdfs{{10, 300 * kKiB}, kLetter} << 500.0 << 1;
        // The first PDF is taken whatever its work, here about 11.1 against a share of 5; a result
        // of 0 would leave the queue stuck.
        QTest::newRow("a PDF bigger than the share still runs") << Pdfs{kText11, kLetter} << 5.0 << 1;
        QTest::newRow("a big PDF runs alone") << Pdfs{kManual, kLetter, kLetter} << 500.0 << 1;
        // The run stops at the manual and does not reach past it for the last letter, so a run is
        // always an unbroken stretch from the front.
        QTest::newRow("a big PDF ends the run before it")
            << Pdfs{kLetter, kLetter, kManual, kLetter} << 500.0 << 2;
        // Pages not counted (0) take their bytes' work, as any small PDF.
        QTest::newRow("uncounted pages by bytes") << Pdfs{{0, 3 * kKiB}, kLetter} << 10.0 << 2;
    }
    void pdfsForNextRun()
    {
        QFETCH(Pdfs, front);
        QFETCH(double, share);
        QFETCH(int, expected);
        QCOMPARE(::pdfsForNextRun(front, share), expected);
    }

    // Equal PDFs fill the runs as the queue shares them out (the work of all, divided by the processes):
    // each run gets its part, none is left over to run alone after the others.
    void equalPdfsFillTheirShare_data()
    {
        // Each count divides evenly by its processes, giving runs of 25, 30 and 5 PDFs.
        QTest::addColumn<PdfWork>("pdf");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("processes");
        QTest::newRow("200 letters on 8 processes") << PdfWork{1, 2657} << 200 << 8;
        QTest::newRow("210 letters on 7 processes") << PdfWork{1, 2657} << 210 << 7;
        QTest::newRow("40 scans on 8 processes") << PdfWork{2, 140 * kKiB} << 40 << 8;
    }
    void equalPdfsFillTheirShare()
    {
        QFETCH(PdfWork, pdf);
        QFETCH(int, count);
        QFETCH(int, processes);
        double work = 0;
        // Adding the work up one by one can leave the sum a rounding error away from count times
        // the work. The share of 200 letters on 8 processes must still hold 25, not 24.
        for (int i = 0; i < count; ++i) {
            work += sharedRunWork(pdf);
        }
        QCOMPARE(::pdfsForNextRun(copies(pdf, count), ::workPerProcess(count, work, processes)),
                 count / processes);
    }

    void groupingOff()
    {
        RunGrouping off;
        off.enabled = false;
        // With grouping on, a share of 100 would have room for all 40 letters, about 44 pages'
        // work, so the 1 comes from the switch alone.
        QCOMPARE(::pdfsForNextRun(copies(kLetter, 40), 100, off), 1);
    }

    // Each row gives a run's outcome, the number of files it was handed and the output expected
    // for each file that counts as ended. The files that count are a run of marks from index 0, so
    // the length of the list also says where counting stopped.
    void filesEndedInSharedRun_data()
    {
        QTest::addColumn<ProcessOutcome>("run");
        QTest::addColumn<int>("files");
        QTest::addColumn<QList<QByteArray>>("ended"); // each one's own output
        const QByteArray warning = "   **** Warning: An error occurred while reading an XREF table.\n";
        const QByteArray error = "   **** Error: Page drawing error occurred.\n";
        QTest::newRow("all three") << exited(0, markOf(0) + markOf(1) + markOf(2)) << 3
                                   << QList<QByteArray>{"", "", ""};
        // A file's output is the text between the mark before it and its own mark, without the
        // newline that belongs to the mark.
        QTest::newRow("each keeps its own messages")
            << exited(0, warning + markOf(0) + markOf(1) + warning + markOf(2)) << 3
            << QList<QByteArray>{warning, "", warning};
        // The error stands before mark 1, so the second file does not count, nor does the third,
        // although both marks follow and the exit code is 0.
        QTest::newRow("an error: those before it ended")
            << exited(0, markOf(0) + error + markOf(1) + markOf(2)) << 3 << QList<QByteArray>{""};
        QTest::newRow("Ghostscript gave up in the second")
            << exited(1, markOf(0) + "Error: /rangecheck in --runpdf--\n") << 3 << QList<QByteArray>{""};
        // Two marks of three files: neither belongs to the last file, so both count despite the
        // time limit. The next row has the same output for two files and keeps only the first.
        QTest::newRow("the time limit in the third")
            << timedOut(markOf(0) + markOf(1)) << 3 << QList<QByteArray>{"", ""};
        // The last TIFF is closed as Ghostscript ends: a run that did not end well keeps it from counting.
        QTest::newRow("the last mark, but no clean end")
            << timedOut(markOf(0) + markOf(1)) << 2 << QList<QByteArray>{""};
        QTest::newRow("a failed exit after the last mark")
            << exited(1, markOf(0) + markOf(1)) << 2 << QList<QByteArray>{""};
        QTest::newRow("no start") << ProcessOutcome{} << 2 << QList<QByteArray>{};
        // The foreign line does not stand in for mark 0, and mark 1 without mark 0 before it
        // counts for nothing.
        QTest::newRow("another run's mark counts for nothing")
            << exited(0, "\n%%blattix-other 0\n" + markOf(1)) << 2 << QList<QByteArray>{};
    }
    void filesEndedInSharedRun()
    {
        QFETCH(ProcessOutcome, run);
        QFETCH(int, files);
        QFETCH(QList<QByteArray>, ended);
        const std::vector<ProcessOutcome> outcomes = ::filesEndedInSharedRun(run, kMark, size_t(files));
        // Compared first, as a failed QCOMPARE leaves the slot and so keeps ended.at() below
        // within its range.
        QCOMPARE(int(outcomes.size()), int(ended.size()));
        for (size_t i = 0; i < outcomes.size(); ++i) {
            // Files that count are reported as clean runs of their own, with exit code 0, even
            // when the shared run timed out or failed.
            QVERIFY(outcomes[i].started && outcomes[i].normalExit && !outcomes[i].timedOut);
            QCOMPARE(outcomes[i].exitCode, 0);
            QCOMPARE(outcomes[i].output, ended.at(qsizetype(i)));
        }
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestRunGrouping)
#include "test_run_grouping.moc"
