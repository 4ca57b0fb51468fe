/*
 * Holds files by flock and clears away leftovers that nobody holds. A lock object comes from
 * creating a new name or from opening an existing one, and owns the descriptor whose closing ends
 * the lock. Since a name can be swapped between two calls, an existing one is looked at, opened
 * without following a link, and compared with what was opened before it is used. The clean-up asks
 * one callback what kind of leftover a name may be and another whether it is abandoned, then
 * removes it with the descriptor still open.
 */
#include "files/file_locks.h"

#include "files/descriptor_support.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <QDateTime>
#include <QFile>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace descriptors;

namespace {

// Gives the variadic open a fixed signature, so that createCall can point to it.
int openToCreate(const char *path, int flags, unsigned mode)
{
    return ::open(path, flags, mode_t(mode));
}

std::atomic<CreateCall> createCall = openToCreate;

} // namespace

CreateCall replaceCreateCall(CreateCall call)
{
    // Returns the call used until now, so that a caller can put it back; null restores
    // openToCreate.
    return createCall.exchange(call != nullptr ? call : openToCreate);
}

std::unique_ptr<FileLock> FileLock::createNew(const QString &path, int *error)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the create fail if the name exists, even as a link, so success means that the
    // file is new. The umask narrows the mode 0666.
    const int descriptor =
        createCall.load()(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        *error = errno;
        // A share whose server refused the exclusive create (another machine made the name first) may
        // answer EPERM: the name that is there now tells.
        struct stat there
        {
        };
        if (*error == EPERM && ::lstat(name.constData(), &there) == 0) {
            *error = EEXIST;
        }
        return nullptr;
    }
    // Whoever opened it in the moment since holds the lock only long enough to read it.
    while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
    }
    *error = 0;
    return std::unique_ptr<FileLock>(new FileLock(descriptor, path));
}

// Each check that fails returns with its own outcome, and lock is set only for Locked. The name is
// judged before it is opened, so a device or FIFO found there is never opened on purpose, and
// judged again afterwards through the descriptor.
OwnFile FileLock::openOwn(const QString &path, qint64 headBytes)
{
    OwnFile found;
    const QByteArray name = QFile::encodeName(path);
    struct stat named
    {
    };
    if (::lstat(name.constData(), &named) != 0) {
        found.outcome = errno == ENOENT ? OwnFile::Missing : OwnFile::Unopenable;
        found.error = errno;
        return found;
    }
    found.modifiedMilliseconds = modifiedMillisecondsOf(named);
    // A second hard link rules the file out as well: writing here would also change what the other
    // name shows.
    if (!S_ISREG(named.st_mode) || named.st_nlink != 1) {
        found.outcome = OwnFile::NotPlain;
        return found;
    }
    if (named.st_uid != ::geteuid()) {
        found.outcome = OwnFile::OtherOwner;
        return found;
    }
    // Without following a link and without waiting: the name may have been swapped since the look.
    const int descriptor = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        found.error = errno;
        // The name was there a moment ago, so finding it gone or turned into a link means that it
        // was swapped.
        found.outcome = errno == ENOENT || errno == ELOOP ? OwnFile::Changed : OwnFile::Unopenable;
        return found;
    }
    struct stat opened
    {
    };
    // Repeats the checks on what was really opened; a swap between lstat and open shows as another
    // device or inode.
    if (::fstat(descriptor, &opened) != 0 || !sameFile(opened, named) || !S_ISREG(opened.st_mode) ||
        opened.st_uid != ::geteuid() || opened.st_nlink != 1) {
        ::close(descriptor);
        found.outcome = OwnFile::Changed;
        return found;
    }
    // Doesn't wait: EWOULDBLOCK means another open of the file holds the lock. Any other error
    // says nothing about a holder, so it counts as Unopenable.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        found.error = errno;
        found.outcome = errno == EWOULDBLOCK ? OwnFile::Held : OwnFile::Unopenable;
        if (found.outcome == OwnFile::Held) {
            // The lock is advisory and doesn't hinder reading, so the caller can still see what
            // the holder wrote. Being read without the lock, it may be half written.
            found.head = readAt(descriptor, 0, std::min<qint64>(headBytes, opened.st_size));
        }
        ::close(descriptor);
        return found;
    }
    found.outcome = OwnFile::Locked;
    found.head = readAt(descriptor, 0, std::min<qint64>(headBytes, opened.st_size));
    found.lock.reset(new FileLock(descriptor, path));
    return found;
}

// The lock belongs to the file, not to its name: after a rename or replacement it is still held,
// but on a file no longer found at path.
bool FileLock::isStillAt(const QString &path) const
{
    struct stat held
    {
    };
    struct stat named
    {
    };
    return ::fstat(m_descriptor, &held) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
           sameFile(held, named);
}

bool FileLock::touch()
{
    char first = 0;
    const ssize_t got = ::pread(m_descriptor, &first, 1, 0);
    if (got < 0) {
        return false;
    }
    // Writing the first byte back over itself renews the modification time and leaves the contents
    // alone. An empty file has no such byte, so it is cut to its present length of 0 instead.
    return got == 0 ? ::ftruncate(m_descriptor, 0) == 0 : ::pwrite(m_descriptor, &first, 1, 0) == 1;
}

void FileLock::removeIfStillAt(const QString &path)
{
    if (isStillAt(path)) {
        ::unlink(QFile::encodeName(path).constData());
    }
}

bool FileLock::replaceContents(const QByteArray &contents)
{
    // Cutting comes first because writeFromStart doesn't shorten: 20 bytes over an old 100 would
    // leave 80 old ones behind. After a failure the file may be empty or hold only part of
    // contents.
    return ::ftruncate(m_descriptor, 0) == 0 && writeFromStart(m_descriptor, contents);
}

FileLock::~FileLock()
{
    ::close(m_descriptor); // drops the lock
}

FileLock::FileLock(int descriptor, const QString &path)
    : m_descriptor(descriptor)
    , m_path(path)
{
}

namespace {

// What the file markerName in the folder open as descriptor holds, and its time; nothing when it has none.
std::optional<std::pair<QByteArray, qint64>> markerIn(int descriptor, const QString &markerName)
{
    if (markerName.isEmpty()) {
        return std::nullopt;
    }
    const int marker = ::openat(descriptor, QFile::encodeName(markerName).constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (marker < 0) {
        return std::nullopt;
    }
    struct stat info
    {
    };
    std::optional<std::pair<QByteArray, qint64>> found;
    if (::fstat(marker, &info) == 0 && S_ISREG(info.st_mode)) {
        // Reads at most 4096 bytes of a marker; the time is the marker's own, not the folder's.
        found.emplace(readAt(marker, 0, std::min<qint64>(info.st_size, 4096)), modifiedMillisecondsOf(info));
    }
    ::close(marker);
    return found;
}

// One name of removeAbandoned: see there.
void removeIfAbandoned(int parent, const QByteArray &name, bool folder, const QString &markerName,
                       const std::function<bool(const UnheldLeftover &)> &abandoned)
{
    struct stat named
    {
    };
    // Passes over names of another user and names whose real type isn't the one kindOf expected.
    if (::fstatat(parent, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_uid != ::geteuid() || !(folder ? S_ISDIR(named.st_mode) : S_ISREG(named.st_mode))) {
        return;
    }
    const int descriptor =
        ::openat(parent, name.constData(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (descriptor < 0) {
        return;
    }
    struct stat opened
    {
    };
    bool left = false;
    if (::fstat(descriptor, &opened) == 0 && sameFile(opened, named)) {
        UnheldLeftover leftover;
        leftover.folder = folder;
        leftover.modifiedMilliseconds = modifiedMillisecondsOf(opened);
        const bool locked = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
        // EWOULDBLOCK means that someone holds it, and EINTR settles nothing, so both leave it in
        // place this time. Other errors are taken to mean that locks don't work here, and the
        // callback must decide without one.
        leftover.locksWork = locked || errno == EWOULDBLOCK || errno == EINTR;
        if (locked || !leftover.locksWork) {
            if (folder) {
                if (const auto marker = markerIn(descriptor, markerName)) {
                    leftover.marker = marker->first;
                    // The marker's time replaces the folder's, which moves when entries come or go
                    // but not when a file inside is written.
                    leftover.modifiedMilliseconds = marker->second;
                }
            }
            left = abandoned(leftover);
        }
    }
    if (left) {
        if (folder) {
            // AT_REMOVEDIR takes only an empty folder, so its contents go first, through the
            // descriptor and not the name.
            removeEverythingIn(descriptor);
        }
        // Looked up once more, because the name may by now lead to something else, which must
        // stay.
        if (stillNamed(parent, name, opened)) {
            ::unlinkat(parent, name.constData(), folder ? AT_REMOVEDIR : 0);
        }
    }
    ::close(descriptor);
}

} // namespace

void removeAbandoned(const QString &folder, const std::function<LeftBehind(const QString &name)> &kindOf,
                     const QString &markerName, const std::function<bool(const UnheldLeftover &)> &abandoned)
{
    const int parent = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        return;
    }
    // All names are gathered before the first removal, so removing can't disturb the listing. The
    // raw bytes are passed on, and only kindOf sees the decoded name.
    for (const QByteArray &name : namesIn(parent)) {
        const LeftBehind kind = kindOf(QFile::decodeName(name));
        if (kind != LeftBehind::Nothing) {
            removeIfAbandoned(parent, name, kind == LeftBehind::Folder, markerName, abandoned);
        }
    }
    ::close(parent);
}

void removeAbandoned(const QString &folder, const std::function<LeftBehind(const QString &name)> &kindOf,
                     std::chrono::seconds unlockableAge)
{
    removeAbandoned(folder, kindOf, {}, [unlockableAge](const UnheldLeftover &leftover) {
        const qint64 age = QDateTime::currentMSecsSinceEpoch() - leftover.modifiedMilliseconds;
        // The callback is asked only when we got the lock or locks don't work. With the lock, any
        // age will do; without, age decides: at a limit of 60 s, 61000 ms goes and 60000 ms stays.
        // A time in the future gives a negative age and stays too.
        return leftover.locksWork || age > std::chrono::milliseconds(unlockableAge).count();
    });
}
