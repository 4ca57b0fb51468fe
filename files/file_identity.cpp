/*
 * Answers questions about a path with fresh system calls: identities come from stat, the
 * fingerprint from a briefly opened descriptor, and notes from extended attributes. No state is
 * kept, so two calls on one path may describe different files if it was replaced between them.
 */
#include "files/file_identity.h"

#include "files/descriptor_support.h"

#include <cerrno>
#include <fcntl.h>
#include <QFile>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace descriptors;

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
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait. A link fails to open, and
    // the negative descriptor then yields an empty fingerprint.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    const QByteArray fingerprint = fingerprintOfOpened(descriptor);
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    return fingerprint;
}

std::optional<FileIdentity> identityOfFolder(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    // Includes the folder's size and modification time, so adding or removing an entry can change
    // it; folderIdentityOf leaves both out.
    return identityFrom(info);
}

std::optional<FileIdentity> identityOfName(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    // The stat that follows links only rules out folders and links to them. It may fail, as for a
    // link to nothing; lstat then fills info anew with the name itself.
    if ((::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode)) ||
        ::lstat(name.constData(), &info) != 0) {
        return std::nullopt;
    }
    return identityFrom(info);
}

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

bool setFileNote(const QString &path, const QByteArray &name, const QByteArray &value)
{
    // Flags of 0 create the note or replace an existing one.
    return ::lsetxattr(QFile::encodeName(path).constData(), ("user.blattix." + name).constData(),
                       value.constData(), size_t(value.size()), 0) == 0;
}

std::optional<QByteArray> fileNote(const QString &path, const QByteArray &name)
{
    // A note longer than 4096 bytes makes the read fail, so it comes back as nothing, like a
    // missing one.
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
    // Size 0 asks only for the length. A file without this note fails with ENODATA, which still
    // means that notes are supported; so does any other error except the two named here.
    return ::lgetxattr(QFile::encodeName(path).constData(), "user.blattix.pdf", nullptr, 0) >= 0 ||
           (errno != ENOTSUP && errno != EOPNOTSUPP);
}
