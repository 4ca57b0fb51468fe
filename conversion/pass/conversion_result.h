#pragma once

#include "conversion/ghostscript/process_launcher.h"
#include "conversion/pass/page_ranges.h"
#include "conversion/pdf/pdf_readiness.h"
#include "conversion/reasons/failure_reasons.h"
#include "files/private_files.h"
#include "files/system_message.h"

#include <memory>
#include <optional>
#include <QString>
#include <QStringList>
#include <vector>

// How the conversion of one PDF ended.
struct ConversionResult
{
    QString pdfName;
    QString pdfPath;
    QString tifPath;
    bool converted = false;
    FailureReason reason;        // why not, when not converted
    QStringList warnings;        // what the user should know about a TIFF that was kept
    int pages = 0;               // pages of the TIFF written
    bool pdfChanged = false;     // the PDF changed while Ghostscript read it: worth another run
    bool worthDrawCheck = false; // Ghostscript could not draw pages: the PDF or a full disk?
    bool leftForLater = false;   // a later pass takes it: no failure
    bool upToDate = false;       // not converted: another run placed a newer TIFF meanwhile

    // For the done and failed folders: the last lines Ghostscript printed (for a failed PDF's report),
    // where the PDF went ("Erledigt/Bericht (2).pdf"), and why it could not go (the folder and the
    // system's message).
    QStringList ghostscriptLines;
    QString filedAs;
    QString filingProblem;
};

// A Ghostscript run that has ended, with the folder it wrote into.
struct FinishedRun
{
    ProcessOutcome process;
    QString pdfName;
    QString pdfPath;
    std::shared_ptr<PrivateFolder> folder; // the run's own, with what Ghostscript wrote
    QString tifPath;                       // where a good result goes
    QString tifName;                       // may name its folder too: "Abt/Bericht.tif"
    PdfLook look;                          // the PDF as it was before Ghostscript started
    QString ghostscriptProgram;            // counts the pages of a PDF that qpdf cannot read
    // The pages qpdf counted when the PDF was looked at, when it did: the PDF is then not read again
    // (its identity tells whether it is still the one counted).
    bool pagesCounted = false;
    std::optional<int> pdfPages;
    // A PDF drawn in page ranges: each range's run, in page order, into its part of the ranges folder
    // (rangePartName). Empty for one run over all pages, whose outcome is process.
    struct Range
    {
        PageRange pages;
        bool ran = false; // false: not started, because an earlier one failed
        ProcessOutcome process;
    };
    std::vector<Range> ranges;
    // Written by a run over other PDFs before this one: its PageNumber tags count on from theirs.
    bool pagesNumberedOn = false;
};

// Decides whether a run gave a TIFF to trust: it exited by itself with 0, said nothing that spoils
// the result, and left a TIFF that passes checkTiff (whole, each page in a format Ghostscript writes,
// no strip cut short), with as many pages as the PDF has (as qpdf counts them, or Ghostscript where
// qpdf cannot; a PDF whose pages neither can count is damaged). A good result, the very file checked,
// replaces tifPath in one step; otherwise what Ghostscript wrote goes and tifPath stays as it was.
// The runs of a PDF's page ranges are settled as one: the first range that failed fails the PDF with
// its reason and its pages ("... (Seiten 9–16)"); otherwise their parts are joined into the TIFF that
// is checked as that of one run, and the parts go either way.
// Ghostscript's own temporary files go either way. Reads and decodes files, so it is meant to run off
// the UI thread.
ConversionResult settleRun(const FinishedRun &run);

// The result of a run that could not draw its pages (worthDrawCheck), once the run of the same PDF
// without output has ended: the PDF draws without a fault when nothing is written, so the first run
// failed for want of space.
ConversionResult settleDrawCheck(const ConversionResult &held, const ProcessOutcome &drawCheck);

// Why nothing could be written for tifPath: a folder or the PDF gone, a full disk, or the folder
// refusing (with the system's message, where there is one).
FailureReason outputFailureReason(const QString &pdfPath, const QString &tifPath,
                                  const QString &systemMessage = {});
