#include "conversion_queue.h"

#include "conversion/ghostscript_command.h"
#include "conversion/pass_texts.h"
#include "conversion/pdf_checks.h"

#include <algorithm>
#include <QDir>
#include <QEventLoopLocker>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QTemporaryFile>
#include <QThread>

namespace {

// Ghostscript writes here first. No '%' (Ghostscript would read a page number format) and no ".tif"
// ending, so nobody takes a half-written file for a result.
const QString kTempTemplate = QStringLiteral(".blattix-XXXXXX.tmp");
const QString kTempGlob = QStringLiteral(".blattix-??????.tmp");

// A folder as one key for the files in it: symbolic links resolved where the folder exists.
QString resolveFolder(const QString &folder)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    return canonicalFolder.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonicalFolder;
}

constexpr int kMaxWarningsShown = 3;

QStringList inPlaceOrder(const std::map<int, QString> &byPlace)
{
    QStringList texts;
    for (const auto &[place, text] : byPlace) {
        texts.append(text);
    }
    return texts;
}

} // namespace

struct ConversionQueue::Entry
{
    int id = 0;
    ConversionJob job;
    QString conversionKey;
    QString tifKey;
    QString pdfPath;
    QString tifPath;
    QString tempPath;
    QList<std::pair<int, int>> passes; // pass, place of the file in that pass
    QPointer<QObject> run;
};

struct ConversionQueue::Pass
{
    PassReporter reporter;
    int total = 0;
    int ended = 0;
    int converted = 0;
    bool closed = false;
    bool finishing = false;
    // By the file's place in the pass, so the outcome lists files in the order the pass took them.
    std::map<int, QString> failedNames;
    std::map<int, QString> notes;
};

ConversionQueue::ConversionQueue(std::shared_ptr<ProcessLauncher> launcher, QObject *parent)
    : QObject(parent)
    , m_launcher(std::move(launcher))
    , m_tifPermissions(newFilePermissions())
{
    setMaxRunning(0);
}

ConversionQueue::~ConversionQueue()
{
    // Only reached with work left when the program is torn down early: end the processes and take
    // their unfinished files with them. Files being checked are cleaned up by their checker.
    for (auto &[id, entry] : m_active) {
        if (entry->run) {
            delete entry->run.data();
            QFile::remove(entry->tempPath);
        }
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

int ConversionQueue::beginPass(PassReporter reporter)
{
    const int id = m_nextPassId++;
    m_passes[id].reporter = std::move(reporter);
    updateKeepAlive();
    return id;
}

void ConversionQueue::add(int pass, const ConversionJob &job)
{
    Pass &state = m_passes.at(pass);
    const int place = state.total++;

    const QString tifKey = fileKey(job.outputFolder, job.tifName);
    const QString conversionKey = fileKey(job.inputFolder, job.pdfName) + QLatin1Char('\n') + tifKey +
                                  (job.colour ? QStringLiteral("\ncolour") : QString());
    if (Entry *known = m_byConversion.value(conversionKey)) {
        known->passes.append({pass, place});
        return;
    }

    auto entry = std::make_unique<Entry>();
    entry->id = m_nextEntryId++;
    entry->job = job;
    entry->conversionKey = conversionKey;
    entry->tifKey = tifKey;
    entry->pdfPath = joinPath(job.inputFolder, job.pdfName);
    entry->tifPath = joinPath(job.outputFolder, job.tifName);
    entry->passes = {{pass, place}};
    m_byConversion.insert(conversionKey, entry.get());
    addPending(std::move(entry));
}

void ConversionQueue::addPending(std::unique_ptr<Entry> entry)
{
    // Behind every file at least as big: the longest runs start first, equals in the order added.
    const auto behind = std::upper_bound(
        m_pending.begin(), m_pending.end(), entry->job.pdfSize,
        [](qint64 size, const std::unique_ptr<Entry> &waiting) { return size > waiting->job.pdfSize; });
    m_pending.insert(behind, std::move(entry));
}

QString ConversionQueue::fileKey(const QString &folder, const QString &name)
{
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
    return QDir::cleanPath(*known + QLatin1Char('/') + name);
}

void ConversionQueue::addLeftForLater(int pass, const QString &pdfName)
{
    Pass &state = m_passes.at(pass);
    const int place = state.total++;
    ++state.ended;
    state.notes[place] = fileNote(pdfName, FailureReason::stillBeingWritten);
}

void ConversionQueue::endPass(int pass)
{
    Pass &state = m_passes.at(pass);
    state.closed = true;
    if (state.ended == state.total) {
        finishPassLater(pass);
    }
    dispatch();
}

void ConversionQueue::removeStaleTemporaryFiles(const QString &outputFolder) const
{
    const auto age = std::max<std::chrono::milliseconds>(std::chrono::hours(1), 2 * m_timeout);
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-age.count());
    QDir folder(outputFolder);
    const QFileInfoList files = folder.entryInfoList({kTempGlob}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : files) {
        if (file.lastModified() < before) {
            QFile::remove(file.absoluteFilePath());
        }
    }
}

void ConversionQueue::dispatch()
{
    for (auto it = m_pending.begin(); it != m_pending.end() && m_running < m_maxRunning;) {
        if (m_busyTifs.contains((*it)->tifKey)) {
            ++it; // waits for the conversion that writes the same TIFF
            continue;
        }
        std::unique_ptr<Entry> entry = std::move(*it);
        it = m_pending.erase(it);
        start(std::move(entry));
    }
    updateKeepAlive();
}

void ConversionQueue::start(std::unique_ptr<Entry> owned)
{
    Entry &entry = *owned;
    m_busyTifs.insert(entry.tifKey);
    m_active.emplace(entry.id, std::move(owned));

    // The folders were there when the pass began; the file may have waited a while since.
    if (const QString missing = missingPathReason(entry.pdfPath, entry.tifPath); !missing.isEmpty()) {
        failLater(entry.id, missing);
        return;
    }
    if (!hasPdfHeader(entry.pdfPath)) {
        failLater(entry.id, FailureReason::notPdf);
        return;
    }
    QTemporaryFile temp(joinPath(entry.job.outputFolder, kTempTemplate));
    temp.setAutoRemove(false);
    if (!temp.open()) {
        failLater(entry.id, FailureReason::outputNotWritable);
        return;
    }
    entry.tempPath = temp.fileName();
    temp.close();
    launch(entry);
}

void ConversionQueue::launch(Entry &entry)
{
    const GhostscriptCommand command = BuildCommandLine(
        entry.job.ghostscriptFolder, entry.job.outputFolder, QFileInfo(entry.tempPath).fileName(),
        entry.job.inputFolder, entry.job.pdfName, entry.job.colour);
    ++m_running;
    const int id = entry.id;
    entry.run = m_launcher->start(QFileInfo(command.program).absoluteFilePath(), command.arguments, m_timeout,
                                  this, [this, id](const ProcessOutcome &outcome) { runEnded(id, outcome); });
}

void ConversionQueue::runEnded(int id, const ProcessOutcome &outcome)
{
    --m_running;
    const Entry &entry = *m_active.at(id);
    FinishedRun run{outcome,        entry.job.pdfName, entry.pdfPath,
                    entry.tempPath, entry.tifPath,     m_tifPermissions};
    m_active.at(id)->run = nullptr;

    auto *watcher = new QFutureWatcher<ConversionResult>(this);
    connect(watcher, &QFutureWatcher<ConversionResult>::finished, this, [this, watcher, id] {
        watcher->deleteLater();
        entryEnded(id, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(settleRun, run));
    dispatch();
}

void ConversionQueue::failLater(int id, const QString &reason)
{
    const Entry &entry = *m_active.at(id);
    ConversionResult result;
    result.pdfName = entry.job.pdfName;
    result.pdfPath = entry.pdfPath;
    result.tifPath = entry.tifPath;
    result.reason = reason;
    QMetaObject::invokeMethod(
        this, [this, id, result] { entryEnded(id, result); }, Qt::QueuedConnection);
}

void ConversionQueue::entryEnded(int id, const ConversionResult &result)
{
    auto found = m_active.find(id);
    const std::unique_ptr<Entry> entry = std::move(found->second);
    m_active.erase(found);
    m_busyTifs.remove(entry->tifKey);
    m_byConversion.remove(entry->conversionKey);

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
    ++pass.ended;
    if (result.converted) {
        ++pass.converted;
        if (!result.warnings.isEmpty()) {
            pass.notes[place] = fileNote(
                result.pdfName, QStringLiteral("Hinweis: ") +
                                    result.warnings.mid(0, kMaxWarningsShown).join(QStringLiteral(" / ")));
        }
    } else {
        pass.failedNames[place] = result.pdfName;
        pass.notes[place] = fileNote(result.pdfName, result.reason);
    }
    if (pass.closed && pass.ended == pass.total) {
        finishPassLater(passId);
    } else {
        reportProgress(passId);
    }
}

void ConversionQueue::reportProgress(int passId)
{
    const Pass &pass = m_passes.at(passId);
    if (pass.reporter) {
        PassReport report;
        report.ended = pass.ended;
        report.total = pass.total;
        report.status = passProgressText(pass.ended, pass.total);
        pass.reporter(report);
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
            if (done.reporter && done.total > 0) {
                PassReport report;
                report.ended = done.ended;
                report.total = done.total;
                report.finished = true;
                report.status = passOutcomeText(done.converted, done.total, inPlaceOrder(done.failedNames));
                report.toolTip = inPlaceOrder(done.notes).join(QLatin1Char('\n'));
                done.reporter(report);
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
