#include "files/file_system.h"

#include "files/descriptor_support.h"

#include <cerrno>
#include <fcntl.h>
#include <QFile>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

using namespace descriptors;

bool keepsInodeNumbers(const QString &path)
{
    struct statfs info
    {
    };
    return ::statfs(QFile::encodeName(path).constData(), &info) != 0 || fileSystemKeepsInodeNumbers(info);
}

bool keepsChangeTimes(const QString &path)
{
    struct statfs info
    {
    };
    return ::statfs(QFile::encodeName(path).constData(), &info) != 0 || fileSystemKeepsChangeTimes(info);
}

std::optional<qint64> fileSystemTimeNow(const QString &folder, const QString &prefix, const QString &suffix)
{
    const int parent = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        return std::nullopt;
    }
    std::optional<qint64> now;
    for (int attempt = 0; attempt < 10 && !now; ++attempt) {
        const QByteArray name = QFile::encodeName(prefix + randomLetters(6) + suffix);
        // A folder, never a file: a file open in a child process that has not yet started its program
        // is open still when it is removed, and sshfs then keeps it under a hidden name of its own, at
        // times for ever. The server dates a new folder by its own clock.
        if (::mkdirat(parent, name.constData(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            break;
        }
        struct stat made
        {
        };
        if (::fstatat(parent, name.constData(), &made, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(made.st_mode)) {
            now = modifiedMillisecondsOf(made);
        }
        ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
    }
    ::close(parent);
    return now;
}
