#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QFileDevice>
#include <QList>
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

// Whether the file system that path lies on keeps one inode number for a file for good. A FUSE mount
// (sshfs) numbers a file anew whenever it has forgotten it and at every mount, and gives a second name
// a number of its own; an SMB mount may number files by itself. There a file is told by its size, time
// and content instead.
bool keepsInodeNumbers(const QString &path);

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

class OpenedFile;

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
    // Takes the group's and others' read permission away where permissions (0640 and the like) lacks
    // it; false when the system refused.
    bool readableAtMostAs(unsigned permissions) const;
    // Dates the file a second after modifiedNanoseconds (since 1970) where it is dated no later than
    // that; false when that failed.
    bool datedAfter(qint64 modifiedNanoseconds) const;
    // As setFileNote, on the open file.
    bool setNote(const QByteArray &name, const QByteArray &value) const;

private:
    friend class PrivateFolder;
    friend ProbedFile probeFile(const QString &path, qint64 probeBytes);
    friend ProbedFile probeFileIn(const QString &folder, const QString &name, qint64 probeBytes);
    OpenedFile(int descriptor, const QString &path);
    int m_descriptor;
    QString m_path;
};

// A folder of this user's own inside a folder others may write to, for the files of one run: only this
// user may enter it, and it is locked for as long as the object (or a program started with its
// descriptor kept) exists, so that no pass takes it for one a killed run left. Everything in it is
// reached through descriptors opened when it was made, the folder it was made in included: renaming
// its name away or planting a link under that name redirects nothing.
class PrivateFolder
{
public:
    // A new folder named prefix and six random letters and digits in parent, mode 0700, locked by this
    // object (one that another process locked first is removed again, and another name tried). Nothing
    // when it cannot be made, with the system's error number in error.
    static std::unique_ptr<PrivateFolder> create(const QString &parent, const QString &prefix, int *error);
    // Removes the folder and all it holds.
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;

    // The folder as this process reaches it, and a program started with descriptor() kept open under
    // its number: whatever becomes of its name, this path leads to it.
    QString path() const { return m_path; }
    int descriptor() const { return m_descriptor; }

    // A new folder inside, mode 0700; false with the system's error number in error when it cannot be
    // made.
    bool makeFolder(const QString &name, int *error);
    // Writes contents as the file name inside (mode 0600, never through a link), replacing what it held;
    // the file system dates it by its own clock.
    bool writeFile(const QString &name, const QByteArray &contents);
    // Removes what the folder name inside holds.
    void empty(const QString &name);
    // Removes name inside: a file, or a folder with all it holds.
    void remove(const QString &name);
    // Opens name inside for reading when it is a regular file of this user; never follows a link.
    std::unique_ptr<OpenedFile> openOwnFile(const QString &name) const;
    // Renames name inside onto target, a name in parent, replacing what is there in one step; only when
    // name is still the regular file of this user that file is. The system's message when it failed,
    // else the empty text.
    QString moveOut(const QString &name, const OpenedFile &file, const QString &target);

private:
    PrivateFolder(int parent, int descriptor, const QString &name, const QString &path);
    int m_parent;
    int m_descriptor;
    QString m_name;
    QString m_path;
};

// A folder reached through a descriptor of its own, for moving files between folders others may write
// to: whatever is renamed or linked under its name afterwards redirects nothing done through it.
class FolderHandle
{
public:
    // The folder path names (links followed: whoever named it meant what it leads to); nothing with the
    // system's error number in error.
    static std::unique_ptr<FolderHandle> open(const QString &path, int *error);
    // The folder name inside, made first when make and nothing is there; a link or anything else that
    // is no folder under that name is refused (ELOOP, ENOTDIR), never followed.
    std::unique_ptr<FolderHandle> subfolder(const QString &name, bool make, int *error) const;
    ~FolderHandle();
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;

    // Whether anything stands under name, a link to nothing included; a name that cannot be looked at
    // counts as taken.
    bool holds(const QString &name) const;
    // The identity of the regular file under name itself (a link is not followed); nothing otherwise.
    // link: of the link under name itself instead.
    std::optional<FileIdentity> regularFile(const QString &name, bool link = false) const;
    // A fingerprint of the regular file under name itself (a link is not followed): its size and a hash
    // of its first and last 64 KiB, read through one descriptor; empty when it cannot be read.
    QByteArray fingerprintOf(const QString &name) const;
    // Whether the folder's file system keeps one inode number for a file for good (see
    // keepsInodeNumbers).
    bool keepsInodeNumbers() const;
    // The permissions (0644 and the like) of the regular file under name itself; nothing otherwise.
    std::optional<unsigned> permissionsOf(const QString &name) const;
    // Gives name the name target in to, never replacing what stands there (EEXIST then): in one step,
    // or where the file system cannot do that, as a second name first and then without the first.
    // Returns 0 or the system's error number (EXDEV: to is on another file system).
    int renameWithoutReplacing(const QString &name, const FolderHandle &to, const QString &target) const;
    // Removes name when it still is the file identity names; 0 or the system's error number.
    int removeIfStill(const QString &name, const FileIdentity &identity) const;
    // Puts the folder's names on the disk.
    bool sync() const;

private:
    friend class HiddenFile;
    explicit FolderHandle(int descriptor);
    int m_descriptor;
};

// A new file of ours under a hidden name, locked for as long as the object exists, so that no pass
// takes it for one a killed run left; it gets its own name only once it is whole and on the disk.
class HiddenFile
{
public:
    // A copy of the regular file identity names under name in from (a link is not followed), as
    // hiddenName in folder: made exclusively with mode 0600, written, given the original's permissions
    // (never a set-user or set-group bit) and times, and put on the disk with the folder's names. Nothing
    // with the system's error number in error; ESTALE: the original is no longer that file, or changed while
    // it was copied.
    static std::unique_ptr<HiddenFile> copyOf(const FolderHandle &from, const QString &name,
                                              const FileIdentity &identity, const FolderHandle &folder,
                                              const QString &hiddenName, int *error);
    // A file holding contents, with the permissions mode (such as 0644), made and put on the disk
    // likewise.
    static std::unique_ptr<HiddenFile> withContents(const FolderHandle &folder, const QString &hiddenName,
                                                    const QByteArray &contents, unsigned mode, int *error);
    // Removes the hidden name when the file never got its own.
    ~HiddenFile();
    HiddenFile(const HiddenFile &) = delete;
    HiddenFile &operator=(const HiddenFile &) = delete;

    // Gives the file the name target in to (on the same file system), never replacing what stands
    // there, and checks that target now names this very file. 0 or the system's error number.
    int moveTo(const FolderHandle &to, const QString &target);

private:
    HiddenFile(int folder, int descriptor, const QString &name);
    int m_folder;
    int m_descriptor;
    QString m_name;
    bool m_moved = false;
};

// A short note of ours kept with a file itself (an extended attribute "user.blattix.NAME"), which goes
// wherever the file goes; never through a link. False, or nothing, where the file system keeps none.
bool setFileNote(const QString &path, const QByteArray &name, const QByteArray &value);
std::optional<QByteArray> fileNote(const QString &path, const QByteArray &name);
// False where the file system of path keeps no such notes at all (ramfs, sshfs), so that a missing note
// tells nothing.
bool keepsFileNotes(const QString &path);

// Our own files beside others' names (the log, the failure memory): never written through a link.
// Appends bytes to path, made where missing (the umask applies); ELOOP when path is a link, which stays
// as it is. 0 or the system's error number.
int appendToFile(const QString &path, const QByteArray &bytes);
// Replaces path in one step by a file holding contents with the permissions mode (0600 and the like):
// written and put on the disk under a hidden name beside it, then renamed onto it. ELOOP when path is a
// link, which stays as it is. 0 or the system's error number.
int replaceFile(const QString &path, const QByteArray &contents, unsigned mode);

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

// The time the file system of folder stamps on a file written there now, in milliseconds since 1970: on
// a share its server's clock, which every machine on it reads alike, whatever their own clocks say. The
// file (prefix, six letters, suffix) goes again at once. Nothing when no file can be written there.
std::optional<qint64> fileSystemTimeNow(const QString &folder, const QString &prefix, const QString &suffix);

// To be called in a child process before it runs its program: descriptor stays open in the program,
// under the same number.
void keepOpenInProgram(int descriptor);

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

// True when a program listening on the local socket name (a path, or a name in Linux's abstract
// namespace) takes greeting and sends anything back within limit. Does not wait longer, whatever the
// other side does.
bool localSocketAnswers(const QByteArray &name, bool abstract, const QByteArray &greeting,
                        std::chrono::milliseconds limit);

// The user's number (uid), or -1 where the system has none.
qint64 userId();

bool standardErrorIsTerminal();

// What the system tells about the names in a watched folder (inotify on Linux). Elsewhere there are no
// events, and a watch looks at its folders now and then instead.
struct FolderEvent
{
    enum Kind
    {
        Created,    // a name was made: a file its writer has just begun, or a link to a whole one
        Written,    // a file was written to: its writer may not be done
        Closed,     // a file's writer closed it, or it was moved in whole
        Gone,       // a name went (removed or moved away)
        FolderGone, // the watched folder itself went, was moved or unmounted: no longer watched
        Overflow,   // events were lost: every folder needs a look
    };
    Kind kind = Overflow;
    int watch = -1;        // which folder, as watchFolderEvents returned it
    QString name;          // in that folder; empty for the folder itself
    bool isFolder = false; // name is a folder
};

// A descriptor that becomes readable when folder events wait, or -1 where the system has none.
int openFolderEvents();
// Starts telling the events of the names in folder (links to it followed); returns the watch's number,
// or -1 with the system's error number in *error.
int watchFolderEvents(int events, const QString &folder, int *error);
void unwatchFolderEvents(int events, int watch);
// The events waiting now; none when none waits.
QList<FolderEvent> readFolderEvents(int events);
void closeFolderEvents(int events);
// What tells one folder from another, whatever path leads to it.
struct FolderIdentity
{
    quint64 device = 0;
    quint64 inode = 0;

    friend bool operator==(const FolderIdentity &, const FolderIdentity &) = default;
};

// The identity of the folder path names (links followed), or nothing when it names no folder.
std::optional<FolderIdentity> folderIdentityOf(const QString &path);

// A name that walkFolderTree found below the folder it walks.
struct TreeName
{
    enum Kind
    {
        File,             // no folder: a regular file, or a FIFO, a device, a link to nothing...
        FolderLink,       // a link to a folder: never followed
        UnreadableFolder, // a folder that cannot be listed or entered (error says why)
        TooDeep,          // a folder deeper than kMaxTreeDepth levels: not entered
    };
    Kind kind = File;
    QByteArray path;      // relative to the walked folder, its levels joined by '/'
    bool regular = false; // File: a regular file (a link to one followed)
    qint64 size = 0;      // File, regular: bytes
    QString error;        // UnreadableFolder: the system's message
};

// Deeper folders are not entered: each level holds a descriptor while the walk is below it.
inline constexpr int kMaxTreeDepth = 200;

// Walks folder and every folder below it, each entered through its parent's descriptor without
// following a link, so that no link leads the walk out of the folder or round in a loop (a folder
// reached twice, as through a bind mount, is walked once). Names beginning with a dot are left out,
// files and folders alike, and so are the folders in skipped with all below them (folder itself is
// walked in any case). A file is found only when wanted(its own name) says so; a link to a folder and
// a folder that cannot be read always are. Returns the system's message when folder itself cannot be
// listed or entered, else the empty text.
QString walkFolderTree(const QString &folder, const QList<FolderIdentity> &skipped,
                       const std::function<bool(const QString &name)> &wanted, QList<TreeName> *found);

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

// Lets this process hold as many descriptors as the system allows it (the soft limit raised to the
// hard one): a pass over many folders holds one for each output folder it writes into. Returns how many
// it may now hold, or -1 where there is no such limit.
qint64 raiseOpenFileLimit();
