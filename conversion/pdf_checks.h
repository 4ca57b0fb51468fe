#pragma once

#include <optional>
#include <QByteArray>
#include <QString>

// How much of a PDF's start and end its markers are looked for in.
inline constexpr qint64 kPdfMarkerBytes = 1024;

// True when "%PDF-" stands within the first kPdfMarkerBytes of the file (head holds them). Anything
// else Ghostscript would run as a PostScript program.
bool isPdfHead(const QByteArray &head);
bool hasPdfHeader(const QString &path);

// True when "%%EOF" stands within the last kPdfMarkerBytes (tail holds them): a PDF that is still being
// written has none yet.
bool isCompletePdfTail(const QByteArray &tail);
bool hasEndOfFileMarker(const QString &path);

// The number of pages of a PDF, or nothing when the file cannot be read well enough to tell
// (damaged, encrypted with a user password, ...).
std::optional<int> pdfPageCount(const QString &path);
