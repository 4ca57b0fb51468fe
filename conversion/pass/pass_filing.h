#pragma once

#include "conversion/share/pdf_filing.h"

#include <optional>
#include <QString>

struct ConversionJob;
struct ConversionRequest;
struct ConversionResult;

// What a pass files away once a conversion has ended (filePdf), and how its result says so.

// Where the job's PDF goes after result, or nothing (no such folder set, left for later, a failure that
// does not lie in the PDF, nothing known of the PDF converted).
std::optional<FilingRequest> filingFor(const ConversionJob &job, const FileIdentity &converted,
                                       const ConversionResult &result);

// The result as the pass reports it once its PDF was filed (or not).
void applyFiling(ConversionResult &result, const FilingRequest &request, const FilingOutcome &outcome);

// Why the request's done or failed folder cannot be used with its input folder (it is that folder), or
// the empty text.
QString filingFolderClash(const ConversionRequest &request);
