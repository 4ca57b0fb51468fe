#include "pdf_conversion.h"

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/pass/pass_filing.h"
#include "conversion/pass/pass_texts.h"
#include "conversion/pdf/pdf_checks.h"
#include "conversion/share/output_lock.h"
#include "conversion/share/pdf_filing.h"
#include "conversion/share/temporary_output.h"
#include "files/file_identity.h"
#include "files/path_probes.h"
#include "files/private_files.h"
#include "files/system_message.h"

#include <algorithm>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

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

} // namespace

RunPreparation prepareRun(const ConversionJob &job)
{
    RunPreparation prepared;
    // Another program's run (the hourly timer, another user or machine) may be writing the same TIFF:
    // then the PDF is left for later, and nothing waits for that run.
    auto tiffLock = std::make_unique<TiffLock>(job.outputFolder, job.tifName);
    if (!tiffLock->tryLock()) {
        const FailureReason gone = missingPathReason(job.pdfPath, job.tifPath);
        prepared.refusal = gone.isEmpty() ? tiffLock->refusal() : gone;
        prepared.leftForLater =
            gone.isEmpty() ? tiffLock->heldByAnotherRun() : gone.kind == FailureKind::PdfMissing;
        return prepared;
    }
    // Looked at again once claimed: another machine may have filed the PDF away, or placed its TIFF,
    // since the listing.
    if (const FailureReason gone = missingPathReason(job.pdfPath, job.tifPath);
        gone.kind == FailureKind::PdfMissing) {
        prepared.refusal = gone;
        prepared.leftForLater = true;
        return prepared;
    }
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

AfterSettling afterSettling(const ConversionResult &result, bool retried, bool shared)
{
    if (result.pdfChanged && !retried) {
        return AfterSettling::RunOnceMore;
    }
    // Alone, the PDF fails with its own reason.
    if (shared && !result.converted && !result.leftForLater) {
        return AfterSettling::RunAlone;
    }
    return result.worthDrawCheck ? AfterSettling::DrawCheck : AfterSettling::End;
}

PdfConversion::PdfConversion(const ConversionJob &job, QObject *parent)
    : QObject(parent)
    , m_job(job)
{
}

PdfConversion::~PdfConversion() = default;

void PdfConversion::startLook()
{
    // A run once more is looked at afresh, not by its first look. Should the PDF change between the
    // look and the run, the check after the run sees it.
    m_looked = false;
    auto *watcher = new QFutureWatcher<LookedPdf>(this);
    connect(watcher, &QFutureWatcher<LookedPdf>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const LookedPdf looked = watcher->result();
        m_pages = looked.pages;
        m_look = looked.look;
        m_looked = true;
        Q_EMIT this->looked();
    });
    watcher->setFuture(QtConcurrent::run(lookAtPdfAndPages, m_job));
}

bool PdfConversion::stillAsLooked() const
{
    return identityOf(m_job.pdfPath) == std::optional<FileIdentity>(m_look.identity);
}

bool PdfConversion::rewrittenSinceLook() const
{
    return m_look.file && !m_look.file->unchangedSinceOpened(m_look.identity);
}

bool PdfConversion::check(PdfReadiness &readiness)
{
    if (!m_look.refusal.isEmpty()) {
        // Gone before its run (moved away, filed by another machine): named, and no failure.
        endWithoutRun(m_look.refusal, m_look.refusal.kind == FailureKind::PdfMissing);
        return false;
    }
    const bool seenSettled = m_job.settledAs && *m_job.settledAs == m_look.identity;
    if (const FailureReason wait =
            readiness.waitReason(m_job.pdfPath, m_look, m_job.mode, seenSettled, m_job.inputClockAhead);
        !wait.isEmpty()) {
        endWithoutRun(wait, waitsForALaterPass(wait.kind));
        return false;
    }
    return true;
}

bool PdfConversion::takePreparation(RunPreparation prepared)
{
    if (prepared.upToDate) {
        ConversionResult result = resultOfItsOwn();
        result.upToDate = true;
        endLater(result);
        return false;
    }
    if (prepared.tiffLock) {
        holdClaim(std::move(prepared.tiffLock));
    }
    if (!prepared.refusal.isEmpty()) {
        endWithoutRun(prepared.refusal, prepared.leftForLater);
        return false;
    }
    m_runFolder = std::move(prepared.runFolder);
    return true;
}

void PdfConversion::holdClaim(std::unique_ptr<TiffLock> tiffLock)
{
    m_tiffLock = std::move(tiffLock);
    Q_EMIT claimed();
}

bool PdfConversion::renewClaim()
{
    if (m_tiffLock) {
        m_tiffLock->refresh();
    }
    if (m_runFolder) {
        renewRunFolder(*m_runFolder);
    }
    return m_tiffLock != nullptr;
}

ProcessRequest PdfConversion::runRequest() const
{
    const GhostscriptCommand command =
        BuildCommandLine(m_job.ghostscriptFolder, ghostscriptOutputPath(*m_runFolder),
                         pdfAsRead(m_look, m_job), m_job.colour, m_job.tiff);
    return ghostscriptRequest(command, *m_runFolder, m_look.file.get());
}

SharedRunFile PdfConversion::sharedRunFile() const
{
    return {m_runFolder.get(), m_look.file.get(), m_job.pdfPath};
}

void PdfConversion::runEnded(const ProcessOutcome &outcome, std::optional<size_t> placeInSharedRun)
{
    FinishedRun run;
    run.process = outcome;
    run.pagesNumberedOn = placeInSharedRun.value_or(0) > 0;
    settle(std::move(run), placeInSharedRun.has_value());
}

bool PdfConversion::splitIntoRanges(int count, std::chrono::milliseconds timeLimit)
{
    int error = 0;
    if (count <= 1 || !m_pages || !m_runFolder->makeFolder(kRangePartsFolder, &error)) {
        return false;
    }
    m_ranges.clear();
    for (const PageRange &pages : splitPages(*m_pages, count)) {
        m_ranges.push_back({pages, false, {}});
    }
    m_rangesStarted = 0;
    m_rangesEnded = 0;
    m_rangeFailed = false;
    m_rangesUntil = std::chrono::steady_clock::now() + timeLimit;
    return true;
}

bool PdfConversion::hasRangesToStart() const
{
    return m_rangesStarted < m_ranges.size() && !m_rangeFailed;
}

std::optional<PdfConversion::RangeRun> PdfConversion::nextRange()
{
    if (!hasRangesToStart()) {
        return std::nullopt;
    }
    const size_t index = m_rangesStarted++;
    const PageRange pages = m_ranges[index].pages;
    const GhostscriptCommand command =
        withPageRange(BuildCommandLine(m_job.ghostscriptFolder, rangePartPath(*m_runFolder, pages),
                                       pdfAsRead(m_look, m_job), m_job.colour, m_job.tiff),
                      pages.first, pages.last);
    m_ranges[index].ran = true;
    // A range that waited for a process has the time left of all of them: the PDF's time limit is that
    // of one run.
    const auto left =
        std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   m_rangesUntil - std::chrono::steady_clock::now()));
    return RangeRun{index, ghostscriptRequest(command, *m_runFolder, m_look.file.get()), left};
}

void PdfConversion::rangeEnded(size_t index, const ProcessOutcome &outcome)
{
    m_ranges[index].process = outcome;
    ++m_rangesEnded;
    // A range that failed fails the PDF: the ones not started yet are not needed.
    if (!outcome.started || !outcome.normalExit || outcome.exitCode != 0) {
        m_rangeFailed = true;
    }
    if (rangesRunning() || hasRangesToStart()) {
        return;
    }
    FinishedRun run;
    run.ranges = m_ranges;
    settle(std::move(run), false);
}

void PdfConversion::settle(FinishedRun run, bool shared)
{
    run.pdfName = m_job.pdfName;
    run.pdfPath = m_job.pdfPath;
    run.folder = m_runFolder;
    run.tifPath = m_job.tifPath;
    run.tifName = m_job.tifName;
    run.look = m_look;
    run.ghostscriptProgram = QFileInfo(ghostscriptProgramIn(m_job.ghostscriptFolder)).absoluteFilePath();
    run.pagesCounted = true;
    run.pdfPages = m_pages;

    auto *watcher = new QFutureWatcher<ConversionResult>(this);
    connect(watcher, &QFutureWatcher<ConversionResult>::finished, this, [this, watcher, shared] {
        watcher->deleteLater();
        settledAs(watcher->result(), shared);
    });
    // The settling lets go of the run's folder before its result arrives, so that the conversion's end
    // removes the folder at once; should the conversion be gone by then, the settling removes it.
    watcher->setFuture(QtConcurrent::run([run = std::move(run)]() mutable {
        ConversionResult result = settleRun(run);
        run.folder.reset();
        return result;
    }));
}

void PdfConversion::settledAs(const ConversionResult &result, bool shared)
{
    const AfterSettling next = afterSettling(result, m_retried, shared);
    if (next == AfterSettling::End) {
        end(result);
        return;
    }
    if (next == AfterSettling::DrawCheck) {
        m_held = result;
    }
    Q_EMIT settled(next);
}

void PdfConversion::clearRunOutput()
{
    m_runFolder->remove(kGhostscriptOutputName);
    m_runFolder->empty(kGhostscriptTemporaryFolder);
}

void PdfConversion::startOver()
{
    m_retried = true;
    m_ranges.clear();
    m_rangesStarted = 0;
    m_rangesEnded = 0;
    m_rangeFailed = false;
    release();
    m_looked = false;
}

ProcessRequest PdfConversion::drawCheckRequest() const
{
    const GhostscriptCommand command =
        BuildDrawCheckCommandLine(m_job.ghostscriptFolder, pdfAsRead(m_look, m_job));
    // In the conversion's folder, which its settling left empty.
    return ghostscriptRequest(command, *m_runFolder, m_look.file.get());
}

void PdfConversion::drawCheckEnded(const ProcessOutcome &outcome)
{
    end(settleDrawCheck(m_held, outcome));
}

ConversionResult PdfConversion::resultOfItsOwn() const
{
    ConversionResult result;
    result.pdfName = m_job.pdfName;
    result.pdfPath = m_job.pdfPath;
    result.tifPath = m_job.tifPath;
    return result;
}

void PdfConversion::endWithoutRun(const FailureReason &reason, bool leftForLater)
{
    ConversionResult result = resultOfItsOwn();
    result.reason = reason;
    result.leftForLater = leftForLater;
    endLater(result);
}

void PdfConversion::endLater(const ConversionResult &result)
{
    QMetaObject::invokeMethod(
        this, [this, result] { end(result); }, Qt::QueuedConnection);
}

void PdfConversion::end(const ConversionResult &result)
{
    ConversionResult ended = result;
    if (const QString usual = tifNameFor(m_job.pdfName); ended.converted && m_job.tifName != usual) {
        ended.warnings.prepend(savedUnderOtherNameText(m_job.tifName, usual));
    }
    if (!fileAway(ended)) {
        letGoAndEnd(ended);
    }
}

// Moves the PDF into the done or failed folder on a worker thread, while the conversion still claims
// its TIFF: no other run files the same PDF. It ends once the move is back.
bool PdfConversion::fileAway(const ConversionResult &result)
{
    const std::optional<FilingRequest> filing = filingFor(m_job, m_look.identity, result);
    if (!filing) {
        return false;
    }
    // A PDF refused before its run holds no claim yet.
    if (!m_tiffLock) {
        auto tiffLock = std::make_unique<TiffLock>(m_job.outputFolder, m_job.tifName);
        if (!tiffLock->tryLock()) {
            return false;
        }
        holdClaim(std::move(tiffLock));
    }
    // The run's folder goes first, on the worker thread with the move (removing it may wait for the
    // disk).
    auto *watcher = new QFutureWatcher<ConversionResult>(this);
    connect(watcher, &QFutureWatcher<ConversionResult>::finished, this, [this, watcher] {
        watcher->deleteLater();
        letGoAndEnd(watcher->result());
    });
    watcher->setFuture(
        QtConcurrent::run([result, filing = *filing, folder = std::move(m_runFolder)]() mutable {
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

// Lets go of the run folder and the claim on a worker thread (removing a file may wait for the disk, and
// a shared run ends dozens of conversions at once); it ends once both are gone, so that no other
// conversion of the TIFF starts before.
void PdfConversion::letGoAndEnd(const ConversionResult &result)
{
    if (!m_runFolder && !m_tiffLock) {
        Q_EMIT ended(result);
        return;
    }
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, result] {
        watcher->deleteLater();
        Q_EMIT ended(result);
    });
    watcher->setFuture(
        QtConcurrent::run([folder = std::move(m_runFolder),
                           claim = std::shared_ptr<TiffLock>(std::move(m_tiffLock))]() mutable {
            folder.reset();
            claim.reset();
        }));
}

void PdfConversion::release()
{
    m_runFolder.reset();
    m_tiffLock.reset();
}
