/*
 * Opens files and folders in places where others may rename or replace names, and judges them by
 * the descriptor opened rather than by the name. probeFileIn goes down level by level, hands a
 * link at the end to openThroughLink, reads the head and tail of a regular file and gives the
 * descriptor to an OpenedFile. That object remembers the change time and a digest of the bytes
 * read, which unchangedSinceOpened later compares. OpenedFolder::openBelow goes down in the same
 * way and can make missing levels. Both classes close their descriptor when they go.
 */
#include "files/opened_files.h"

#include "files/descriptor_support.h"
#include "files/path_probes.h"
#include "files/system_message.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace descriptors;

namespace {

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
    // For levels "a" and "b", "a" is opened inside top and "b" inside "a". Each step starts from
    // an open descriptor, so renaming a folder already passed does not lead the walk elsewhere.
    for (const QString &level : levels) {
        if (folder < 0) {
            break;
        }
        const int inner = ::openat(folder, QFile::encodeName(level).constData(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Closing may set errno itself, and the caller words its message from the error of openat.
        const int error = errno;
        ::close(folder);
        folder = inner;
        errno = error;
    }
    return folder;
}

// A digest rather than the bytes: many PDFs are held open at once.
QByteArray probedBytesDigest(const QByteArray &head, const QByteArray &tail)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(head);
    hash.addData(tail);
    return hash.result();
}

// Whether the file system of descriptor dates changes itself (FUSE shows the modification time instead,
// which a writer can put back); not where that cannot be told.
bool changeTimesKeptFor(int descriptor)
{
    struct statfs info
    {
    };
    // When the file system cannot be asked, the answer is no, and unchangedSinceOpened compares
    // the bytes instead of relying on the time.
    return ::fstatfs(descriptor, &info) == 0 && fileSystemKeepsChangeTimes(info);
}

// O_NONBLOCK lets the open of a FIFO return without waiting for a writer, so that its kind can be
// checked afterwards; O_NOCTTY keeps a terminal from becoming the process's controlling one.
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
    // The identity given is that of the link itself, not of what it leads to.
    const auto foreign = [&] {
        probed.outcome = ProbedFile::ForeignLink;
        probed.identity = identityFrom(link);
        return -1;
    };
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(folder, name.constData(), target.data(), size_t(target.size()));
    if (length < 0 && plantedByOther) {
        return foreign();
    }
    struct stat again
    {
    };
    // readlinkat adds no closing zero and cuts a long text without an error, so a full buffer
    // counts as unusable. The second look must show the same link, or the text read might belong
    // to another one than the link whose owner was checked.
    if (length <= 0 || length >= target.size() ||
        ::fstatat(folder, name.constData(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(again, link)) {
        probed.outcome = ProbedFile::Unreadable;
        // errno says something here only when readlinkat failed; the other cases are reported as
        // worth another try.
        probed.error = systemMessage(length < 0 ? errno : EAGAIN);
        return -1;
    }
    target.truncate(length);
    // A relative target is resolved from folder, as the system would do it, and an absolute one
    // ignores folder. Further links on the way are followed, which is why the owner is checked
    // below on the file opened.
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
    // Another user's link is followed only to a file of that same user. In a folder of user 1000,
    // read by user 1001, a link of user 1002 to a file of 1002 is opened, and one to a file of
    // 1000 gives ForeignLink.
    if (plantedByOther && (::fstat(descriptor, &opened) != 0 || opened.st_uid != link.st_uid)) {
        ::close(descriptor);
        return foreign();
    }
    return descriptor;
}

} // namespace

ProbedFile probeFile(const QString &path, qint64 probeBytes)
{
    const QFileInfo named(path);
    // All before the last slash becomes the folder, where links are followed; only the last part
    // is held to the rule for links.
    return probeFileIn(named.path(), named.fileName(), probeBytes);
}

ProbedFile probeFileIn(const QString &folder, const QString &name, qint64 probeBytes)
{
    ProbedFile probed;
    // "Abt/Bericht.pdf" gives the level "Abt" and the leaf "Bericht.pdf". An empty name leaves an
    // empty leaf, which the system answers with ENOENT, so the outcome is Missing.
    QStringList levels = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QByteArray leaf = QFile::encodeName(levels.isEmpty() ? QString() : levels.takeLast());
    uid_t folderOwner = 0;
    const int parent = openFolderOf(folder, levels, &folderOwner);
    if (parent < 0) {
        probed.error = systemMessage(errno);
        probed.outcome = outcomeOfOpenError(errno);
        return probed;
    }
    int descriptor = ::openat(parent, leaf.constData(), kReadFlags | O_NOFOLLOW);
    // With O_NOFOLLOW, ELOOP is how the system says that the leaf is a link.
    if (descriptor < 0 && errno == ELOOP) {
        descriptor = openThroughLink(parent, leaf, folderOwner, probed);
    } else if (descriptor < 0) {
        probed.error = systemMessage(errno);
        probed.outcome = outcomeOfOpenError(errno);
    }
    ::close(parent);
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
        // With probeBytes 1000, a file of 3000 bytes gives 0 to 999 as head and 2000 to 2999 as
        // tail; a file of 600 bytes gives all of it twice. unchangedSinceOpened must cut the same
        // ranges, or its digest could not match.
        const qint64 tailStart = std::max<qint64>(0, info.st_size - probeBytes);
        probed.tail = readAt(descriptor, tailStart, info.st_size - tailStart);
        // From here the OpenedFile owns the descriptor, so this branch alone does not close it.
        probed.file.reset(
            new OpenedFile(descriptor, pathOf(descriptor), info, probeBytes, probed.head, probed.tail));
    }
    return probed;
}

// Unlike probeFileIn, this follows links at every level and tells no reason when it fails.
std::unique_ptr<OpenedFile> OpenedFile::openRegular(const QString &path)
{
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
    return std::unique_ptr<OpenedFile>(new OpenedFile(descriptor, pathOf(descriptor), info));
}

OpenedFile::~OpenedFile()
{
    ::close(m_descriptor);
}

// Asks the descriptor anew, so it describes the opened file as it is now, even after its name was
// changed or removed.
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

bool OpenedFile::unchangedSinceOpened(const FileIdentity &checked) const
{
    struct stat info
    {
    };
    if (::fstat(m_descriptor, &info) != 0 || identityFrom(info) != checked) {
        return false;
    }
    const bool noChangeDated = changedNanosecondsOf(info) == m_changedAtOpen;
    // Without probed bytes the change time alone decides.
    if (m_probed <= 0) {
        return noChangeDated;
    }
    // An unmoved change time is proof only where the file system sets it by itself; elsewhere the
    // bytes are read again. A moved one does not settle it either, since setNote and
    // readableAtMostAs move it without touching the content.
    if (noChangeDated && changeTimesKeptFor(m_descriptor)) {
        return true;
    }
    const qint64 tailStart = std::max<qint64>(0, info.st_size - m_probed);
    return probedBytesDigest(readAt(m_descriptor, 0, std::min<qint64>(m_probed, info.st_size)),
                             readAt(m_descriptor, tailStart, info.st_size - tailStart)) == m_probedDigest;
}

bool OpenedFile::readableAtMostAs(unsigned permissions) const
{
    struct stat info
    {
    };
    if (::fstat(m_descriptor, &info) != 0) {
        return false;
    }
    // Takes away only the read rights of group and others that permissions lacks: a file with 0664
    // held against 0640 becomes 0660. Write and owner rights stay as they are.
    const mode_t kept = info.st_mode & 07777 & ~(mode_t(~permissions) & (S_IRGRP | S_IROTH));
    // With nothing to take away, no fchmod is made, so the call also succeeds on a file of another
    // owner, whose mode this user may not set.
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
    // Goes to the next whole second, so the new time is later even where only whole seconds are
    // stored: 5.3 s becomes 6 s, and exactly 5 s becomes 6 s too.
    const qint64 seconds = modifiedNanoseconds / 1000000000 + 1;
    // The access time is left as it is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    return ::futimens(m_descriptor, times) == 0;
}

bool OpenedFile::setNote(const QByteArray &name, const QByteArray &value) const
{
    // The "user." space is the one Linux opens to ordinary programs on regular files. Flags of 0
    // make the note or replace one of that name; where the file system keeps no such attributes,
    // the result is false.
    return ::fsetxattr(m_descriptor, ("user.blattix." + name).constData(), value.constData(),
                       size_t(value.size()), 0) == 0;
}

QByteArray OpenedFile::fingerprint() const
{
    return fingerprintOfOpened(m_descriptor);
}

OpenedFile::OpenedFile(int descriptor, const QString &path, const struct stat &opened, qint64 probed,
                       const QByteArray &head, const QByteArray &tail)
    : m_descriptor(descriptor)
    , m_path(path)
    , m_changedAtOpen(changedNanosecondsOf(opened))
    , m_probed(probed)
    , m_probedDigest(probed > 0 ? probedBytesDigest(head, tail) : QByteArray())
{
}

std::unique_ptr<OpenedFolder> OpenedFolder::openBelow(const QString &top, const QString &relative, bool make,
                                                      int *error)
{
    // top must exist already: make applies only to the levels below it. error is written on every
    // way out, so it must not be null.
    int current = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) {
        *error = errno;
        return nullptr;
    }
    constexpr int kLevelFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (const QString &level : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray name = QFile::encodeName(level);
        int next = ::openat(current, name.constData(), kLevelFlags);
        if (next < 0 && errno == ENOENT && make) {
            // Made by another run in the meantime is as good.
            if (::mkdirat(current, name.constData(), 0777) == 0 || errno == EEXIST) {
                // Opened with the same flags as before, so a link that appeared under the name
                // meanwhile is refused as well.
                next = ::openat(current, name.constData(), kLevelFlags);
            }
        }
        // A link among the levels is reported like any other name that is no folder.
        if (next < 0) {
            *error = errno == ELOOP ? ENOTDIR : errno;
            ::close(current);
            return nullptr;
        }
        ::close(current);
        // The outer level is let go once the inner one is open. An empty relative path never
        // enters the loop and gives top itself.
        current = next;
    }
    current = aboveStandardStreams(current);
    *error = 0;
    return std::unique_ptr<OpenedFolder>(new OpenedFolder(current, pathOf(current)));
}

OpenedFolder::~OpenedFolder()
{
    ::close(m_descriptor);
}

OpenedFolder::OpenedFolder(int descriptor, const QString &path)
    : m_descriptor(descriptor)
    , m_path(path)
{
}
