#pragma once

#include <filesystem>
#include <QString>

// Questions to the file system that never fail: every error is a plain "no" (or an empty text).

// True when path names something that is not a folder and whose length can be read.
bool FileExists(const QString &path);
// True when path names an existing folder (a volume root included).
bool DirExists(const QString &path);
// An existing path for a command line: the path itself; a path that does not exist gives the empty
// text.
QString ShortPath(const QString &path);

// The Ghostscript console program's file name, and its full path in a folder.
QString ghostscriptProgramName();
QString ghostscriptProgramIn(const QString &folder);

// folder + separator + name, the one way paths are put together. A volume root keeps its separator,
// so "/" gives "//name".
QString joinPath(const QString &folder, const QString &name);

// The path as the system's file calls take it, every byte of a name kept.
std::filesystem::path nativePath(const QString &path);
