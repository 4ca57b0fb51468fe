#pragma once

#include <chrono>
#include <optional>
#include <QByteArray>
#include <QString>

// Which run of which machine made a claim or a run folder, and how old its last renewal is. Machines on
// one share see neither each other's locks nor the same clock: what tells them apart is the machine a
// mark names, and its age is measured on the clock of the share itself (the time it stamps on a file
// written there now), so that clocks minutes apart change nothing.

// A mark's contents: this process, and the machine it runs on.
QByteArray runOwnerMark();
// The machine a mark names on its third line, or nothing while it is being written (or names none).
std::optional<QByteArray> markedHost(const QByteArray &mark);
// This machine's name, as a mark names it.
QByteArray ownHost();

// What the folder that reads the share's clock is called after ".blattix-" and six letters; one that a
// killed run left goes as a run's folder without a mark does.
inline const QString kShareClockEnding = QStringLiteral(".clock");

// The time the file system of folder stamps now, in milliseconds since 1970; this machine's clock where
// nothing can be made there.
qint64 shareNowMilliseconds(const QString &folder);

// How far the clock of the file system that inputFolder lies on is ahead of this machine's, in
// milliseconds: measured in outputFolder where both lie on one file system (a pass writes nothing into
// its input folder), else 0.
qint64 inputClockAhead(const QString &inputFolder, const QString &outputFolder);

// A mark renewed this long ago by the share's clock is still live; one dated further ahead than
// futureTolerance comes from a clock set wrong and would hold for that long: it is not.
bool renewedWithin(qint64 modified, qint64 shareNow, std::chrono::milliseconds span,
                   std::chrono::milliseconds futureTolerance);
