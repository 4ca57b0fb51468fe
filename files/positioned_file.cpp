/*
 * Reads, writes and copies at offsets the caller gives, so the descriptor's own position plays no
 * part. An object comes from openExisting or createNew, which hand it the descriptor they opened.
 * read and write repeat the system call until the whole range is done or an error stops them;
 * copyFrom tries the kernel first and falls back on those two loops. A failing close shows only
 * through close(), since the destructor drops its result.
 */
#include "files/positioned_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::unique_ptr<PositionedFile> PositionedFile::openExisting(const QString &path, bool writable, int *error)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat info
    {
    };
    const bool looked = ::fstat(descriptor, &info) == 0;
    // A folder opens without error when only reading is asked for, so the type is checked on the
    // open descriptor; anything but a regular file gives EINVAL.
    if (!looked || !S_ISREG(info.st_mode)) {
        *error = looked ? EINVAL : errno;
        ::close(descriptor);
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<PositionedFile>(new PositionedFile(descriptor, quint64(info.st_size)));
}

std::unique_ptr<PositionedFile> PositionedFile::createNew(const QString &path, int *error)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        *error = errno;
        return nullptr;
    }
    *error = 0;
    // The descriptor is write-only: this object can take a copy but cannot be the source of one.
    return std::unique_ptr<PositionedFile>(new PositionedFile(descriptor, 0));
}

PositionedFile::PositionedFile(int descriptor, quint64 size)
    : m_descriptor(descriptor)
    , m_size(size)
{
}

PositionedFile::~PositionedFile()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

bool PositionedFile::read(quint64 offset, char *into, quint64 bytes) const
{
    while (bytes > 0) {
        const ssize_t got = ::pread(m_descriptor, into, size_t(bytes), off_t(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended before the range did; into may be partly filled by then.
        if (got <= 0) {
            return false;
        }
        into += got;
        offset += quint64(got);
        bytes -= quint64(got);
    }
    return true;
}

int PositionedFile::write(quint64 offset, const char *from, quint64 bytes)
{
    while (bytes > 0) {
        const ssize_t done = ::pwrite(m_descriptor, from, size_t(bytes), off_t(offset));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return done < 0 ? errno : ENOSPC;
        }
        from += done;
        offset += quint64(done);
        bytes -= quint64(done);
    }
    return 0;
}

int PositionedFile::copyFrom(const PositionedFile &source, quint64 offset, quint64 at, quint64 bytes)
{
    while (bytes > 0 && m_kernelCopy) {
        auto from = loff_t(offset);
        auto to = loff_t(at);
        const ssize_t done =
            ::copy_file_range(source.m_descriptor, &from, m_descriptor, &to, size_t(bytes), 0);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        // The kernel cannot copy between these two files. offset, at and bytes already count what
        // it did copy, so the buffer loop goes on from there, and later calls skip the kernel.
        if (done < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            m_kernelCopy = false;
            break;
        }
        if (done <= 0) {
            return done < 0 ? errno : EIO;
        }
        offset += quint64(done);
        at += quint64(done);
        bytes -= quint64(done);
    }
    // With 600 KiB left the chunks are 256, 256 and 88 KiB; with nothing left the buffer is empty
    // and the loop does not run.
    std::vector<char> buffer(size_t(std::min<quint64>(bytes, 256 * 1024)));
    while (bytes > 0) {
        const quint64 chunk = std::min<quint64>(bytes, buffer.size());
        if (!source.read(offset, buffer.data(), chunk)) {
            return EIO;
        }
        if (const int error = write(at, buffer.data(), chunk); error != 0) {
            return error;
        }
        offset += chunk;
        at += chunk;
        bytes -= chunk;
    }
    return 0;
}

int PositionedFile::close()
{
    const int descriptor = m_descriptor;
    // Cleared even when closing fails, so that the destructor does not close the same number
    // again.
    m_descriptor = -1;
    return ::close(descriptor) == 0 ? 0 : errno;
}
