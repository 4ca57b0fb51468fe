#pragma once

#include "cli/command_line.h"
#include "conversion/run_conversion.h"

#include <optional>

class DesktopNotifier;

// The pass the options ask for: the folders given, or else stored; nothing (and said on standard error)
// when one is neither or names a file.
std::optional<ConversionRequest> conversionRequestFor(const ConvertOptions &options);

// One pass from the command line: no window, no display. Progress goes to standard error when that is
// a terminal; the outcome line and one line per failed file go to standard output; the pass is logged,
// and a --new-only pass with failures sends a desktop notice. Returns the exit status (ExitStatus,
// or 128 + the signal that ended it).
int runConvertCommand(const ConvertOptions &options, DesktopNotifier &notifier);
