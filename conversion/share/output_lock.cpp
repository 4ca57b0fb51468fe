#include "output_lock.h"

#include "conversion/reasons/failure_reasons.h"
#include "conversion/share/run_owner.h"
#include "files/file_locks.h"
#include "files/printable.h"
#include "files/system_message.h"

#include <cerrno>
#include <optional>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Most file systems take names of up to 255 bytes.
constexpr qsizetype kMaxNameBytes = 255;

// Long enough for the run that made a claim to have written it: a younger empty claim is being made.
constexpr std::chrono::seconds kMaking{5};

// How often a claim let go between our look and our lock is tried afresh.
constexpr int kAttempts = 3;

// More than any claim holds.
constexpr qint64 kHeadBytes = 4096;

// Whether a claim dated modified (milliseconds since 1970) was made or renewed within the last span, by
// the clock of the folder it is in.
bool claimRenewedWithin(const QString &claimPath, qint64 modified, std::chrono::milliseconds span)
{
    return renewedWithin(modified, shareNowMilliseconds(QFileInfo(claimPath).path()), span,
                         TiffLock::kFutureTolerance);
}

FailureReason beingConvertedBy(const QString &who)
{
    return {FailureKind::BeingConverted, who};
}

QString anotherRun()
{
    return QStringLiteral("einem anderen Lauf");
}

FailureReason notWritable(int error)
{
    if (error == ENOSPC || error == EDQUOT) {
        return {FailureKind::DiskFull};
    }
    return {FailureKind::OutputNotWritable, systemMessage(error)};
}

} // namespace

QString hiddenNameForTiff(const QString &tifName, const QString &ending)
{
    const QString readable = QStringLiteral(".") + tifName + ending;
    if (QFile::encodeName(readable).size() <= kMaxNameBytes) {
        return readable;
    }
    // Room for a suffix beside it, as other lock schemes add one.
    const QByteArray digest = QCryptographicHash::hash(tifName.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral(".") + QString::fromLatin1(digest) + ending;
}

QString tiffLockFileName(const QString &tifName)
{
    return hiddenNameForTiff(tifName, QStringLiteral(".blattix-lock"));
}

TiffLock::TiffLock(const QString &outputFolder, const QString &tifName)
    : TiffLock(QDir(outputFolder).filePath(tiffLockFileName(QFileInfo(tifName).fileName())))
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
    if (m_lock) {
        return true;
    }
    m_refusal = Refusal::None;
    m_refusalReason = {};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int error = 0;
        if (auto made = FileLock::createNew(m_path, &error)) {
            m_lock = std::move(made);
            m_lock->replaceContents(runOwnerMark());
            return true;
        }
        if (error != EEXIST) {
            refuse(Refusal::NotWritable, notWritable(error));
            return false;
        }
        switch (takeOverIfAbandoned()) {
        case Found::TakenOver:
            return true;
        case Found::Refused:
            return false;
        case Found::Gone:
            break;
        }
    }
    // Made and let go again and again while we looked: another run is busy with it.
    refuse(Refusal::HeldByAnotherRun, beingConvertedBy(anotherRun()));
    return false;
}

// Looks at what the claim's name holds, and takes it over when it is an abandoned claim of ours.
TiffLock::Found TiffLock::takeOverIfAbandoned()
{
    OwnFile found = FileLock::openOwn(m_path, kHeadBytes);
    const QString ownName = QFileInfo(m_path).fileName();
    const QString name =
        printableName(m_shownFolder.isEmpty() ? ownName : m_shownFolder + QLatin1Char('/') + ownName);
    switch (found.outcome) {
    case OwnFile::Missing:
    case OwnFile::Changed:
        return Found::Gone;
    case OwnFile::NotPlain:
        return refuse(Refusal::NotAClaimToTake, {FailureKind::ClaimNotPlain, name});
    case OwnFile::OtherOwner:
        // Its lock and its machine are not ours to read: only its age tells.
        if (claimRenewedWithin(m_path, found.modifiedMilliseconds, kStaleAfter)) {
            return refuse(Refusal::HeldByAnotherRun,
                          beingConvertedBy(QStringLiteral("einem anderen Benutzer")));
        }
        return refuse(Refusal::NotAClaimToTake, {FailureKind::ClaimOfAnotherUser, name});
    case OwnFile::Unopenable:
        return refuse(Refusal::NotWritable, notWritable(found.error));
    case OwnFile::Held:
    case OwnFile::Locked:
        break;
    }
    const std::optional<QByteArray> host = markedHost(found.head);
    const QString holder = host ? printableName(QString::fromUtf8(*host)) : anotherRun();
    if (found.outcome == OwnFile::Held) {
        return refuse(Refusal::HeldByAnotherRun, beingConvertedBy(holder));
    }
    // Nobody here holds it: its run here is gone, or it is another machine's, whose lock we cannot see,
    // or it is being made this moment (made, and not locked yet).
    const bool live =
        host ? *host != ownHost() && claimRenewedWithin(m_path, found.modifiedMilliseconds, kStaleAfter)
             : claimRenewedWithin(m_path, found.modifiedMilliseconds, kMaking);
    if (live) {
        return refuse(Refusal::HeldByAnotherRun, beingConvertedBy(holder));
    }
    if (!found.lock->isStillAt(m_path)) {
        return Found::Gone; // removed by its run between our look and our lock
    }
    if (!found.lock->replaceContents(runOwnerMark())) {
        return refuse(Refusal::NotWritable, notWritable(errno));
    }
    m_lock = std::move(found.lock);
    return Found::TakenOver;
}

TiffLock::Found TiffLock::refuse(Refusal refusal, const FailureReason &reason)
{
    m_refusal = refusal;
    m_refusalReason = reason;
    return Found::Refused;
}

void TiffLock::unlock()
{
    if (m_lock) {
        // Removed while still locked: whoever opened it meanwhile finds it gone once the lock is free.
        m_lock->removeIfStillAt(m_path);
        m_lock.reset();
    }
}

bool TiffLock::refresh()
{
    return m_lock && m_lock->touch();
}

bool TiffLock::heldByAnotherRun() const
{
    return m_refusal == Refusal::HeldByAnotherRun;
}

QStringList removeAbandonedTiffLocks(const QString &outputFolder, const QString &shownFolder)
{
    QStringList left;
    const QDir folder(outputFolder);
    const QStringList claims =
        folder.entryList({QStringLiteral(".*.blattix-lock")},
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &claim : claims) {
        TiffLock lock(folder.filePath(claim));
        lock.m_shownFolder = shownFolder;
        if (lock.takeOverIfAbandoned() == TiffLock::Found::TakenOver) {
            lock.unlock(); // taken over from the dead run and let go: the file goes
        } else if (lock.m_refusal == TiffLock::Refusal::NotAClaimToTake) {
            left.append(lock.m_refusalReason.text());
        }
    }
    return left;
}
