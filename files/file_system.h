#pragma once

#include <optional>
#include <QString>

// What the file system a folder lies on keeps, and whose clock it dates files by.

// Whether the file system that path lies on keeps one inode number for a file for good. A FUSE mount
// (sshfs) numbers a file anew whenever it has forgotten it and at every mount, and gives a second name
// a number of its own; an SMB mount may number files by itself. There a file is told by its size, time
// and content instead.
bool keepsInodeNumbers(const QString &path);

// Whether the file system that path lies on keeps a change time of its own, set whenever a file is
// written, renamed or given another time, and by nobody at will. sshfs shows the modification time in
// its place (SFTP has none), which whoever writes a file may set to anything.
bool keepsChangeTimes(const QString &path);

// The time the file system of folder stamps on a folder made there now, in milliseconds since 1970: on a
// share its server's clock, which every machine on it reads alike, whatever their own clocks say. The
// folder (prefix, six letters, suffix) goes again at once. Nothing when none can be made there.
std::optional<qint64> fileSystemTimeNow(const QString &folder, const QString &prefix, const QString &suffix);
