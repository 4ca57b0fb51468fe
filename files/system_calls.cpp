/*
 * Wraps the system's calls for files, folders, links, locks, signals, a child's life, local
 * sockets and folder watches, with Qt or standard library forms, or mere refusals, where the
 * system lacks them. The Unix half opens a name relative to a folder's descriptor, judges what was
 * opened by fstat, works through that descriptor, and compares name and descriptor once more
 * before it removes or moves one of its own files. The objects built here own their descriptors,
 * and closing one drops its lock. Shared by the whole process are the signal pipe with the saved
 * signal actions, and the replaceable create call. catchTerminationSignals has to run before
 * takeCaughtSignal or releaseTerminationSignals has anything to do.
 */
#include "system_calls.h"

#include "files/path_probes.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QRandomGenerator>
#include <QSaveFile>
#include <unordered_set>

#ifdef Q_OS_UNIX
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <sys/prctl.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// The four values go in by position: device, inode, size, and the time of change in nanoseconds. A
// change at 5 s and 7 ns gives 5000000007. A file rewritten in place keeps the first two, and it
// is the size or the time that gives it away.
FileIdentity identityFrom(const struct stat &info)
{
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// Reads with pread, so the descriptor's own position neither matters nor moves. The result is
// shorter than count when the file ends early or a read fails; the two are not told apart.
QByteArray readAt(int descriptor, qint64 offset, qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    qint64 done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(descriptor, bytes.data() + done, size_t(count - done), off_t(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of a file that is shorter than the size the caller went by, a negative
        // value an error. Either way, what was read so far is kept.
        if (got <= 0) {
            break;
        }
        done += got;
    }
    // The array was made at full length without being filled, so the part no read reached must be
    // cut off.
    bytes.truncate(done);
    return bytes;
}

// The fingerprint of an open regular file (see fingerprintOf); empty for anything else.
QByteArray fingerprintOfOpened(int descriptor)
{
    if (descriptor < 0) {
        return {};
    }
    QByteArray fingerprint;
    struct stat info
    {
    };
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
        constexpr qint64 kPart = 64 * 1024;
        const qint64 size = qint64(info.st_size);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // The size goes in first and ends with a line break, so its digits cannot run into the
        // contents: size 12 before the content "3" would otherwise feed the same bytes as size 123
        // before nothing.
        hash.addData(QByteArray::number(size) + '\n');
        hash.addData(readAt(descriptor, 0, std::min(size, kPart)));
        // The second part starts where the first ended or later, so no byte is hashed twice. At
        // 100 KiB it is the 36 KiB from offset 64 KiB on; at 200 KiB it is the last 64 KiB, from
        // 136 KiB on, and the 72 KiB between are not looked at.
        if (size > kPart) {
            hash.addData(readAt(descriptor, std::max(kPart, size - kPart), std::min(kPart, size - kPart)));
        }
        fingerprint = hash.result();
    }
    return fingerprint;
}

// Writes all of contents from the file's start; false when the file system refuses.
bool writeFromStart(int descriptor, const QByteArray &contents)
{
    // Each pwrite names its offset, so a short write goes on where it stopped. The file is not
    // shortened here: a caller that replaces longer contents must truncate it, before as
    // replaceContents does or afterwards as writeFile does.
    qint64 done = 0;
    while (done < contents.size()) {
        const ssize_t put =
            ::pwrite(descriptor, contents.constData() + done, size_t(contents.size() - done), off_t(done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write of nothing counts as a refusal too, or the loop would go round for good.
        if (put <= 0) {
            return false;
        }
        done += put;
    }
    return true;
}

// Rounds down: 5 s and 1999999 ns give 5001.
qint64 modifiedMillisecondsOf(const struct stat &info)
{
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// A list of exceptions, FUSE and the SMB family: a type not named here counts as keeping its
// numbers. namesMovedFile takes the answer to choose between comparing numbers and comparing size
// and time.
bool fileSystemKeepsInodeNumbers(const struct statfs &info)
{
    constexpr unsigned long kFuse = 0x65735546;
    constexpr unsigned long kSmb = 0x517B;
    constexpr unsigned long kCifs = 0xFF534D42;
    constexpr unsigned long kSmb2 = 0xFE534D42;
    // The field's type differs between architectures and may be signed, while two of the constants
    // need the top bit of 32; both sides are compared unsigned.
    const auto type = static_cast<unsigned long>(info.f_type);
    return type != kFuse && type != kSmb && type != kCifs && type != kSmb2;
}

// An inode number is unique within one device, so both must agree. Size and time are left out, so
// a file that is being written stays the same file. While one of the two is held open, its number
// cannot pass to another file.
bool sameFile(const struct stat &one, const struct stat &other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether name in folder still leads to file, without following a link.
bool stillNamed(int folder, const QByteArray &name, const struct stat &file)
{
    struct stat named
    {
    };
    return ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, file);
}

// Whether name in folder leads to file, which was just moved there: where the file system gives the new
// name a number of its own (sshfs), a file of the same size and time stands there.
bool namesMovedFile(int folder, const QByteArray &name, const struct stat &file)
{
    struct statfs system
    {
    };
    // When the file system cannot be asked, the stricter comparison by number is used.
    if (::fstatfs(folder, &system) != 0 || fileSystemKeepsInodeNumbers(system)) {
        return stillNamed(folder, name, file);
    }
    struct stat named
    {
    };
    // Whole seconds are compared, because such a file system may keep no finer time: a file dated
    // 12.7 s before the move and 12.0 s after it still matches.
    return ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
           named.st_size == file.st_size && named.st_mtim.tv_sec == file.st_mtim.tv_sec;
}

// The names in a folder, read through a descriptor of its own (so no other reader's place moves).
QList<QByteArray> namesIn(int folder)
{
    QList<QByteArray> names;
    // A duplicate of the descriptor would share its reading position with the original. Opening
    // "." starts a listing of its own at the first name.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        // fdopendir takes the descriptor over only when it succeeds, and closedir then closes it.
        // After a failure it is still ours to close.
        if (listing >= 0) {
            ::close(listing);
        }
        // A folder that cannot be listed looks the same to the caller as an empty one.
        return names;
    }
    while (const struct dirent *entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.append(QByteArray(entry->d_name));
        }
    }
    ::closedir(entries);
    return names;
}

// Removes all a folder holds, through descriptors: a link inside goes as a link, its target stays.
void removeEverythingIn(int folder)
{
    // The names are all gathered before the first is removed, so no removal disturbs a listing in
    // progress.
    for (const QByteArray &name : namesIn(folder)) {
        struct stat info
        {
        };
        // Gone since the listing, so there is nothing left to remove.
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW covers the moment since the look: a link put under the name by now is not
            // entered, and what it leads to keeps its contents.
            const int inner =
                ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A folder that cannot be opened is still tried below: the removal succeeds if it
            // happens to be empty.
            if (inner >= 0) {
                // The inner folder must be emptied first, as AT_REMOVEDIR refuses one that holds
                // anything. One descriptor stays open for each level the recursion is deep.
                removeEverythingIn(inner);
                ::close(inner);
            }
            ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
        } else {
            ::unlinkat(folder, name.constData(), 0);
        }
    }
}

// The descriptor under a number of 3 or more: a program started with it kept open gets its standard
// input, output and error on 0 to 2, whatever this process has there.
int aboveStandardStreams(int descriptor)
{
    // Takes -1 as well and hands it back with errno untouched, so it can be wrapped straight
    // around an open call.
    if (descriptor < 0 || descriptor > STDERR_FILENO) {
        return descriptor;
    }
    // Takes the lowest free number from 3 up: with standard input closed, open may return 0, which
    // becomes 3 or more here. The old number is closed even when this fails, so after -1 the
    // caller has nothing left to close.
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(descriptor);
    return moved;
}

// Locked now, or on a file system that has no locks (which a lock of nobody's cannot be told from).
bool lockedUnlessUnsupported(int descriptor)
{
    // EWOULDBLOCK means another holder, and a call broken off by a signal counts as not locked
    // too. Other errors are taken as a file system without locks, and the caller goes on.
    return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR);
}

// A path that leads to what descriptor is open on; without /proc, the path it was opened by.
QString pathOf(int descriptor, const QString &openedAs)
{
#ifdef Q_OS_LINUX
    Q_UNUSED(openedAs);
    // "self" is whichever process looks the path up, so a started program reaches the same file
    // only if the descriptor is open there under the same number. The path is good for no longer
    // than the descriptor is.
    return QStringLiteral("/proc/self/fd/%1").arg(descriptor);
#else
    Q_UNUSED(descriptor);
    return openedAs;
#endif
}
#endif

// Six of these 62 characters make 62^6 names, about 56.8 billion. A clash is unlikely but
// possible, so a caller has to create the name exclusively and cope when it is taken.
QString randomLetters(int count)
{
    static const QByteArray letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString text;
    for (int i = 0; i < count; ++i) {
        text.append(QLatin1Char(letters.at(QRandomGenerator::global()->bounded(int(letters.size())))));
    }
    return text;
}

} // namespace

// The number is passed in, not read from errno here, so a caller can save it before a close or
// another call changes it. The text is copied at once, since strerror may reuse its buffer.
QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

#ifdef Q_OS_UNIX

// A path that cannot be asked about counts as keeping its numbers.
bool keepsInodeNumbers(const QString &path)
{
    struct statfs info
    {
    };
    return ::statfs(QFile::encodeName(path).constData(), &info) != 0 || fileSystemKeepsInodeNumbers(info);
}

// Follows links: for a link to a regular file this is the file's identity, not the link's. A
// missing name, a folder and a lack of access all come out as nothing.
std::optional<FileIdentity> identityOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return identityFrom(info);
}

QByteArray fingerprintOf(const QString &path)
{
    // O_NONBLOCK keeps the open from waiting at a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming this process's own. What was opened is judged afterwards, by fstat.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    // Called for a failed open as well: -1 gives the empty fingerprint.
    const QByteArray fingerprint = fingerprintOfOpened(descriptor);
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    return fingerprint;
}

// The size and time in the result are the folder's own, so they move when names inside are added
// or removed.
std::optional<FileIdentity> identityOfFolder(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return identityFrom(info);
}

std::optional<FileIdentity> identityOfName(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    // The order matters: stat looks through a link first, to turn away folders and links to
    // folders, and lstat then overwrites info with the name itself. A link to a file, or to
    // nothing, thus gives the link's own identity.
    if ((::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode)) ||
        ::lstat(name.constData(), &info) != 0) {
        return std::nullopt;
    }
    return identityFrom(info);
}

namespace {

// Errors other than these three, such as ELOOP, ENOTDIR or EMFILE, come out as Unreadable.
ProbedFile::Outcome outcomeOfOpenError(int error)
{
    return error == ENOENT                     ? ProbedFile::Missing
           : error == EACCES || error == EPERM ? ProbedFile::AccessDenied
                                               : ProbedFile::Unreadable;
}

// The folder of a file below top: top opened by its path (links followed, as whoever named it meant),
// each level below it entered without following a link; topOwner: who owns top. -1 with errno set
// otherwise.
int openFolderOf(const QString &top, const QStringList &levels, uid_t *topOwner)
{
    int folder = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat topInfo
    {
    };
    if (folder >= 0 && ::fstat(folder, &topInfo) != 0) {
        ::close(folder);
        folder = -1;
    }
    *topOwner = topInfo.st_uid;
    // For a/b/c.pdf the levels are a and b. Each is opened relative to the one before, which is
    // then closed, so one folder at a time stays open and a rename further up cannot redirect the
    // walk.
    for (const QString &level : levels) {
        if (folder < 0) {
            break;
        }
        const int inner = ::openat(folder, QFile::encodeName(level).constData(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The close may change errno, and the callers read it after -1, so the open's own error is
        // put back.
        const int error = errno;
        ::close(folder);
        folder = inner;
        errno = error;
    }
    return folder;
}

// Neither a FIFO without a writer nor a terminal can hold up or take over the process. O_NOFOLLOW
// is not among them: the caller adds it where a link must not be followed.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The file the link name in folder leads to, opened, when the rule of probeFileIn lets it be followed
// (folderOwner: the owner of the folder the walk began in); -1 otherwise, with probed saying why. A
// link's text never changes, so what it named when it was looked at is what is opened, whatever is
// renamed meanwhile.
int openThroughLink(int folder, const QByteArray &name, uid_t folderOwner, ProbedFile &probed)
{
    struct stat link
    {
    };
    if (::fstatat(folder, name.constData(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
        probed.error = systemMessage(errno);
        probed.outcome = outcomeOfOpenError(errno);
        return -1;
    }
    if (!S_ISLNK(link.st_mode)) {
        probed.outcome = ProbedFile::Unreadable; // replaced meanwhile: worth another look
        probed.error = systemMessage(EAGAIN);
        return -1;
    }
    // Planted by someone the rule trusts only through what it leads to: where that cannot be opened
    // (gone, or a share that reads no links), it is a foreign link still, not followed.
    const bool plantedByOther = link.st_uid != ::geteuid() && link.st_uid != folderOwner;
    // Records the identity of the link itself, not of what it leads to. The -1 lets each refusal
    // below be returned in one step.
    const auto foreign = [&] {
        probed.outcome = ProbedFile::ForeignLink;
        probed.identity = identityFrom(link);
        return -1;
    };
    // readlinkat neither ends the text with a zero nor says when it cut it short. A length that
    // fills the whole buffer may be a cut one, and is refused below.
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(folder, name.constData(), target.data(), size_t(target.size()));
    if (length < 0 && plantedByOther) {
        return foreign();
    }
    struct stat again
    {
    };
    // The second look ties the text to the link whose owner was checked: had the name been swapped
    // in between, the text might be another link's. A negative length ends this test before
    // fstatat runs, so errno is still readlinkat's in the message.
    if (length <= 0 || length >= target.size() ||
        ::fstatat(folder, name.constData(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(again, link)) {
        probed.outcome = ProbedFile::Unreadable;
        probed.error = systemMessage(length < 0 ? errno : EAGAIN);
        return -1;
    }
    // Cutting the array also puts back the zero at its end, which openat needs.
    target.truncate(length);
    // Opened relative to the link's folder, as the system itself would resolve a relative target.
    // Further links along the way are followed, so the owner is checked on the file reached in the
    // end.
    const int descriptor = ::openat(folder, target.constData(), kReadFlags);
    if (descriptor < 0 && plantedByOther) {
        return foreign();
    }
    if (descriptor < 0) {
        // One's own link that leads nowhere is no PDF, as the listing saw it.
        probed.error = systemMessage(errno);
        probed.outcome = errno == ENOENT ? ProbedFile::NotRegular : outcomeOfOpenError(errno);
        return -1;
    }
    struct stat opened
    {
    };
    // Another user's link is followed only to a file of that same user: a link of user 1001 may
    // lead to a file of 1001, while one that leads to a file of user 1000 is reported as foreign.
    if (plantedByOther && (::fstat(descriptor, &opened) != 0 || opened.st_uid != link.st_uid)) {
        ::close(descriptor);
        return foreign();
    }
    return descriptor;
}

} // namespace

// Splits the path at its last name: the folder part is opened as given, links followed, and the
// name alone comes under the link rule of probeFileIn.
ProbedFile probeFile(const QString &path, qint64 probeBytes)
{
    const QFileInfo named(path);
    return probeFileIn(named.path(), named.fileName(), probeBytes);
}

ProbedFile probeFileIn(const QString &folder, const QString &name, qint64 probeBytes)
{
    ProbedFile probed;
    // For "a/b/c.pdf" the levels left are a and b and the leaf is c.pdf; empty parts are dropped,
    // so "a//b" equals "a/b". An empty name leaves an empty leaf, which the open answers with
    // ENOENT, and so Missing.
    QStringList levels = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QByteArray leaf = QFile::encodeName(levels.isEmpty() ? QString() : levels.takeLast());
    uid_t folderOwner = 0;
    const int parent = openFolderOf(folder, levels, &folderOwner);
    if (parent < 0) {
        probed.error = systemMessage(errno);
        probed.outcome = outcomeOfOpenError(errno);
        return probed;
    }
    // The first try refuses a link, and ELOOP is how one shows itself. The slower look in
    // openThroughLink is thus taken for links alone.
    int descriptor = ::openat(parent, leaf.constData(), kReadFlags | O_NOFOLLOW);
    if (descriptor < 0 && errno == ELOOP) {
        descriptor = openThroughLink(parent, leaf, folderOwner, probed);
    } else if (descriptor < 0) {
        probed.error = systemMessage(errno);
        probed.outcome = outcomeOfOpenError(errno);
    }
    ::close(parent);
    // A failed open passes through as -1, its outcome already filled in above.
    descriptor = aboveStandardStreams(descriptor);
    if (descriptor < 0) {
        return probed;
    }
    struct stat info
    {
    };
    if (::fstat(descriptor, &info) != 0) {
        probed.outcome = ProbedFile::Unreadable;
        probed.error = systemMessage(errno);
        ::close(descriptor);
    } else if (!S_ISREG(info.st_mode)) {
        probed.outcome = ProbedFile::NotRegular;
        ::close(descriptor);
    } else {
        probed.outcome = ProbedFile::Read;
        probed.identity = identityFrom(info);
        probed.permissions = unsigned(info.st_mode & 07777);
        probed.head = readAt(descriptor, 0, std::min<qint64>(probeBytes, info.st_size));
        // With probeBytes 1024 and a file of 1500 bytes the tail starts at 476, so head and tail
        // overlap. A file of 500 bytes gives all of itself in both.
        const qint64 tailStart = std::max<qint64>(0, info.st_size - probeBytes);
        probed.tail = readAt(descriptor, tailStart, info.st_size - tailStart);
        // The object takes the descriptor over, which is why this branch alone does not close it.
        // Its path leads to the very file that was probed.
        probed.file.reset(new OpenedFile(descriptor, pathOf(descriptor, joinPath(folder, name))));
    }
    return probed;
}

namespace {

// open(2) takes a variable number of arguments, so its address does not fit CreateCall; this gives
// it the fixed form.
int openToCreate(const char *path, int flags, unsigned mode)
{
    return ::open(path, flags, mode_t(mode));
}

// Atomic, as one thread may replace the call while another is creating a file.
std::atomic<CreateCall> createCall = openToCreate;

} // namespace

// Returns the call that was in place, so the caller can put it back. Null brings back the ordinary
// one.
CreateCall replaceCreateCall(CreateCall call)
{
    return createCall.exchange(call != nullptr ? call : openToCreate);
}

std::unique_ptr<FileLock> FileLock::createNew(const QString &path, int *error)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL lets exactly one of several processes create the name; the others get EEXIST. It is
    // opened for writing as well, since touch and replaceContents work through the same
    // descriptor.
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
    // Only an interrupted flock is tried again. With another error the object is returned all the
    // same, because the exclusive create has already settled whose name it is.
    return std::unique_ptr<FileLock>(new FileLock(descriptor, path));
}

// Looks at the name, opens it, and then holds the opened file against the first look, so that each
// outcome speaks of one and the same file. The lock comes last, and it is taken without waiting.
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
    // Filled in before the checks, so the outcomes NotPlain, OtherOwner and Held carry a time too.
    found.modifiedMilliseconds = modifiedMillisecondsOf(named);
    // More than one hard link means that other names share these contents, and a write through
    // this one would change them as well.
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
        // The name was there a moment ago as a regular file. Gone or a link by now, it was swapped
        // in between, which is reported as Changed and not as a failure to open.
        found.outcome = errno == ENOENT || errno == ELOOP ? OwnFile::Changed : OwnFile::Unopenable;
        return found;
    }
    struct stat opened
    {
    };
    // All the conditions are checked again on the opened file, because the first look was at a
    // name that may since lead elsewhere.
    if (::fstat(descriptor, &opened) != 0 || !sameFile(opened, named) || !S_ISREG(opened.st_mode) ||
        opened.st_uid != ::geteuid() || opened.st_nlink != 1) {
        ::close(descriptor);
        found.outcome = OwnFile::Changed;
        return found;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        found.error = errno;
        found.outcome = errno == EWOULDBLOCK ? OwnFile::Held : OwnFile::Unopenable;
        // The head is read here without the lock. The holder may be in the middle of
        // replaceContents, which empties the file before it writes, so head may come out empty or
        // cut short.
        if (found.outcome == OwnFile::Held) {
            found.head = readAt(descriptor, 0, std::min<qint64>(headBytes, opened.st_size));
        }
        ::close(descriptor);
        return found;
    }
    found.outcome = OwnFile::Locked;
    found.head = readAt(descriptor, 0, std::min<qint64>(headBytes, opened.st_size));
    // From here the lock lives in the object: the descriptor stays open with it, and its
    // destructor drops the lock.
    found.lock.reset(new FileLock(descriptor, path));
    return found;
}

bool FileLock::isStillAt(const QString &path) const
{
    struct stat held
    {
    };
    struct stat named
    {
    };
    // lstat, so a link that leads to the held file does not count as the file. A file deleted and
    // made anew under the name differs in its number, since the open descriptor keeps the old one
    // in use.
    return ::fstat(m_descriptor, &held) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
           sameFile(held, named);
}

// Writes the first byte over itself, so the file system dates the file by its own clock and the
// contents stay as they are. An empty file has no such byte and is truncated to its length of
// zero.
bool FileLock::touch()
{
    char first = 0;
    const ssize_t got = ::pread(m_descriptor, &first, 1, 0);
    if (got < 0) {
        return false;
    }
    return got == 0 ? ::ftruncate(m_descriptor, 0) == 0 : ::pwrite(m_descriptor, &first, 1, 0) == 1;
}

// Checks first, as a new file may stand under the name by now. The lock itself lasts until the
// object goes, so the name disappears while it is still held.
void FileLock::removeIfStillAt(const QString &path)
{
    if (isStillAt(path)) {
        ::unlink(QFile::encodeName(path).constData());
    }
}

bool FileLock::replaceContents(const QByteArray &contents)
{
    // Rewritten in place, not replaced by a new file, because the lock belongs to this very file.
    // A reader in between sees it empty or cut short, and a failed write leaves it so.
    return ::ftruncate(m_descriptor, 0) == 0 && writeFromStart(m_descriptor, contents);
}

FileLock::~FileLock()
{
    ::close(m_descriptor); // drops the lock
}

std::unique_ptr<OpenedFile> OpenedFile::openRegular(const QString &path)
{
    // Links are followed here, unlike in openOwnFile. The check for a regular file is made on what
    // was opened, so nothing can be swapped in between the two.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat info
    {
    };
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<OpenedFile>(new OpenedFile(descriptor, pathOf(descriptor, path)));
}

OpenedFile::~OpenedFile()
{
    ::close(m_descriptor);
}

// Asks the open file, not its name, so the answer follows the file through a rename and shows a
// change made since it was opened.
std::optional<FileIdentity> OpenedFile::identity() const
{
    struct stat info
    {
    };
    if (::fstat(m_descriptor, &info) != 0) {
        return std::nullopt;
    }
    return identityFrom(info);
}

bool OpenedFile::readableAtMostAs(unsigned permissions) const
{
    struct stat info
    {
    };
    if (::fstat(m_descriptor, &info) != 0) {
        return false;
    }
    // Takes away just the group's and others' right to read where permissions lacks it, and adds
    // none. With permissions 0640 a file of 0644 becomes 0640; with 0644 a file of 0600 stays
    // 0600.
    const mode_t kept = info.st_mode & 07777 & ~(mode_t(~permissions) & (S_IRGRP | S_IROTH));
    // Without a change there is no fchmod, which would fail on a file of another owner.
    return kept == (info.st_mode & 07777) || ::fchmod(m_descriptor, kept) == 0;
}

bool OpenedFile::datedAfter(qint64 modifiedNanoseconds) const
{
    struct stat info
    {
    };
    if (::fstat(m_descriptor, &info) != 0) {
        return false;
    }
    if (qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec > modifiedNanoseconds) {
        return true;
    }
    // Goes to the next whole second, which is later than the given time and needs no fractions
    // from the file system. For 5400000000 a file dated 5.2 s, or exactly 5.4 s, is set to 6 s.
    const qint64 seconds = modifiedNanoseconds / 1000000000 + 1;
    // UTIME_OMIT leaves the time of last access as it is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    return ::futimens(m_descriptor, times) == 0;
}

std::unique_ptr<PrivateFolder> PrivateFolder::create(const QString &parent, const QString &prefix, int *error)
{
    const int parentDescriptor =
        ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentDescriptor < 0) {
        *error = errno;
        return nullptr;
    }
    *error = EEXIST;
    // error was set to EEXIST beforehand, which is what the caller sees when all 100 names fail
    // without an error that ends the loop.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = prefix + randomLetters(6);
        const QByteArray encoded = QFile::encodeName(name);
        // The umask may take bits away from the 0700 given here; the fchmod further down makes the
        // mode exact. A taken name leads to another try, while any other error would meet the next
        // name as well and ends the loop.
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
        if (descriptor < 0) {
            continue;
        }
        struct stat made
        {
        };
        // The owner is checked on the opened folder: what stands under the name may be a folder
        // someone else put there after ours was made.
        if (::fstat(descriptor, &made) != 0 || made.st_uid != ::geteuid()) {
            ::close(descriptor);
            continue;
        }
        // Another run's pass may hold the lock a moment while it looks whether the folder is left
        // behind: the folder is ours still and empty, and goes again, or nobody would ever remove it.
        if (!lockedUnlessUnsupported(descriptor) || !stillNamed(parentDescriptor, encoded, made) ||
            ::fchmod(descriptor, 0700) != 0) {
            // Removed only where the name still leads to the folder just made, and AT_REMOVEDIR
            // cannot take one that holds something.
            if (stillNamed(parentDescriptor, encoded, made)) {
                ::unlinkat(parentDescriptor, encoded.constData(), AT_REMOVEDIR);
            }
            ::close(descriptor);
            continue;
        }
        // Both descriptors now belong to the object: the folder's carries the lock, and the
        // parent's is needed by moveOut and the destructor. error is not cleared on success, so a
        // caller must go by the pointer.
        return std::unique_ptr<PrivateFolder>(new PrivateFolder(parentDescriptor, descriptor, name,
                                                                pathOf(descriptor, joinPath(parent, name))));
    }
    ::close(parentDescriptor);
    return nullptr;
}

PrivateFolder::~PrivateFolder()
{
    // Works through the descriptor, so the contents go even if the folder was renamed. The emptied
    // folder itself then stays under its new name, as the check below finds that the old one no
    // longer leads to it.
    removeEverythingIn(m_descriptor);
    // Removed while still locked, and by its name only where that still leads to it.
    struct stat held
    {
    };
    const QByteArray name = QFile::encodeName(m_name);
    if (::fstat(m_descriptor, &held) == 0 && stillNamed(m_parent, name, held)) {
        ::unlinkat(m_parent, name.constData(), AT_REMOVEDIR);
    }
    ::close(m_descriptor);
    ::close(m_parent);
}

bool PrivateFolder::makeFolder(const QString &name, int *error)
{
    // A name already taken fails with EEXIST, even when a folder stands there. error is left
    // untouched on success.
    if (::mkdirat(m_descriptor, QFile::encodeName(name).constData(), 0700) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

bool PrivateFolder::writeFile(const QString &name, const QByteArray &contents)
{
    // Opened without O_TRUNC on purpose: the new bytes are written over the old, and the length is
    // set after. With 10 old bytes and 4 new ones, 4 are written and the file is then cut to 4.
    // After a failure it may hold part of each.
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

void PrivateFolder::empty(const QString &name)
{
    // A missing name, a file or a link fails to open here and is left alone. The folder itself
    // stays, with the contents gone.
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
    // The look did not follow links, so a link to a folder is not a folder here: it is removed as
    // a name, and its target keeps what it holds. A real folder has to be empty before
    // AT_REMOVEDIR takes it.
    if (S_ISDIR(info.st_mode)) {
        empty(name);
    }
    ::unlinkat(m_descriptor, encoded.constData(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
}

std::unique_ptr<OpenedFile> PrivateFolder::openOwnFile(const QString &name) const
{
    const int descriptor = ::openat(m_descriptor, QFile::encodeName(name).constData(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat info
    {
    };
    // Type and owner are judged on the opened file, so a FIFO, a folder or a file another user
    // slipped in under the name comes out as nothing.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<OpenedFile>(
        new OpenedFile(descriptor, pathOf(descriptor, joinPath(m_path, name))));
}

QString PrivateFolder::moveOut(const QString &name, const OpenedFile &file, const QString &target)
{
    const QByteArray encoded = QFile::encodeName(name);
    struct stat opened
    {
    };
    // file stands for what the caller has opened and examined; its descriptor says which file must
    // still be under name.
    if (::fstat(file.m_descriptor, &opened) != 0) {
        return systemMessage(errno);
    }
    // No system call failed here, so ENOENT is given for a name that is gone or leads to another
    // file by now.
    if (!stillNamed(m_descriptor, encoded, opened)) {
        return systemMessage(ENOENT);
    }
    // Both sides are named relative to open descriptors, so the file goes into the folder that
    // create opened, whatever its path leads to by now. The rename replaces target in one step,
    // with no moment in which nothing stands there.
    if (::renameat(m_descriptor, encoded.constData(), m_parent, QFile::encodeName(target).constData()) != 0) {
        return systemMessage(errno);
    }
    return {};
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
        // At most 4096 bytes are read, however large the marker has grown.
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
    // Names of other users and of the wrong kind are dropped before anything is opened. With a
    // link the look sees the link itself, which is neither a folder nor a regular file, so it is
    // left alone.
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
        // Held by another or interrupted, locking does work, and the leftover is not touched. Any
        // other error means there are no locks here: abandoned is then asked with locksWork false
        // and has to judge by time or marker.
        leftover.locksWork = locked || errno == EWOULDBLOCK || errno == EINTR;
        if (locked || !leftover.locksWork) {
            if (folder) {
                // The marker's time takes the place of the folder's own, which moves whenever a
                // name inside is added or removed.
                if (const auto marker = markerIn(descriptor, markerName)) {
                    leftover.marker = marker->first;
                    leftover.modifiedMilliseconds = marker->second;
                }
            }
            // Asked while the lock is held, where there are locks, so no other run can take the
            // leftover up between the answer and the removal.
            left = abandoned(leftover);
        }
    }
    if (left) {
        if (folder) {
            removeEverythingIn(descriptor);
        }
        // The contents went through the descriptor, but the last step has to go by name, so the
        // name must still lead to what was opened and judged.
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
    for (const QByteArray &name : namesIn(parent)) {
        // kindOf sees the decoded name, but the system calls go on with the raw bytes, so a name
        // that does not survive decoding still leads to the right entry.
        const LeftBehind kind = kindOf(QFile::decodeName(name));
        if (kind != LeftBehind::Nothing) {
            removeIfAbandoned(parent, name, kind == LeftBehind::Folder, markerName, abandoned);
        }
    }
    ::close(parent);
}

std::optional<qint64> fileSystemTimeNow(const QString &folder, const QString &prefix, const QString &suffix)
{
    const int parent = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        return std::nullopt;
    }
    std::optional<qint64> now;
    // A taken name and a write that failed both lead to another try, ten at most; any other error
    // in creating the file ends the loop at once. The file is removed in the round that made it.
    for (int attempt = 0; attempt < 10 && !now; ++attempt) {
        const QByteArray name = QFile::encodeName(prefix + randomLetters(6) + suffix);
        const int descriptor = ::openat(
            parent, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST) {
                continue;
            }
            break;
        }
        struct stat written
        {
        };
        // The write, not the create, is what every file system dates by its own clock.
        if (::write(descriptor, "\n", 1) == 1 && ::fstat(descriptor, &written) == 0) {
            // On a network share this stamp may come from the server, so it can be compared with
            // other files' times there even when this machine's clock is off.
            now = modifiedMillisecondsOf(written);
        }
        ::close(descriptor);
        ::unlinkat(parent, name.constData(), 0);
    }
    ::close(parent);
    return now;
}

void keepOpenInProgram(int descriptor)
{
    // The flags are read first so that others survive the change. They belong to this process's
    // own descriptor table, so a call made in a child leaves the parent's descriptor closing on
    // exec. A number that is not open is passed over.
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0) {
        ::fcntl(descriptor, F_SETFD, flags & ~FD_CLOEXEC);
    }
}

#else // systems without these calls: the portable, less thorough forms

bool keepsInodeNumbers(const QString &)
{
    return true;
}

QByteArray fingerprintOf(const QString &)
{
    return {};
}

std::optional<FileIdentity> identityOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        return std::nullopt;
    }
    // There is no device or inode number here, so size and time have to tell files apart.
    // Milliseconds times 1000000 give the nanoseconds the Unix form uses.
    return FileIdentity{0, 0, info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000};
}

std::optional<FileIdentity> identityOfFolder(const QString &path)
{
    if (!QFileInfo(path).isDir()) {
        return std::nullopt;
    }
    // The same value for each folder: it tells that a folder is there, not which one.
    return FileIdentity{};
}

std::optional<FileIdentity> identityOfName(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() || (!info.exists() && !info.isSymLink())) {
        return std::nullopt;
    }
    return FileIdentity{0, 0, info.size(), 0};
}

ProbedFile probeFileIn(const QString &folder, const QString &name, qint64 probeBytes)
{
    return probeFile(joinPath(folder, name), probeBytes);
}

ProbedFile probeFile(const QString &path, qint64 probeBytes)
{
    ProbedFile probed;
    const QFileInfo info(path);
    if (!info.exists()) {
        probed.outcome = ProbedFile::Missing;
        return probed;
    }
    if (!info.isFile()) {
        probed.outcome = ProbedFile::NotRegular;
        return probed;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        probed.outcome = ProbedFile::AccessDenied;
        probed.error = file.errorString();
        return probed;
    }
    probed.outcome = ProbedFile::Read;
    probed.identity = *identityOf(path);
    probed.head = file.read(probeBytes);
    file.seek(std::max<qint64>(0, file.size() - probeBytes));
    probed.tail = file.read(probeBytes);
    probed.permissions = unsigned(info.permissions());
    // The -1 stands for no descriptor: the portable methods of OpenedFile work by the path.
    probed.file.reset(new OpenedFile(-1, path));
    return probed;
}

// Nothing to replace: the portable create is Qt's.
CreateCall replaceCreateCall(CreateCall call)
{
    return call;
}

// Made exclusively but not locked: a file left by a killed run is then taken over only by its age.
std::unique_ptr<FileLock> FileLock::createNew(const QString &path, int *error)
{
    QFile file(path);
    // Qt gives no error number, so EEXIST is worked out from whether something stands under the
    // path after the failure. The file is closed again on return, and the object keeps its path
    // alone.
    if (!file.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
        *error = QFileInfo::exists(path) ? EEXIST : EACCES;
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<FileLock>(new FileLock(-1, path));
}

OwnFile FileLock::openOwn(const QString &path, qint64 headBytes)
{
    OwnFile found;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        return found;
    }
    found.modifiedMilliseconds = info.lastModified().toMSecsSinceEpoch();
    if (!info.isFile() || info.isSymLink()) {
        found.outcome = OwnFile::NotPlain;
        return found;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        found.outcome = OwnFile::Unopenable;
        found.error = EACCES;
        return found;
    }
    // Locked means here that the file could be opened and read. No lock is taken, and the outcome
    // Held does not occur in this form.
    found.outcome = OwnFile::Locked;
    found.head = file.read(headBytes);
    found.lock.reset(new FileLock(-1, path));
    return found;
}

bool FileLock::isStillAt(const QString &path) const
{
    return QFileInfo::exists(path);
}

bool FileLock::touch()
{
    // The time set is this machine's clock, while the Unix form lets the file system stamp a
    // write.
    QFile file(m_path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
}

void FileLock::removeIfStillAt(const QString &path)
{
    QFile::remove(path);
}

bool FileLock::replaceContents(const QByteArray &contents)
{
    QFile file(m_path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

FileLock::~FileLock() = default;

std::unique_ptr<OpenedFile> OpenedFile::openRegular(const QString &path)
{
    return QFileInfo(path).isFile() ? std::unique_ptr<OpenedFile>(new OpenedFile(-1, path)) : nullptr;
}

// By path only: a link planted under a name is not told from the folder, and nothing is locked.
OpenedFile::~OpenedFile() = default;

std::optional<FileIdentity> OpenedFile::identity() const
{
    return identityOf(m_path);
}

bool OpenedFile::readableAtMostAs(unsigned) const
{
    return true;
}

bool OpenedFile::datedAfter(qint64) const
{
    return true;
}

std::unique_ptr<PrivateFolder> PrivateFolder::create(const QString &parent, const QString &prefix, int *error)
{
    // mkdir tells no reason for a failure, so a taken name and a folder that may not be written to
    // are tried alike, and EACCES is reported after 100 of them.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = prefix + randomLetters(6);
        if (QDir(parent).mkdir(name)) {
            *error = 0;
            return std::unique_ptr<PrivateFolder>(new PrivateFolder(-1, -1, name, joinPath(parent, name)));
        }
    }
    *error = EACCES;
    return nullptr;
}

PrivateFolder::~PrivateFolder()
{
    QDir(m_path).removeRecursively();
}

bool PrivateFolder::makeFolder(const QString &name, int *error)
{
    *error = EACCES;
    // error is set before the attempt and stays set on success, so the return value alone decides.
    return QDir(m_path).mkdir(name);
}

void PrivateFolder::empty(const QString &name)
{
    const QString inner = joinPath(m_path, name);
    // This removes the folder itself along with its contents, so it is made again below.
    QDir(inner).removeRecursively();
    QDir(m_path).mkdir(name);
}

void PrivateFolder::remove(const QString &name)
{
    const QString inner = joinPath(m_path, name);
    if (!QDir(inner).removeRecursively()) {
        QFile::remove(inner);
    }
}

std::unique_ptr<OpenedFile> PrivateFolder::openOwnFile(const QString &name) const
{
    const QFileInfo file(joinPath(m_path, name));
    if (!file.isFile() || file.isSymLink()) {
        return nullptr;
    }
    return std::unique_ptr<OpenedFile>(new OpenedFile(-1, file.filePath()));
}

QString PrivateFolder::moveOut(const QString &name, const OpenedFile &, const QString &target)
{
    std::error_code error;
    // Replaces a file that stands under target, which QFile::rename would refuse to do. The form
    // with an error code reports a failure without throwing.
    std::filesystem::rename(nativePath(joinPath(m_path, name)),
                            nativePath(joinPath(QFileInfo(m_path).path(), target)), error);
    return error ? QString::fromLocal8Bit(error.message()) : QString();
}

bool PrivateFolder::writeFile(const QString &name, const QByteArray &contents)
{
    QFile file(joinPath(m_path, name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// Without locks: the marker's or the name's time alone tells.
void removeAbandoned(const QString &folder, const std::function<LeftBehind(const QString &name)> &kindOf,
                     const QString &markerName, const std::function<bool(const UnheldLeftover &)> &abandoned)
{
    // Hidden entries have to be asked for, or leftovers whose names begin with a dot would not be
    // listed at all.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const LeftBehind kind = kindOf(entry.fileName());
        if (kind == LeftBehind::Nothing || entry.isSymLink()) {
            continue;
        }
        UnheldLeftover leftover;
        leftover.folder = kind == LeftBehind::Folder;
        // Makes abandoned decide by time or marker, since nothing here can show that a run still
        // holds the entry.
        leftover.locksWork = false;
        leftover.modifiedMilliseconds = entry.lastModified().toMSecsSinceEpoch();
        if (leftover.folder && !markerName.isEmpty()) {
            QFile marker(joinPath(entry.filePath(), markerName));
            if (marker.open(QIODevice::ReadOnly)) {
                leftover.marker = marker.read(4096);
                leftover.modifiedMilliseconds = QFileInfo(marker).lastModified().toMSecsSinceEpoch();
            }
        }
        if (!abandoned(leftover)) {
            continue;
        }
        // The entry must be of the kind its name promises: a file under a folder's name, or the
        // reverse, stays.
        if (leftover.folder && entry.isDir()) {
            QDir(entry.filePath()).removeRecursively();
        } else if (!leftover.folder && entry.isFile()) {
            QFile::remove(entry.filePath());
        }
    }
}

std::optional<qint64> fileSystemTimeNow(const QString &folder, const QString &prefix, const QString &suffix)
{
    QFile file(joinPath(folder, prefix + randomLetters(6) + suffix));
    // Without the flush the byte would still sit in Qt's buffer, and the time read below would not
    // be that of a write.
    if (!file.open(QIODevice::NewOnly) || file.write("\n") != 1 || !file.flush()) {
        return std::nullopt;
    }
    const qint64 now = file.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
    file.remove();
    return now;
}

void keepOpenInProgram(int) {}

#endif

void removeAbandoned(const QString &folder, const std::function<LeftBehind(const QString &name)> &kindOf,
                     std::chrono::seconds unlockableAge)
{
    removeAbandoned(folder, kindOf, {}, [unlockableAge](const UnheldLeftover &leftover) {
        const qint64 age = QDateTime::currentMSecsSinceEpoch() - leftover.modifiedMilliseconds;
        // This is asked only for leftovers nobody holds, so where locks work the answer is yes at
        // any age. Elsewhere the age decides: with 3600 seconds a leftover of 3600001 ms counts as
        // abandoned, one of 3600000 ms does not yet.
        return leftover.locksWork || age > std::chrono::milliseconds(unlockableAge).count();
    });
}

// Takes the descriptor over: the Unix destructor closes it, so a caller must not close it as well.
// The portable forms pass -1.
OpenedFile::OpenedFile(int descriptor, const QString &path)
    : m_descriptor(descriptor)
    , m_path(path)
{
}

// Takes over both descriptors, which must stay open together: parent serves to rename out of the
// folder and to remove it by name. The portable form passes -1 for each.
PrivateFolder::PrivateFolder(int parent, int descriptor, const QString &name, const QString &path)
    : m_parent(parent)
    , m_descriptor(descriptor)
    , m_name(name)
    , m_path(path)
{
}

FileLock::FileLock(int descriptor, const QString &path)
    : m_descriptor(descriptor)
    , m_path(path)
{
}

// The death signal set here outlives exec, so it holds for the program run afterwards. On Linux it
// is tied to the thread that started the child: the child also ends when that thread does.
void endWithParent(qint64 parentPid)
{
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Killed between the fork and the line above: no signal will come.
    if (::getppid() != pid_t(parentPid)) {
        ::_exit(127);
    }
#else
    Q_UNUSED(parentPid);
#endif
}

void stopProcess(qint64 pid)
{
#ifdef Q_OS_UNIX
    // kill gives 0 and negative numbers another meaning, this process's own group or whole sets of
    // processes, so they must not get through.
    if (pid > 0) {
        ::kill(pid_t(pid), SIGSTOP);
    }
#else
    Q_UNUSED(pid);
#endif
}

// The niceness carries over to the program run afterwards and to what that starts. An ordinary
// user's process cannot lower it again, so this belongs in the child and not in this process.
void yieldToForeground()
{
#ifdef Q_OS_UNIX
    // As nice(1) does. The window and the queue then get the processor the moment they wake, so a
    // finished run's place is filled at once even when every processor converts.
    [[maybe_unused]] const int niceness = ::nice(10);
#endif
}

namespace {

// Reading end first, writing end second; -1 in the first means that no signals are being caught.
// It has to be global because a signal handler is given nothing but the signal's number.
int s_signalPipe[2] = {-1, -1};

#ifdef Q_OS_UNIX
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What each signal did before it was caught, to be given back.
struct sigaction s_previous[std::size(kTerminationSignals)];

// Runs as a signal handler, where few calls are allowed; write is one of them. When the pipe is
// full the byte is dropped instead of blocking, and earlier signals are then still waiting to be
// read.
void writeSignalNumber(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(s_signalPipe[1], &byte, 1);
}
#endif

} // namespace

int catchTerminationSignals()
{
#ifdef Q_OS_UNIX
    // Refuses a second call while the first still holds. The pipe must exist before the first
    // handler is installed, and neither end may block: the handler must not stall the program, and
    // takeCaughtSignal must be able to find nothing.
    if (s_signalPipe[0] >= 0 || ::pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    struct sigaction action = {};
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    // Many calls that a signal breaks off are then resumed by the system instead of failing with
    // EINTR. poll is not among them, so waiting loops still have to deal with it.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        ::sigaction(kTerminationSignals[i], nullptr, &s_previous[i]);
        // Started with nohup: a closed terminal is no reason to stop.
        if (kTerminationSignals[i] == SIGHUP && s_previous[i].sa_handler == SIG_IGN) {
            // The action has been saved by now, so releaseTerminationSignals can treat all three
            // signals alike; for this one it sets the same action again.
            continue;
        }
        ::sigaction(kTerminationSignals[i], &action, nullptr);
    }
    // Standard output gone (a closed ssh session, `| head`): the pass goes on, or cleans up, instead
    // of dying in the middle of a line. For good: what could not be written is tried again on exit.
    ::signal(SIGPIPE, SIG_IGN);
#endif
    return s_signalPipe[0];
}

int takeCaughtSignal()
{
#ifdef Q_OS_UNIX
    unsigned char byte = 0;
    // Takes one byte, so one signal, at each call: a caller repeats it until it gets 0. SIGTERM
    // comes back as 15, and no signal has the number 0.
    if (s_signalPipe[0] >= 0 && ::read(s_signalPipe[0], &byte, 1) == 1) {
        return byte;
    }
#endif
    return 0;
}

void releaseTerminationSignals()
{
#ifdef Q_OS_UNIX
    if (s_signalPipe[0] < 0) {
        return;
    }
    // The old actions come back before the pipe is closed, or a signal in between would write to a
    // closed descriptor, or to whatever was opened under its number since.
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        ::sigaction(kTerminationSignals[i], &s_previous[i], nullptr);
    }
    for (int &end : s_signalPipe) {
        ::close(end);
        // Back to the state in which catchTerminationSignals may be called again.
        end = -1;
    }
#endif
}

// Output still held in the C library's buffers is lost as well, so whatever must appear has to be
// flushed before the call.
void exitAtOnce(int status)
{
#ifdef Q_OS_UNIX
    ::_exit(status);
#else
    std::_Exit(status);
#endif
}

qint64 userId()
{
#ifdef Q_OS_UNIX
    return qint64(::getuid());
#else
    return -1;
#endif
}

bool localSocketAnswers(const QByteArray &name, bool abstract, const QByteArray &greeting,
                        std::chrono::milliseconds limit)
{
#ifdef Q_OS_UNIX
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const qsizetype offset = abstract ? 1 : 0; // an abstract name starts with a zero byte
    // Leaves room for the zero that ends a path. Where sun_path has 108 bytes, as on Linux, a path
    // may have 107 of them and an abstract name 106.
    if (name.isEmpty() || name.size() + offset >= qsizetype(sizeof(address.sun_path))) {
        return false;
    }
    std::memcpy(address.sun_path + offset, name.constData(), size_t(name.size()));
    // A path is counted with its final zero, so "/a" adds 3 bytes. An abstract name is told by its
    // length alone: "ab" adds 3 as well, the leading zero and two letters, and one byte more would
    // make it another name.
    const auto length =
        socklen_t(offsetof(struct sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) {
        return false;
    }
    // One deadline covers both the connection and the answer, so the two waits together stay
    // within limit.
    const QDeadlineTimer deadline(limit);
    const auto waitFor = [&](short events) {
        for (;;) {
            // Worked out afresh in each round, so a signal that interrupts poll does not start the
            // wait over.
            const qint64 left = deadline.remainingTime();
            if (left <= 0) {
                return false;
            }
            struct pollfd watched = {descriptor, events, 0};
            const int ready = ::poll(&watched, 1, int(left));
            if (ready > 0) {
                // poll also reports errors and hang-ups nobody asked for. Without the awaited
                // event among them, the other side counts as not ready.
                return (watched.revents & events) != 0;
            }
            if (ready == 0 || errno != EINTR) {
                return false;
            }
        }
    };
    bool answered = false;
    if (::connect(descriptor, reinterpret_cast<const struct sockaddr *>(&address), length) == 0 ||
        (errno == EINPROGRESS && waitFor(POLLOUT))) {
        // MSG_NOSIGNAL: a listener that has closed by now gives an error here instead of a SIGPIPE
        // that could end the process.
        const ssize_t sent = ::send(descriptor, greeting.constData(), size_t(greeting.size()), MSG_NOSIGNAL);
        char byte = 0;
        // It takes a byte received to count as an answer: a connection that is accepted and then
        // closed gives 0 from recv. A greeting sent only in part counts as none.
        answered = sent == greeting.size() && waitFor(POLLIN) && ::recv(descriptor, &byte, 1, 0) == 1;
    }
    ::close(descriptor);
    return answered;
#else
    Q_UNUSED(name);
    Q_UNUSED(abstract);
    Q_UNUSED(greeting);
    Q_UNUSED(limit);
    return true;
#endif
}

bool standardErrorIsTerminal()
{
#ifdef Q_OS_UNIX
    return ::isatty(STDERR_FILENO) == 1;
#else
    return false;
#endif
}

#ifdef Q_OS_UNIX

namespace {

int openFolderAt(int parent, const QByteArray &name)
{
    return aboveStandardStreams(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Writes all of bytes at the descriptor's place; 0 or the system's error number.
int writeAll(int descriptor, const char *bytes, qint64 count)
{
    // Unlike writeFromStart this goes on from the descriptor's own position, as appendToFile and
    // the piecewise copy in copyOf need.
    qint64 done = 0;
    while (done < count) {
        const ssize_t put = ::write(descriptor, bytes + done, size_t(count - done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A write of zero bytes sets no errno, so ENOSPC is given in its place; otherwise the
            // caller might get 0 and take it for success.
            return put < 0 ? errno : ENOSPC;
        }
        done += put;
    }
    return 0;
}

int syncDescriptor(int descriptor)
{
    return ::fsync(descriptor) == 0 ? 0 : errno;
}

// A new file made exclusively under name (never through a link), mode 0600 and locked; -1 with errno.
int createHidden(int folder, const QByteArray &name)
{
    // The name can be seen before the lock is taken, so a pass over leftovers may hold it for a
    // moment. That is why the lock below is waited for, not just tried.
    const int descriptor = aboveStandardStreams(::openat(
        folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (descriptor < 0) {
        return -1;
    }
    while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
    }
    return descriptor;
}

} // namespace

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
    // EEXIST is no failure: something is there, and the open below decides whether it is a folder.
    // The mode 0777 is narrowed by the umask.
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
    return ::fstatfs(m_descriptor, &info) != 0 || fileSystemKeepsInodeNumbers(info);
}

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
#ifdef Q_OS_LINUX
    if (::renameat2(m_descriptor, from.constData(), to.m_descriptor, onto.constData(), RENAME_NOREPLACE) ==
        0) {
        return 0;
    }
    // These three say that the kernel or the file system does not know the flag, and the second
    // way is tried. Anything else, such as EEXIST or EXDEV, is the real answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
#endif
    // A second name never replaces one that is there; the first goes once the second stands.
    if (::linkat(m_descriptor, from.constData(), to.m_descriptor, onto.constData(), 0) != 0) {
        return errno;
    }
    // If this fails, the file stands under both names and an error is returned, so a result other
    // than 0 does not prove that target is still free.
    return ::unlinkat(m_descriptor, from.constData(), 0) == 0 ? 0 : errno;
}

int FolderHandle::removeIfStill(const QString &name, const FileIdentity &identity) const
{
    // A missing name, or one that is no regular file, gives nothing, which differs from the wanted
    // identity too and so ends in ESTALE.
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
    return unsigned(info.st_mode & 07777);
}

bool FolderHandle::sync() const
{
    return syncDescriptor(m_descriptor) == 0;
}

FolderHandle::FolderHandle(int descriptor)
    : m_descriptor(descriptor)
{
}

std::unique_ptr<HiddenFile> HiddenFile::copyOf(const FolderHandle &from, const QString &name,
                                               const FileIdentity &identity, const FolderHandle &folder,
                                               const QString &hiddenName, int *error)
{
    const int source =
        aboveStandardStreams(::openat(from.m_descriptor, QFile::encodeName(name).constData(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A link or no file where the original was means that it has been swapped or removed, so both
    // are reported as ESTALE.
    if (source < 0) {
        *error = errno == ELOOP || errno == ENOENT ? ESTALE : errno;
        return nullptr;
    }
    struct stat before
    {
    };
    // Compared on the opened file, so everything read below comes from the file the caller meant,
    // whatever happens to its name.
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
    // The object owns the new file from here on, so a later return without it also removes the
    // hidden name. It has a duplicate of the folder's descriptor, so it may outlive the
    // FolderHandle.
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
        // What was read must be written in full before the next round; 0 from writeAll means it
        // was.
        if ((*error = writeAll(descriptor, buffer.constData(), got)) != 0) {
            break;
        }
    }
    struct stat after
    {
    };
    // Size and time are compared again after the last read: a write to the original in the
    // meantime shows itself here, and a copy mixed from two states is thrown away.
    if (*error == 0 && (::fstat(source, &after) != 0 || identityFrom(after) != identity)) {
        *error = ESTALE;
    }
    ::close(source);
    if (*error == 0) {
        // Set after the last write, which would otherwise date the copy anew. Masking the mode
        // with 0777 drops the set-user, set-group and sticky bits.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        if (::fchmod(descriptor, before.st_mode & 0777) != 0 || ::futimens(descriptor, times) != 0) {
            *error = errno;
        }
    }
    // The file goes to disk before the folder that names it, so after a crash its name does not
    // lead to contents that were not yet stored.
    if (*error == 0) {
        *error = syncDescriptor(descriptor);
    }
    if (*error == 0) {
        *error = syncDescriptor(folder.m_descriptor);
    }
    // On an error copy is destroyed here, and its destructor removes the unfinished file.
    return *error == 0 ? std::move(copy) : nullptr;
}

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
    // Set on the open file, not passed at creation, so the umask has no say in it, and until this
    // moment nobody else can read it.
    if (*error == 0 && ::fchmod(descriptor, mode_t(mode & 0777)) != 0) {
        *error = errno;
    }
    if (*error == 0) {
        *error = syncDescriptor(descriptor);
    }
    return *error == 0 ? std::move(file) : nullptr;
}

int HiddenFile::moveTo(const FolderHandle &to, const QString &target)
{
    struct stat held
    {
    };
    // The open descriptor says which file is ours. The hidden name is held against it before the
    // move, and target after it.
    if (::fstat(m_descriptor, &held) != 0) {
        return errno;
    }
    const QByteArray hidden = QFile::encodeName(m_name);
    // Somebody may have put something else under the hidden name: that is not moved.
    if (!stillNamed(m_folder, hidden, held)) {
        return ESTALE;
    }
    const QByteArray onto = QFile::encodeName(target);
#ifdef Q_OS_LINUX
    int moved =
        ::renameat2(m_folder, hidden.constData(), to.m_descriptor, onto.constData(), RENAME_NOREPLACE);
    // On Linux the block below runs only where the flag is unknown; on other systems it runs at
    // once. Linking also fails with EEXIST on a taken target, so neither way replaces anything.
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP))
#else
    int moved = -1;
#endif
    {
        moved = ::linkat(m_folder, hidden.constData(), to.m_descriptor, onto.constData(), 0);
        if (moved == 0) {
            ::unlinkat(m_folder, hidden.constData(), 0);
        }
    }
    if (moved != 0) {
        return errno;
    }
    // Set before the checks that follow: even when they fail, the file has left its hidden name,
    // and the destructor must not look for it there.
    m_moved = true;
    // Swapped for another file in the moment between the look and the rename: that one now stands
    // under target, and ours is not where it should be.
    if (!namesMovedFile(to.m_descriptor, onto, held)) {
        return ESTALE;
    }
    // An error from this sync is returned although the file already stands under target, so a
    // result other than 0 does not mean that it was not moved.
    return syncDescriptor(to.m_descriptor);
}

HiddenFile::~HiddenFile()
{
    struct stat held
    {
    };
    const QByteArray hidden = QFile::encodeName(m_name);
    // Removes the name only while it still leads to our file. This comes before the closes, so the
    // lock covers the file until its name is gone.
    if (!m_moved && ::fstat(m_descriptor, &held) == 0 && stillNamed(m_folder, hidden, held)) {
        ::unlinkat(m_folder, hidden.constData(), 0);
    }
    ::close(m_descriptor);
    ::close(m_folder);
}

// Takes both descriptors over: the destructor closes them, so folder must be one of the object's
// own, such as a duplicate.
HiddenFile::HiddenFile(int folder, int descriptor, const QString &name)
    : m_folder(folder)
    , m_descriptor(descriptor)
    , m_name(name)
{
}

bool setFileNote(const QString &path, const QByteArray &name, const QByteArray &value)
{
    // Works on the name itself and does not follow a link. The final 0 means that the note is made
    // where missing and replaced where present.
    return ::lsetxattr(QFile::encodeName(path).constData(), ("user.blattix." + name).constData(),
                       value.constData(), size_t(value.size()), 0) == 0;
}

std::optional<QByteArray> fileNote(const QString &path, const QByteArray &name)
{
    // A note longer than 4096 bytes does not fit, and comes out as nothing, like a missing one. An
    // empty note gives an empty value, which differs from nothing.
    QByteArray value(4096, Qt::Uninitialized);
    const ssize_t length =
        ::lgetxattr(QFile::encodeName(path).constData(), ("user.blattix." + name).constData(), value.data(),
                    size_t(value.size()));
    if (length < 0) {
        return std::nullopt;
    }
    value.truncate(length);
    return value;
}

bool keepsFileNotes(const QString &path)
{
    // Size 0 asks for the length alone. A file without this note still proves that notes are kept,
    // and so do other errors: the answer is no only where the file system says it does not support
    // them.
    return ::lgetxattr(QFile::encodeName(path).constData(), "user.blattix.pdf", nullptr, 0) >= 0 ||
           (errno != ENOTSUP && errno != EOPNOTSUPP);
}

bool OpenedFile::setNote(const QByteArray &name, const QByteArray &value) const
{
    // Goes through the descriptor, so the note lands on the opened file even when its name has
    // been moved or taken by another.
    return ::fsetxattr(m_descriptor, ("user.blattix." + name).constData(), value.constData(),
                       size_t(value.size()), 0) == 0;
}

int appendToFile(const QString &path, const QByteArray &bytes)
{
    // O_APPEND moves each write to the file's end of that moment, so several processes can add to
    // it without overwriting one another. A write that comes in pieces may have others' bytes
    // between them.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return errno;
    }
    const int error = writeAll(descriptor, bytes.constData(), bytes.size());
    ::close(descriptor);
    return error;
}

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
    // This look refuses a link that is already there. A missing path is fine and goes on to be
    // created.
    if (::fstatat(folder, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode)) {
        ::close(folder);
        return ELOOP;
    }
    // Starting with EEXIST lets the loop begin, and only a taken hidden name makes it go round
    // again: any other error ends it through the condition.
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        // For a file named log this gives something like .log.aB3xY9, in the same folder, as a
        // rename cannot cross file systems.
        const QByteArray hidden = "." + name + "." + QFile::encodeName(randomLetters(6));
        const int descriptor =
            ::openat(folder, hidden.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            error = errno;
            continue;
        }
        error = ::fchmod(descriptor, mode_t(mode)) == 0 ? 0 : errno;
        if (error == 0) {
            error = writeAll(descriptor, contents.constData(), contents.size());
        }
        if (error == 0) {
            // On the disk before the rename, so that after a crash path holds the old contents or
            // all of the new, not a name with nothing behind it.
            error = syncDescriptor(descriptor);
        }
        ::close(descriptor);
        // A link put under the name meanwhile is replaced, not written through.
        if (error == 0 && ::renameat(folder, hidden.constData(), folder, name.constData()) != 0) {
            error = errno;
        }
        // After a failure the hidden file must go, or each failed call would leave one behind.
        if (error != 0) {
            ::unlinkat(folder, hidden.constData(), 0);
        }
        break;
    }
    ::close(folder);
    return error;
}

#else // no descriptors of folders: nothing is moved

bool setFileNote(const QString &, const QByteArray &, const QByteArray &)
{
    return false;
}

std::optional<QByteArray> fileNote(const QString &, const QByteArray &)
{
    return std::nullopt;
}

bool keepsFileNotes(const QString &)
{
    return false;
}

bool OpenedFile::setNote(const QByteArray &, const QByteArray &) const
{
    return false;
}

int appendToFile(const QString &path, const QByteArray &bytes)
{
    if (QFileInfo(path).isSymLink()) {
        return ELOOP;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size()) {
        return EIO;
    }
    return 0;
}

int replaceFile(const QString &path, const QByteArray &contents, unsigned mode)
{
    if (QFileInfo(path).isSymLink()) {
        return ELOOP;
    }
    // QSaveFile writes to a temporary file and puts it in place with commit. Without the commit,
    // as after a failed write, the old file stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return EIO;
    }
    Q_UNUSED(mode);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(contents) == contents.size() && file.commit() ? 0 : EIO;
}

std::unique_ptr<FolderHandle> FolderHandle::open(const QString &, int *error)
{
    *error = ENOSYS;
    return nullptr;
}

std::unique_ptr<FolderHandle> FolderHandle::subfolder(const QString &, bool, int *error) const
{
    *error = ENOSYS;
    return nullptr;
}

FolderHandle::~FolderHandle() = default;
bool FolderHandle::holds(const QString &) const
{
    // As in the Unix form, a name that cannot be looked at counts as taken.
    return true;
}
std::optional<FileIdentity> FolderHandle::regularFile(const QString &, bool) const
{
    return std::nullopt;
}
std::optional<unsigned> FolderHandle::permissionsOf(const QString &) const
{
    return std::nullopt;
}
int FolderHandle::renameWithoutReplacing(const QString &, const FolderHandle &, const QString &) const
{
    return ENOSYS;
}

QByteArray FolderHandle::fingerprintOf(const QString &) const
{
    return {};
}

bool FolderHandle::keepsInodeNumbers() const
{
    return true;
}
int FolderHandle::removeIfStill(const QString &, const FileIdentity &) const
{
    return ENOSYS;
}
bool FolderHandle::sync() const
{
    return false;
}
FolderHandle::FolderHandle(int descriptor)
    : m_descriptor(descriptor)
{
}
std::unique_ptr<HiddenFile> HiddenFile::copyOf(const FolderHandle &, const QString &, const FileIdentity &,
                                               const FolderHandle &, const QString &, int *error)
{
    *error = ENOSYS;
    return nullptr;
}
std::unique_ptr<HiddenFile> HiddenFile::withContents(const FolderHandle &, const QString &,
                                                     const QByteArray &, unsigned, int *error)
{
    *error = ENOSYS;
    return nullptr;
}
int HiddenFile::moveTo(const FolderHandle &, const QString &)
{
    return ENOSYS;
}
HiddenFile::~HiddenFile() = default;
HiddenFile::HiddenFile(int folder, int descriptor, const QString &name)
    : m_folder(folder)
    , m_descriptor(descriptor)
    , m_name(name)
{
}

#endif
int openFolderEvents()
{
#ifdef Q_OS_LINUX
    // Must not block: readFolderEvents reads until nothing is left, and would otherwise wait there
    // for the next event.
    return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
#else
    return -1;
#endif
}

int watchFolderEvents(int events, const QString &folder, int *error)
{
#ifdef Q_OS_LINUX
    // IN_EXCL_UNLINK: a name removed while its file is still open tells nothing more.
    constexpr uint32_t mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                              IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
    // A folder that is already watched gives the same watch number again, so two callers watching
    // one folder share it, and removing it ends it for both.
    const int watch = ::inotify_add_watch(events, QFile::encodeName(folder).constData(), mask);
    if (watch < 0 && error) {
        *error = errno;
    }
    return watch;
#else
    Q_UNUSED(events);
    Q_UNUSED(folder);
    if (error) {
        *error = ENOSYS;
    }
    return -1;
#endif
}

// The system confirms a removed watch with an event of its own, which readFolderEvents reports as
// FolderGone, so one may still arrive for a watch the caller has given up.
void unwatchFolderEvents(int events, int watch)
{
#ifdef Q_OS_LINUX
    ::inotify_rm_watch(events, watch);
#else
    Q_UNUSED(events);
    Q_UNUSED(watch);
#endif
}

QList<FolderEvent> readFolderEvents(int events)
{
    QList<FolderEvent> found;
#ifdef Q_OS_LINUX
    // Aligned for the event structure, since the bytes are read through a pointer to it. An event
    // with the longest name takes 272 bytes, so each read has room for many.
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(events, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Normally the error for "nothing left", which ends the loop once all waiting events are
        // taken. Other errors end it too, and what was gathered is returned.
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= got;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            // Events differ in length, and len counts the zeros that pad the name. The step is
            // made before the event is sorted, so that the continue below cannot stay on the same
            // one.
            at += ssize_t(sizeof(struct inotify_event) + event->len);
            FolderEvent told;
            told.watch = event->wd;
            // An event about the watched folder itself carries no name.
            told.name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            told.isFolder = (event->mask & IN_ISDIR) != 0;
            if (event->mask & IN_Q_OVERFLOW) {
                // The queue was full and events were lost. This one belongs to no watch, so the
                // caller cannot tell which folder missed something.
                told.kind = FolderEvent::Overflow;
            } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                // The last two arrive without being asked for. A deleted folder can give this kind
                // twice, once for the deletion and once for the end of its watch, so the caller
                // must bear a repeat.
                told.kind = FolderEvent::FolderGone;
            } else if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
                // A file moved in is already whole, so it counts the same as one whose writer has
                // closed it.
                told.kind = FolderEvent::Closed;
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                told.kind = FolderEvent::Gone;
            } else if (event->mask & IN_CREATE) {
                // A folder made is whole at once.
                told.kind = told.isFolder ? FolderEvent::Closed : FolderEvent::Created;
            } else if (event->mask & IN_MODIFY) {
                told.kind = FolderEvent::Written;
            } else {
                continue;
            }
            found.append(told);
        }
    }
#else
    Q_UNUSED(events);
#endif
    return found;
}

void closeFolderEvents(int events)
{
#ifdef Q_OS_UNIX
    if (events >= 0) {
        ::close(events);
    }
#else
    Q_UNUSED(events);
#endif
}

#ifdef Q_OS_UNIX

namespace {

FolderIdentity folderIdentityFrom(const struct stat &info)
{
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

// One walk of walkFolderTree: see there.
class TreeWalk
{
public:
    // Keeps references to skipped and wanted and does not copy them, so both must outlive the
    // walk.
    TreeWalk(const QList<FolderIdentity> &skipped, const std::function<bool(const QString &)> &wanted,
             QList<TreeName> *found)
        : m_skipped(skipped)
        , m_wanted(wanted)
        , m_found(found)
    {
    }

    // Lists folder, whose descriptor it takes, and walks on into its folders.
    void walk(int folder, const QByteArray &prefix, int depth)
    {
        // On success the listing owns the descriptor and closes it at the end; otherwise it is
        // closed here. The caller has given it away in either case.
        DIR *entries = ::fdopendir(folder);
        if (!entries) {
            ::close(folder);
            return;
        }
        while (const struct dirent *entry = ::readdir(entries)) {
            // Leaves out "." and "..", and with them every hidden name, folders included.
            if (entry->d_name[0] != '.') {
                look(::dirfd(entries), entry, prefix, depth);
            }
        }
        ::closedir(entries);
    }

    // Answers yes once for each folder. One met again, say through a second mount, or listed in
    // skipped, is not entered, so the walk ends even where the tree leads back into itself.
    bool firstVisit(const FolderIdentity &folder)
    {
        if (m_visited.contains(folder) || m_skipped.contains(folder)) {
            return false;
        }
        m_visited.insert(folder);
        return true;
    }

private:
    struct Hash
    {
        size_t operator()(const FolderIdentity &folder) const
        {
            return qHashMulti(0, folder.device, folder.inode);
        }
    };

    void look(int folder, const struct dirent *entry, const QByteArray &prefix, int depth)
    {
        const char *name = entry->d_name;
        unsigned char type = entry->d_type;
        struct stat info
        {
        };
        // Some file systems do not tell the type in the listing; then the name itself is looked
        // at, without following it.
        if (type == DT_UNKNOWN) {
            if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return;
            }
            type = IFTODT(info.st_mode);
        }
        const QByteArray path = prefix + name;
        if (type == DT_DIR) {
            enter(folder, name, path, depth + 1);
            return;
        }
        // A link is looked at where it leads: to a folder it is named and left, to a file it counts as
        // that file, as in the folder itself.
        struct stat target
        {
        };
        bool followed = type == DT_LNK && ::fstatat(folder, name, &target, 0) == 0;
        if (followed && S_ISDIR(target.st_mode)) {
            m_found->append({TreeName::FolderLink, path, false, 0, {}});
            return;
        }
        // Asked after folders and links to folders are dealt with, so the filter applies to files
        // alone and cannot keep the walk out of a folder.
        if (!m_wanted(QFile::decodeName(name))) {
            return;
        }
        // The listing gave the type but not the size, so a regular file is looked at too; the look
        // at links above has already done so for them.
        if (type == DT_REG) {
            followed = ::fstatat(folder, name, &target, 0) == 0;
        }
        // A link to nothing, a FIFO, or a file gone since the listing is still reported, as not
        // regular and with size 0.
        const bool regular = followed && S_ISREG(target.st_mode);
        m_found->append({TreeName::File, path, regular, regular ? qint64(target.st_size) : 0, {}});
    }

    void enter(int parent, const char *name, const QByteArray &path, int depth)
    {
        // The top has depth 0 and the folders in it 1, so a folder at exactly kMaxTreeDepth is
        // still entered, and the next one below is reported instead.
        if (depth > kMaxTreeDepth) {
            m_found->append({TreeName::TooDeep, path, false, 0, {}});
            return;
        }
        const int inner =
            ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (inner < 0) {
            // Replaced by a link or a file since the listing: not a folder to enter.
            if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) {
                m_found->append({TreeName::UnreadableFolder, path, false, 0, systemMessage(errno)});
            }
            return;
        }
        struct stat info
        {
        };
        if (::fstat(inner, &info) != 0 || !firstVisit(folderIdentityFrom(info))) {
            ::close(inner);
            return;
        }
        // A folder we may read but not enter lists its names, but none of its files can be looked at.
        struct stat entered
        {
        };
        // Looking at "." through the descriptor needs the right to enter the folder, which opening
        // it for reading did not.
        if (::fstatat(inner, ".", &entered, 0) != 0) {
            m_found->append({TreeName::UnreadableFolder, path, false, 0, systemMessage(errno)});
            ::close(inner);
            return;
        }
        // walk takes inner over, so it is not closed here. The slash makes the prefix ready for
        // the names inside.
        walk(inner, path + '/', depth);
    }

    const QList<FolderIdentity> &m_skipped;
    const std::function<bool(const QString &)> &m_wanted;
    QList<TreeName> *m_found;
    std::unordered_set<FolderIdentity, Hash> m_visited;
};

} // namespace

std::optional<FolderIdentity> folderIdentityOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return folderIdentityFrom(info);
}

QString walkFolderTree(const QString &folder, const QList<FolderIdentity> &skipped,
                       const std::function<bool(const QString &name)> &wanted, QList<TreeName> *found)
{
    const int top =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (top < 0) {
        return systemMessage(errno);
    }
    struct stat info
    {
    };
    // The second look at "." fails for a folder that may be read but not entered; otherwise it
    // fills info with the same folder again.
    if (::fstat(top, &info) != 0 || ::fstatat(top, ".", &info, 0) != 0) {
        const int error = errno;
        ::close(top);
        return systemMessage(error);
    }
    TreeWalk walk(skipped, wanted, found);
    // Records the top as visited, so that a way back to it from below is not walked again. The
    // answer does not matter: the top is walked even if it is listed in skipped.
    walk.firstVisit(folderIdentityFrom(info));
    walk.walk(top, {}, 0);
    // Empty text means that the top could be walked. Trouble further down does not end the walk
    // and stands in found.
    return {};
}

std::unique_ptr<OpenedFolder> OpenedFolder::openBelow(const QString &top, const QString &relative, bool make,
                                                      int *error)
{
    int current = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) {
        *error = errno;
        return nullptr;
    }
    constexpr int kLevelFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // For a/b the walk opens a below top and then b below a, and closes each folder once the next
    // is open. An empty relative leaves top itself.
    for (const QString &level : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray name = QFile::encodeName(level);
        // Opened first and made only if missing, so an existing folder needs no right to write in
        // the one above it.
        int next = ::openat(current, name.constData(), kLevelFlags);
        if (next < 0 && errno == ENOENT && make) {
            // Made by another run in the meantime is as good.
            if (::mkdirat(current, name.constData(), 0777) == 0 || errno == EEXIST) {
                next = ::openat(current, name.constData(), kLevelFlags);
            }
        }
        if (next < 0) {
            *error = errno == ELOOP ? ENOTDIR : errno;
            ::close(current);
            return nullptr;
        }
        ::close(current);
        current = next;
    }
    current = aboveStandardStreams(current);
    *error = 0;
    return std::unique_ptr<OpenedFolder>(new OpenedFolder(current, pathOf(current, joinPath(top, relative))));
}

OpenedFolder::~OpenedFolder()
{
    ::close(m_descriptor);
}

qint64 raiseOpenFileLimit()
{
    struct rlimit limit
    {
    };
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        // After a refusal the old value is put back, so the number returned is the limit that
        // really holds.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            limit.rlim_cur = before;
        }
    }
    // Caps the answer at 1073741824, so a huge limit still fits an int on the caller's side.
    return limit.rlim_cur == RLIM_INFINITY ? -1 : qint64(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
}

#else // the portable, less thorough forms: links are told by their names, not through descriptors

namespace {

void walkPortably(const QString &folder, const QByteArray &prefix, int depth,
                  const QList<FolderIdentity> &skipped, const std::function<bool(const QString &)> &wanted,
                  QList<TreeName> *found)
{
    // Hidden entries are not asked for, so names with a leading dot are left out, as in the Unix
    // walk.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QByteArray path = prefix + QFile::encodeName(entry.fileName());
        if (entry.isDir() && entry.isSymLink()) {
            found->append({TreeName::FolderLink, path, false, 0, {}});
        } else if (entry.isDir()) {
            const std::optional<FolderIdentity> identity = folderIdentityOf(entry.filePath());
            if (identity && skipped.contains(*identity)) {
                continue;
            }
            // depth is that of the folder being listed, one less than that of entry, so this is
            // the same limit as in the Unix walk.
            if (depth >= kMaxTreeDepth) {
                found->append({TreeName::TooDeep, path, false, 0, {}});
            } else if (!entry.isReadable() || !entry.isExecutable()) {
                found->append({TreeName::UnreadableFolder, path, false, 0, systemMessage(EACCES)});
            } else {
                walkPortably(entry.filePath(), path + '/', depth + 1, skipped, wanted, found);
            }
        } else if (wanted(entry.fileName())) {
            found->append({TreeName::File, path, entry.isFile(), entry.isFile() ? entry.size() : 0, {}});
        }
    }
}

} // namespace

std::optional<FolderIdentity> folderIdentityOf(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir()) {
        return std::nullopt;
    }
    // Stands in for device and inode: the hash and length of the path with all links resolved, so
    // two ways to one folder give the same identity.
    return FolderIdentity{quint64(qHash(canonical)), quint64(canonical.size())};
}

QString walkFolderTree(const QString &folder, const QList<FolderIdentity> &skipped,
                       const std::function<bool(const QString &name)> &wanted, QList<TreeName> *found)
{
    const QFileInfo top(folder);
    if (!top.isDir() || !top.isReadable()) {
        return systemMessage(top.exists() ? EACCES : ENOENT);
    }
    walkPortably(folder, {}, 0, skipped, wanted, found);
    return {};
}

std::unique_ptr<OpenedFolder> OpenedFolder::openBelow(const QString &top, const QString &relative, bool make,
                                                      int *error)
{
    const QString path = relative.isEmpty() ? top : joinPath(top, relative);
    if (make) {
        // The result is not looked at, as the check below tells whether the folder is there.
        QDir(top).mkpath(relative);
    }
    const QFileInfo folder(path);
    if (!folder.isDir() || folder.isSymLink()) {
        *error = folder.exists() || folder.isSymLink() ? ENOTDIR : ENOENT;
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<OpenedFolder>(new OpenedFolder(-1, path));
}

OpenedFolder::~OpenedFolder() = default;

qint64 raiseOpenFileLimit()
{
    return -1;
}

#endif

// Takes the descriptor over, -1 in the portable form. The path has to lead to the same folder for
// as long as the object exists.
OpenedFolder::OpenedFolder(int descriptor, const QString &path)
    : m_descriptor(descriptor)
    , m_path(path)
{
}
