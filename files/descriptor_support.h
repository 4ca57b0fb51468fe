#pragma once

#include "files/file_identity.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <sys/stat.h>
#include <sys/statfs.h>

// What the calls of this folder share: reading, writing and comparing through descriptors. Not for
// use outside files/.
namespace descriptors {

FileIdentity identityFrom(const struct stat &info);
FolderIdentity folderIdentityFrom(const struct stat &info);
qint64 modifiedMillisecondsOf(const struct stat &info);
// The time the system last changed the file (a write, a rename, its mode), which no writer can set.
qint64 changedNanosecondsOf(const struct stat &info);
bool sameFile(const struct stat &one, const struct stat &other);
bool fileSystemKeepsInodeNumbers(const struct statfs &info);
bool fileSystemKeepsChangeTimes(const struct statfs &info);

// Up to count bytes from offset, fewer where the file ends or a read fails.
QByteArray readAt(int descriptor, qint64 offset, qint64 count);
// The fingerprint of an open regular file (see fingerprintOf); empty for anything else.
QByteArray fingerprintOfOpened(int descriptor);
// Writes all of contents from the file's start; false when the file system refuses.
bool writeFromStart(int descriptor, const QByteArray &contents);

// Whether name in folder still leads to file, without following a link.
bool stillNamed(int folder, const QByteArray &name, const struct stat &file);
// The names in a folder, read through a descriptor of its own (so no other reader's place moves).
QList<QByteArray> namesIn(int folder);
// Removes all a folder holds, through descriptors: a link inside goes as a link, its target stays.
void removeEverythingIn(int folder);

// The descriptor under a number of 3 or more: a program started with it kept open gets its standard
// input, output and error on 0 to 2, whatever this process has there.
int aboveStandardStreams(int descriptor);
// A path that leads to what descriptor is open on, whatever became of the name it was opened by.
QString pathOf(int descriptor);

QString randomLetters(int count);

} // namespace descriptors
