/*
 * Writes and reads the mark that names a run's machine, and turns the share's own time stamps into
 * ages and clock offsets. One helper asks the share for its time; both clock functions go through
 * it and differ in what they do when it gives none.
 */
#include "run_owner.h"

#include "files/file_identity.h"
#include "files/file_system.h"

#include <cstdlib>
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QSysInfo>

QByteArray ownHost()
{
    return QSysInfo::machineHostName().toUtf8();
}

QByteArray runOwnerMark()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + "\nblattix\n" + ownHost() + '\n';
}

std::optional<QByteArray> markedHost(const QByteArray &mark)
{
    const QList<QByteArray> lines = mark.split('\n');
    // The closing newline makes the fourth piece, so a mark cut inside the host name
    // ("12\nblattix\npc") splits into three and names nobody.
    if (lines.size() < 4 || lines.at(2).isEmpty()) {
        return std::nullopt;
    }
    return lines.at(2);
}

namespace {

// A hidden name that a pass takes for a killed run's, should this one be left.
std::optional<qint64> shareClock(const QString &folder)
{
    return fileSystemTimeNow(folder, QStringLiteral(".blattix-"), kShareClockEnding);
}

} // namespace

qint64 shareNowMilliseconds(const QString &folder)
{
    return shareClock(folder).value_or(QDateTime::currentMSecsSinceEpoch());
}

qint64 inputClockAhead(const QString &inputFolder, const QString &outputFolder)
{
    const std::optional<FileIdentity> input = identityOfFolder(inputFolder);
    const std::optional<FileIdentity> output = identityOfFolder(outputFolder);
    if (!input || !output || input->device != output->device) {
        return 0;
    }
    // Read before the share is asked, so the time the asking takes counts as being ahead.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const std::optional<qint64> shareNow = shareClock(outputFolder);
    // The share dates by whole seconds at worst: less than that apart is the same clock.
    const qint64 ahead = shareNow ? *shareNow - before : 0;
    return std::abs(ahead) < 2000 ? 0 : ahead;
}

bool renewedWithin(qint64 modified, qint64 shareNow, std::chrono::milliseconds span,
                   std::chrono::milliseconds futureTolerance)
{
    const qint64 age = shareNow - modified;
    // Both ends count as live; a mark dated 5 s ahead has age -5000 and needs a tolerance of at
    // least that.
    return age <= span.count() && age >= -futureTolerance.count();
}
