#pragma once

#include <QString>
#include <QStringList>

// One Ghostscript run: the program and its arguments, passed without a shell.
struct GhostscriptCommand
{
    QString program;
    QStringList arguments;
};

// The Ghostscript call that renders inputFolder/pdfName into outputFolder/tifName, as a colour TIFF
// (24 bit, uncompressed) or a black-and-white one (G4).
GhostscriptCommand BuildCommandLine(const QString &ghostscriptFolder, const QString &outputFolderShort,
                                    const QString &tifName, const QString &inputFolderShort,
                                    const QString &pdfName, bool colour);

// A Ghostscript call that draws every page of inputFolder/pdfName and writes nothing: what it says
// is about the PDF alone.
GhostscriptCommand BuildDrawCheckCommandLine(const QString &ghostscriptFolder,
                                             const QString &inputFolderShort, const QString &pdfName);

// The TIFF name for a PDF: its last four characters, whatever they are, replaced by ".tif".
QString tifNameFor(const QString &pdfName);

// Ghostscript reads '%' in an output file name as a page number format; "%%" is a plain '%'.
QString escapeOutputFileName(const QString &path);
