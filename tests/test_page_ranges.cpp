// When a PDF is drawn in page ranges, and which pages each range has.

#include "conversion/pass/page_ranges.h"

#include <QTest>
#include <vector>

using Counts = std::vector<int>;
using Pdfs = std::vector<PdfWork>;
Q_DECLARE_METATYPE(Pdfs)
Q_DECLARE_METATYPE(Counts)
Q_DECLARE_METATYPE(QList<PageRange>)

namespace {

constexpr qint64 kKiB = 1024;

// The figures of the benchmark's folders: text manuals of a few hundred KiB, a scan of 2.7 MB.
const PdfWork kManual58{58, 340 * kKiB};
const PdfWork kManual50{50, 440 * kKiB};
const PdfWork kManual55{55, 250 * kKiB};
const PdfWork kScan40{40, 2700 * kKiB};
const PdfWork kText11{11, 4 * kKiB};

} // namespace

class TestPageRanges : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rangesPerPdf_data()
    {
        QTest::addColumn<Pdfs>("pdfs");
        QTest::addColumn<int>("freeProcesses");
        QTest::addColumn<int>("allProcesses");
        QTest::addColumn<Counts>("expected");

        QTest::newRow("one manual, 8 processes idle: a range each") << Pdfs{kManual58} << 8 << 8 << Counts{8};
        // A third range would only wait for a second round.
        QTest::newRow("one manual, 2 processes") << Pdfs{kManual58} << 2 << 2 << Counts{2};
        QTest::newRow("one manual, 1 process: nothing gained") << Pdfs{kManual58} << 1 << 1 << Counts{1};
        // The scan is the most work by far: most ranges go to it, and enough wait for a processor
        // that none idles while the last range of one PDF runs.
        QTest::newRow("three manuals and a scan, 8 processes")
            << Pdfs{kScan40, kManual50, kManual58, kManual55} << 8 << 8 << Counts{7, 3, 3, 3};
        QTest::newRow("small PDFs run whole, however idle")
            << Pdfs{kText11, {3, 60 * kKiB}, {10, 170 * kKiB}} << 15 << 15 << Counts{1, 1, 1};
        QTest::newRow("pages not counted: whole") << Pdfs{{0, 900 * kKiB}} << 8 << 8 << Counts{1};
        QTest::newRow("no more ranges than pages") << Pdfs{{2, 4000 * kKiB}} << 8 << 8 << Counts{2};
        // A full queue: every free process gets a PDF of its own.
        QTest::newRow("as many PDFs as free processes, small ones")
            << Pdfs{kText11, kText11, kText11, kText11} << 4 << 4 << Counts{1, 1, 1, 1};
        QTest::newRow("the end of a big pass: its last big PDF takes the processes as they end")
            << Pdfs{kManual58} << 1 << 8 << Counts{3};
        QTest::newRow("the end of a big pass: small last PDFs run whole")
            << Pdfs{kText11, kText11} << 1 << 8 << Counts{1, 1};
    }
    void rangesPerPdf()
    {
        QFETCH(Pdfs, pdfs);
        QFETCH(int, freeProcesses);
        QFETCH(int, allProcesses);
        QFETCH(Counts, expected);
        QCOMPARE(::rangesPerPdf(pdfs, freeProcesses, allProcesses), expected);
    }

    void switchedOff()
    {
        RangeSplitting off;
        off.enabled = false;
        QCOMPARE(::rangesPerPdf({kScan40, kManual58}, 8, 8, off), Counts({1, 1}));
    }

    void splitPages_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<PageRange>>("expected");
        QTest::newRow("even") << 6 << 3 << QList<PageRange>{{1, 2}, {3, 4}, {5, 6}};
        QTest::newRow("longer ones first")
            << 58 << 8
            << QList<PageRange>{{1, 8}, {9, 16}, {17, 23}, {24, 30}, {31, 37}, {38, 44}, {45, 51}, {52, 58}};
        QTest::newRow("a page each at most") << 3 << 5 << QList<PageRange>{{1, 1}, {2, 2}, {3, 3}};
        QTest::newRow("one range") << 11 << 1 << QList<PageRange>{{1, 11}};
    }
    void splitPages()
    {
        QFETCH(int, pages);
        QFETCH(int, count);
        QFETCH(QList<PageRange>, expected);
        QCOMPARE(::splitPages(pages, count), expected);
    }
};

QTEST_GUILESS_MAIN(TestPageRanges)
#include "test_page_ranges.moc"
