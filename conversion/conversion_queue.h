#pragma once

#include "conversion/conversion_result.h"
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

// One PDF to convert, with the folders as the pass found them.
struct ConversionJob
{
    QString ghostscriptFolder;
    QString inputFolder;  // absolute, short form
    QString outputFolder; // absolute, short form
    QString pdfName;
    QString tifName;
    bool colour = false;
    qint64 pdfSize = 0; // bytes, from the folder listing: the bigger, the earlier it starts
};

// Where a pass stands: after each ended conversion, and once more when its last one has ended.
struct PassReport
{
    int ended = 0;
    int total = 0;
    bool finished = false;
    QString status;  // the status line's text
    QString toolTip; // on finishing: one line per file that failed, was left or gave a warning
};
using PassReporter = std::function<void(const PassReport &)>;

// Runs the Ghostscript conversions of all passes: at most maxRunning() processes at once, the rest
// wait, biggest PDF first (in the order added among equals), so that no long run starts last while
// the other processors idle. A pass's files start when the pass ends, once they are all known. A PDF already
// queued or running for the same TIFF is not queued again, and two conversions never write one TIFF at the
// same time. While it has work it keeps the application from quitting, so closing the last window lets the
// running conversions finish.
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
    std::chrono::milliseconds timeout() const { return m_timeout; }

    // A pass groups the files of one click (or one hour) so that their outcome is reported together.
    // Reports arrive from the event loop, never from inside these calls.
    int beginPass(PassReporter reporter);
    void add(int pass, const ConversionJob &job);
    // A file the pass leaves for the next hour; it counts for the pass but not as a failure.
    void addLeftForLater(int pass, const QString &pdfName);
    // No more files for this pass.
    void endPass(int pass);

    // Removes the temporary files a run that never ended left in outputFolder (the program was killed
    // or the machine went down): those older than any run of ours can be.
    void removeStaleTemporaryFiles(const QString &outputFolder) const;

    int runningCount() const { return m_running; }
    int pendingCount() const { return int(m_pending.size()); }
    bool isIdle() const;

Q_SIGNALS:
    void conversionEnded(const ConversionResult &result);
    void idle();

private:
    struct Entry;
    struct Pass;

    QString fileKey(const QString &folder, const QString &name);
    void addPending(std::unique_ptr<Entry> entry);
    void dispatch();
    void start(std::unique_ptr<Entry> entry);
    void launch(Entry &entry);
    void runEnded(int id, const ProcessOutcome &outcome);
    void failLater(int id, const QString &reason);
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
    std::map<int, std::unique_ptr<Entry>> m_active; // running, or being checked
    QHash<QString, Entry *> m_byConversion;         // pending and active, by what they convert
    QSet<QString> m_busyTifs;                       // TIFFs being written now
    std::map<int, Pass> m_passes;
    std::unique_ptr<QEventLoopLocker> m_keepAlive;
    QHash<QString, QString> m_folderKeys; // resolved folders, until the event loop runs again
};
