#pragma once

#include <QDateTime>
#include <QString>

// How names and times are written into the texts and records a person reads.

// A file name as a text may show it: control characters (a newline, an escape, a carriage return…)
// written as \n, \e, \r or \xHH, and a backslash doubled, so that a planted name can neither forge
// lines of the output or the log nor send escape sequences to a terminal. Other names stay as they are.
QString printableName(const QString &name);

// Local time with its offset from UTC (ISO 8601, "+00:00" rather than "Z"), so that records read right
// across a change of summer time and from another time zone.
QString localTimestamp(const QDateTime &when);
