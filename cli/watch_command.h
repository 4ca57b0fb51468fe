#pragma once

#include "cli/command_line.h"

class DesktopNotifier;

// `blattix --watch`: the first pass by the hourly pass's rules, then a pass over the PDFs that settle in
// the input folder, until a signal ends it. Each pass prints its outcome line, its failed files and the
// files left for later on standard output at once, is logged, and sends a desktop notice when files
// failed. A folder or Ghostscript missing is said once and looked for again, so it ends only by a signal:
// returns 128 + that signal, or ExitStatus::kBadUsage when no folders are given nor stored.
int runWatchCommand(const ConvertOptions &options, DesktopNotifier &notifier);
