#pragma once

#include <QString>
#include <QStringList>

// How joining the TIFFs of a PDF's page ranges went.
struct TiffJoin
{
    bool joined = false;
    bool writeFailed = false; // the output could not be written (the disk, not the parts)
    int pages = 0;
    QString error; // why not, when not joined
};

// Joins the TIFFs at partPaths, in their order, into a new file at outputPath, as one Ghostscript run
// over all their pages would have written it: every page's directory and its strips are copied as they
// are, without decoding, and PageNumber counts through the whole file. Parts are what Ghostscript's TIFF
// devices write (classic TIFF, one byte order); anything else (offsets it cannot move, a directory loop,
// data past a part's end) is refused with the reason. Streams: only one directory is held at a time.
// outputPath must not exist; on failure what was written of it stays for the caller to remove.
enum class JoinedParts
{
    kept,
    removed, // each part once it is copied: the disk holds little more than the output at any time
};
TiffJoin joinTiffs(const QStringList &partPaths, const QString &outputPath,
                   JoinedParts parts = JoinedParts::kept);

// Sets the first value of every page's PageNumber in the TIFF at path to the page's place in the file,
// counted from 0, in place: a Ghostscript run that wrote several files counts the pages on through all
// of them. The empty text when done, else why not.
QString numberPagesFromZero(const QString &path);
