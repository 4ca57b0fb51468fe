/*
 * Turns inotify's records into signals about names in watched folders. The constructor opens one
 * descriptor and sets a notifier on it; when records wait, the event loop calls readEvents, which
 * has readFolderEvents drain and translate them and then emits a signal for each event of a folder
 * still known. Two hashes carry the state: m_watches leads from folder to watch number for
 * callers, m_folders from watch number back to folder for incoming events. An event whose number
 * is missing from m_folders is dropped, so forgetting a folder there silences it at once.
 */
#include "folder_events.h"

#include "files/path_probes.h"
#include "files/system_message.h"

#include <cerrno>
#include <QDirIterator>
#include <QFile>
#include <QSocketNotifier>
#include <sys/inotify.h>
#include <unistd.h>

FolderEvents::FolderEvents(QObject *parent)
    : FolderEventSource(parent)
    , m_events(openFolderEvents())
{
    // Without a descriptor the object can still be used: no notifier is made, and watch answers
    // false with a message.
    if (m_events < 0) {
        return;
    }
    m_notifier = new QSocketNotifier(m_events, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderEvents::readEvents);
}

FolderEvents::~FolderEvents()
{
    // The notifier has to go before the descriptor it listens on is closed; left to QObject's own
    // clean-up, it would outlive it.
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
    // Where one folder is watched under two names, both map to the same number, and m_folders
    // holds the newer name. Letting go of the older one drops only its own entry; the system's
    // watch goes on for the newer.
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
    // The watch on folder stands before its names are read, so a subfolder made in between is
    // found here or told by an event, or both; watch takes the repeat without harm.
    QDirIterator below(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (below.hasNext()) {
        // A subfolder that cannot be watched is passed over, and the walk goes on.
        watch(below.next());
    }
}

void FolderEvents::unwatchTree(const QString &folder)
{
    // The slash keeps neighbours apart: letting go of "/a/b" takes "/a/b/c" along but not "/a/bc".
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
        // An overflow belongs to no folder (its watch number is -1), so it must be handled before
        // the lookup below would drop it.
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
            // Both entries go before the signal, so a receiver may watch the same path again at
            // once. The record with which the system confirms the end of the watch then finds no
            // folder, and folderGone is not emitted twice.
            m_folders.remove(event.watch);
            unwatchFolderEvents(m_events, event.watch);
            Q_EMIT folderGone(folder);
            break;
        case FolderEvent::Closed:
            if (!event.isFolder) {
                Q_EMIT fileClosed(folder, event.name);
            } else if (!event.name.startsWith(QLatin1Char('.'))) {
                if (m_followSubfolders) {
                    // The subfolder is watched before it is announced: a receiver that looks into
                    // it on folderAdded misses nothing made after its look.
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
                // The system's watches stay with folders that move, and those deeper down get no
                // event when a parent moves. They are ended here, or they would report under paths
                // that are no longer true.
                unwatchTree(joinPath(folder, event.name));
            }
            Q_EMIT nameGone(folder, event.name);
            break;
        case FolderEvent::Overflow:
            break;
        }
    }
}

int openFolderEvents()
{
    return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

int watchFolderEvents(int events, const QString &folder, int *error)
{
    // IN_EXCL_UNLINK: a name removed while its file is still open tells nothing more.
    constexpr uint32_t mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                              IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
    const int watch = ::inotify_add_watch(events, QFile::encodeName(folder).constData(), mask);
    if (watch < 0 && error) {
        *error = errno;
    }
    return watch;
}

void unwatchFolderEvents(int events, int watch)
{
    ::inotify_rm_watch(events, watch);
}

QList<FolderEvent> readFolderEvents(int events)
{
    QList<FolderEvent> found;
    // The records are read in place through a cast, hence the alignment.
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(events, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // On this non-blocking descriptor a read with nothing left fails with EAGAIN, which is the
        // usual way out of the loop.
        if (got <= 0) {
            break;
        }
        // Records vary in length: a header of 16 bytes with a name padded to 16 puts the next
        // record at 32.
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= got;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event) + event->len);
            FolderEvent told;
            told.watch = event->wd;
            // The length counts the zero bytes that pad the name; decoding stops at the first of
            // them.
            told.name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            told.isFolder = (event->mask & IN_ISDIR) != 0;
            if (event->mask & IN_Q_OVERFLOW) {
                told.kind = FolderEvent::Overflow;
            } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                told.kind = FolderEvent::FolderGone;
            } else if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
                told.kind = FolderEvent::Closed;
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                told.kind = FolderEvent::Gone;
            } else if (event->mask & IN_CREATE) {
                // A folder made is whole at once.
                told.kind = told.isFolder ? FolderEvent::Closed : FolderEvent::Created;
            } else if (event->mask & IN_MODIFY) {
                told.kind = FolderEvent::Written;
            } else {
                continue;
            }
            found.append(told);
        }
    }
    return found;
}

void closeFolderEvents(int events)
{
    if (events >= 0) {
        ::close(events);
    }
}
