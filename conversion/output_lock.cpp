#include "output_lock.h"

#include "files/system_calls.h"

#include <cerrno>
#include <optional>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

namespace {

// Most file systems take names of up to 255 bytes.
constexpr qsizetype kMaxNameBytes = 255;

// Long enough for the run that made a claim to have written it: a younger empty claim is being made.
constexpr int kMakingSeconds = 5;

// How often a claim let go between our open and our lock is tried afresh.
constexpr int kAttempts = 3;

QByteArray claimContents()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + "\nblattix\n" +
           QSysInfo::machineHostName().toUtf8() + '\n';
}

// The machine a claim names on its third line, or nothing while it is being written.
std::optional<QByteArray> claimHost(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QList<QByteArray> lines = file.read(4096).split('\n');
    if (lines.size() < 4) {
        return std::nullopt;
    }
    return lines.at(2);
}

} // namespace

QString tiffLockFileName(const QString &tifName)
{
    const QString readable = QStringLiteral(".") + tifName + QStringLiteral(".blattix-lock");
    if (QFile::encodeName(readable).size() <= kMaxNameBytes) {
        return readable;
    }
    // Room for a suffix beside it, as other lock schemes add one.
    const QByteArray digest = QCryptographicHash::hash(tifName.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral(".") + QString::fromLatin1(digest) + QStringLiteral(".blattix-lock");
}

TiffLock::TiffLock(const QString &outputFolder, const QString &tifName)
    : TiffLock(QDir(outputFolder).filePath(tiffLockFileName(tifName)))
{
}

TiffLock::TiffLock(const QString &lockFilePath)
    : m_path(lockFilePath)
{
}

TiffLock::~TiffLock()
{
    unlock();
}

bool TiffLock::tryLock()
{
    m_heldByAnotherRun = false;
    if (m_lock) {
        return true;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int error = 0;
        if (auto made = FileLock::createNew(m_path, &error)) {
            m_lock = std::move(made);
            m_lock->replaceContents(claimContents());
            return true;
        }
        if (error != EEXIST) {
            return false; // the folder refuses: the conversion would fail there anyway
        }
        auto existing = FileLock::tryLock(m_path);
        if (!existing) {
            const QFileInfo claim(m_path);
            if (!claim.exists()) {
                continue; // let go just now
            }
            // A live run here holds it, unless we may not even open it (nothing to wait for then).
            m_heldByAnotherRun = claim.isWritable();
            return false;
        }
        if (!existing->isStillAt(m_path)) {
            continue; // removed by its run between our open and our lock
        }
        return takeOverIfAbandoned(std::move(existing));
    }
    m_heldByAnotherRun = true;
    return false;
}

// Nobody on this machine holds the claim: its run here is gone, or it is another machine's, whose
// lock we cannot see, or it is being made this moment.
bool TiffLock::takeOverIfAbandoned(std::unique_ptr<FileLock> existing)
{
    const QDateTime modified = QFileInfo(m_path).lastModified();
    const qint64 ageSeconds = modified.secsTo(QDateTime::currentDateTime());
    const std::optional<QByteArray> host = claimHost(m_path);
    const bool abandoned = host ? *host == QSysInfo::machineHostName().toUtf8() ||
                                      ageSeconds > std::chrono::seconds(kStaleAfter).count()
                                : ageSeconds > kMakingSeconds;
    if (!abandoned || !existing->replaceContents(claimContents())) {
        m_heldByAnotherRun = !abandoned;
        return false;
    }
    m_lock = std::move(existing);
    return true;
}

void TiffLock::unlock()
{
    if (m_lock) {
        // Removed while still locked: whoever opened it meanwhile finds it gone once the lock is free.
        QFile::remove(m_path);
        m_lock.reset();
    }
}

bool TiffLock::isLocked() const
{
    return m_lock != nullptr;
}

bool TiffLock::heldByAnotherRun() const
{
    return m_heldByAnotherRun;
}

void removeAbandonedTiffLocks(const QString &outputFolder)
{
    const QStringList claims =
        QDir(outputFolder)
            .entryList({QStringLiteral(".*.blattix-lock")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &claim : claims) {
        TiffLock lock(QDir(outputFolder).filePath(claim));
        if (lock.tryLock()) {
            lock.unlock(); // taken over from the dead run and let go: the file goes
        }
    }
}
