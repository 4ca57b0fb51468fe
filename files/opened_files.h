#pragma once

#include "files/file_identity.h"

#include <memory>
#include <optional>
#include <QByteArray>
#include <QString>

class OpenedFile;
struct stat;

// The start and end of a file, read from one descriptor.
struct ProbedFile
{
    enum Outcome
    {
        Read,
        Missing,
        AccessDenied,
        NotRegular,  // a folder, a FIFO, a device...: never read
        ForeignLink, // a link of another user that is not followed (see probeFileIn)
        Unreadable,
    };
    Outcome outcome = Unreadable;
    FileIdentity identity;    // Read: the file read; ForeignLink: the link itself
    unsigned permissions = 0; // Read: 0644 and the like
    QByteArray head;          // the first bytes
    QByteArray tail;          // the last bytes
    QString error;            // the system's message when not read
    // Read: the very file read, still open, for every later read of it (OpenedFile::path()).
    std::shared_ptr<OpenedFile> file;
};

// Opens path without waiting for a writer (a FIFO cannot hold the caller up), checks on the open
// descriptor that it is a regular file, and reads up to probeBytes from its start and its end. A link
// under its name is followed as probeFileIn follows it.
ProbedFile probeFile(const QString &path, qint64 probeBytes);
// The same for name, a file below folder (its levels joined by '/'): the levels are entered without
// following a link, and a link under the file's own name is followed only where it belongs to this user,
// to the owner of folder, or to the owner of the file it leads to, the rule Linux applies to links in
// folders others may write to. A subfolder's own owner is not trusted so: whoever may make a folder in
// folder would be. Whoever plants a link reads nothing through us that they could not read themselves.
ProbedFile probeFileIn(const QString &folder, const QString &name, qint64 probeBytes);

// A regular file opened for reading through a descriptor, closed when the object goes.
class OpenedFile
{
public:
    // path opened for reading without waiting for a writer (a FIFO put under its name cannot hold the
    // caller up), when it is a regular file; links are followed. Nothing otherwise.
    static std::unique_ptr<OpenedFile> openRegular(const QString &path);
    ~OpenedFile();
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;

    // A path that opens this very file again for as long as it is open, whatever became of its name.
    // A program started with descriptor() kept open (keepOpenInProgram) opens it by the same path.
    QString path() const { return m_path; }
    int descriptor() const { return m_descriptor; }
    // What the open file is now, or nothing when that cannot be told.
    std::optional<FileIdentity> identity() const;
    // Whether the open file is still as checked: its identity is checked (that of its open), and where
    // the system dates a change since (its change time, which no writer can set back: a write, or a
    // name removed or renamed over it), or keeps no change time of its own (FUSE, sshfs), the first and
    // last bytes read at the open are what it holds. So a rewrite of the same size with its modification
    // time put back is seen too.
    bool unchangedSinceOpened(const FileIdentity &checked) const;
    // Takes the group's and others' read permission away where permissions (0640 and the like) lacks
    // it; false when the system refused.
    bool readableAtMostAs(unsigned permissions) const;
    // Dates the file a second after modifiedNanoseconds (since 1970) where it is dated no later than
    // that; false when that failed.
    bool datedAfter(qint64 modifiedNanoseconds) const;
    // As setFileNote, on the open file.
    bool setNote(const QByteArray &name, const QByteArray &value) const;
    // The fingerprint of the open file (as fingerprintOf gives it), whatever became of its name; empty
    // when it cannot be read.
    QByteArray fingerprint() const;

private:
    friend class PrivateFolder;
    friend ProbedFile probeFile(const QString &path, qint64 probeBytes);
    friend ProbedFile probeFileIn(const QString &folder, const QString &name, qint64 probeBytes);
    // opened: the file's status as it was opened; probed: as many bytes of its start and end read
    // then (head, tail), if any.
    OpenedFile(int descriptor, const QString &path, const struct stat &opened, qint64 probed = 0,
               const QByteArray &head = {}, const QByteArray &tail = {});
    int m_descriptor;
    QString m_path;
    qint64 m_changedAtOpen;
    qint64 m_probed;
    QByteArray m_probedDigest;
};

// A folder held open through a descriptor: path() leads to it while the object exists, whatever
// becomes of its name, so a link planted later under that name redirects nothing.
class OpenedFolder
{
public:
    // The folder relative below top (its levels joined by '/'), each level entered through its parent's
    // descriptor without following a link and, when make is true, made where it is missing (as mkdir
    // makes it, the umask applied). top itself is opened by its path, links followed. Nothing when a
    // level is no folder (a link to one included: ENOTDIR) or cannot be made or entered, with the
    // system's error number in error.
    static std::unique_ptr<OpenedFolder> openBelow(const QString &top, const QString &relative, bool make,
                                                   int *error);
    ~OpenedFolder();
    OpenedFolder(const OpenedFolder &) = delete;
    OpenedFolder &operator=(const OpenedFolder &) = delete;

    QString path() const { return m_path; }

private:
    OpenedFolder(int descriptor, const QString &path);
    int m_descriptor;
    QString m_path;
};
