#pragma once

#include <optional>
#include <QByteArray>
#include <QString>

// What tells one file, or one folder, from another, and the notes kept with a file.

// What identifies one version of a file: replaced, rewritten or touched, it differs.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNanoseconds = 0;

    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// The identity of what path names now (links followed), or nothing when it names no regular file.
std::optional<FileIdentity> identityOf(const QString &path);
// Likewise for a folder: which folder path names now.
std::optional<FileIdentity> identityOfFolder(const QString &path);
// The identity of the name itself (a link not followed: a FIFO, a device, a link to nothing), or nothing
// when path names nothing or leads to a folder.
std::optional<FileIdentity> identityOfName(const QString &path);
// A fingerprint of the regular file path names now: its size and a hash of its first and last 64 KiB,
// read through one descriptor; empty when it cannot be read or path is a link, whose target may be
// another user's file we must not read. Tells one file's contents from another's of the same size and
// time where inode numbers do not.
QByteArray fingerprintOf(const QString &path);

// What tells one folder from another, whatever path leads to it.
struct FolderIdentity
{
    quint64 device = 0;
    quint64 inode = 0;

    friend bool operator==(const FolderIdentity &, const FolderIdentity &) = default;
};

// The identity of the folder path names (links followed), or nothing when it names no folder.
std::optional<FolderIdentity> folderIdentityOf(const QString &path);

// A short note of ours kept with a file itself (an extended attribute "user.blattix.NAME"), which goes
// wherever the file goes; never through a link. False, or nothing, where the file system keeps none.
bool setFileNote(const QString &path, const QByteArray &name, const QByteArray &value);
std::optional<QByteArray> fileNote(const QString &path, const QByteArray &name);
// False where the file system of path keeps no such notes at all (ramfs, sshfs), so that a missing note
// tells nothing.
bool keepsFileNotes(const QString &path);
