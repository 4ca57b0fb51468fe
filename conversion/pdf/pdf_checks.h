#pragma once

#include <optional>
#include <QByteArray>
#include <QString>

// How much of a file's start is read to tell a PDF: the blanks Ghostscript steps over first, then its
// look of 1023 bytes. A PDF whose leading blanks push "%PDF-" beyond is refused, though Ghostscript
// would read it.
inline constexpr qint64 kPdfHeadBytes = 8 * 1024;

// True when Ghostscript reads a file that starts with head as a PDF; any other file it runs as a
// PostScript program.
bool isPdfHead(const QByteArray &head);

// The number of pages of a PDF, or nothing when the file cannot be read well enough to tell
// (damaged, encrypted with a user password, ...).
std::optional<int> pdfPageCount(const QString &path);

// The number of pages Ghostscript finds in a PDF, asked without drawing them (a PDF cut off before
// its page tree has pages for Ghostscript, none for qpdf), or nothing when it finds none or cannot
// say. Runs ghostscriptProgram and waits for it, so it is meant to run off the UI thread. error, if
// given: the system's error number when the PDF could not be opened or Ghostscript not started for
// want of descriptors, else 0.
std::optional<int> ghostscriptPageCount(const QString &ghostscriptProgram, const QString &path,
                                        int *error = nullptr);
