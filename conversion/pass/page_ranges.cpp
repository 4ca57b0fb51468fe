#include "page_ranges.h"

#include "conversion/share/temporary_output.h"
#include "files/path_probes.h"
#include "files/private_files.h"

#include <algorithm>

namespace {

// Gives one more range, up to slots in all, to the PDF whose ranges are the biggest, while its ranges
// stay at least least big.
void shareOut(const std::vector<PdfWork> &pdfs, const RangeSplitting &splitting, std::vector<int> &ranges,
              int slots, double least)
{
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
            const bool splittable = ranges[i] < pdfs[i].pages && work >= splitting.leastPdfWork &&
                                    work / (ranges[i] + 1) >= least;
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

// When the ranges would all have ended, each started on the first free process in the PDFs' order.
double endOf(const std::vector<PdfWork> &pdfs, const RangeSplitting &splitting,
             const std::vector<int> &ranges, int processes)
{
    std::vector<double> freeAt(size_t(std::max(1, processes)), 0.0);
    for (size_t i = 0; i < pdfs.size(); ++i) {
        const double range = splitting.startWork + workOf(pdfs[i], splitting) / ranges[i];
        for (int r = 0; r < ranges[i]; ++r) {
            *std::min_element(freeAt.begin(), freeAt.end()) += range;
        }
    }
    return *std::max_element(freeAt.begin(), freeAt.end());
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
        // Ranges that wait for a process pay when they even out PDFs of different sizes, not when they
        // only add a round: of the ways to share out up to twice the free processes, the one that ends
        // first, as far as the PDFs' work tells, the fewest ranges of equals.
        double soonest = 0;
        for (int slots = freeProcesses; slots <= 2 * freeProcesses; ++slots) {
            std::vector<int> tried(pdfs.size(), 1);
            shareOut(pdfs, splitting, tried, freeProcesses, splitting.leastRangeWork);
            shareOut(pdfs, splitting, tried, slots, splitting.leastWaitingRangeWork);
            const double end = endOf(pdfs, splitting, tried, freeProcesses);
            if (slots == freeProcesses || end < soonest * 0.99) {
                soonest = end;
                ranges = tried;
            }
        }
    } else {
        shareOut(pdfs, splitting, ranges, std::max(int(pdfs.size()), allProcesses),
                 splitting.leastWaitingRangeWork);
    }
    return ranges;
}

QList<PageRange> splitPages(int pages, int count)
{
    count = std::clamp(count, 1, std::max(1, pages));
    QList<PageRange> ranges;
    int first = 1;
    for (int i = 0; i < count; ++i) {
        const int size = pages / count + (i < pages % count ? 1 : 0);
        ranges.append({first, first + size - 1});
        first += size;
    }
    return ranges;
}

QString rangePartName(const PageRange &pages)
{
    return QStringLiteral("%1-%2.tif").arg(pages.first).arg(pages.last);
}

QString rangePartPath(const PrivateFolder &runFolder, const PageRange &pages)
{
    return joinPath(joinPath(runFolder.path(), kRangePartsFolder), rangePartName(pages));
}
