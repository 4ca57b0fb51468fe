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
            now = modifiedMillisecondsOf(written);
        }
        ::close(descriptor);
        ::unlinkat(parent, name.constData(), 0);
    }
    ::close(parent);
    return now;
}
