#pragma once

#include "cli/command_line.h"

class DesktopNotifier;

// One pass from the command line: no window, no display. Progress goes to standard error when that is
// a terminal; the outcome line and one line per failed, waiting ("später: ") or already reported
// ("schon gemeldet: ") file go to standard output; the pass is logged, its failures remembered, and a
// --new-only pass with new failures sends a desktop notice. Returns the exit status (ExitStatus,
// or 128 + the signal that ended it).
int runConvertCommand(const ConvertOptions &options, DesktopNotifier &notifier);
