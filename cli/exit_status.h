#pragma once

#include <sysexits.h>

// What `blattix` tells its caller (a shell, a systemd unit, cron) at the end. A signal's status is
// 128 + its number (130 for Ctrl+C, 143 for SIGTERM, 129 for SIGHUP).
namespace ExitStatus {
// Also: nothing to convert, or every file not converted waits for a later pass or failed before,
// unchanged since.
inline constexpr int kAllConverted = 0;
inline constexpr int kSomeFailed = 1;
inline constexpr int kNotStarted = 2; // a folder or Ghostscript is missing, or the input folder unreadable
inline constexpr int kBadUsage = EX_USAGE; // also: no input or output folder given nor stored
// The window was asked for where it cannot open: no display, or Qt's platform plug-in did not start.
inline constexpr int kNoDisplay = EX_UNAVAILABLE;
} // namespace ExitStatus
