#pragma once

#include <sysexits.h>

// What `blattix` tells its caller (a shell, a systemd unit, cron) at the end. A signal's status is
// 128 + its number (130 for Ctrl+C, 143 for SIGTERM, 129 for SIGHUP).
namespace ExitStatus {
inline constexpr int kAllConverted = 0; // also: nothing to convert
inline constexpr int kSomeFailed = 1;
inline constexpr int kNotStarted = 2; // a folder or Ghostscript is missing, or the input folder unreadable
inline constexpr int kBadUsage = EX_USAGE; // also: no input or output folder given nor stored
} // namespace ExitStatus
