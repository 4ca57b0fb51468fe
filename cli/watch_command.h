#pragma once

#include "cli/command_line.h"

class DesktopNotifier;

// `blattix --watch`: the first pass by the hourly pass's rules, then a pass over the PDFs that settle in
// the input folder, until a signal ends it. Each pass prints its outcome line, its failed files and the
// files left for later on standard output at once, is logged, and sends a desktop notice when files
// failed. Returns the exit status: 128 + the signal that ended it, or ExitStatus when it could not start.
int runWatchCommand(const ConvertOptions &options, DesktopNotifier &notifier);
