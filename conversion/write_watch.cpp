#include "write_watch.h"

#include "conversion/pdf_checks.h"

#include <QFileInfo>

WriteWatch::WriteWatch(Clock now, std::chrono::seconds settleTime)
    : m_now(std::move(now))
    , m_settleTime(settleTime)
{
}

bool WriteWatch::isStillBeingWritten(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime changed = lastChange(info);
    if (changed.secsTo(m_now()) < m_settleTime.count()) {
        return true;
    }
    // A settled file that is no PDF at all will never become one: the pass reports it as such.
    return hasPdfHeader(path) && !hasEndOfFileMarker(path);
}

QDateTime WriteWatch::lastChange(const QFileInfo &info)
{
    const qint64 size = info.size();
    const QDateTime modified = info.lastModified();
    auto found = m_seen.find(info.absoluteFilePath());
    if (found == m_seen.end()) {
        m_seen.insert(info.absoluteFilePath(), {size, modified, modified});
        return modified;
    }
    Seen &seen = *found;
    if (seen.modified != modified) {
        seen.changed = modified;
    } else if (seen.size != size) {
        // Grown with its time kept (some copy tools set it from the source): changed by now at the latest.
        seen.changed = m_now();
    }
    seen.size = size;
    seen.modified = modified;
    return seen.changed;
}

bool hasNewerTiff(const QString &pdfPath, const QString &tifPath)
{
    const QFileInfo tif(tifPath);
    return tif.isFile() && tif.lastModified() > QFileInfo(pdfPath).lastModified();
}
