#pragma once

#include "conversion/conversion_result.h"
#include "conversion/ghostscript_command.h"
#include "conversion/pass_tally.h"
#include "conversion/pdf_readiness.h"
#include "conversion/process_launcher.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class QEventLoopLocker;
class QTimer;

// One PDF to convert, with the folders as the pass found them.
struct ConversionJob
{
    QString ghostscriptFolder;
    QString inputFolder;  // absolute, short form
    QString outputFolder; // absolute, short form
    QString pdfName;
    QString tifName;
    qint64 pdfSize = 0; // bytes, from the folder listing: the bigger, the earlier it starts
    bool colour = false;
    // False for the hourly pass: a PDF still being written waits for the next hour.
    bool byHand = true;
    TiffOptions tiff{};
};

// Runs the Ghostscript conversions of all passes: at most maxRunning() processes at once, the rest
// wait, biggest PDF first (in the order added among equals), so that no long run starts last while the
// other processors idle; a pass's files start when the pass ends, once they are all known. A PDF already
// queued or running for the same TIFF is not queued again (unless it changed since its running conversion
// began), and two conversions never write one TIFF at the same time. Before a run it looks at the PDF off the
// UI thread; after it, it keeps the TIFF only when the PDF is still the one Ghostscript read, and runs a
// changed PDF once more. While it has work it keeps the application from quitting, so closing the last window
// lets the running conversions finish.
class ConversionQueue : public QObject
{
    Q_OBJECT
public:
    explicit ConversionQueue(std::shared_ptr<ProcessLauncher> launcher, QObject *parent = nullptr);
    ~ConversionQueue() override;

    // How many Ghostscript processes may run at once; 0 or less means one per hardware thread.
    void setMaxRunning(int count);
    int maxRunning() const { return m_maxRunning; }
    // A run longer than this is ended and counts as failed.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // How often the claims on the TIFFs being written are renewed (TiffLock::kRefreshInterval).
    void setClaimRefreshInterval(std::chrono::milliseconds interval);
    // The clock that tells whether a PDF changed within the last minute.
    void setClock(Clock clock);

    // A pass groups the files of one click (or one hour) so that their outcome is reported together.
    // Reports arrive from the event loop, never from inside these calls.
    int beginPass(PassReporter reporter);
    void add(int pass, const ConversionJob &job);
    // A file the pass does not convert: it counts for the pass with its reason.
    void addNotConverted(int pass, const QString &pdfName, FileNote::Kind kind, const QString &reason);
    // What the pass names about its output folder; it counts for no file.
    void addFolderNotes(int pass, const QStringList &notes);
    // No more files for this pass.
    void endPass(int pass);

    // Removes what runs which never ended left in outputFolder (the program was killed or the machine
    // went down): their folders and files that no running program holds, at any age; and the claims of
    // runs that are gone. Returns a line for each name under a claim's name that it left because it is
    // no claim of ours to take.
    QStringList removeStaleTemporaryFiles(const QString &outputFolder) const;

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

    QString fileKey(const QString &folder, const QString &name);
    bool joinsKnown(Entry &known, int pass, int place);
    void enqueue(std::unique_ptr<Entry> entry);
    void dispatch();
    void start(std::unique_ptr<Entry> entry);
    void looked(int id, const PdfLook &look);
    void proceed(int id);
    void refreshClaims();
    void launch(Entry &entry);
    void runEnded(int id, const ProcessOutcome &outcome);
    void settled(int id, const ConversionResult &result);
    void launchDrawCheck(int id);
    void drawCheckEnded(int id, const ProcessOutcome &outcome);
    void failLater(int id, const QString &reason, bool leftForLater = false);
    void entryEnded(int id, const ConversionResult &result);
    void record(int passId, int place, const ConversionResult &result);
    void reportProgress(int passId);
    void finishPassLater(int passId);
    void updateKeepAlive();

    std::shared_ptr<ProcessLauncher> m_launcher;
    int m_maxRunning = 1;
    std::chrono::milliseconds m_timeout = std::chrono::minutes(10);
    QFileDevice::Permissions m_tifPermissions;

    int m_nextEntryId = 1;
    int m_nextPassId = 1;
    int m_running = 0;
    std::deque<std::unique_ptr<Entry>> m_pending;
    std::deque<int> m_looking;    // entries being looked at or looked at, in the order they started
    std::deque<int> m_drawChecks; // settled entries waiting for a run to tell the PDF from the disk
    std::map<int, std::unique_ptr<Entry>> m_active; // running, or being checked
    QHash<QString, Entry *> m_byConversion;         // pending and active, by what they convert
    QSet<QString> m_busyTifs;                       // TIFFs being written now
    QTimer *m_claimRefresh;                         // while claims are held
    std::map<int, Pass> m_passes;
    std::unique_ptr<QEventLoopLocker> m_keepAlive;
    QHash<QString, QString> m_folderKeys; // resolved folders, until the event loop runs again
    PdfReadiness m_readiness;
};
