/*
 * Does file work on open descriptors and stat results: it carries partial reads and writes through
 * to the end, turns stat data into identities and times, and lists or empties folders relative to
 * their own descriptor. Emptying takes the full listing first and calls itself for each subfolder.
 * Nothing is remembered between calls, and the caller keeps ownership of the descriptor it passes,
 * except where one of the standard numbers is moved higher and the old one closed.
 */
#include "files/descriptor_support.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <unistd.h>

namespace descriptors {

FileIdentity identityFrom(const struct stat &info)
{
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. The widening to
    // qint64 comes before the multiplication, so a narrower time type can't overflow in it.
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

QByteArray readAt(int descriptor, qint64 offset, qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    qint64 done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(descriptor, bytes.data() + done, size_t(count - done), off_t(offset + done));
        // A signal came before any byte was read; the same offset is tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file, less is a failure. Both keep what was read so far, so a
        // caller can't tell them apart by the result.
        if (got <= 0) {
            break;
        }
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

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
        // The size goes in first, so files that differ only in the length of their unread middle
        // still differ. The line break keeps its digits apart from the contents.
        hash.addData(QByteArray::number(size) + '\n');
        hash.addData(readAt(descriptor, 0, std::min(size, kPart)));
        if (size > kPart) {
            // The second part never overlaps the first. At 100 KiB it starts at max(64, 36) = 64
            // and takes 36 KiB; at 200 KiB it starts at 136 and takes 64 KiB, leaving the 72 KiB
            // between unread.
            hash.addData(readAt(descriptor, std::max(kPart, size - kPart), std::min(kPart, size - kPart)));
        }
        fingerprint = hash.result();
    }
    return fingerprint;
}

bool writeFromStart(int descriptor, const QByteArray &contents)
{
    qint64 done = 0;
    while (done < contents.size()) {
        const ssize_t put =
            ::pwrite(descriptor, contents.constData() + done, size_t(contents.size() - done), off_t(done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes no bytes counts as refused, or the loop might never end. What was
        // written before stays in the file.
        if (put <= 0) {
            return false;
        }
        done += put;
    }
    return true;
}

qint64 modifiedMillisecondsOf(const struct stat &info)
{
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// The file system type of FUSE mounts, sshfs among them.
constexpr unsigned long kFuse = 0x65735546;

bool fileSystemKeepsInodeNumbers(const struct statfs &info)
{
    constexpr unsigned long kSmb = 0x517B;
    constexpr unsigned long kCifs = 0xFF534D42;
    constexpr unsigned long kSmb2 = 0xFE534D42;
    // The type of f_type differs between platforms and may be signed; unsigned, the constants with
    // the top bit of 32 set compare as written.
    const auto type = static_cast<unsigned long>(info.f_type);
    return type != kFuse && type != kSmb && type != kCifs && type != kSmb2;
}

bool fileSystemKeepsChangeTimes(const struct statfs &info)
{
    return static_cast<unsigned long>(info.f_type) != kFuse;
}

bool sameFile(const struct stat &one, const struct stat &other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool stillNamed(int folder, const QByteArray &name, const struct stat &file)
{
    struct stat named
    {
    };
    // A link put in the file's place is compared as itself, so it counts as another file.
    return ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, file);
}

QList<QByteArray> namesIn(int folder)
{
    QList<QByteArray> names;
    // Opening "." gives a reading position of its own, which a dup would share. Once fdopendir
    // succeeds, closedir closes this descriptor too; if it fails, closing is left to us.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0) {
            ::close(listing);
        }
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

void removeEverythingIn(int folder)
{
    for (const QByteArray &name : namesIn(folder)) {
        struct stat info
        {
        };
        // A name already gone is passed over; failures below are ignored too, so what can't be
        // removed stays.
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // If the name has become a link since the look, this open fails instead of leading
            // into the link's target.
            const int inner =
                ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) {
                removeEverythingIn(inner);
                ::close(inner);
            }
            ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
        } else {
            ::unlinkat(folder, name.constData(), 0);
        }
    }
}

int aboveStandardStreams(int descriptor)
{
    if (descriptor < 0 || descriptor > STDERR_FILENO) {
        return descriptor;
    }
    // Takes the lowest free number from 3 up: 1 becomes 3, or 4 if 3 is in use. The old descriptor
    // is closed even when this fails and -1 is returned, so callers must go on with the result
    // alone.
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(descriptor);
    return moved;
}

QString pathOf(int descriptor)
{
    // The path holds only while the descriptor is open, and only within this process: "self" is
    // whoever looks it up.
    return QStringLiteral("/proc/self/fd/%1").arg(descriptor);
}

QString randomLetters(int count)
{
    static const QByteArray letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString text;
    for (int i = 0; i < count; ++i) {
        text.append(QLatin1Char(letters.at(QRandomGenerator::global()->bounded(int(letters.size())))));
    }
    return text;
}

qint64 changedNanosecondsOf(const struct stat &info)
{
    return qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

FolderIdentity folderIdentityFrom(const struct stat &info)
{
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

} // namespace descriptors
