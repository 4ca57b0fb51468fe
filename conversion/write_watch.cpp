/*
 * Judges from remembered sizes and times whether a file is still being written, and compares a
 * TIFF's time with its PDF's.
 */
#include "write_watch.h"

#include <QFileInfo>

WriteWatch::WriteWatch(Clock now, std::chrono::seconds settleTime)
    : m_now(std::move(now))
    , m_settleTime(settleTime)
{
}

bool WriteWatch::changedRecently(const QString &path, const FileIdentity &identity)
{
    const QDateTime modified =
        QDateTime::fromMSecsSinceEpoch(identity.modifiedNanoseconds / 1000000, Qt::UTC);
    auto found = m_seen.find(path);
    if (found == m_seen.end()) {
        // At first sight the file's own time counts as its last change, so a file modified 10
        // seconds ago is changing and yesterday's is not.
        found = m_seen.insert(path, {identity.size, modified, modified});
    }
    Seen &seen = *found;
    if (seen.modified != modified) {
        seen.changed = modified;
    } else if (seen.size != identity.size) {
        // Grown with its time kept (some copy tools set it from the source): changed by now at the latest.
        seen.changed = m_now();
    }
    seen.size = identity.size;
    seen.modified = modified;
    // A time in the future gives a negative difference, which counts as recent.
    return seen.changed.secsTo(m_now()) < m_settleTime.count();
}

bool hasNewerTiff(const QString &pdfPath, const QString &tifPath)
{
    const QFileInfo tif(tifPath);
    return tif.isFile() && tif.lastModified() > QFileInfo(pdfPath).lastModified();
}
