#include "conversion_queue.h"

#include "conversion/ghostscript_command.h"
#include "conversion/output_lock.h"
#include "conversion/pass_filing.h"
#include "conversion/pdf_checks.h"
#include "conversion/pdf_filing.h"
#include "conversion/shared_run.h"
#include "conversion/temporary_output.h"
#include "conversion/tiff_record.h"
#include "files/file_identity.h"
#include "files/path_probes.h"
#include "files/private_files.h"
#include "files/processes.h"
#include "files/system_message.h"

#include <algorithm>
#include <optional>
#include <QDir>
#include <QEventLoopLocker>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QThread>
#include <QTimer>

namespace {

// A look at a PDF before its run, and its pages as qpdf counts them (the split needs them, and the
// settling then need not read the PDF again).
struct LookedPdf
{
    PdfLook look;
    std::optional<int> pages;
};

LookedPdf lookAtPdfAndPages(const ConversionJob &job)
{
    LookedPdf looked{job.inputFolder.isEmpty() ? lookAtPdf(job.pdfPath, job.tifPath)
                                               : lookAtPdf(job.inputFolder, job.pdfName, job.tifPath),
                     std::nullopt};
    if (looked.look.refusal.isEmpty() && looked.look.file) {
        looked.pages = pdfPageCount(looked.look.file->path());
    }
    return looked;
}

// What the Ghostscript runs of a conversion read: the PDF its look opened, never its name again.
QString pdfAsRead(const PdfLook &look, const ConversionJob &job)
{
    return look.file ? look.file->path() : job.pdfPath;
}

// A folder as one key for the files in it: symbolic links resolved where the folder exists.
QString resolveFolder(const QString &folder)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    return canonicalFolder.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonicalFolder;
}

} // namespace

// What a PDF's run needs before it starts: the claim on its TIFF, then its run folder. Made on a worker
// thread: each is a file created (and, where the file system discards freed blocks, a wait), and when a
// shared run ends the next runs need them for dozens of PDFs at once.
struct RunPreparation
{
    std::unique_ptr<TiffLock> tiffLock; // held also when the run folder could not be made
    std::shared_ptr<PrivateFolder> runFolder;
    QString refusal; // why it does not run; empty: it runs (or its TIFF is up to date)
    bool leftForLater = false;
    bool upToDate = false; // another machine placed a newer TIFF since the listing
};

static RunPreparation prepareRun(const ConversionJob &job)
{
    RunPreparation prepared;
    // Another program's run (the hourly timer, another user or machine) may be writing the same TIFF:
    // then the PDF is left for later, and nothing waits for that run.
    auto tiffLock = std::make_unique<TiffLock>(job.outputFolder, job.tifName);
    if (!tiffLock->tryLock()) {
        const QString gone = missingPathReason(job.pdfPath, job.tifPath);
        prepared.refusal = gone.isEmpty() ? tiffLock->refusal() : gone;
        prepared.leftForLater =
            gone.isEmpty() ? tiffLock->heldByAnotherRun() : gone == FailureReason::pdfMissing;
        return prepared;
    }
    // Looked at again once claimed: another machine may have placed the TIFF since the listing.
    if (job.mode != PassMode::ByHand && hasNewerTiff(job.pdfPath, job.tifPath)) {
        prepared.upToDate = true;
        return prepared;
    }
    prepared.tiffLock = std::move(tiffLock);
    int error = 0;
    prepared.runFolder = newRunFolder(job.outputFolder, &error);
    if (!prepared.runFolder) {
        prepared.refusal = outputFailureReason(job.pdfPath, job.tifPath, systemMessage(error));
    }
    return prepared;
}

struct ConversionQueue::Entry
{
    int id = 0;
    ConversionJob job;
    QString conversionKey;
    QString tifKey;
    QList<std::pair<int, int>> passes; // pass, place of the file in that pass
    QPointer<QObject> run;
    bool looking = false; // being looked at before its run
    bool lookDone = false;
    bool preparing = false;                   // its claim and run folder are being made
    PdfLook look;                             // the PDF as its run read it
    std::optional<int> pages;                 // counted by qpdf when it was looked at
    int plannedRanges = 0;                    // how many ranges it is drawn in; 0 until decided
    std::vector<FinishedRun::Range> ranges;   // its ranges' runs; empty for one run over all pages
    std::vector<QPointer<QObject>> rangeRuns; // the ranges' processes while they run
    size_t rangesStarted = 0;
    size_t rangesEnded = 0;
    bool rangeFailed = false;                          // no more of its ranges start
    std::chrono::steady_clock::time_point rangesUntil; // the time limit of all its ranges together
    bool retried = false;                     // run once more because the PDF changed during the first run
    bool shared = false;                      // its run converts other PDFs as well
    bool alone = false;                       // runs alone: it did not end cleanly in a shared run
    ConversionResult held;                    // a settled result waiting for its draw check
    std::shared_ptr<PrivateFolder> runFolder; // what Ghostscript writes, until the conversion ends
    std::unique_ptr<TiffLock> tiffLock;       // keeps other runs on this output folder off the TIFF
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
        if (!runs.empty() && entry->runFolder) {
            writing.push_back(entry->runFolder.get());
        }
        for (QObject *run : runs) {
            if (std::find(allRuns.cbegin(), allRuns.cend(), run) == allRuns.cend()) {
                allRuns.push_back(run);
            }
        }
        if (!runs.empty() || entry->runFolder) {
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
        folders.push_back(std::move(entry->runFolder));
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
        if (entry->tiffLock) {
            entry->tiffLock->refresh();
            held = true;
        }
        if (entry->runFolder) {
            renewRunFolder(*entry->runFolder);
        }
    }
    if (!held) {
        m_claimRefresh->stop();
    }
}

void ConversionQueue::setMaxRunning(int count)
{
    m_maxRunning = count > 0 ? count : std::max(1, QThread::idealThreadCount());
    dispatch();
}

bool ConversionQueue::isIdle() const
{
    return m_pending.empty() && m_active.empty() && m_passes.empty();
}

bool ConversionQueue::isLooking() const
{
    return std::any_of(m_looking.cbegin(), m_looking.cend(),
                       [this](int id) { return !m_active.at(id)->lookDone; });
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
    entry->job = job;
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
    if (running && identityOf(known.job.pdfPath) != std::optional<FileIdentity>(known.look.identity)) {
        return false;
    }
    known.passes.append({pass, place});
    return true;
}

// Behind every file at least as big: the longest runs start first, equals in the order added.
void ConversionQueue::enqueue(std::unique_ptr<Entry> entry)
{
    m_byConversion.insert(entry->conversionKey, entry.get());
    m_pendingBytes += entry->job.pdfSize;
    const auto behind = std::upper_bound(
        m_pending.begin(), m_pending.end(), entry->job.pdfSize,
        [](qint64 size, const std::unique_ptr<Entry> &waiting) { return size > waiting->job.pdfSize; });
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

void ConversionQueue::addNotConverted(int pass, const QString &pdfName, FileNote::Kind kind,
                                      const QString &reason)
{
    m_passes.at(pass).tally.addNotConverted(pdfName, kind, reason);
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
    // Reckoned once for the runs this dispatch starts, and only when it starts one.
    std::optional<double> share;
    while (m_running < m_maxRunning && !m_looking.empty() && m_active.at(m_looking.front())->lookDone &&
           planRanges()) {
        if (!share) {
            share = workPerFreeProcess();
        }
        const int count = nextRunSize(*share);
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
        m_pendingBytes -= entry->job.pdfSize;
        start(std::move(entry));
    }
    updateKeepAlive();
}

void ConversionQueue::start(std::unique_ptr<Entry> owned)
{
    Entry &entry = *owned;
    m_busyTifs.insert(entry.tifKey);
    m_active.emplace(entry.id, std::move(owned));

    // The file may have waited a while, and it may not be a file at all by now: the look opens it,
    // so it runs on a worker thread. A run once more is looked at afresh, not by its first look.
    // Should the PDF change between the look and the run, the check after the run sees it.
    entry.looking = true;
    entry.lookDone = false;
    const int id = entry.id;
    m_looking.push_back(id);
    auto *watcher = new QFutureWatcher<LookedPdf>(this);
    connect(watcher, &QFutureWatcher<LookedPdf>::finished, this, [this, watcher, id] {
        watcher->deleteLater();
        const LookedPdf looked = watcher->result();
        m_active.at(id)->pages = looked.pages;
        this->looked(id, looked.look);
    });
    watcher->setFuture(QtConcurrent::run(lookAtPdfAndPages, entry.job));
}

void ConversionQueue::looked(int id, const PdfLook &look)
{
    Entry &done = *m_active.at(id);
    done.look = look;
    done.lookDone = true;
    dispatch();
}

// Whether a PDF is looked at now, ahead of its run: as many as may run, and the small ones that share
// the runs of all processes.
bool ConversionQueue::looksAhead(const Entry &next) const
{
    if (m_looking.size() < size_t(m_maxRunning)) {
        return true;
    }
    return m_grouping.enabled && m_looking.size() < size_t(m_maxRunning) * size_t(pdfsPerRunAtMost()) &&
           workOf({1, next.job.pdfSize}, m_splitting) < m_grouping.mostPdfWork;
}

namespace {

// What one PDF holds open from its look to its end: the PDF, its run's folder, its claim, and one to spare.
constexpr qint64 kDescriptorsPerPdf = 4;
// What the program itself and a pass keep for their own.
constexpr qint64 kDescriptorsKept = 256;

} // namespace

// As many as half the process's descriptors allow, with as many looked at ahead as run: the other half
// is the pass's, for the output subfolders it holds open.
int ConversionQueue::pdfsPerRunAtMost() const
{
    if (!m_openFileLimit) {
        m_openFileLimit = raiseOpenFileLimit();
    }
    if (*m_openFileLimit < 0) {
        return m_grouping.mostPdfsPerRun;
    }
    const qint64 fitting = (*m_openFileLimit - kDescriptorsKept) / (4 * kDescriptorsPerPdf * m_maxRunning);
    return int(std::clamp<qint64>(fitting, 1, m_grouping.mostPdfsPerRun));
}

qint64 ConversionQueue::descriptorsPerProcess() const
{
    return 2 * kDescriptorsPerPdf * (m_grouping.enabled ? pdfsPerRunAtMost() : 1);
}

// What a process gets of the work not done yet, that of the PDFs waiting and of those running; 0 when
// no more PDFs wait than may run, each alone. PDFs not looked at yet count a page each, besides their
// bytes.
double ConversionQueue::workPerFreeProcess() const
{
    double work = double(m_pendingBytes) / double(std::max<qint64>(1, m_splitting.bytesPerPage)) +
                  double(m_pending.size());
    for (const auto &[id, entry] : m_active) {
        const bool running = entry->run || entry->rangesStarted > entry->rangesEnded;
        if (running || entry->looking || entry->preparing) {
            work += workOf({entry->lookDone ? entry->pages.value_or(1) : 1, entry->job.pdfSize}, m_splitting);
        }
    }
    return workPerProcess(int(m_looking.size() + m_pending.size()), work, m_maxRunning);
}

// How many of the PDFs at the front go into the next run, or 0 to wait for the looks of those that
// would go with it. Only PDFs whose pages qpdf counted share a run (one it cannot read fails most
// likely), and only those converted alike.
int ConversionQueue::nextRunSize(double share) const
{
    const Entry &first = *m_active.at(m_looking.front());
    if (!m_grouping.enabled || share <= 0 || first.plannedRanges > 1 || first.alone || !first.pages) {
        return 1;
    }
    std::vector<PdfWork> front;
    bool allLooked = true;
    for (const int id : m_looking) {
        const Entry &entry = *m_active.at(id);
        if (!entry.lookDone) {
            allLooked = false;
            break;
        }
        const bool alike = entry.job.ghostscriptFolder == first.job.ghostscriptFolder &&
                           entry.job.colour == first.job.colour && entry.job.tiff == first.job.tiff;
        if (entry.alone || entry.plannedRanges > 1 || !entry.pages || !alike ||
            int(front.size()) >= pdfsPerRunAtMost()) {
            break;
        }
        front.push_back({*entry.pages, entry.job.pdfSize});
    }
    const int count = pdfsForNextRun(front, share, m_grouping, m_splitting);
    return count == int(front.size()) && !allLooked ? 0 : count;
}

// Checks a PDF that was looked at; true when its TIFF is to be claimed for its run (prepareAndLaunch).
bool ConversionQueue::proceed(int id)
{
    Entry &entry = *m_active.at(id);
    entry.looking = false;
    const PdfLook &look = entry.look;
    if (!look.refusal.isEmpty()) {
        // Gone before its run (moved away, filed by another machine): named, and no failure.
        failLater(id, look.refusal, look.refusal == FailureReason::pdfMissing);
        return false;
    }
    const bool seenSettled = entry.job.settledAs && *entry.job.settledAs == look.identity;
    if (const QString wait = m_readiness.waitReason(entry.job.pdfPath, look, entry.job.mode, seenSettled,
                                                    entry.job.inputClockAhead);
        !wait.isEmpty()) {
        failLater(id, wait, waitsForALaterPass(wait));
        return false;
    }
    return true;
}

// Claims the TIFFs and makes the run folders of one run's PDFs; those that got both start their run.
// A PDF that runs alone gets them at once, so that its run starts without waiting for a worker thread
// (they may all be busy with looks and settlings). Those of a shared run are made on a worker thread,
// the run's process held for it meanwhile: dozens of files created one after the other would hold up
// the event loop.
void ConversionQueue::prepareAndLaunch(const std::vector<int> &ids)
{
    if (ids.size() == 1) {
        if (takePreparation(ids.front(), prepareRun(m_active.at(ids.front())->job))) {
            launchReady(ids);
        }
        return;
    }
    std::vector<ConversionJob> jobs;
    for (const int id : ids) {
        Entry &entry = *m_active.at(id);
        entry.preparing = true;
        jobs.push_back(entry.job);
    }
    ++m_running;
    auto *watcher = new QFutureWatcher<std::vector<RunPreparation>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ids] {
        watcher->deleteLater();
        --m_running;
        std::vector<RunPreparation> prepared = watcher->future().takeResult();
        std::vector<int> ready;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (takePreparation(ids[i], std::move(prepared[i]))) {
                ready.push_back(ids[i]);
            }
        }
        if (!ready.empty()) {
            launchReady(ready);
        }
        dispatch();
    });
    watcher->setFuture(QtConcurrent::run([jobs = std::move(jobs)] {
        std::vector<RunPreparation> prepared;
        for (const ConversionJob &job : jobs) {
            prepared.push_back(prepareRun(job));
        }
        return prepared;
    }));
}

// Keeps what the preparation made for the entry; true when it is ready to run.
bool ConversionQueue::takePreparation(int id, RunPreparation prepared)
{
    Entry &entry = *m_active.at(id);
    entry.preparing = false;
    if (prepared.upToDate) {
        ConversionResult result;
        result.pdfName = entry.job.pdfName;
        result.pdfPath = entry.job.pdfPath;
        result.tifPath = entry.job.tifPath;
        result.upToDate = true;
        QMetaObject::invokeMethod(
            this, [this, id, result] { entryEnded(id, result); }, Qt::QueuedConnection);
        return false;
    }
    if (prepared.tiffLock) {
        entry.tiffLock = std::move(prepared.tiffLock);
        if (!m_claimRefresh->isActive()) {
            m_claimRefresh->start();
        }
    }
    if (!prepared.refusal.isEmpty()) {
        failLater(id, prepared.refusal, prepared.leftForLater);
        return false;
    }
    entry.runFolder = std::move(prepared.runFolder);
    return true;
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
        entry.shared = true;
        files.push_back({entry.runFolder.get(), entry.look.file.get(), entry.job.pdfPath});
    }
    const ConversionJob &first = m_active.at(ids.front())->job;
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
    auto found = m_sharedRuns.find(runId);
    const SharedRun shared = std::move(found->second);
    m_sharedRuns.erase(found);
    // A PDF rewritten in place while the run read it may have been a program by then, free to write
    // into the other PDFs' folders: then no TIFF of the run is kept.
    const auto rewritten = [](const Entry &entry) {
        return entry.look.file &&
               entry.look.file->identity() != std::optional<FileIdentity>(entry.look.identity);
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
            FinishedRun run;
            run.process = ended[i];
            run.pagesNumberedOn = i > 0;
            settle(entry, std::move(run));
        } else {
            runAgain(entry, anyRewritten ? rewritten(entry) : i == ended.size());
        }
    }
    dispatch();
}

// Back to run once more, still claimed, with nothing of its last run left in its folder.
void ConversionQueue::runAgain(Entry &entry, bool alone)
{
    entry.shared = false;
    entry.alone = entry.alone || alone;
    entry.runFolder->remove(kGhostscriptOutputName);
    entry.runFolder->empty(kGhostscriptTemporaryFolder);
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
        if (!entry.lookDone && idle) {
            return false; // its look ends soon and starts the dispatch again
        }
        work.push_back({entry.lookDone ? entry.pages.value_or(0) : 0, entry.job.pdfSize});
    }
    const std::vector<int> ranges = rangesPerPdf(work, free, m_maxRunning, m_splitting);
    for (size_t i = 0; i < ranges.size(); ++i) {
        Entry &entry = *m_active.at(m_looking[i]);
        if (entry.lookDone) {
            entry.plannedRanges = ranges[i];
        }
    }
    return true;
}

void ConversionQueue::launch(Entry &entry)
{
    int error = 0;
    if (entry.plannedRanges > 1 && entry.pages && entry.runFolder->makeFolder(kRangePartsFolder, &error)) {
        entry.ranges.clear();
        for (const PageRange &pages : splitPages(*entry.pages, entry.plannedRanges)) {
            entry.ranges.push_back({pages, false, {}});
        }
        entry.rangeRuns.assign(entry.ranges.size(), nullptr);
        entry.rangesStarted = 0;
        entry.rangesEnded = 0;
        entry.rangeFailed = false;
        entry.rangesUntil = std::chrono::steady_clock::now() + m_timeout;
        if (!launchRanges(entry)) {
            m_waitingRanges.push_back(entry.id);
        }
        return;
    }
    const GhostscriptCommand command =
        BuildCommandLine(entry.job.ghostscriptFolder, ghostscriptOutputPath(*entry.runFolder),
                         pdfAsRead(entry.look, entry.job), entry.job.colour, entry.job.tiff);
    ++m_running;
    const int id = entry.id;
    entry.run =
        m_launcher->start(ghostscriptRequest(command, *entry.runFolder, entry.look.file.get()), m_timeout,
                          this, [this, id](const ProcessOutcome &outcome) { runEnded(id, outcome); });
}

// Starts the entry's next ranges while processes are free; true when none is left to start.
bool ConversionQueue::launchRanges(Entry &entry)
{
    while (m_running < m_maxRunning && entry.rangesStarted < entry.ranges.size() && !entry.rangeFailed) {
        const size_t index = entry.rangesStarted++;
        const PageRange pages = entry.ranges[index].pages;
        const GhostscriptCommand command = withPageRange(
            BuildCommandLine(entry.job.ghostscriptFolder, rangePartPath(*entry.runFolder, pages),
                             pdfAsRead(entry.look, entry.job), entry.job.colour, entry.job.tiff),
            pages.first, pages.last);
        // A range that waited for a process has the time left of all of them: the PDF's time limit is
        // that of one run.
        const auto left =
            std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       entry.rangesUntil - std::chrono::steady_clock::now()));
        ++m_running;
        entry.ranges[index].ran = true;
        const int id = entry.id;
        entry.rangeRuns[index] = m_launcher->start(
            ghostscriptRequest(command, *entry.runFolder, entry.look.file.get()), left, this,
            [this, id, index](const ProcessOutcome &outcome) { rangeEnded(id, index, outcome); });
    }
    return entry.rangesStarted == entry.ranges.size() || entry.rangeFailed;
}

void ConversionQueue::rangeEnded(int id, size_t index, const ProcessOutcome &outcome)
{
    --m_running;
    Entry &entry = *m_active.at(id);
    entry.rangeRuns[index] = nullptr;
    entry.ranges[index].process = outcome;
    ++entry.rangesEnded;
    // A range that failed fails the PDF: the ones not started yet are not needed.
    if (!outcome.started || !outcome.normalExit || outcome.exitCode != 0) {
        entry.rangeFailed = true;
        m_waitingRanges.erase(std::remove(m_waitingRanges.begin(), m_waitingRanges.end(), id),
                              m_waitingRanges.end());
    }
    if (entry.rangesEnded < entry.rangesStarted ||
        (entry.rangesStarted < entry.ranges.size() && !entry.rangeFailed)) {
        dispatch();
        return;
    }
    FinishedRun run;
    run.ranges = entry.ranges;
    settle(entry, std::move(run));
}

void ConversionQueue::runEnded(int id, const ProcessOutcome &outcome)
{
    --m_running;
    Entry &entry = *m_active.at(id);
    entry.run = nullptr;
    FinishedRun run;
    run.process = outcome;
    settle(entry, std::move(run));
}

void ConversionQueue::settle(Entry &entry, FinishedRun run)
{
    const int id = entry.id;
    run.pdfName = entry.job.pdfName;
    run.pdfPath = entry.job.pdfPath;
    run.folder = entry.runFolder;
    run.tifPath = entry.job.tifPath;
    run.tifName = entry.job.tifName;
    run.look = entry.look;
    run.ghostscriptProgram = QFileInfo(ghostscriptProgramIn(entry.job.ghostscriptFolder)).absoluteFilePath();
    run.pagesCounted = true;
    run.pdfPages = entry.pages;

    auto *watcher = new QFutureWatcher<ConversionResult>(this);
    connect(watcher, &QFutureWatcher<ConversionResult>::finished, this, [this, watcher, id] {
        watcher->deleteLater();
        settled(id, watcher->result());
    });
    // The settling lets go of the run's folder before its result arrives, so that the conversion's end
    // removes the folder at once; should the queue be gone by then, the settling removes it.
    watcher->setFuture(QtConcurrent::run([run = std::move(run)]() mutable {
        ConversionResult result = settleRun(run);
        run.folder.reset();
        return result;
    }));
    dispatch();
}

void ConversionQueue::settled(int id, const ConversionResult &result)
{
    Entry &entry = *m_active.at(id);
    const bool wasShared = entry.shared;
    entry.shared = false;
    if (result.pdfChanged && !entry.retried) {
        // Once more from the PDF as it is now; a conversion queued for it since takes this one's passes.
        auto found = m_active.find(id);
        std::unique_ptr<Entry> again = std::move(found->second);
        m_active.erase(found);
        m_busyTifs.remove(again->tifKey);
        if (m_byConversion.value(again->conversionKey) != again.get()) {
            m_byConversion.value(again->conversionKey)->passes.append(again->passes);
            dispatch();
            return;
        }
        again->retried = true;
        again->plannedRanges = 0;
        again->ranges.clear();
        again->rangeRuns.clear();
        again->runFolder.reset();
        again->tiffLock.reset();
        again->lookDone = false;
        m_byConversion.remove(again->conversionKey);
        enqueue(std::move(again));
        dispatch();
        return;
    }
    // A failure in a shared run may be the run's doing: alone, the PDF fails with its own reason.
    if (wasShared && !result.converted && !result.leftForLater) {
        runAgain(entry, true);
        dispatch();
        return;
    }
    if (result.worthDrawCheck) {
        entry.held = result;
        m_drawChecks.push_back(id);
        dispatch();
        return;
    }
    entryEnded(id, result);
}

void ConversionQueue::launchDrawCheck(int id)
{
    const Entry &entry = *m_active.at(id);
    const GhostscriptCommand command =
        BuildDrawCheckCommandLine(entry.job.ghostscriptFolder, pdfAsRead(entry.look, entry.job));
    ++m_running;
    // In the conversion's folder, which its settling left empty.
    m_active.at(id)->run =
        m_launcher->start(ghostscriptRequest(command, *entry.runFolder, entry.look.file.get()), m_timeout,
                          this, [this, id](const ProcessOutcome &outcome) { drawCheckEnded(id, outcome); });
}

void ConversionQueue::drawCheckEnded(int id, const ProcessOutcome &outcome)
{
    --m_running;
    Entry &entry = *m_active.at(id);
    entry.run = nullptr;
    entryEnded(id, settleDrawCheck(entry.held, outcome));
}

void ConversionQueue::failLater(int id, const QString &reason, bool leftForLater)
{
    const Entry &entry = *m_active.at(id);
    ConversionResult result;
    result.pdfName = entry.job.pdfName;
    result.pdfPath = entry.job.pdfPath;
    result.tifPath = entry.job.tifPath;
    result.reason = reason;
    result.leftForLater = leftForLater;
    QMetaObject::invokeMethod(
        this, [this, id, result] { entryEnded(id, result); }, Qt::QueuedConnection);
}

void ConversionQueue::entryEnded(int id, const ConversionResult &result)
{
    ConversionResult ended = result;
    const ConversionJob &job = m_active.at(id)->job;
    if (const QString usual = tifNameFor(job.pdfName); ended.converted && job.tifName != usual) {
        ended.warnings.prepend(QStringLiteral("gespeichert als ") + QFileInfo(job.tifName).fileName() +
                               QStringLiteral(", ") + QFileInfo(usual).fileName() +
                               QStringLiteral(" gehört zu einer früheren Datei"));
    }
    if (!fileAway(id, ended)) {
        finishEntry(id, ended);
    }
}

// Moves the PDF into the done or failed folder on a worker thread, while the conversion still claims
// its TIFF: no other run files the same PDF. The entry ends once the move is back.
bool ConversionQueue::fileAway(int id, const ConversionResult &result)
{
    Entry &entry = *m_active.at(id);
    const std::optional<FilingRequest> filing = filingFor(entry.job, entry.look.identity, result);
    if (!filing) {
        return false;
    }
    // A PDF refused before its run holds no claim yet.
    if (!entry.tiffLock) {
        auto tiffLock = std::make_unique<TiffLock>(entry.job.outputFolder, entry.job.tifName);
        if (!tiffLock->tryLock()) {
            return false;
        }
        entry.tiffLock = std::move(tiffLock);
        if (!m_claimRefresh->isActive()) {
            m_claimRefresh->start();
        }
    }
    // The run's folder goes first, on the worker thread with the move (removing it may wait for the
    // disk).
    auto *watcher = new QFutureWatcher<ConversionResult>(this);
    connect(watcher, &QFutureWatcher<ConversionResult>::finished, this, [this, watcher, id] {
        watcher->deleteLater();
        finishEntry(id, watcher->result());
    });
    watcher->setFuture(
        QtConcurrent::run([result, filing = *filing, folder = std::move(entry.runFolder)]() mutable {
            folder.reset();
            ConversionResult filed = result;
            applyFiling(filed, filing, filePdf(filing));
            // Its PDF gone from the input folder, the TIFF is no longer replaced by one of the same name.
            if (filed.converted && !filed.filedAs.isEmpty()) {
                setFileNote(filed.tifPath, kTiffFiledNote, "1");
            }
            return filed;
        }));
    return true;
}

// Lets go of the entry's run folder and claim on a worker thread (removing a file may wait for the
// disk, and a shared run ends dozens of entries at once); its result is told once both are gone, so that
// whoever hears of it finds neither, and no other conversion of the TIFF starts before.
void ConversionQueue::finishEntry(int id, const ConversionResult &result)
{
    Entry &entry = *m_active.at(id);
    if (!entry.runFolder && !entry.tiffLock) {
        entryFinished(id, result);
        return;
    }
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, id, result] {
        watcher->deleteLater();
        entryFinished(id, result);
    });
    watcher->setFuture(
        QtConcurrent::run([folder = std::move(entry.runFolder),
                           claim = std::shared_ptr<TiffLock>(std::move(entry.tiffLock))]() mutable {
            folder.reset();
            claim.reset();
        }));
}

void ConversionQueue::entryFinished(int id, const ConversionResult &result)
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
    } else if (!m_keepAlive) {
        m_keepAlive = std::make_unique<QEventLoopLocker>();
    }
}
