#include "conversion_result.h"

#include "conversion/ghostscript/ghostscript_messages.h"
#include "conversion/pdf/pdf_checks.h"
#include "conversion/share/pdf_filing.h"
#include "conversion/share/temporary_output.h"
#include "conversion/share/tiff_record.h"
#include "conversion/tiff/tiff_check.h"
#include "conversion/tiff/tiff_join.h"
#include "files/file_identity.h"
#include "files/opened_files.h"
#include "files/path_probes.h"

#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

// Less room than this on the output's file system: a failed run has most likely filled it.
constexpr qint64 kFullDiskBytes = 64 * 1024;

// True when the file system of a path in the output folder has next to no room left. Asked while the run's
// file is still there: Ghostscript does not say that a write failed, only that it could not draw the pages.
bool outputDiskFull(const QString &pathInOutput)
{
    const QStorageInfo storage(QFileInfo(pathInOutput).absolutePath());
    // A file system of no size (/proc and the like) or a read-only one is not full, it takes nothing.
    return storage.isValid() && storage.isReady() && !storage.isReadOnly() && storage.bytesTotal() > 0 &&
           storage.bytesAvailable() < kFullDiskBytes;
}

// Why a run's output cannot be kept, from how its process ended and what it said, or none.
FailureReason processFailure(const ProcessOutcome &process, const GhostscriptMessages &messages,
                             const std::optional<int> &pdfPages)
{
    if (!process.started) {
        return {FailureKind::NotStartable, process.startError};
    }
    // What a shell or the loader says when the program behind "gs" cannot be run (Ghostscript itself
    // ends with 1 on errors).
    if (process.normalExit && (process.exitCode == 126 || process.exitCode == 127)) {
        return {FailureKind::NotStartable,
                messages.firstLine.isEmpty()
                    ? QStringLiteral("Ghostscript endete mit %1").arg(process.exitCode)
                    : messages.firstLine};
    }
    if (process.timedOut) {
        return {FailureKind::TimedOut};
    }
    // Killed from outside: whatever it printed last is not the PDF's fault.
    if (!process.normalExit) {
        return {FailureKind::GhostscriptAborted, QString::number(process.signalNumber)};
    }
    if (messages.passwordNeeded) {
        return {FailureKind::PasswordProtected};
    }
    if (messages.outputFailed) {
        return {FailureKind::OutputNotWritable};
    }
    // Ghostscript found no page, and nothing worse went wrong before. "Couldn't initialise" is said of
    // a page tree without usable pages and of a file that cannot be opened at all alike: it is the
    // page tree only where qpdf could read the file (a missing catalog never is).
    const bool onlyNoPages =
        messages.noPages &&
        (messages.firstError.contains(QLatin1String("No pages will be processed")) ||
         (pdfPages && messages.firstError.startsWith(QLatin1String("Couldn't initialise"))));
    if (pdfPages == 0 || onlyNoPages) {
        return {FailureKind::NoPages};
    }
    if (!messages.firstError.isEmpty()) {
        return {FailureKind::Damaged, messages.firstError};
    }
    if (process.exitCode != 0) {
        return {FailureKind::Damaged, messages.firstLine.isEmpty()
                                          ? QStringLiteral("Ghostscript endete mit %1").arg(process.exitCode)
                                          : messages.firstLine};
    }
    return {};
}

// The PDF as the runs read it: held open since it was checked.
QString pdfAsRead(const FinishedRun &run)
{
    return run.look.file ? run.look.file->path() : run.pdfPath;
}

// The reason a run's TIFF cannot be kept, or none when it can.
FailureReason failureOf(const FinishedRun &run, const ProcessOutcome &process,
                        const GhostscriptMessages &messages, const TiffCheck &tiff,
                        const std::optional<int> &pdfPages)
{
    if (const FailureReason failure = processFailure(process, messages, pdfPages); !failure.isEmpty()) {
        return failure;
    }
    // A TIFF that could not be opened for want of descriptors says nothing of the PDF.
    if (!tiff.readable && isLackOfDescriptors(tiff.openError)) {
        return {FailureKind::OutputNotWritable, systemMessage(tiff.openError)};
    }
    if (!tiff.readable) {
        return {FailureKind::Damaged, tiff.error};
    }
    int countError = 0;
    const std::optional<int> expectedPages =
        pdfPages ? pdfPages : ghostscriptPageCount(run.ghostscriptProgram, pdfAsRead(run), &countError);
    if (!expectedPages && isLackOfDescriptors(countError)) {
        return {FailureKind::NotReadable, systemMessage(countError)};
    }
    // Nothing to hold the TIFF against: it may lack pages.
    if (!expectedPages) {
        return {FailureKind::Damaged, QStringLiteral("Seitenzahl nicht lesbar")};
    }
    if (tiff.pages != *expectedPages) {
        return {FailureKind::Damaged,
                QStringLiteral("%1 von %2 Seiten geschrieben").arg(tiff.pages).arg(*expectedPages)};
    }
    return {};
}

// Why the PDF read by the run is not the one there now, or none when it is: the file the runs read is
// still as it was checked, and its name still leads to it.
FailureReason pdfChangeOf(const FinishedRun &run)
{
    const std::optional<FileIdentity> now = identityOf(run.pdfPath);
    // Something else than a file under its name now (a FIFO, a device): the run once more says what.
    if (!now && identityOfName(run.pdfPath)) {
        return {FailureKind::ChangedDuringConversion};
    }
    if (!now) {
        const FailureReason missing = missingPathReason(run.pdfPath, run.tifPath);
        return missing.isEmpty() ? FailureReason{FailureKind::PdfMissing} : missing;
    }
    const bool readAsChecked = !run.look.file || run.look.file->unchangedSinceOpened(run.look.identity);
    return *now == run.look.identity && readAsChecked ? FailureReason{}
                                                      : FailureReason{FailureKind::ChangedDuringConversion};
}

// The last lines of what Ghostscript printed, without empty ones.
QStringList lastLines(const QByteArray &output)
{
    constexpr qsizetype kLines = 12;
    QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines) {
        line = line.trimmed();
    }
    lines.removeAll(QString());
    return lines.mid(std::max<qsizetype>(0, lines.size() - kLines));
}

} // namespace

ConversionResult settleRun(const FinishedRun &run)
{
    ConversionResult result;
    result.pdfName = run.pdfName;
    result.pdfPath = run.pdfPath;
    result.tifPath = run.tifPath;
    result.ghostscriptLines = lastLines(run.process.output);

    PrivateFolder &folder = *run.folder;
    // What Ghostscript left of its own goes at once; a draw check after this run finds the folder empty.
    folder.empty(kGhostscriptTemporaryFolder);
    // A PDF replaced, rewritten or gone while Ghostscript read it: whatever it drew is not the file
    // that stands there now.
    if (const FailureReason change = pdfChangeOf(run); !change.isEmpty()) {
        result.reason = change;
        result.pdfChanged = change.kind == FailureKind::ChangedDuringConversion;
        folder.remove(kGhostscriptOutputName);
        folder.remove(kRangePartsFolder);
        return result;
    }
    const std::optional<int> pdfPages = run.pagesCounted ? run.pdfPages : pdfPageCount(pdfAsRead(run));

    // The runs of a PDF's ranges count as one run when all went well; the first that did not speaks for
    // all, with its pages.
    ProcessOutcome process = run.process;
    std::optional<PageRange> failedPages;
    if (!run.ranges.empty()) {
        process = {};
        process.started = true;
        process.normalExit = true;
        process.exitCode = 0;
        for (const FinishedRun::Range &range : run.ranges) {
            if (!range.ran) {
                continue;
            }
            if (processFailure(range.process, readGhostscriptMessages(range.process.output), pdfPages)
                    .isEmpty()) {
                process.output += range.process.output;
            } else {
                process = range.process;
                failedPages = range.pages;
                break;
            }
        }
    }
    GhostscriptMessages messages = readGhostscriptMessages(process.output);
    messages.warnings.removeDuplicates(); // each range says the same of the PDF
    const bool worthDecoding = process.started && !process.timedOut && process.normalExit &&
                               process.exitCode == 0 && messages.firstError.isEmpty();
    FailureReason joinFailure;
    if (worthDecoding && !run.ranges.empty()) {
        QStringList parts;
        for (const FinishedRun::Range &range : run.ranges) {
            parts << joinPath(joinPath(folder.path(), kRangePartsFolder), rangePartName(range.pages));
        }
        // Each part goes once it is copied: the disk holds little more than the TIFF at any time.
        const TiffJoin join = joinTiffs(parts, ghostscriptOutputPath(folder), JoinedParts::removed);
        if (!join.joined) {
            joinFailure = !join.writeFailed ? FailureReason{FailureKind::Damaged, join.error}
                          : outputDiskFull(run.tifPath)
                              ? FailureReason{FailureKind::DiskFull}
                              : FailureReason{FailureKind::OutputNotWritable, join.error};
        }
        folder.remove(kRangePartsFolder);
    }
    if (worthDecoding && joinFailure.isEmpty() && run.pagesNumberedOn) {
        if (const QString error = numberPagesFromZero(ghostscriptOutputPath(folder)); !error.isEmpty()) {
            joinFailure = {FailureKind::Damaged, error};
        }
    }
    // Checked through its descriptor, and renamed into place only while its name still leads to it.
    int openError = 0;
    const std::unique_ptr<OpenedFile> output = worthDecoding && joinFailure.isEmpty()
                                                   ? folder.openOwnFile(kGhostscriptOutputName, &openError)
                                                   : nullptr;
    TiffCheck tiff;
    if (output) {
        tiff = checkTiff(output->path());
    } else if (worthDecoding) {
        tiff.error = QStringLiteral("keine TIFF-Datei"); // as the check names a file that is none
        tiff.openError = openError;
    }
    result.reason = joinFailure.isEmpty() ? failureOf(run, process, messages, tiff, pdfPages) : joinFailure;
    // Ghostscript's messages blame the PDF for what went wrong around it.
    const bool ghostscriptRan =
        result.reason.kind != FailureKind::NotStartable && !process.timedOut && process.normalExit;
    if (!result.reason.isEmpty() && ghostscriptRan) {
        if (const FailureReason missing = missingPathReason(run.pdfPath, run.tifPath); !missing.isEmpty()) {
            result.reason = missing;
            failedPages.reset();
        } else if (outputDiskFull(run.tifPath)) {
            result.reason = {FailureKind::DiskFull};
            failedPages.reset();
        } else if (messages.firstError.startsWith(QLatin1String("Page drawing error"))) {
            // Ghostscript says this when it cannot write the page as well; a run without output
            // tells which it was.
            result.worthDrawCheck = true;
        }
    }
    // Whoever may not read the PDF reads no TIFF of it either.
    if (result.reason.isEmpty() && output && run.look.file &&
        !output->readableAtMostAs(run.look.permissions)) {
        result.reason = {FailureKind::OutputNotWritable};
    }
    if (result.reason.isEmpty() && output) {
        output->setNote(kTiffSourceNote, run.pdfName.toUtf8());
        // Newer than a PDF dated ahead, so that no later pass takes it for older where the share keeps
        // no change time (sshfs).
        output->datedAfter(run.look.identity.modifiedNanoseconds);
        if (const QString error =
                folder.moveOut(kGhostscriptOutputName, *output, QFileInfo(run.tifName).fileName());
            !error.isEmpty()) {
            result.reason = {FailureKind::OutputNotWritable, error};
        } else if (run.look.file && !keepsFileNotes(run.tifPath)) {
            // No note goes with the TIFF here (sshfs): its record of the PDF lies beside it.
            placeTiffRecord(folder, run.tifPath, run.look.identity, run.look.file->fingerprint());
        }
    }
    if (!result.reason.isEmpty()) {
        folder.remove(kGhostscriptOutputName);
        folder.remove(kRangePartsFolder);
        if (failedPages) {
            result.reason.firstPage = failedPages->first;
            result.reason.lastPage = failedPages->last;
        }
        return result;
    }
    result.converted = true;
    result.warnings = messages.warnings;
    if (const QString warning = readinessWarning(run.look); !warning.isEmpty()) {
        result.warnings.prepend(warning);
    }
    result.pages = tiff.pages;
    return result;
}

ConversionResult settleDrawCheck(const ConversionResult &held, const ProcessOutcome &drawCheck)
{
    ConversionResult result = held;
    const bool drawsCleanly = drawCheck.started && drawCheck.normalExit && drawCheck.exitCode == 0 &&
                              readGhostscriptMessages(drawCheck.output).firstError.isEmpty();
    if (drawsCleanly) {
        result.reason = {FailureKind::DiskFull};
    }
    return result;
}

FailureReason outputFailureReason(const QString &pdfPath, const QString &tifPath,
                                  const QString &systemMessage)
{
    if (const FailureReason missing = missingPathReason(pdfPath, tifPath); !missing.isEmpty()) {
        return missing;
    }
    return outputDiskFull(tifPath) ? FailureReason{FailureKind::DiskFull}
                                   : FailureReason{FailureKind::OutputNotWritable, systemMessage};
}
