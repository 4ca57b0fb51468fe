#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <vector>

class PrivateFolder;

// How a PDF's pages are split into ranges, each drawn by a Ghostscript of its own, so that a processor
// that would otherwise stay idle draws some of them. A range costs one Ghostscript start (about 80 ms,
// the PDF read again), so a PDF is split only where that buys time.

// Pages first to last, counted from 1.
struct PageRange
{
    int first = 1;
    int last = 1;

    bool operator==(const PageRange &) const = default;
};

// What the queue knows of a PDF about to start.
struct PdfWork
{
    int pages = 0; // 0 when they could not be counted: such a PDF is never split
    qint64 bytes = 0;
};

// When a PDF is split, in a PDF's work: pages of text, and a page's worth for every bytesPerPage bytes
// (images, embedded fonts), as Ghostscript's time follows them.
struct RangeSplitting
{
    bool enabled = true;
    qint64 bytesPerPage = 20 * 1024;
    // A PDF of less work runs whole: a quarter of a second or so, a few starts' worth.
    double leastPdfWork = 24;
    // No range is smaller than this, so that its start stays small against its drawing.
    double leastRangeWork = 8;
    // A range that has to wait for a processor is at least this big: it would not pay its start otherwise.
    double leastWaitingRangeWork = 20;
    // What a Ghostscript start costs (80 ms), in the same pages.
    double startWork = 9;
};

double workOf(const PdfWork &pdf, const RangeSplitting &splitting = {});

// How many ranges each of the PDFs about to start (all the pass has left) is drawn in, when
// freeProcesses Ghostscripts may start now and allProcesses at once. Fewer PDFs than free processes:
// the free ones are shared by the PDFs' work, and the biggest PDFs get up to as many ranges again that
// wait for a processor, so that no processor idles while one PDF is left. As many PDFs as free
// processes or more: each PDF gets one run, but the biggest ones of the pass's end get ranges that
// start as the processes of the others end. Small PDFs always run whole.
std::vector<int> rangesPerPdf(const std::vector<PdfWork> &pdfs, int freeProcesses, int allProcesses,
                              const RangeSplitting &splitting = {});

// pages in count ranges of whole pages, as even as they go, the longer ones first.
QList<PageRange> splitPages(int pages, int count);

// The name of one range's TIFF in the run folder's kRangePartsFolder.
QString rangePartName(const PageRange &pages);
// Where Ghostscript writes the TIFF of one range.
QString rangePartPath(const PrivateFolder &runFolder, const PageRange &pages);
