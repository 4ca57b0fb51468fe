#pragma once

#include <optional>
#include <QString>

// True when "%PDF-" stands within the first 1024 bytes of the file. Anything else Ghostscript would
// run as a PostScript program.
bool hasPdfHeader(const QString &path);

// True when "%%EOF" stands within the last 1024 bytes: a PDF that is still being written has none yet.
bool hasEndOfFileMarker(const QString &path);

// The number of pages of a PDF, or nothing when the file cannot be read well enough to tell
// (damaged, encrypted with a user password, ...).
std::optional<int> pdfPageCount(const QString &path);
