#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One Ghostscript run: the program and its arguments, passed without a shell.
struct GhostscriptCommand
{
    QString program;
    QStringList arguments;
};

enum class ColourCompression
{
    None,
    Lzw,
    PackBits,
};

// What goes into a TIFF besides its colours. The defaults are Ghostscript's own, which fax servers and
// stored files rely on: G4 at 204 x 196 dpi and 1728 pixels wide, colour at 72 dpi uncompressed.
struct TiffOptions
{
    int resolution = 0; // dots per inch, both ways; 0 keeps the device's own (and G4's fax width)
    ColourCompression compression = ColourCompression::None; // colour only; black and white is always G4
    // Black and white only: every page in the form a fax server sends as it is (fax pages), whatever
    // the resolution says.
    bool faxPages = false;

    // Whether the TIFFs of a pass in colour or not get the fax form.
    bool faxForm(bool colour) const { return faxPages && !colour; }

    bool operator==(const TiffOptions &) const = default;
};

// The fax form: portrait, G4 at 204 x 196 dpi, 1728 pixels wide and at most A4 long (297 mm at 196
// lines per inch is 2291.3 rows; Ghostscript's own A4 page has 2292, one too many).
inline constexpr int kFaxPageWidth = 1728;
inline constexpr int kFaxPageRows = 2291;
inline constexpr int kFaxResolutionX = 204;
inline constexpr int kFaxResolutionY = 196;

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
