#pragma once

#include "conversion/pdf/pass_mode.h"
#include "conversion/tiff/tiff_options.h"
#include "files/file_identity.h"
#include "files/opened_files.h"

#include <chrono>
#include <memory>
#include <optional>
#include <QString>

// One PDF to convert, with the paths as the pass found them.
struct ConversionJob
{
    QString ghostscriptFolder;
    QString pdfPath;      // in the input folder, absolute, in its short form
    QString inputFolder;  // likewise; pdfName lies below it (empty: pdfPath's folder)
    QString tifPath;      // in the output folder, likewise
    QString outputFolder; // where the run's own folder and its claim on the TIFF go
    QString pdfName;      // the names for the texts, relative to the input and output folder
    QString tifName;      // ("Abt/Bericht.pdf", "Abt/Bericht.tif" for a PDF in a subfolder)
    qint64 pdfSize = 0;   // bytes, from the folder listing: the bigger, the earlier it starts
    bool colour = false;
    // Of the pass that took it: what a PDF still being written waits for, and whether a newer TIFF is
    // left alone.
    PassMode mode = PassMode::ByHand;
    TiffOptions tiff{};
    // Where the PDF goes once converted, or once failed for a fault of its own; empty: it stays.
    QString doneFolder;
    QString failedFolder;
    // The PDF as a watch saw it settled (its writer closed it, or two looks found it unchanged): found
    // so before its run, it is converted without the settle time. Its end marker is still needed.
    std::optional<FileIdentity> settledAs;
    // How far the clock of the input folder's file system is ahead of ours (inputClockAhead): a PDF's
    // settle time is measured on that clock.
    std::chrono::milliseconds inputClockAhead{0};
    // For a TIFF in a subfolder of the output folder: the folder held open, so that outputFolder and
    // tifPath, which lead through its descriptor, reach it whatever is put under its name meanwhile.
    std::shared_ptr<const OpenedFolder> outputFolderHeld;
};
