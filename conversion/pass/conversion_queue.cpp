#include "conversion_queue.h"

#include "conversion/pass/pdf_conversion.h"
#include "conversion/pass/shared_run.h"
#include "conversion/share/output_lock.h"
#include "conversion/share/temporary_output.h"
#include "conversion/share/tiff_record.h"
#include "files/private_files.h"
#include "files/processes.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <QDir>
#include <QEventLoopLocker>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/qtconcurrenttask.h>
#include <QThread>
#include <QTimer>

namespace {

// A folder as one key for the files in it: symbolic links resolved where the folder exists.
QString resolveFolder(const QString &folder)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    return canonicalFolder.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonicalFolder;
}

// A conversion's end may come from inside its own signal: it is deleted once back in the event loop.
// Its claim and run folder go at once.
struct DeleteLater
{
    void operator()(PdfConversion *conversion) const
    {
        conversion->release();
        conversion->deleteLater();
    }
};

} // namespace

// A conversion with its place in the queue: the passes that wait for it, the runs it has, and how it is
// to run.
struct ConversionQueue::Entry
{
    int id = 0;
    std::unique_ptr<PdfConversion, DeleteLater> conversion;
    QString conversionKey;
    QString tifKey;
    QList<std::pair<int, int>> passes; // pass, place of the file in that pass
    QPointer<QObject> run;
    std::vector<QPointer<QObject>> rangeRuns; // the ranges' processes while they run
    bool looking = false;                     // being looked at before its run
    bool preparing = false;                   // its claim and run folder are being made
    int plannedRanges = 0;                    // how many ranges it is drawn in; 0 until decided
    bool alone = false;                       // runs alone: it did not end cleanly in a shared run

    const ConversionJob &job() const { return conversion->job(); }
    bool looked() const { return conversion->isLooked(); }
};

// One Ghostscript run over several entries' PDFs, in their order.
struct ConversionQueue::SharedRun
{
    std::vector<int> entries;
    QByteArray mark;
};

struct ConversionQueue::Pass
{
    PassReporter reporter;
    PassTally tally;
    bool closed = false;
    bool finishing = false;
};

ConversionQueue::ConversionQueue(std::shared_ptr<ProcessLauncher> launcher, QObject *parent)
    : QObject(parent)
    , m_launcher(std::move(launcher))
    , m_claimRefresh(new QTimer(this))
{
    setMaxRunning(0);
    m_claimRefresh->setInterval(TiffLock::kRefreshInterval);
    connect(m_claimRefresh, &QTimer::timeout, this, &ConversionQueue::refreshClaims);
}

ConversionQueue::~ConversionQueue()
{
    // Only reached with work left when the program is torn down early: end the processes and take
    // their unfinished files with them, and those being checked, whose check nobody waits for.
    std::vector<Entry *> unfinished;
    std::vector<PrivateFolder *> writing;
    std::vector<QObject *> allRuns; // each once: a shared run belongs to all its entries
    const auto runsOf = [](Entry &entry) {
        std::vector<QObject *> runs;
        if (entry.run) {
            runs.push_back(entry.run.data());
        }
        for (const QPointer<QObject> &range : entry.rangeRuns) {
            if (range) {
                runs.push_back(range.data());
            }
        }
        return runs;
    };
    for (auto &[id, entry] : m_active) {
        const std::vector<QObject *> runs = runsOf(*entry);
        PrivateFolder *runFolder = entry->conversion->runFolder();
        if (!runs.empty() && runFolder) {
            writing.push_back(runFolder);
        }
        for (QObject *run : runs) {
            if (std::find(allRuns.cbegin(), allRuns.cend(), run) == allRuns.cend()) {
                allRuns.push_back(run);
            }
        }
        if (!runs.empty() || runFolder) {
            unfinished.push_back(entry.get());
        }
    }
    // Held still and their output removed first: what Ghostscript wrote is dropped when it ends, not
    // written out to the disk.
    for (QObject *run : allRuns) {
        m_launcher->holdStill(run);
    }
    removeGhostscriptOutputs(writing);
    // Every program is told to end before the first is waited for: many end in the time of one.
    for (QObject *run : allRuns) {
        m_launcher->tellToEnd(run);
    }
    for (QObject *run : allRuns) {
        delete run;
    }
    // A check still running holds its folder until it ends; the next pass removes what it leaves.
    std::vector<std::shared_ptr<PrivateFolder>> folders;
    for (Entry *entry : unfinished) {
        folders.push_back(entry->conversion->takeRunFolder());
    }
    releaseRunFolders(std::move(folders));
}

void ConversionQueue::listedInputFolder(const QString &folder, const QSet<QString> &pdfPaths, bool subfolders)
{
    m_readiness.forgetGoneFrom(folder, pdfPaths, subfolders);
}

void ConversionQueue::setClock(Clock clock)
{
    m_readiness = PdfReadiness(std::move(clock));
}

void ConversionQueue::setClaimRefreshInterval(std::chrono::milliseconds interval)
{
    m_claimRefresh->setInterval(interval);
}

// A run on another machine or of another user sees our claims and run folders live only while they are
// renewed.
void ConversionQueue::refreshClaims()
{
    bool held = false;
    for (const auto &[id, entry] : m_active) {
        held = entry->conversion->renewClaim() || held;
    }
    if (!held) {
        m_claimRefresh->stop();
    }
}

void ConversionQueue::setMaxRunning(int count)
{
    const int wanted = count > 0 ? count : std::max(1, QThread::idealThreadCount());
    m_maxRunning = int(std::min<qint64>(wanted, processesTheDescriptorsAllow()));
    dispatch();
}

bool ConversionQueue::isIdle() const
{
    return m_pending.empty() && m_active.empty() && m_passes.empty();
}

bool ConversionQueue::isLooking() const
{
    return std::any_of(m_looking.cbegin(), m_looking.cend(),
                       [this](int id) { return !m_active.at(id)->looked(); });
}

int ConversionQueue::beginPass(PassReporter reporter)
{
    const int id = m_nextPassId++;
    m_passes[id].reporter = std::move(reporter);
    updateKeepAlive();
    return id;
}

void ConversionQueue::add(int pass, const ConversionJob &job)
{
    const int place = m_passes.at(pass).tally.addFile();

    const QString tifKey = fileKey(job.tifPath);
    const QString conversionKey =
        fileKey(job.pdfPath) + QLatin1Char('\n') + tifKey +
        (job.colour ? QStringLiteral("\ncolour") : QString()) +
        QStringLiteral("\n%1 dpi, %2").arg(job.tiff.resolution).arg(int(job.tiff.compression)) +
        (job.tiff.faxForm(job.colour) ? QStringLiteral(", fax") : QString());
    if (Entry *known = m_byConversion.value(conversionKey); known && joinsKnown(*known, pass, place)) {
        return;
    }

    auto entry = std::make_unique<Entry>();
    entry->id = m_nextEntryId++;
    entry->conversion.reset(newConversion(entry->id, job));
    entry->conversionKey = conversionKey;
    entry->tifKey = tifKey;
    entry->passes = {{pass, place}};
    enqueue(std::move(entry));
}

// A press joins a waiting conversion, or a running one whose PDF is still the one it read; a PDF
// changed since then gets a conversion of its own after the running one.
bool ConversionQueue::joinsKnown(Entry &known, int pass, int place)
{
    const bool running = m_active.count(known.id) && !known.looking;
    if (running && !known.conversion->stillAsLooked()) {
        return false;
    }
    known.passes.append({pass, place});
    return true;
}

// Behind every file at least as big: the longest runs start first, equals in the order added.
void ConversionQueue::enqueue(std::unique_ptr<Entry> entry)
{
    m_byConversion.insert(entry->conversionKey, entry.get());
    m_pendingBytes += entry->job().pdfSize;
    const auto behind = std::upper_bound(
        m_pending.begin(), m_pending.end(), entry->job().pdfSize,
        [](qint64 size, const std::unique_ptr<Entry> &waiting) { return size > waiting->job().pdfSize; });
    m_pending.insert(behind, std::move(entry));
}

QString ConversionQueue::fileKey(const QString &path)
{
    const QFileInfo file(path);
    const QString folder = file.path();
    // A pass adds all its files in one go: their folders resolve once (a few system calls per
    // folder level), and again in the next pass, when a link may point elsewhere.
    auto known = m_folderKeys.constFind(folder);
    if (known == m_folderKeys.cend()) {
        if (m_folderKeys.isEmpty()) {
            QMetaObject::invokeMethod(
                this, [this] { m_folderKeys.clear(); }, Qt::QueuedConnection);
        }
        known = m_folderKeys.insert(folder, resolveFolder(folder));
    }
    return QDir::cleanPath(*known + QLatin1Char('/') + file.fileName());
}

void ConversionQueue::addNotConverted(int pass, const FileNote &note)
{
    m_passes.at(pass).tally.addNotConverted(note);
}

void ConversionQueue::addFolderNotes(int pass, const QStringList &notes)
{
    m_passes.at(pass).tally.addFolderNotes(notes);
}

void ConversionQueue::endPass(int pass)
{
    Pass &state = m_passes.at(pass);
    state.closed = true;
    if (state.tally.allEnded()) {
        finishPassLater(pass);
    }
    dispatch();
}

QStringList ConversionQueue::removeStaleTemporaryFiles(const QString &outputFolder,
                                                       const QString &shownFolder) const
{
    const auto age = std::max<std::chrono::milliseconds>(std::chrono::hours(1), 2 * m_timeout);
    const QStringList leftClaims = removeAbandonedTiffLocks(outputFolder, shownFolder);
    removeAbandonedRunFolders(outputFolder, std::chrono::duration_cast<std::chrono::seconds>(age));
    removeOrphanedTiffRecords(outputFolder);
    return leftClaims;
}

void ConversionQueue::dispatch()
{
    while (!m_drawChecks.empty() && m_running < m_maxRunning) {
        const int id = m_drawChecks.front();
        m_drawChecks.pop_front();
        launchDrawCheck(id);
    }
    // A PDF's ranges go before the next PDF: its claim is held, and its TIFF waits for them.
    while (!m_waitingRanges.empty() && m_running < m_maxRunning) {
        if (launchRanges(*m_active.at(m_waitingRanges.front()))) {
            m_waitingRanges.pop_front();
        }
    }
    // What a shared run left goes first, claimed as it is: together again, but the one to run alone.
    while (!m_runAgain.empty() && m_running < m_maxRunning) {
        std::vector<int> ids{m_runAgain.front()};
        m_runAgain.pop_front();
        while (!m_active.at(ids.front())->alone && !m_runAgain.empty() &&
               !m_active.at(m_runAgain.front())->alone && int(ids.size()) < pdfsPerRunAtMost()) {
            ids.push_back(m_runAgain.front());
            m_runAgain.pop_front();
        }
        launchReady(ids);
    }
    // Runs start in the order the files were taken, each as soon as its look has ended (and those of
    // the small PDFs that go with it).
    while (m_running < m_maxRunning && !m_looking.empty() && m_active.at(m_looking.front())->looked() &&
           planRanges()) {
        const int count = nextRunSize(workPerFreeProcess());
        if (count == 0) {
            break;
        }
        std::vector<int> ready;
        for (int i = 0; i < count; ++i) {
            const int next = m_looking.front();
            m_looking.pop_front();
            if (proceed(next)) {
                ready.push_back(next);
            }
        }
        if (!ready.empty()) {
            prepareAndLaunch(ready);
        }
    }
    // As many files as may run are looked at ahead of their run: when a run ends, the next starts
    // at once, not after a look on another thread.
    for (auto it = m_pending.begin(); it != m_pending.end() && looksAhead(**it);) {
        if (m_busyTifs.contains((*it)->tifKey)) {
            ++it; // waits for the conversion that writes the same TIFF
            continue;
        }
        std::unique_ptr<Entry> entry = std::move(*it);
        it = m_pending.erase(it);
        m_pendingBytes -= entry->job().pdfSize;
        start(std::move(entry));
    }
    updateKeepAlive();
}

void ConversionQueue::start(std::unique_ptr<Entry> owned)
{
    Entry &entry = *owned;
    m_busyTifs.insert(entry.tifKey);
    m_active.emplace(entry.id, std::move(owned));
    entry.looking = true;
    m_looking.push_back(entry.id);
    entry.conversion->startLook();
}

// The conversion of one PDF, its steps wired to the queue's by its entry's id.
PdfConversion *ConversionQueue::newConversion(int id, const ConversionJob &job)
{
    auto *conversion = new PdfConversion(job, this);
    connect(conversion, &PdfConversion::looked, this, &ConversionQueue::dispatch);
    connect(conversion, &PdfConversion::claimed, this, [this] {
        if (!m_claimRefresh->isActive()) {
            m_claimRefresh->start();
        }
    });
    connect(conversion, &PdfConversion::settled, this, [this, id](AfterSettling next) { settled(id, next); });
    connect(conversion, &PdfConversion::ended, this,
            [this, id](const ConversionResult &result) { finishEntry(id, result); });
    return conversion;
}

// Whether a PDF is looked at now, ahead of its run: as many as may run, and of the small ones that share
// runs two runs' worth. A look takes a moment: more ahead would hold each PDF's descriptor and memory
// for nothing, hundreds of them in a drop of a thousand.
bool ConversionQueue::looksAhead(const Entry &next) const
{
    if (m_looking.size() < size_t(m_maxRunning)) {
        return true;
    }
    return m_grouping.enabled && m_looking.size() < 2 * size_t(pdfsPerRunAtMost()) &&
           workOf({1, next.job().pdfSize}, m_splitting) < m_grouping.mostPdfWork;
}

namespace {

// The priority on the worker threads of the claims and run folders of a shared run, above that of
// the looks (0).
constexpr int kBeforeLooks = 1;

// What one PDF holds open from its look to its end: the PDF, its run's folder, its claim, and one to spare.
constexpr qint64 kDescriptorsPerPdf = 4;
// What the program itself and a pass keep for their own.
constexpr qint64 kDescriptorsKept = 256;
// What the program holds besides its conversions where few descriptors are allowed: its standard
// streams, the event loop's, the log's, a window's.
constexpr qint64 kDescriptorsOfProgram = 32;

} // namespace

// Each process with the PDF it runs, the next one looked at ahead of it (or the last one settling) and
// its start: where the limit is low, fewer processes run, rather than PDFs failing for want of
// descriptors.
qint64 ConversionQueue::processesTheDescriptorsAllow() const
{
    if (openFileLimit() < 0) {
        return std::numeric_limits<int>::max();
    }
    const qint64 perProcess = 2 * kDescriptorsPerPdf + kDescriptorsPerStart;
    return std::max<qint64>(1, (openFileLimit() - kDescriptorsOfProgram) / perProcess);
}

qint64 ConversionQueue::openFileLimit() const
{
    if (!m_openFileLimit) {
        m_openFileLimit = raiseOpenFileLimit();
    }
    return *m_openFileLimit;
}

// As many as half the process's descriptors allow, reckoned with a run's worth looked at ahead for
// every process (more than looksAhead takes): the other half is the pass's, for the output subfolders
// it holds open.
int ConversionQueue::pdfsPerRunAtMost() const
{
    if (openFileLimit() < 0) {
        return m_grouping.mostPdfsPerRun;
    }
    const qint64 fitting = (openFileLimit() - kDescriptorsKept) / (4 * kDescriptorsPerPdf * m_maxRunning);
    return int(std::clamp<qint64>(fitting, 1, m_grouping.mostPdfsPerRun));
}

qint64 ConversionQueue::descriptorsPerProcess() const
{
    return 2 * kDescriptorsPerPdf * (m_grouping.enabled ? pdfsPerRunAtMost() : 1);
}

// What a process gets of the work not done yet, that of the PDFs waiting and of those running; 0 when
// no more PDFs wait than may run, each alone. PDFs not looked at yet count a page each, besides their
// bytes. Until a run of this busy spell has ended, every run has only just started and none will take
// more before the free processes have: what waits then goes to the processes free now, so that what the
// runs before left of their shares (a PDF that would have passed its share stays out) goes into the
// runs beside them, not into one run after all the others.
double ConversionQueue::workPerFreeProcess() const
{
    double waiting = double(m_pendingBytes) / double(std::max<qint64>(1, m_grouping.bytesPerPage)) +
                     double(m_pending.size());
    double running = 0;
    for (const auto &[id, entry] : m_active) {
        const PdfConversion &conversion = *entry->conversion;
        const double work = sharedRunWork(
            {conversion.isLooked() ? conversion.pages().value_or(1) : 1, entry->job().pdfSize}, m_grouping);
        if (entry->looking) {
            waiting += work;
        } else if (entry->run || conversion.rangesRunning() || entry->preparing) {
            running += work;
        }
    }
    const double share =
        workPerProcess(int(m_looking.size() + m_pending.size()), waiting + running, m_maxRunning);
    if (share <= 0 || m_runEndedSinceIdle) {
        return share;
    }
    return std::max(share, waiting / std::max(1, m_maxRunning - m_running));
}

// How many of the PDFs at the front go into the next run, or 0 to wait for the looks of those that
// would go with it. Only PDFs whose pages qpdf counted share a run (one it cannot read fails most
// likely), and only those converted alike.
int ConversionQueue::nextRunSize(double share) const
{
    const Entry &first = *m_active.at(m_looking.front());
    if (!m_grouping.enabled || share <= 0 || first.plannedRanges > 1 || first.alone ||
        !first.conversion->pages()) {
        return 1;
    }
    std::vector<PdfWork> front;
    bool allLooked = true;
    for (const int id : m_looking) {
        const Entry &entry = *m_active.at(id);
        if (!entry.looked()) {
            allLooked = false;
            break;
        }
        const bool alike = entry.job().ghostscriptFolder == first.job().ghostscriptFolder &&
                           entry.job().colour == first.job().colour && entry.job().tiff == first.job().tiff;
        const std::optional<int> pages = entry.conversion->pages();
        if (entry.alone || entry.plannedRanges > 1 || !pages || !alike ||
            int(front.size()) >= pdfsPerRunAtMost()) {
            break;
        }
        front.push_back({*pages, entry.job().pdfSize});
    }
    const int count = pdfsForNextRun(front, share, m_grouping, m_splitting);
    return count == int(front.size()) && !allLooked ? 0 : count;
}

// A PDF that was looked at leaves the looks; true when its TIFF is to be claimed for its run
// (prepareAndLaunch).
bool ConversionQueue::proceed(int id)
{
    Entry &entry = *m_active.at(id);
    entry.looking = false;
    return entry.conversion->check(m_readiness);
}

// Claims the TIFFs and makes the run folders of one run's PDFs; those that got both start their run.
// A PDF that runs alone gets them at once, so that its run starts without waiting for a worker thread
// (they may all be busy with looks and settlings). Those of a shared run are made on a worker thread,
// the run's process held for it meanwhile: dozens of files created one after the other would hold up
// the event loop.
void ConversionQueue::prepareAndLaunch(const std::vector<int> &ids)
{
    if (ids.size() == 1) {
        Entry &entry = *m_active.at(ids.front());
        if (entry.conversion->takePreparation(prepareRun(entry.job()))) {
            launchReady(ids);
        }
        return;
    }
    std::vector<ConversionJob> jobs;
    for (const int id : ids) {
        Entry &entry = *m_active.at(id);
        entry.preparing = true;
        jobs.push_back(entry.job());
    }
    ++m_running;
    auto *watcher = new QFutureWatcher<std::vector<RunPreparation>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ids] {
        watcher->deleteLater();
        --m_running;
        std::vector<RunPreparation> prepared = watcher->future().takeResult();
        std::vector<int> ready;
        for (size_t i = 0; i < ids.size(); ++i) {
            Entry &entry = *m_active.at(ids[i]);
            entry.preparing = false;
            if (entry.conversion->takePreparation(std::move(prepared[i]))) {
                ready.push_back(ids[i]);
            }
        }
        if (!ready.empty()) {
            launchReady(ready);
        }
        dispatch();
    });
    // Ahead of the looks waiting for a worker thread: hundreds of them are asked for at the start of a
    // big pass, and the run's process stays idle until its claims are made.
    auto prepare = [jobs = std::move(jobs)] {
        std::vector<RunPreparation> prepared;
        for (const ConversionJob &job : jobs) {
            prepared.push_back(prepareRun(job));
        }
        return prepared;
    };
    watcher->setFuture(QtConcurrent::task(std::move(prepare)).withPriority(kBeforeLooks).spawn());
}
void ConversionQueue::launchReady(const std::vector<int> &ids)
{
    if (ids.size() == 1) {
        launch(*m_active.at(ids.front()));
    } else {
        launchShared(ids);
    }
}

void ConversionQueue::launchShared(const std::vector<int> &ids)
{
    const int runId = m_nextSharedRunId++;
    SharedRun &shared = m_sharedRuns[runId];
    shared.entries = ids;
    shared.mark = newSharedRunMark();
    std::vector<SharedRunFile> files;
    for (const int id : ids) {
        Entry &entry = *m_active.at(id);
        entry.plannedRanges = 1;
        files.push_back(entry.conversion->sharedRunFile());
    }
    const ConversionJob &first = m_active.at(ids.front())->job();
    const GhostscriptCommand command =
        BuildSharedCommandLine(first.ghostscriptFolder, files, first.colour, first.tiff, shared.mark);
    ++m_running;
    // The run's time limit is that of one PDF: none of them gets more than alone.
    QObject *run =
        m_launcher->start(sharedGhostscriptRequest(command, files), m_timeout, this,
                          [this, runId](const ProcessOutcome &outcome) { sharedRunEnded(runId, outcome); });
    for (const int id : ids) {
        m_active.at(id)->run = run;
    }
}

void ConversionQueue::sharedRunEnded(int runId, const ProcessOutcome &outcome)
{
    --m_running;
    m_runEndedSinceIdle = true;
    auto found = m_sharedRuns.find(runId);
    const SharedRun shared = std::move(found->second);
    m_sharedRuns.erase(found);
    // A PDF rewritten in place while the run read it may have been a program by then, free to write
    // into the other PDFs' folders: then no TIFF of the run is kept.
    const auto rewritten = [](const Entry &entry) {
        return entry.conversion->rewrittenSinceLook();
    };
    const bool anyRewritten = std::any_of(shared.entries.cbegin(), shared.entries.cend(),
                                          [&](int id) { return rewritten(*m_active.at(id)); });
    const std::vector<ProcessOutcome> ended =
        anyRewritten ? std::vector<ProcessOutcome>()
                     : filesEndedInSharedRun(outcome, shared.mark, shared.entries.size());
    for (size_t i = 0; i < shared.entries.size(); ++i) {
        Entry &entry = *m_active.at(shared.entries[i]);
        entry.run = nullptr;
        if (i < ended.size()) {
            entry.conversion->runEnded(ended[i], i);
        } else {
            runAgain(entry, anyRewritten ? rewritten(entry) : i == ended.size());
        }
    }
    dispatch();
}

// Back to run once more, still claimed, with nothing of its last run left in its folder.
void ConversionQueue::runAgain(Entry &entry, bool alone)
{
    entry.alone = entry.alone || alone;
    entry.conversion->clearRunOutput();
    m_runAgain.push_back(entry.id);
}
// Decides how many ranges the next PDF to start is drawn in, and true when it can start. With more PDFs
// waiting than processes free, each runs whole; otherwise all that are left are shared out together.
// While processes are idle that waits until all of them have been looked at (a look takes a moment, a
// run far longer); at the end of a big pass one still being looked at counts as a PDF run whole.
bool ConversionQueue::planRanges()
{
    Entry &next = *m_active.at(m_looking.front());
    if (next.plannedRanges > 0) {
        return true;
    }
    const int free = m_maxRunning - m_running;
    if (!m_pending.empty() && int(m_looking.size() + m_pending.size()) >= free) {
        next.plannedRanges = 1;
        return true;
    }
    const bool idle = int(m_looking.size()) < free;
    std::vector<PdfWork> work;
    for (const int id : m_looking) {
        const Entry &entry = *m_active.at(id);
        if (!entry.looked() && idle) {
            return false; // its look ends soon and starts the dispatch again
        }
        work.push_back({entry.looked() ? entry.conversion->pages().value_or(0) : 0, entry.job().pdfSize});
    }
    const std::vector<int> ranges = rangesPerPdf(work, free, m_maxRunning, m_splitting);
    for (size_t i = 0; i < ranges.size(); ++i) {
        Entry &entry = *m_active.at(m_looking[i]);
        if (entry.looked()) {
            entry.plannedRanges = ranges[i];
        }
    }
    return true;
}

void ConversionQueue::launch(Entry &entry)
{
    const int id = entry.id;
    if (entry.plannedRanges > 1 && entry.conversion->splitIntoRanges(entry.plannedRanges, m_timeout)) {
        entry.rangeRuns.assign(entry.conversion->rangeCount(), nullptr);
        if (!launchRanges(entry)) {
            m_waitingRanges.push_back(id);
        }
        return;
    }
    ++m_running;
    entry.run = m_launcher->start(entry.conversion->runRequest(), m_timeout, this,
                                  [this, id](const ProcessOutcome &outcome) { runEnded(id, outcome); });
}
// Starts the entry's next ranges while processes are free; true when none is left to start.
bool ConversionQueue::launchRanges(Entry &entry)
{
    const int id = entry.id;
    while (m_running < m_maxRunning && entry.conversion->hasRangesToStart()) {
        const std::optional<PdfConversion::RangeRun> next = entry.conversion->nextRange();
        const size_t index = next->index;
        ++m_running;
        entry.rangeRuns[index] = m_launcher->start(
            next->request, next->timeLeft, this,
            [this, id, index](const ProcessOutcome &outcome) { rangeEnded(id, index, outcome); });
    }
    return !entry.conversion->hasRangesToStart();
}
void ConversionQueue::rangeEnded(int id, size_t index, const ProcessOutcome &outcome)
{
    --m_running;
    m_runEndedSinceIdle = true;
    Entry &entry = *m_active.at(id);
    entry.rangeRuns[index] = nullptr;
    entry.conversion->rangeEnded(index, outcome);
    // After a failed range, those not started yet are not needed.
    if (!entry.conversion->hasRangesToStart()) {
        m_waitingRanges.erase(std::remove(m_waitingRanges.begin(), m_waitingRanges.end(), id),
                              m_waitingRanges.end());
    }
    dispatch();
}
void ConversionQueue::runEnded(int id, const ProcessOutcome &outcome)
{
    --m_running;
    m_runEndedSinceIdle = true;
    Entry &entry = *m_active.at(id);
    entry.run = nullptr;
    entry.conversion->runEnded(outcome);
    dispatch();
}

void ConversionQueue::settled(int id, AfterSettling next)
{
    switch (next) {
    case AfterSettling::RunOnceMore:
        runOnceMore(id);
        break;
    case AfterSettling::RunAlone:
        runAgain(*m_active.at(id), true);
        break;
    case AfterSettling::DrawCheck:
        m_drawChecks.push_back(id);
        break;
    case AfterSettling::End:
        break;
    }
    dispatch();
}

// Once more from the PDF as it is now; a conversion queued for it since takes this one's passes.
void ConversionQueue::runOnceMore(int id)
{
    auto found = m_active.find(id);
    std::unique_ptr<Entry> again = std::move(found->second);
    m_active.erase(found);
    m_busyTifs.remove(again->tifKey);
    if (m_byConversion.value(again->conversionKey) != again.get()) {
        m_byConversion.value(again->conversionKey)->passes.append(again->passes);
        return;
    }
    again->conversion->startOver();
    again->plannedRanges = 0;
    again->rangeRuns.clear();
    m_byConversion.remove(again->conversionKey);
    enqueue(std::move(again));
}
void ConversionQueue::launchDrawCheck(int id)
{
    Entry &entry = *m_active.at(id);
    ++m_running;
    entry.run = m_launcher->start(entry.conversion->drawCheckRequest(), m_timeout, this,
                                  [this, id](const ProcessOutcome &outcome) { drawCheckEnded(id, outcome); });
}
void ConversionQueue::drawCheckEnded(int id, const ProcessOutcome &outcome)
{
    --m_running;
    Entry &entry = *m_active.at(id);
    entry.run = nullptr;
    entry.conversion->drawCheckEnded(outcome);
}

void ConversionQueue::finishEntry(int id, const ConversionResult &result)
{
    auto found = m_active.find(id);
    const std::unique_ptr<Entry> entry = std::move(found->second);
    m_active.erase(found);
    m_busyTifs.remove(entry->tifKey);
    if (m_byConversion.value(entry->conversionKey) == entry.get()) {
        m_byConversion.remove(entry->conversionKey);
    }

    Q_EMIT conversionEnded(result);
    for (const auto &[pass, place] : std::as_const(entry->passes)) {
        record(pass, place, result);
    }
    dispatch();
    if (isIdle()) {
        Q_EMIT idle();
    }
}

void ConversionQueue::record(int passId, int place, const ConversionResult &result)
{
    Pass &pass = m_passes.at(passId);
    pass.tally.record(place, result);
    if (pass.closed && pass.tally.allEnded()) {
        finishPassLater(passId);
    } else {
        reportProgress(passId);
    }
}

void ConversionQueue::reportProgress(int passId)
{
    const Pass &pass = m_passes.at(passId);
    if (pass.reporter) {
        pass.reporter(pass.tally.progress());
    }
}

void ConversionQueue::finishPassLater(int passId)
{
    Pass &pass = m_passes.at(passId);
    if (pass.finishing) {
        return;
    }
    pass.finishing = true;
    QMetaObject::invokeMethod(
        this,
        [this, passId] {
            auto found = m_passes.find(passId);
            const Pass done = std::move(found->second);
            m_passes.erase(found);
            // Also for a pass that found nothing to do: whoever waits for its end hears of it.
            if (done.reporter) {
                done.reporter(done.tally.outcome());
            }
            updateKeepAlive();
            if (isIdle()) {
                Q_EMIT idle();
            }
        },
        Qt::QueuedConnection);
}

void ConversionQueue::updateKeepAlive()
{
    if (isIdle()) {
        m_keepAlive.reset();
        m_runEndedSinceIdle = false;
    } else if (!m_keepAlive) {
        m_keepAlive = std::make_unique<QEventLoopLocker>();
    }
}
