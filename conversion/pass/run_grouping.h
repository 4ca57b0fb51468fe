#pragma once

#include "conversion/pass/page_ranges.h"

#include <vector>

// How small PDFs share Ghostscript runs: one run converts several of them one after the other, each into
// a TIFF of its own, so that a Ghostscript start (about 40 ms of CPU, more than a text page) is paid per
// run rather than per PDF. Only while more PDFs wait than processes run: a lone PDF runs alone.
struct RunGrouping
{
    bool enabled = true;
    // A PDF of this much work or more runs alone (it may be drawn in page ranges instead).
    double mostPdfWork = RangeSplitting{}.leastPdfWork;
    // No more PDFs than this go into one run: each keeps a descriptor of its PDF and one of its folder
    // open in the run, and a failure sends the rest of its run to be started again.
    int mostPdfsPerRun = 64;
    // What a PDF's bytes weigh, in pages, when the runs are shared out so that they end together: a
    // page's drawing costs more than its bytes tell of a text page, less than they tell of a scan. A
    // two-page scan of 140 KiB costs Ghostscript about five one-page letters; the page ranges' 20 KiB a
    // page would count it as eight, and the runs of scans would end long before those of letters.
    qint64 bytesPerPage = 48 * 1024;
};

// A small PDF's work for sharing runs out: its pages, and a page for every grouping.bytesPerPage.
double sharedRunWork(const PdfWork &pdf, const RunGrouping &grouping = {});

// The work a process gets of what waits (all PDFs not started yet, waitingWork their work together),
// with processes Ghostscripts at once; 0 when no more PDFs wait than processes may run, so that each runs
// alone.
double workPerProcess(int waitingPdfs, double waitingWork, int processes);

// How many of the PDFs at the front of the queue (in their order) go into the next run: small ones
// together until the run holds share (workPerProcess, of their sharedRunWork), at least one, so that the
// processes end together. Whether a PDF is too small to share is told by the page ranges' estimate.
int pdfsForNextRun(const std::vector<PdfWork> &front, double share, const RunGrouping &grouping = {},
                   const RangeSplitting &splitting = {});
