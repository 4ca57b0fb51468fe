#include "folder_events.h"

#include "files/path_probes.h"
#include "files/system_calls.h"

#include <QDirIterator>
#include <QSocketNotifier>

FolderEvents::FolderEvents(QObject *parent)
    : QObject(parent)
    , m_events(openFolderEvents())
{
    if (m_events < 0) {
        return;
    }
    m_notifier = new QSocketNotifier(m_events, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderEvents::readEvents);
}

FolderEvents::~FolderEvents()
{
    delete m_notifier;
    closeFolderEvents(m_events);
}

bool FolderEvents::watch(const QString &folder, QString *error)
{
    if (m_events < 0) {
        if (error) {
            *error = QStringLiteral("keine Ordnerereignisse");
        }
        return false;
    }
    if (m_watches.contains(folder)) {
        return true;
    }
    int failure = 0;
    const int watch = watchFolderEvents(m_events, folder, &failure);
    if (watch < 0) {
        if (error) {
            *error = systemMessage(failure);
        }
        return false;
    }
    // The same folder under a second name gets the same watch: the newer name is the one told.
    m_folders.insert(watch, folder);
    m_watches.insert(folder, watch);
    return true;
}

void FolderEvents::unwatch(const QString &folder)
{
    const auto found = m_watches.constFind(folder);
    if (found == m_watches.cend()) {
        return;
    }
    const int watch = *found;
    m_watches.erase(found);
    if (m_folders.value(watch) == folder) {
        m_folders.remove(watch);
        unwatchFolderEvents(m_events, watch);
    }
}

// A folder made with its subfolders at once (mkdir -p), or moved in whole, has them before its watch
// can tell of them. Links to folders and hidden folders are not followed.
void FolderEvents::watchTree(const QString &folder)
{
    if (!watch(folder)) {
        return;
    }
    QDirIterator below(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (below.hasNext()) {
        watch(below.next());
    }
}

void FolderEvents::unwatchTree(const QString &folder)
{
    const QString inside = folder + QLatin1Char('/');
    for (const QString &watched : folders()) {
        if (watched == folder || watched.startsWith(inside)) {
            unwatch(watched);
        }
    }
}

void FolderEvents::readEvents()
{
    const QList<FolderEvent> events = readFolderEvents(m_events);
    for (const FolderEvent &event : events) {
        if (event.kind == FolderEvent::Overflow) {
            Q_EMIT overflowed();
            continue;
        }
        const QString folder = m_folders.value(event.watch);
        if (folder.isEmpty()) {
            continue; // a folder let go of already
        }
        switch (event.kind) {
        case FolderEvent::FolderGone:
            // The system ends the watch itself; a folder moved away must not be followed to where it went.
            m_watches.remove(folder);
            m_folders.remove(event.watch);
            unwatchFolderEvents(m_events, event.watch);
            Q_EMIT folderGone(folder);
            break;
        case FolderEvent::Closed:
            if (!event.isFolder) {
                Q_EMIT fileClosed(folder, event.name);
            } else if (!event.name.startsWith(QLatin1Char('.'))) {
                if (m_followSubfolders) {
                    watchTree(joinPath(folder, event.name));
                }
                Q_EMIT folderAdded(folder, event.name);
            }
            break;
        case FolderEvent::Created:
            Q_EMIT fileCreated(folder, event.name);
            break;
        case FolderEvent::Written:
            Q_EMIT fileWritten(folder, event.name);
            break;
        case FolderEvent::Gone:
            if (event.isFolder) {
                unwatchTree(joinPath(folder, event.name));
            }
            Q_EMIT nameGone(folder, event.name);
            break;
        case FolderEvent::Overflow:
            break;
        }
    }
}
