#pragma once

#include "conversion/tiff/tiff_options.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One Ghostscript run: the program and its arguments, passed without a shell.
struct GhostscriptCommand
{
    QString program;
    QStringList arguments;
};

// The Ghostscript call that renders pdfPath into tifPath, as a colour TIFF (24 bit) or a black-and-white
// one (G4).
GhostscriptCommand BuildCommandLine(const QString &ghostscriptFolder, const QString &tifPath,
                                    const QString &pdfPath, bool colour, const TiffOptions &tiff = {});

// command limited to the pages first to last (counted from 1) of its PDF, all else as it was.
GhostscriptCommand withPageRange(GhostscriptCommand command, int first, int last);

// A Ghostscript call that draws every page of pdfPath and writes nothing: what it says is about the PDF
// alone.
GhostscriptCommand BuildDrawCheckCommandLine(const QString &ghostscriptFolder, const QString &pdfPath);

// This process's environment with folder for Ghostscript's temporary files, under every name it reads.
QProcessEnvironment ghostscriptEnvironment(const QString &temporaryFolder);

// The TIFF name for a PDF: its last four characters, whatever they are, replaced by ".tif".
QString tifNameFor(const QString &pdfName);

// Ghostscript reads '%' in an output file name as a page number format; "%%" is a plain '%'.
QString escapeOutputFileName(const QString &path);
