#pragma once

#include "files/system_calls.h"

#include <chrono>
#include <functional>
#include <QDateTime>
#include <QHash>
#include <QString>

using Clock = std::function<QDateTime()>;

// Tells which PDFs may still be being written. It remembers size and modification time of every file
// it is told about: a file counts as changing while either changed within the settle time. It reads
// no file itself; the facts come from a look at the file made elsewhere (off the window's thread).
class WriteWatch
{
public:
    explicit WriteWatch(Clock now = &QDateTime::currentDateTimeUtc,
                        std::chrono::seconds settleTime = std::chrono::seconds(60));

    // True when the file changed within the settle time, as far as this watch has seen it.
    bool changedRecently(const QString &path, const FileIdentity &identity);

private:
    struct Seen
    {
        qint64 size = -1;
        QDateTime modified;
        QDateTime changed; // when we last saw it change
    };

    Clock m_now;
    std::chrono::seconds m_settleTime;
    QHash<QString, Seen> m_seen;
};

// True when tifPath names a file modified after the PDF was.
bool hasNewerTiff(const QString &pdfPath, const QString &tifPath);
