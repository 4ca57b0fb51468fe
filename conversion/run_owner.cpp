/*
 * Builds and reads the text that names a run's process and machine, and tells from a folder's
 * clock whether a file time is recent.
 */
#include "run_owner.h"

#include "files/system_calls.h"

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
    // The closing newline makes a whole mark split into four parts; one cut off within the host
    // has three and is rejected.
    if (lines.size() < 4 || lines.at(2).isEmpty()) {
        return std::nullopt;
    }
    return lines.at(2);
}

qint64 shareNowMilliseconds(const QString &folder)
{
    // A hidden name that a pass takes for a killed run's temporary file, should this one be left.
    return fileSystemTimeNow(folder, QStringLiteral(".blattix-"), QStringLiteral(".tmp"))
        .value_or(QDateTime::currentMSecsSinceEpoch());
}

bool renewedWithin(qint64 modified, qint64 shareNow, std::chrono::milliseconds span,
                   std::chrono::milliseconds futureTolerance)
{
    const qint64 age = shareNow - modified;
    // With a span of 120 s and a tolerance of 60 s, ages from -60 s to 120 s pass, both ends
    // included.
    return age <= span.count() && age >= -futureTolerance.count();
}
