#pragma once

#include <chrono>
#include <functional>
#include <QDateTime>
#include <QHash>
#include <QString>

class QFileInfo;

using Clock = std::function<QDateTime()>;

// Tells the scheduled pass which PDFs may still be being written, so they wait for the next hour.
// It remembers size and modification time of every file it is asked about: a file counts as changing
// when either changed within the settle time, or when it holds no "%%EOF" near its end yet.
class WriteWatch
{
public:
    explicit WriteWatch(Clock now = &QDateTime::currentDateTimeUtc,
                        std::chrono::seconds settleTime = std::chrono::seconds(60));

    bool isStillBeingWritten(const QString &path);

private:
    struct Seen
    {
        qint64 size = -1;
        QDateTime modified;
        QDateTime changed; // when we last saw it change
    };

    QDateTime lastChange(const QFileInfo &info);

    Clock m_now;
    std::chrono::seconds m_settleTime;
    QHash<QString, Seen> m_seen;
};

// True when tifPath names a file modified after the PDF was.
bool hasNewerTiff(const QString &pdfPath, const QString &tifPath);
