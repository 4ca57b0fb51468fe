#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <QByteArray>
#include <QString>

class FileLock;

// What a name in a folder others may write into holds, as FileLock::openOwn found it.
struct OwnFile
{
    enum Outcome
    {
        Missing,
        NotPlain,   // a link, FIFO, socket, folder or a file with more than one name: never opened
        OtherOwner, // a plain file of another user: never opened
        Changed,    // it changed between the look at the name and the open: worth another look
        Unopenable, // a plain file of ours that we may not open (error says why)
        Held,       // ours, and another descriptor holds its lock
        Locked,     // ours, and now locked by lock
    };
    Outcome outcome = Missing;
    qint64 modifiedMilliseconds = 0; // since 1970 (UTC), as the name showed it; not for Missing
    QByteArray head;                 // Held, Locked: the first bytes, read through the descriptor opened
    std::unique_ptr<FileLock> lock;  // Locked
    int error = 0;                   // Unopenable: the system's error number
};

// The call FileLock::createNew makes its file with, open(2)'s form; ::open unless replaced. A test puts a
// share's answers in its place (sshfs may answer EPERM for a name another machine made first); returns
// the call that was there before.
using CreateCall = int (*)(const char *path, int flags, unsigned mode);
CreateCall replaceCreateCall(CreateCall call);

// An advisory lock on a file, held until the object goes; the system drops it when the process
// dies, so a lock that nobody holds marks a file whose writer is gone.
class FileLock
{
public:
    // Makes path, which must not exist yet, and locks it before anyone else can; nothing when it exists
    // or cannot be made, with the system's error number in error (EEXIST: it exists, also where a share
    // answers a name made meanwhile by another machine with EPERM).
    static std::unique_ptr<FileLock> createNew(const QString &path, int *error);
    // Opens path only when it is a plain file of this user with one name, checked on the descriptor
    // opened against what the name showed (a link is never followed, nothing waits for a writer), reads
    // its first headBytes from there and locks it when nobody else holds its lock.
    static OwnFile openOwn(const QString &path, qint64 headBytes);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Whether path itself (not a link to it) still names the locked file: between opening and locking,
    // its holder may have removed it, and somebody may have made a new one.
    bool isStillAt(const QString &path) const;
    // Replaces what the file holds; no flush to the disk (a lock is worth nothing after a crash).
    bool replaceContents(const QByteArray &contents);
    // Renews the file's modification time by writing to it: the file system dates a write by its own
    // clock (a share by its server's), where setting the time would date it by this machine's.
    bool touch();
    // Removes path when it still names the locked file; whatever took its place stays.
    void removeIfStillAt(const QString &path);

private:
    FileLock(int descriptor, const QString &path);
    int m_descriptor;
    QString m_path;
};

// What a kind of name in a folder stands for, as removeAbandoned takes it.
enum class LeftBehind
{
    Nothing, // not a name of ours: never touched
    Folder,  // a private folder of a run
    File,    // a file a run kept locked while it existed
};

// What removeAbandoned found under a name of a kind of ours that no lock on this machine holds.
struct UnheldLeftover
{
    bool folder = false;
    // False where the file system keeps no locks: then no lock told whether a run here holds it.
    bool locksWork = true;
    QByteArray marker;               // a folder: what its file markerName holds; empty when it has none
    qint64 modifiedMilliseconds = 0; // since 1970: the marker's time where there is one, else the name's
};

// Removes from folder what runs that are gone left under names that kindOf takes for a folder or a file
// of theirs: a folder, or a regular file, of this user, of that kind, whose lock nobody on this machine
// holds and that abandoned takes for left behind, the folder with all it holds. A link, another user's
// file, a FIFO or the like under such a name is left as it is, neither followed nor opened. A lock is
// seen by this machine alone: what another machine's run holds on a share is told by abandoned.
void removeAbandoned(const QString &folder, const std::function<LeftBehind(const QString &name)> &kindOf,
                     const QString &markerName, const std::function<bool(const UnheldLeftover &)> &abandoned);
// The same for names that only runs of this machine make: whose lock nobody holds goes; where the file
// system has no locks, what has not changed for unlockableAge goes.
void removeAbandoned(const QString &folder, const std::function<LeftBehind(const QString &name)> &kindOf,
                     std::chrono::seconds unlockableAge);
