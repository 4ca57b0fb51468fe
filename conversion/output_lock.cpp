#include "output_lock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>

namespace {

// Most file systems take names of up to 255 bytes.
constexpr qsizetype kMaxNameBytes = 255;

} // namespace

QString tiffLockFileName(const QString &tifName)
{
    const QString readable = QStringLiteral(".") + tifName + QStringLiteral(".blattix-lock");
    if (QFile::encodeName(readable).size() <= kMaxNameBytes) {
        return readable;
    }
    // Room for QLockFile's own ".rmlock" beside it.
    const QByteArray digest = QCryptographicHash::hash(tifName.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral(".") + QString::fromLatin1(digest) + QStringLiteral(".blattix-lock");
}

TiffLock::TiffLock(const QString &outputFolder, const QString &tifName)
    : m_path(QDir(outputFolder).filePath(tiffLockFileName(tifName)))
    , m_lock(std::make_unique<QLockFile>(m_path))
{
    m_lock->setStaleLockTime(std::chrono::milliseconds(kStaleAfter).count());
}

TiffLock::~TiffLock() = default;

bool TiffLock::tryLock()
{
    return m_lock->tryLock(0);
}

void TiffLock::unlock()
{
    m_lock->unlock();
}

bool TiffLock::isLocked() const
{
    return m_lock->isLocked();
}

bool TiffLock::heldByAnotherRun() const
{
    return m_lock->error() == QLockFile::LockFailedError;
}

void removeAbandonedTiffLocks(const QString &outputFolder)
{
    const QStringList claims =
        QDir(outputFolder)
            .entryList({QStringLiteral(".*.blattix-lock")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &claim : claims) {
        QLockFile lock(QDir(outputFolder).filePath(claim));
        lock.setStaleLockTime(std::chrono::milliseconds(TiffLock::kStaleAfter).count());
        if (lock.tryLock(0)) {
            lock.unlock(); // taken over from the dead run and let go: the file goes
        }
    }
}
