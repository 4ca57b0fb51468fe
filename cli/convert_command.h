#pragma once

#include "cli/command_line.h"
#include "conversion/pass/run_conversion.h"

#include <optional>

class DesktopNotifier;

// The pass the options ask for: the folders given, or else stored; nothing (and said on standard error)
// when one is neither or names a file.
std::optional<ConversionRequest> conversionRequestFor(const ConvertOptions &options);

// The output folder to name in the outcome line ("nach …"): the one taken from the settings, which the
// command line did not show; empty where the command line gave it.
QString outcomeDestination(const ConvertOptions &options, const ConversionRequest &request);

// What a finished pass says on standard output, at once: the outcome line (with the output folder
// destination, if any, and the PDFs found up to date), the names left in the output folder, one line
// per failed, waiting ("später: ") or already reported ("schon gemeldet: ") file, and where PDFs were
// filed.
void printPassOutcome(const PassReport &report, const QStringList &folderNotes, const QString &destination);

// One pass from the command line: no window, no display. Progress goes to standard error when that is
// a terminal; the outcome line and one line per failed, waiting ("später: ") or already reported
// ("schon gemeldet: ") file go to standard output; the pass is logged, its failures remembered, and a
// --new-only pass with new failures sends a desktop notice. Returns the exit status (ExitStatus,
// or 128 + the signal that ended it).
int runConvertCommand(const ConvertOptions &options, DesktopNotifier &notifier);
