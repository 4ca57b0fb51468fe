#pragma once

#include <memory>
#include <optional>
#include <QByteArray>
#include <QString>

// The few calls that differ between systems, kept in one place. Elsewhere the program uses Qt.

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

// The start and end of a file, read from one descriptor.
struct ProbedFile
{
    enum Outcome
    {
        Read,
        Missing,
        AccessDenied,
        NotRegular, // a folder, a FIFO, a device...: never read
        Unreadable,
    };
    Outcome outcome = Unreadable;
    FileIdentity identity;
    QByteArray head; // the first bytes
    QByteArray tail; // the last bytes
    QString error;   // the system's message when not read
};

// Opens path without waiting for a writer (a FIFO cannot hold the caller up), checks on the open
// descriptor that it is a regular file, and reads up to probeBytes from its start and its end.
ProbedFile probeFile(const QString &path, qint64 probeBytes);

// An advisory lock on a file, held until the object goes; the system drops it when the process
// dies, so a lock that nobody holds marks a file whose writer is gone.
class FileLock
{
public:
    // The lock, or nothing when the file cannot be opened or another process holds the lock.
    static std::unique_ptr<FileLock> tryLock(const QString &path);
    // Makes path, which must not exist yet, and locks it before anyone else can; nothing when it exists
    // or cannot be made, with the system's error number in error (EEXIST: it exists).
    static std::unique_ptr<FileLock> createNew(const QString &path, int *error);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Whether path still names the locked file: between opening and locking, its holder may have
    // removed it, and somebody may have made a new one.
    bool isStillAt(const QString &path) const;
    // Replaces what the file holds; no flush to the disk (a lock is worth nothing after a crash).
    bool replaceContents(const QByteArray &contents);

private:
    FileLock(int descriptor, const QString &path);
    int m_descriptor;
    QString m_path;
};

// To be called in a child process of parentPid before it runs its program: the child ends when its
// parent does, also when the parent is killed, and at once when the parent is gone already. Where the
// system has no such thing it does nothing.
void endWithParent(qint64 parentPid);

// Stops a process where it is (SIGSTOP), until it is killed or continued.
void stopProcess(qint64 pid);

// To be called in a child process before it runs its program: it takes the processor only when the
// programs the user works with, and this one, do not need it. On an idle machine it runs as fast.
void yieldToForeground();

// The system's message for an error number.
QString systemMessage(int error);

// Ctrl+C, SIGTERM and SIGHUP (a closed terminal) for a program that must clean up first: from now on
// each of them writes its number into a pipe (closed in child programs) instead of ending the process;
// a SIGHUP ignored from the start (nohup) stays ignored, and from now on a closed standard output
// gives an error instead of SIGPIPE. Returns the pipe's reading end, to be watched by the event loop,
// or -1. One at a time.
int catchTerminationSignals();
// The number of a caught signal not taken yet, or 0.
int takeCaughtSignal();
// The three signals do what they did before; the pipe is closed.
void releaseTerminationSignals();

// Ends the process now, without running destructors or waiting for threads: for a program told to
// stop that has cleaned up, while a worker thread is still busy with something nobody needs.
[[noreturn]] void exitAtOnce(int status);

// The user's number (uid), or -1 where the system has none.
qint64 userId();

bool standardErrorIsTerminal();
