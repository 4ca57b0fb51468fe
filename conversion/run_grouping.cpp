/*
 * Sets how many PDFs from the front of the waiting ones a single run takes, bounded by a share of
 * work.
 */
#include "run_grouping.h"

#include <algorithm>

double workPerProcess(int waitingPdfs, double waitingWork, int processes)
{
    // Ten PDFs with work 100 on 4 processes give 25; four PDFs give 0.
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
        const double pdfWork = workOf(pdf, splitting);
        const bool fits = count == 0 || work + pdfWork <= share;
        if (count >= grouping.mostPdfsPerRun || pdfWork >= grouping.mostPdfWork || !fits) {
            break;
        }
        ++count;
        work += pdfWork;
    }
    // A first PDF at or above mostPdfWork ends the loop at 0 and still gets a run.
    return std::max(1, count);
}
