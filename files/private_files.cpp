/*
 * Works on files and folders relative to open folder descriptors, so that a folder renamed or
 * replaced meanwhile does not redirect later steps. PrivateFolder::create makes a locked folder
 * whose destructor empties and removes it; moveOut takes a file from it into its parent.
 * HiddenFile writes a file in full under a hidden name in one FolderHandle, syncs it, and moveTo
 * then gives it its real name. One replaceable sync call, shared by the whole process, serves
 * FolderHandle, HiddenFile and replaceFile. The functions at the end start from a plain path.
 */
#include "files/private_files.h"

#include "files/descriptor_support.h"
#include "files/path_probes.h"
#include "files/system_message.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <QFile>
#include <QFileInfo>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>

using namespace descriptors;

namespace {

// How long the removal of a folder waits, at most, for the files in it that a child process holds.
constexpr std::chrono::milliseconds kRemovalWait{50};
// 100 waits of 50 ms: the destructor sleeps for about five seconds in all before it leaves the
// folder behind.
constexpr int kRemovalWaits = 100;

// Whether all that folder still holds, at any depth, are the hidden names that sshfs gives files removed
// while still open, until they are closed.
bool holdsOnlyFilesRemovedWhileOpen(int folder)
{
    const auto removedWhileOpen = [folder](const QByteArray &name) {
        if (name.startsWith(".fuse_hidden")) {
            return true;
        }
        struct stat info
        {
        };
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT; // gone meanwhile
        }
        if (!S_ISDIR(info.st_mode)) {
            return false;
        }
        // A subfolder counts by what it holds in turn; one that cannot be opened counts as holding
        // something else, which ends the waiting.
        const int inner = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool only = inner >= 0 && holdsOnlyFilesRemovedWhileOpen(inner);
        if (inner >= 0) {
            ::close(inner);
        }
        return only;
    };
    const QList<QByteArray> names = namesIn(folder);
    // An empty list gives true as well: the last hidden file may have gone between the failed
    // removal and this look.
    return std::all_of(names.cbegin(), names.cend(), removedWhileOpen);
}

// Whether name in folder leads to file, which was just moved there: where the file system gives the new
// name a number of its own (sshfs), a file of the same size and time stands there.
bool namesMovedFile(int folder, const QByteArray &name, const struct stat &file)
{
    struct statfs system
    {
    };
    // Where inode numbers are kept, or the question fails, the stricter stillNamed decides. The
    // looser comparison below takes whole seconds of the modification time only, not the
    // nanoseconds.
    if (::fstatfs(folder, &system) != 0 || fileSystemKeepsInodeNumbers(system)) {
        return stillNamed(folder, name, file);
    }
    struct stat named
    {
    };
    return ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
           named.st_size == file.st_size && named.st_mtim.tv_sec == file.st_mtim.tv_sec;
}

// Locked now, or on a file system that has no locks (which a lock of nobody's cannot be told from).
bool lockedUnlessUnsupported(int descriptor)
{
    // EWOULDBLOCK means that somebody else holds the lock, and an interrupted call has locked
    // nothing; any other error is taken as a lack of locks, so that private folders work there
    // too.
    return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR);
}

int openFolderAt(int parent, const QByteArray &name)
{
    return aboveStandardStreams(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Writes all of bytes at the descriptor's place; 0 or the system's error number.
int writeAll(int descriptor, const char *bytes, qint64 count)
{
    qint64 done = 0;
    // A write may take only part of the bytes, so it is repeated from where it stopped. After an
    // error the part already written stays in the file.
    while (done < count) {
        const ssize_t put = ::write(descriptor, bytes + done, size_t(count - done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return put < 0 ? errno : ENOSPC;
        }
        done += put;
    }
    return 0;
}

int syncToDisk(int descriptor)
{
    return ::fsync(descriptor);
}

// Atomic because it belongs to the whole process: one thread may replace it while another syncs.
std::atomic<SyncCall> syncCall = syncToDisk;

int syncDescriptor(int descriptor)
{
    // A replacement has to report as fsync does, with 0 for success and otherwise with errno set,
    // because errno is what is passed on.
    return syncCall.load()(descriptor) == 0 ? 0 : errno;
}

// Why a folder just made could not be opened when something else stands under its name now.
bool nameTakenMeanwhile(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// Removes name in folder when it is still an empty folder of this user.
void removeEmptyOwnFolder(int folder, const QByteArray &name)
{
    struct stat info
    {
    };
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid()) {
        ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
    }
}

// A new file made exclusively under name (never through a link), mode 0600 and locked; -1 with errno.
int createHidden(int folder, const QByteArray &name)
{
    // O_EXCL makes the call fail with EEXIST where anything has the name already, a dangling link
    // included, so no existing file is ever opened or cut short here.
    const int descriptor = aboveStandardStreams(::openat(
        folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (descriptor < 0) {
        return -1;
    }
    // Only an interrupted wait is repeated. A file system without locks ends the loop with its
    // error, and the file is used all the same.
    while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
    }
    return descriptor;
}

} // namespace

SyncCall replaceSyncCall(SyncCall call)
{
    // Null puts fsync back. The call replaced is returned, so that the caller can restore it
    // later.
    return syncCall.exchange(call != nullptr ? call : syncToDisk);
}

// Makes the folder under a random name and accepts it only once it is opened, found to be this
// user's, locked and still under its name. error has a meaning only when nothing is returned: it
// starts as EEXIST, which is what remains after 100 failed attempts, and success does not clear
// it.
std::unique_ptr<PrivateFolder> PrivateFolder::create(const QString &parent, const QString &prefix, int *error)
{
    const int parentDescriptor =
        ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentDescriptor < 0) {
        *error = errno;
        return nullptr;
    }
    *error = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = prefix + randomLetters(6);
        const QByteArray encoded = QFile::encodeName(name);
        if (::mkdirat(parentDescriptor, encoded.constData(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            *error = errno;
            break;
        }
        // Between the two calls a pass may have taken it for abandoned and removed it, or someone may
        // have put something else under its name: then it is not ours, and another name is tried.
        const int descriptor = aboveStandardStreams(
            ::openat(parentDescriptor, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (descriptor < 0 && !nameTakenMeanwhile(errno)) {
            // Out of descriptors, say: another name would fare no better. The empty folder goes again.
            *error = errno;
            removeEmptyOwnFolder(parentDescriptor, encoded);
            break;
        }
        if (descriptor < 0) {
            continue;
        }
        struct stat made
        {
        };
        // The descriptor may lead to a folder that another user put under the name after ours was
        // removed, so the owner is read from what was really opened.
        if (::fstat(descriptor, &made) != 0 || made.st_uid != ::geteuid()) {
            ::close(descriptor);
            continue;
        }
        // Another run's pass may hold the lock a moment while it looks whether the folder is left
        // behind: the folder is ours still and empty, and goes again, or nobody would ever remove it.
        if (!lockedUnlessUnsupported(descriptor) || !stillNamed(parentDescriptor, encoded, made) ||
            ::fchmod(descriptor, 0700) != 0) {
            if (stillNamed(parentDescriptor, encoded, made)) {
                ::unlinkat(parentDescriptor, encoded.constData(), AT_REMOVEDIR);
            }
            ::close(descriptor);
            continue;
        }
        // Both descriptors pass to the object, whose destructor closes them; the lock lasts as
        // long as the folder's descriptor is open.
        return std::unique_ptr<PrivateFolder>(
            new PrivateFolder(parentDescriptor, descriptor, name, pathOf(descriptor)));
    }
    ::close(parentDescriptor);
    return nullptr;
}

// Empties the folder through its descriptor, removes its name from the parent, and closes the
// descriptors last, since closing releases the lock. A folder that was renamed is emptied but not
// removed.
PrivateFolder::~PrivateFolder()
{
    removeEverythingIn(m_descriptor);
    // Removed while still locked, and by its name only where that still leads to it.
    struct stat held
    {
    };
    const QByteArray name = QFile::encodeName(m_name);
    if (::fstat(m_descriptor, &held) == 0 && stillNamed(m_parent, name, held)) {
        // A file of ours that a child process started meanwhile holds until it runs its program stays on
        // sshfs under a hidden name until then: the folder goes once that child lets go.
        for (int wait = 0; ::unlinkat(m_parent, name.constData(), AT_REMOVEDIR) != 0 && errno == ENOTEMPTY &&
                           wait < kRemovalWaits && holdsOnlyFilesRemovedWhileOpen(m_descriptor) &&
                           stillNamed(m_parent, name, held);
             ++wait) {
            std::this_thread::sleep_for(kRemovalWait);
            // The files let go during the wait may have left subfolders that could not be removed
            // before, so everything is cleared again ahead of the next attempt.
            removeEverythingIn(m_descriptor);
        }
    }
    ::close(m_descriptor);
    ::close(m_parent);
}

bool PrivateFolder::makeFolder(const QString &name, int *error)
{
    if (::mkdirat(m_descriptor, QFile::encodeName(name).constData(), 0700) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

// Overwrites from the start and then cuts to length, without O_TRUNC: 10 bytes written over a file
// of 25 replace the first 10, and ftruncate drops the other 15. A file already there keeps its
// permissions, since 0600 applies only to a new one. After false the file may hold part of the
// contents.
bool PrivateFolder::writeFile(const QString &name, const QByteArray &contents)
{
    // O_NONBLOCK makes a FIFO without a reader fail at once instead of holding the caller up.
    const int descriptor =
        ::openat(m_descriptor, QFile::encodeName(name).constData(),
                 O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return false;
    }
    struct stat info
    {
    };
    // The file system stamps the write, where a truncation to the same size may stamp nothing.
    const bool written = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
                         writeFromStart(descriptor, contents) &&
                         ::ftruncate(descriptor, contents.size()) == 0;
    ::close(descriptor);
    return written;
}

// Does nothing when name is missing or no folder; a link is not followed, so the folder it leads
// to keeps its files.
void PrivateFolder::empty(const QString &name)
{
    const int inner = ::openat(m_descriptor, QFile::encodeName(name).constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner >= 0) {
        removeEverythingIn(inner);
        ::close(inner);
    }
}

void PrivateFolder::remove(const QString &name)
{
    const QByteArray encoded = QFile::encodeName(name);
    struct stat info
    {
    };
    if (::fstatat(m_descriptor, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    // A folder has to be emptied first, because AT_REMOVEDIR takes only an empty one. A link is
    // looked at itself, not its target, and goes as a plain name.
    if (S_ISDIR(info.st_mode)) {
        empty(name);
    }
    ::unlinkat(m_descriptor, encoded.constData(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
}

// error may be null. It tells only of the open: a file that opens but is not regular, or belongs
// to another user, gives nothing with 0 in error, so callers have to test the pointer.
std::unique_ptr<OpenedFile> PrivateFolder::openOwnFile(const QString &name, int *error) const
{
    const int descriptor = ::openat(m_descriptor, QFile::encodeName(name).constData(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (error) {
        *error = descriptor < 0 ? errno : 0;
    }
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat info
    {
    };
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<OpenedFile>(new OpenedFile(descriptor, pathOf(descriptor), info));
}

// Moves the file into the folder that holds this one, and gives an empty text on success. The name
// must still lead to the file the caller has open, or the message for ENOENT comes back. A file
// already standing under target is replaced.
QString PrivateFolder::moveOut(const QString &name, const OpenedFile &file, const QString &target)
{
    const QByteArray encoded = QFile::encodeName(name);
    struct stat opened
    {
    };
    if (::fstat(file.m_descriptor, &opened) != 0) {
        return systemMessage(errno);
    }
    if (!stillNamed(m_descriptor, encoded, opened)) {
        return systemMessage(ENOENT);
    }
    if (::renameat(m_descriptor, encoded.constData(), m_parent, QFile::encodeName(target).constData()) != 0) {
        return systemMessage(errno);
    }
    return {};
}

PrivateFolder::PrivateFolder(int parent, int descriptor, const QString &name, const QString &path)
    : m_parent(parent)
    , m_descriptor(descriptor)
    , m_name(name)
    , m_path(path)
{
}

// Links in path are followed here, unlike in subfolder, where a link under the name is refused.
std::unique_ptr<FolderHandle> FolderHandle::open(const QString &path, int *error)
{
    const int descriptor =
        aboveStandardStreams(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor < 0) {
        *error = errno;
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<FolderHandle>(new FolderHandle(descriptor));
}

std::unique_ptr<FolderHandle> FolderHandle::subfolder(const QString &name, bool make, int *error) const
{
    const QByteArray encoded = QFile::encodeName(name);
    // EEXIST is no failure here: the open below decides whether what stands there is a folder. The
    // umask narrows 0777.
    if (make && ::mkdirat(m_descriptor, encoded.constData(), 0777) != 0 && errno != EEXIST) {
        *error = errno;
        return nullptr;
    }
    const int descriptor = openFolderAt(m_descriptor, encoded);
    if (descriptor < 0) {
        *error = errno;
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<FolderHandle>(new FolderHandle(descriptor));
}

FolderHandle::~FolderHandle()
{
    ::close(m_descriptor);
}

// Only a clear ENOENT counts as absent. A name that cannot be looked up counts as held, and so
// does a link that leads nowhere.
bool FolderHandle::holds(const QString &name) const
{
    struct stat info
    {
    };
    return ::fstatat(m_descriptor, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
           errno != ENOENT;
}

QByteArray FolderHandle::fingerprintOf(const QString &name) const
{
    const int descriptor = ::openat(m_descriptor, QFile::encodeName(name).constData(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const QByteArray fingerprint = fingerprintOfOpened(descriptor);
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    return fingerprint;
}

bool FolderHandle::keepsInodeNumbers() const
{
    struct statfs info
    {
    };
    // A failed query counts as yes, the same choice as in namesMovedFile.
    return ::fstatfs(m_descriptor, &info) != 0 || fileSystemKeepsInodeNumbers(info);
}

// With link set only a symbolic link is accepted, and the identity is that of the link itself;
// without it only a regular file is.
std::optional<FileIdentity> FolderHandle::regularFile(const QString &name, bool link) const
{
    struct stat info
    {
    };
    if (::fstatat(m_descriptor, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(link ? S_ISLNK(info.st_mode) : S_ISREG(info.st_mode))) {
        return std::nullopt;
    }
    return identityFrom(info);
}

int FolderHandle::renameWithoutReplacing(const QString &name, const FolderHandle &to,
                                         const QString &target) const
{
    const QByteArray from = QFile::encodeName(name);
    const QByteArray onto = QFile::encodeName(target);
    if (::renameat2(m_descriptor, from.constData(), to.m_descriptor, onto.constData(), RENAME_NOREPLACE) ==
        0) {
        return 0;
    }
    // These errors mean that the system or file system does not know RENAME_NOREPLACE. Others,
    // such as EEXIST for a target that is there, are the answer itself.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    // A second name never replaces one that is there; the first goes once the second stands.
    if (::linkat(m_descriptor, from.constData(), to.m_descriptor, onto.constData(), 0) != 0) {
        return errno;
    }
    // For a moment the file has both names. When this removal fails it keeps both, and the error
    // is returned although target already exists.
    return ::unlinkat(m_descriptor, from.constData(), 0) == 0 ? 0 : errno;
}

int FolderHandle::removeIfStill(const QString &name, const FileIdentity &identity) const
{
    // A missing name and one that is no regular file give no identity, which equals none, so both
    // end in ESTALE just as a changed file does.
    if (regularFile(name) != std::optional<FileIdentity>(identity)) {
        return ESTALE;
    }
    return ::unlinkat(m_descriptor, QFile::encodeName(name).constData(), 0) == 0 ? 0 : errno;
}

std::optional<unsigned> FolderHandle::permissionsOf(const QString &name) const
{
    struct stat info
    {
    };
    if (::fstatat(m_descriptor, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // The mask drops the file type and keeps the set-id and sticky bits: 0100644 gives 0644.
    return unsigned(info.st_mode & 07777);
}

bool FolderHandle::sync() const
{
    // On a folder this syncs its entries, the names made, moved or removed in it, not the contents
    // of its files.
    return syncDescriptor(m_descriptor) == 0;
}

FolderHandle::FolderHandle(int descriptor)
    : m_descriptor(descriptor)
{
}

// Copies name from one folder into a hidden file in another, provided it is the file described by
// identity both before and after the reading. ESTALE means that it is gone, replaced or changed.
// Permissions and times are carried over, and both the file and its folder are synced before the
// copy is returned.
std::unique_ptr<HiddenFile> HiddenFile::copyOf(const FolderHandle &from, const QString &name,
                                               const FileIdentity &identity, const FolderHandle &folder,
                                               const QString &hiddenName, int *error)
{
    const int source =
        aboveStandardStreams(::openat(from.m_descriptor, QFile::encodeName(name).constData(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A link or a missing name means that the file the caller knew no longer stands there.
    if (source < 0) {
        *error = errno == ELOOP || errno == ENOENT ? ESTALE : errno;
        return nullptr;
    }
    struct stat before
    {
    };
    if (::fstat(source, &before) != 0 || !S_ISREG(before.st_mode) || identityFrom(before) != identity) {
        ::close(source);
        *error = ESTALE;
        return nullptr;
    }
    const QByteArray hidden = QFile::encodeName(hiddenName);
    const int descriptor = createHidden(folder.m_descriptor, hidden);
    if (descriptor < 0) {
        *error = errno;
        ::close(source);
        return nullptr;
    }
    // The copy gets its own duplicate of the folder's descriptor, so the handle may go first. From
    // here on each failure returns nothing, and the destructor removes the half-written file.
    std::unique_ptr<HiddenFile> copy(new HiddenFile(::dup(folder.m_descriptor), descriptor, hiddenName));
    *error = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        if ((*error = writeAll(descriptor, buffer.constData(), got)) != 0) {
            break;
        }
    }
    struct stat after
    {
    };
    // A writer may have changed the source while it was read, which would leave a mix of old and
    // new bytes in the copy.
    if (*error == 0 && (::fstat(source, &after) != 0 || identityFrom(after) != identity)) {
        *error = ESTALE;
    }
    ::close(source);
    if (*error == 0) {
        // The times are set after the last write, which would otherwise date the copy to now. The
        // access time is the one from before our own reading.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        if (::fchmod(descriptor, before.st_mode & 0777) != 0 || ::futimens(descriptor, times) != 0) {
            *error = errno;
        }
    }
    if (*error == 0) {
        *error = syncDescriptor(descriptor);
    }
    if (*error == 0) {
        *error = syncDescriptor(folder.m_descriptor);
    }
    return *error == 0 ? std::move(copy) : nullptr;
}

// The file stays at 0600 until its contents are complete, and only then gets mode, less any set-id
// or sticky bits. Its folder is not synced here; moveTo syncs the folder where the final name
// stands.
std::unique_ptr<HiddenFile> HiddenFile::withContents(const FolderHandle &folder, const QString &hiddenName,
                                                     const QByteArray &contents, unsigned mode, int *error)
{
    const int descriptor = createHidden(folder.m_descriptor, QFile::encodeName(hiddenName));
    if (descriptor < 0) {
        *error = errno;
        return nullptr;
    }
    std::unique_ptr<HiddenFile> file(new HiddenFile(::dup(folder.m_descriptor), descriptor, hiddenName));
    *error = writeAll(descriptor, contents.constData(), contents.size());
    if (*error == 0 && ::fchmod(descriptor, mode_t(mode & 0777)) != 0) {
        *error = errno;
    }
    if (*error == 0) {
        *error = syncDescriptor(descriptor);
    }
    return *error == 0 ? std::move(file) : nullptr;
}

// Gives the file its final name, never replacing one that is there (EEXIST). An error does not
// always mean that nothing moved: the check and the sync that follow the rename can still fail
// with the file already under target.
int HiddenFile::moveTo(const FolderHandle &to, const QString &target)
{
    struct stat held
    {
    };
    if (::fstat(m_descriptor, &held) != 0) {
        return errno;
    }
    const QByteArray hidden = QFile::encodeName(m_name);
    // Somebody may have put something else under the hidden name: that is not moved.
    if (!stillNamed(m_folder, hidden, held)) {
        return ESTALE;
    }
    const QByteArray onto = QFile::encodeName(target);
    int moved =
        ::renameat2(m_folder, hidden.constData(), to.m_descriptor, onto.constData(), RENAME_NOREPLACE);
    // Where the rename cannot refuse to replace, a hard link can: linkat fails when target exists.
    // The hidden name goes only after the link stands.
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        moved = ::linkat(m_folder, hidden.constData(), to.m_descriptor, onto.constData(), 0);
        if (moved == 0) {
            ::unlinkat(m_folder, hidden.constData(), 0);
        }
    }
    if (moved != 0) {
        return errno;
    }
    // Set before the checks below, so that the destructor leaves the names alone whatever they
    // return.
    m_moved = true;
    // Swapped for another file in the moment between the look and the rename: that one now stands
    // under target, and ours is not where it should be.
    if (!namesMovedFile(to.m_descriptor, onto, held)) {
        return ESTALE;
    }
    return syncDescriptor(to.m_descriptor);
}

HiddenFile::~HiddenFile()
{
    struct stat held
    {
    };
    const QByteArray hidden = QFile::encodeName(m_name);
    // A file that was never moved is removed, but only while the hidden name still leads to it.
    // The order counts: fstat fills held before stillNamed compares with it.
    if (!m_moved && ::fstat(m_descriptor, &held) == 0 && stillNamed(m_folder, hidden, held)) {
        ::unlinkat(m_folder, hidden.constData(), 0);
    }
    ::close(m_descriptor);
    ::close(m_folder);
}

// Takes over both descriptors and closes them in the destructor, which is why callers pass a
// duplicate of the folder's.
HiddenFile::HiddenFile(int folder, int descriptor, const QString &name)
    : m_folder(folder)
    , m_descriptor(descriptor)
    , m_name(name)
{
}

int appendToFile(const QString &path, const QByteArray &bytes)
{
    // With O_APPEND each write lands at the end as it is at that moment, so lines added by other
    // processes are not overwritten. A link under the name is refused with ELOOP.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return errno;
    }
    const int error = writeAll(descriptor, bytes.constData(), bytes.size());
    ::close(descriptor);
    return error;
}

// An empty file gives an empty array, which differs from nothing: that stands for a file that is
// missing, a link, not regular or too large.
std::optional<QByteArray> readSmallFile(const QString &path, qint64 maxBytes)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        return std::nullopt;
    }
    struct stat info
    {
    };
    std::optional<QByteArray> contents;
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && qint64(info.st_size) <= maxBytes) {
        // One byte more than allowed tells a file that grew since.
        const QByteArray bytes = readAt(descriptor, 0, maxBytes + 1);
        // With maxBytes 4096 up to 4097 bytes are asked for; getting all 4097 means that the file
        // outgrew the limit after fstat, and nothing is returned.
        if (bytes.size() <= maxBytes) {
            contents = bytes;
        }
    }
    ::close(descriptor);
    return contents;
}

// Writes the contents to a hidden file beside path and renames it over path, so that a reader
// finds either the old file or the complete new one. A link under the name is refused with ELOOP
// rather than replaced.
int replaceFile(const QString &path, const QByteArray &contents, unsigned mode)
{
    const QFileInfo named(path);
    const int folder =
        ::open(QFile::encodeName(named.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return errno;
    }
    const QByteArray name = QFile::encodeName(named.fileName());
    struct stat there
    {
    };
    if (::fstatat(folder, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode)) {
        ::close(folder);
        return ELOOP;
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        // For "notes.txt" this gives ".notes.txt." and six random letters. Being in the same
        // folder, it can be renamed into place without a copy.
        const QByteArray hidden = "." + name + "." + QFile::encodeName(randomLetters(6));
        const int descriptor =
            ::openat(folder, hidden.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            error = errno;
            // The loop's condition decides: EEXIST tries another name, any other error ends the
            // loop.
            continue;
        }
        // fchmod sets the mode exactly, where the mode given to openat would be narrowed by the
        // umask.
        error = ::fchmod(descriptor, mode_t(mode)) == 0 ? 0 : errno;
        if (error == 0) {
            error = writeAll(descriptor, contents.constData(), contents.size());
        }
        if (error == 0) {
            // Synced before the rename, so that after a crash the name does not lead to contents
            // that never reached the disk.
            error = syncDescriptor(descriptor);
        }
        ::close(descriptor);
        // A link put under the name meanwhile is replaced, not written through.
        if (error == 0 && ::renameat(folder, hidden.constData(), folder, name.constData()) != 0) {
            error = errno;
        }
        if (error != 0) {
            ::unlinkat(folder, hidden.constData(), 0);
        }
        // Only a hidden name already taken is worth another attempt; once the file was made, its
        // result is final.
        break;
    }
    ::close(folder);
    return error;
}
