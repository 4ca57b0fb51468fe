#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

// What the system tells about the names in a watched folder (inotify).
struct FolderEvent
{
    enum Kind
    {
        Created,    // a name was made: a file its writer has just begun, or a link to a whole one
        Written,    // a file was written to: its writer may not be done
        Closed,     // a file's writer closed it, or it was moved in whole
        Gone,       // a name went (removed or moved away)
        FolderGone, // the watched folder itself went, was moved or unmounted: no longer watched
        Overflow,   // events were lost: every folder needs a look
    };
    Kind kind = Overflow;
    int watch = -1;        // which folder, as watchFolderEvents returned it
    QString name;          // in that folder; empty for the folder itself
    bool isFolder = false; // name is a folder
};

// A descriptor that becomes readable when folder events wait, or -1 when the system gives none.
int openFolderEvents();
// Starts telling the events of the names in folder (links to it followed); returns the watch's number,
// or -1 with the system's error number in *error.
int watchFolderEvents(int events, const QString &folder, int *error);
void unwatchFolderEvents(int events, int watch);
// The events waiting now; none when none waits.
QList<FolderEvent> readFolderEvents(int events);
void closeFolderEvents(int events);

// Tells, from the event loop, what happens to the names in a set of folders: a file closed by its
// writer or moved in whole, a file still being written, a name gone, a subfolder made, a watched folder
// gone, events lost. Nothing is said for the folders' own contents at the start: a watch looks at them
// itself. FolderEvents is the system's; a test may tell a watch what it likes.
class FolderEventSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts watching folder (absolute); false with the system's message when it cannot. A folder
    // watched already stays watched.
    virtual bool watch(const QString &folder, QString *error = nullptr) = 0;
    virtual void unwatch(const QString &folder) = 0;
    virtual QStringList folders() const = 0;
    // Watches folder and every folder below it (no links to folders, no hidden folders).
    virtual void watchTree(const QString &folder) = 0;
    // New subfolders are watched as they appear (hidden ones not); for a watch over subfolders.
    virtual void setFollowSubfolders(bool follow) = 0;

Q_SIGNALS:
    void fileClosed(const QString &folder, const QString &name); // written and closed, or moved in
    // A name made: a file its writer has just begun (written and closed events follow), or a second
    // name of a whole file (a link, or a file made unnamed and then named), after which none follow.
    void fileCreated(const QString &folder, const QString &name);
    void fileWritten(const QString &folder, const QString &name); // written to: not done yet
    void nameGone(const QString &folder, const QString &name);
    void folderAdded(const QString &folder, const QString &name); // a subfolder made or moved in
    void folderGone(const QString &folder); // removed, moved away or unmounted: no longer watched
    void overflowed();                      // events were lost: every folder needs a look
};

// The system's folder events (inotify). Without them (another system, a full inotify table) no
// folder can be watched.
class FolderEvents final : public FolderEventSource
{
    Q_OBJECT
public:
    explicit FolderEvents(QObject *parent = nullptr);
    ~FolderEvents() override;

    bool watch(const QString &folder, QString *error = nullptr) override;
    void unwatch(const QString &folder) override;
    QStringList folders() const override { return m_watches.keys(); }
    void watchTree(const QString &folder) override;
    void setFollowSubfolders(bool follow) override { m_followSubfolders = follow; }

private:
    void readEvents();
    void unwatchTree(const QString &folder);

    int m_events = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<QString, int> m_watches; // folder -> watch
    QHash<int, QString> m_folders; // watch -> folder
    bool m_followSubfolders = false;
};
