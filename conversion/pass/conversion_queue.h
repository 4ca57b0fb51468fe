#pragma once

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/ghostscript/process_launcher.h"
#include "conversion/pass/conversion_job.h"
#include "conversion/pass/conversion_result.h"
#include "conversion/pass/page_ranges.h"
#include "conversion/pass/pass_tally.h"
#include "conversion/pass/run_grouping.h"
#include "conversion/pdf/pdf_readiness.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class PdfConversion;
class QEventLoopLocker;
class QTimer;
enum class AfterSettling;

// Schedules the Ghostscript runs of all passes: at most maxRunning() at once, the biggest PDF first
// (equals in the order added), a conversion already waiting or running joined rather than repeated, and
// never two runs on one TIFF. Each file's conversion (PdfConversion) looks at it, claims, settles and
// files it, in the runs the queue starts for it; a PDF changed during its run runs once more, and one whose
// pages could not be drawn is drawn again without output to tell a damaged PDF from a full disk. Where
// processors would otherwise stay idle (fewer PDFs left than processes), a big PDF is drawn in page ranges by
// several Ghostscripts at once and their TIFFs are joined (rangesPerPdf). Where more PDFs wait than processes
// run, small ones share Ghostscript runs (pdfsForNextRun); one that does not end cleanly in a shared run runs
// again alone, and those after it run again. While it has work it keeps the application from quitting.
class ConversionQueue : public QObject
{
    Q_OBJECT
public:
    explicit ConversionQueue(std::shared_ptr<ProcessLauncher> launcher, QObject *parent = nullptr);
    ~ConversionQueue() override;

    // How many Ghostscript processes may run at once; 0 or less means one per hardware thread. Fewer
    // where the process may hold too few descriptors for that many.
    void setMaxRunning(int count);
    int maxRunning() const { return m_maxRunning; }
    // A run longer than this is ended and counts as failed.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // How often the claims on the TIFFs being written are renewed (TiffLock::kRefreshInterval).
    void setClaimRefreshInterval(std::chrono::milliseconds interval);
    // When a big PDF is drawn in page ranges (rangesPerPdf); enabled = false: every PDF in one run.
    void setRangeSplitting(const RangeSplitting &splitting) { m_splitting = splitting; }
    // When small PDFs share Ghostscript runs; enabled = false: each PDF in runs of its own.
    void setRunGrouping(const RunGrouping &grouping) { m_grouping = grouping; }
    // The clock that tells whether a PDF changed within the last minute.
    void setClock(Clock clock);
    // What a pass listed in its input folder (PdfReadiness::forgetGoneFrom): what is known of PDFs
    // gone from it is forgotten.
    void listedInputFolder(const QString &folder, const QSet<QString> &pdfPaths, bool subfolders);

    // A pass groups the files of one click (or one hour) so that their outcome is reported together.
    // Reports arrive from the event loop, never from inside these calls.
    int beginPass(PassReporter reporter);
    void add(int pass, const ConversionJob &job);
    // A file the pass does not convert: it counts for the pass with its note.
    void addNotConverted(int pass, const FileNote &note);
    // What the pass names about its output folder; it counts for no file.
    void addFolderNotes(int pass, const QStringList &notes);
    // No more files for this pass.
    void endPass(int pass);

    // Removes what runs which never ended left in outputFolder (the program was killed or the machine
    // went down): their folders and files that no running program holds, at any age; and the claims of
    // runs that are gone. Returns a line for each name under a claim's name that it left because it is
    // no claim of ours to take.
    // shownFolder goes before the names in those lines (a subfolder's relative name), if given.
    QStringList removeStaleTemporaryFiles(const QString &outputFolder, const QString &shownFolder = {}) const;

    // How many descriptors the runs of one process may hold at most, with the PDFs looked at ahead of
    // them: the rest of the process's limit is the pass's.
    qint64 descriptorsPerProcess() const;

    int runningCount() const { return m_running; }
    // Files waiting for their run to start, looked at already or not.
    int pendingCount() const { return int(m_pending.size() + m_looking.size()); }
    // True while a PDF is being looked at before its run.
    bool isLooking() const;
    bool isIdle() const;

Q_SIGNALS:
    void conversionEnded(const ConversionResult &result);
    void idle();

private:
    struct Entry;
    struct Pass;
    struct SharedRun;

    QString fileKey(const QString &path);
    bool joinsKnown(Entry &known, int pass, int place);
    void enqueue(std::unique_ptr<Entry> entry);
    void dispatch();
    void start(std::unique_ptr<Entry> entry);
    PdfConversion *newConversion(int id, const ConversionJob &job);
    bool proceed(int id);
    void prepareAndLaunch(const std::vector<int> &ids);
    int nextRunSize(double share) const;
    double workPerFreeProcess() const;
    bool looksAhead(const Entry &next) const;
    int pdfsPerRunAtMost() const;
    qint64 processesTheDescriptorsAllow() const;
    qint64 openFileLimit() const;
    void launchReady(const std::vector<int> &ids);
    void launchShared(const std::vector<int> &ids);
    void sharedRunEnded(int runId, const ProcessOutcome &outcome);
    void runAgain(Entry &entry, bool alone);
    void refreshClaims();
    bool planRanges();
    void launch(Entry &entry);
    bool launchRanges(Entry &entry);
    void rangeEnded(int id, size_t index, const ProcessOutcome &outcome);
    void runEnded(int id, const ProcessOutcome &outcome);
    void settled(int id, AfterSettling next);
    void runOnceMore(int id);
    void launchDrawCheck(int id);
    void drawCheckEnded(int id, const ProcessOutcome &outcome);
    void finishEntry(int id, const ConversionResult &result);
    void record(int passId, int place, const ConversionResult &result);
    void reportProgress(int passId);
    void finishPassLater(int passId);
    void updateKeepAlive();

    std::shared_ptr<ProcessLauncher> m_launcher;
    int m_maxRunning = 1;
    std::chrono::milliseconds m_timeout = std::chrono::minutes(10);
    RangeSplitting m_splitting;
    RunGrouping m_grouping;

    int m_nextEntryId = 1;
    int m_nextPassId = 1;
    int m_nextSharedRunId = 1;
    int m_running = 0;
    bool m_runEndedSinceIdle = false; // a Ghostscript run has ended since the queue was last idle
    std::deque<std::unique_ptr<Entry>> m_pending;
    std::deque<int> m_looking;       // entries being looked at or looked at, in the order they started
    std::deque<int> m_drawChecks;    // settled entries waiting for a run to tell the PDF from the disk
    std::deque<int> m_waitingRanges; // entries with page ranges still to start, in the order they started
    std::deque<int> m_runAgain;      // claimed entries whose shared run did not convert them
    std::map<int, SharedRun> m_sharedRuns;
    qint64 m_pendingBytes = 0;                      // of the entries in m_pending
    mutable std::optional<qint64> m_openFileLimit;  // asked once it matters; -1: none
    std::map<int, std::unique_ptr<Entry>> m_active; // running, or being checked
    QHash<QString, Entry *> m_byConversion;         // pending and active, by what they convert
    QSet<QString> m_busyTifs;                       // TIFFs being written now
    QTimer *m_claimRefresh;                         // while claims are held
    std::map<int, Pass> m_passes;
    std::unique_ptr<QEventLoopLocker> m_keepAlive;
    QHash<QString, QString> m_folderKeys; // resolved folders, until the event loop runs again
    PdfReadiness m_readiness;
};
