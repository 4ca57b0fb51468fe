#pragma once

#include "conversion/pass/run_conversion.h"
#include "conversion/unattended/watch_clock.h"
#include "files/file_identity.h"

#include <chrono>
#include <map>
#include <optional>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class FolderEventSource;

// What a watch runs on. Unset: the system's folder events and the event loop's timers.
struct WatchSources
{
    // Made at the watch's start when it uses events.
    std::function<std::unique_ptr<FolderEventSource>()> folderEvents;
    WatchClock *clock = nullptr; // outlives the watch
};

// A hot folder: after a first pass by the hourly pass's rules, every PDF of the input folder that is new
// or changed is converted as soon as it has settled: its writer closed it or it was moved in (the
// system's folder events), or, where no events come (a share written from another machine), two looks
// a poll interval apart found it unchanged; the pass's readiness rule decides the rest (a PDF without
// its end marker waits out the settle time, and each poll brings it back until it has). Events are
// gathered for a short quiet time, so that a drop of many files makes a few passes, each one pass
// through RunConversion over the names that settled. A PDF that was converted, found up to date or failed is
// not taken again while it is unchanged; one left for later (another run's claim) is, at its next
// event or look. The folder gone is said once and looked for until it is back.
class HotFolder final : public QObject
{
    Q_OBJECT
public:
    // request: the folders and TIFF options; each pass is a watched one.
    HotFolder(const ConversionRequest &request, ConversionQueue &queue, const WatchSources &sources = {},
              QObject *parent = nullptr);
    ~HotFolder() override;

    void setPollInterval(std::chrono::milliseconds interval);
    // How long no new event must come before the settled files go into a pass, and how long the first of
    // them waits at most while events keep coming.
    void setQuietTime(std::chrono::milliseconds quiet, std::chrono::milliseconds longest);
    // Off: no folder events, only the polls (for a folder whose events cannot be trusted).
    void setUseEvents(bool use) { m_useEvents = use; }

    // The first pass and the watch after it, which goes on however the first pass began: a folder or
    // Ghostscript missing is said once and looked for again at every look.
    PassStart start();

    // The requests of the passes begun and not finished.
    QList<ConversionRequest> runningPasses() const;
    // How many names of the input folder the watch keeps anything about: those there, in a pass or
    // just gone, never every name that came and went.
    int namesKnown() const;

Q_SIGNALS:
    // A pass's outcome, with the request it ran (its start, the names it took). Not for a pass that
    // only left files for later once more, as they were and for the same reasons.
    void passFinished(const PassReport &report, const ConversionRequest &request);
    // Why a pass did not start (a folder gone, Ghostscript gone), each time it says something new.
    void passNotStarted(PassStart start, const QString &said, const ConversionRequest &request);
    // The input folder is back after it was said missing.
    void inputFolderBack(const QString &said);
    // The system gives no events for the input folder (none on this system, or its watches used up);
    // said once.
    void eventsUnavailable(const QString &said);

private:
    void watchInputFolder();
    void fileClosed(const QString &folder, const QString &name);
    void fileCreated(const QString &folder, const QString &name);
    void markDue(const QString &name);
    void fileWritten(const QString &folder, const QString &name);
    void nameGone(const QString &folder, const QString &name);
    void inputFolderGone();
    void look();
    void eventsLost();
    void takeDue();
    PassStart runPass(const QHash<QString, FileIdentity> &files, bool wholeFolder);
    void passDone(int pass, const PassReport &report);
    bool inputFolderMissing();
    QString nameInInput(const QString &folder, const QString &name) const;

    struct Running
    {
        ConversionRequest request;
        QHash<QString, FileIdentity> files; // the names it took, as seen settled (or listed, first)
    };

    ConversionRequest m_request;
    ConversionQueue &m_queue;
    std::function<std::unique_ptr<FolderEventSource>()> m_makeEvents;
    std::unique_ptr<FolderEventSource> m_events;
    bool m_useEvents = true;
    std::chrono::milliseconds m_pollInterval = std::chrono::seconds(30);
    std::chrono::milliseconds m_quietTime = std::chrono::milliseconds(200);
    std::chrono::milliseconds m_longestWait = std::chrono::seconds(1);
    std::unique_ptr<WatchTimer> m_poll; // at m_pollInterval, or sooner while the input folder is missing
    std::unique_ptr<WatchTimer> m_quiet;
    std::unique_ptr<WatchTimer> m_longest;
    std::unique_ptr<WatchTimer> m_lookAgain;
    std::optional<FileIdentity> m_folderIdentity; // the input folder being watched
    bool m_folderMissing = false;
    bool m_eventsUnavailableSaid = false;
    QString m_notStartedSaid; // what the last pass that did not start said

    QSet<QString> m_due;                     // closed or moved in since the last pass began
    QSet<QString> m_writing;                 // written to and not closed since
    QHash<QString, FileIdentity> m_lastLook; // what the last look found
    QHash<QString, FileIdentity> m_handled;  // converted, up to date or failed as it was then
    QHash<QString, FileIdentity> m_inPass;   // in a pass that has not finished
    std::map<int, Running> m_running;
    struct LeftForLater
    {
        FileIdentity identity;
        FailureReason reason;
        friend bool operator==(const LeftForLater &, const LeftForLater &) = default;
    };
    QHash<QString, LeftForLater> m_laterSaid; // left for later, and said so, as it was then
    int m_nextPass = 1;
};
