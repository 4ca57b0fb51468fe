#pragma once

#include <QString>

// How much of a finished TIFF's image data the check decodes. The structure of every page is always
// checked: the chain of page directories is whole, every strip lies inside the file, and every page
// has a format Ghostscript's devices write (1-bit G4, or 8-bit RGB uncompressed, LZW or PackBits),
// the same on all pages.
enum class TiffDecode
{
    // What stripEnds checks, and every strip of every page decoded: damage anywhere in the data is
    // found. About a fifth of Ghostscript's own time on dense G4 pages (a halftoned image).
    everyStrip,
    // Only what a cut or an interrupted write can damage: where each strip ends. A G4 strip must end
    // with its end-of-block code exactly at its recorded length and hold no run of zero bytes (a block
    // the disk never got); an uncompressed strip must have its exact size; each page's last strip
    // of any other compression is decoded. Bytes garbled in the middle of a G4 page go unnoticed.
    stripEnds,
};

// What the check makes of a file: how many pages it has and whether every one of them passes.
struct TiffCheck
{
    bool readable = false; // opened, whole, and every decoded strip decoded
    int pages = 0;
    QString error;     // the first complaint when not readable
    int openError = 0; // when it did not open: the system's error number that left, if any
};

TiffCheck checkTiff(const QString &path, TiffDecode decode);
// With the depth set below (strip ends unless changed): what a failed or interrupted Ghostscript
// leaves is a file cut short, a block never written or a page missing, all found there, for a
// hundredth of the time a full decode takes.
TiffCheck checkTiff(const QString &path);

// The depth checkTiff(path) uses, for the whole program; the benchmark measures both.
void setDefaultTiffDecode(TiffDecode decode);
