#include "run_grouping.h"

#include <algorithm>

namespace {

// Far above the rounding of a sum of doubles, far below a PDF's work.
constexpr double kShareRounding = 1e-9;

} // namespace

double sharedRunWork(const PdfWork &pdf, const RunGrouping &grouping)
{
    return pdf.pages + double(pdf.bytes) / double(std::max<qint64>(1, grouping.bytesPerPage));
}

double workPerProcess(int waitingPdfs, double waitingWork, int processes)
{
    return waitingPdfs > std::max(1, processes) ? waitingWork / std::max(1, processes) : 0;
}

int pdfsForNextRun(const std::vector<PdfWork> &front, double share, const RunGrouping &grouping,
                   const RangeSplitting &splitting)
{
    if (!grouping.enabled || front.empty()) {
        return 1;
    }
    int count = 0;
    double work = 0;
    for (const PdfWork &pdf : front) {
        // Too big to share by the page ranges' estimate, which decides whether it is drawn in ranges.
        const bool big = workOf(pdf, splitting) >= grouping.mostPdfWork;
        const double pdfWork = sharedRunWork(pdf, grouping);
        // The share is the sum of the PDFs' work divided: its rounding must not leave out the last of
        // equal PDFs, which would then run alone after all the others.
        const bool fits = count == 0 || work + pdfWork <= share * (1 + kShareRounding);
        if (count >= grouping.mostPdfsPerRun || big || !fits) {
            break;
        }
        ++count;
        work += pdfWork;
    }
    return std::max(1, count);
}
