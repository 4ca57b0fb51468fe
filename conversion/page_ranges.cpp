/*
 * Decides how many page ranges each PDF is drawn in and which pages a range covers. rangesPerPdf
 * starts every PDF at one range and lets shareOut add more by the work workOf reckons. splitPages
 * turns such a count into consecutive page numbers.
 */
#include "page_ranges.h"

#include <algorithm>

namespace {

// Gives one more range, up to slots in all, to the PDF whose ranges are the biggest, while its ranges
// stay at least least big.
void shareOut(const std::vector<PdfWork> &pdfs, const RangeSplitting &splitting, std::vector<int> &ranges,
              int slots, double least)
{
    // Ranges from an earlier call count too: slots is a total, not an addition.
    int given = 0;
    for (const int count : ranges) {
        given += count;
    }
    while (given < slots) {
        size_t biggest = pdfs.size();
        double biggestRange = 0;
        for (size_t i = 0; i < pdfs.size(); ++i) {
            const double work = workOf(pdfs[i], splitting);
            const double range = work / ranges[i];
            // A PDF given with 0 pages stays at one range.
            const bool splittable = ranges[i] < pdfs[i].pages && work >= splitting.leastPdfWork &&
                                    work / (ranges[i] + 1) >= least;
            // Ties go to the earlier PDF. Work of 90 and 40 with 4 slots ends as 3 and 1 ranges:
            // 90 is split first, then 45 still beats 40.
            if (splittable && range > biggestRange) {
                biggest = i;
                biggestRange = range;
            }
        }
        if (biggest == pdfs.size()) {
            return;
        }
        ++ranges[biggest];
        ++given;
    }
}

} // namespace

double workOf(const PdfWork &pdf, const RangeSplitting &splitting)
{
    return pdf.pages + double(pdf.bytes) / double(std::max<qint64>(1, splitting.bytesPerPage));
}

std::vector<int> rangesPerPdf(const std::vector<PdfWork> &pdfs, int freeProcesses, int allProcesses,
                              const RangeSplitting &splitting)
{
    std::vector<int> ranges(pdfs.size(), 1);
    if (!splitting.enabled) {
        return ranges;
    }
    if (int(pdfs.size()) < freeProcesses) {
        shareOut(pdfs, splitting, ranges, freeProcesses, splitting.leastRangeWork);
        // Continues from the counts above, now with the other minimum.
        shareOut(pdfs, splitting, ranges, 2 * freeProcesses, splitting.leastWaitingRangeWork);
    } else {
        shareOut(pdfs, splitting, ranges, std::max(int(pdfs.size()), allProcesses),
                 splitting.leastWaitingRangeWork);
    }
    return ranges;
}

QList<PageRange> splitPages(int pages, int count)
{
    // With 0 pages, one empty range remains, 1 to 0.
    count = std::clamp(count, 1, std::max(1, pages));
    QList<PageRange> ranges;
    int first = 1;
    for (int i = 0; i < count; ++i) {
        // The first ranges take the remainder: 10 pages in 3 give 1-4, 5-7, 8-10.
        const int size = pages / count + (i < pages % count ? 1 : 0);
        ranges.append({first, first + size - 1});
        first += size;
    }
    return ranges;
}
