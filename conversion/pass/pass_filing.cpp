/*
 * Turns the end of one conversion into a request to move its PDF to the done or the failed folder,
 * and the outcome of that move into what the result says. filingFor builds the request;
 * applyFiling takes the same request again with the outcome, because it reads the target folder
 * from it. filingFolderClash stands apart from both and words the case of a target folder that is
 * the input folder.
 */
#include "pass_filing.h"

#include "conversion/pass/conversion_queue.h"
#include "conversion/pass/run_conversion.h"
#include "conversion/reasons/failure_reasons.h"
#include "files/path_probes.h"
#include "files/printable.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Folders name the same place: the same folder when both exist, or the same path.
bool sameFolder(const QString &one, const QString &other)
{
    const QFileInfo first(one);
    const QFileInfo second(other);
    if (first.exists() && second.exists()) {
        // Links are resolved here, so a link to the input folder counts as that folder. A missing
        // folder has an empty canonical path, hence the comparison of cleaned paths below.
        return first.canonicalFilePath() == second.canonicalFilePath();
    }
    return QDir::cleanPath(first.absoluteFilePath()) == QDir::cleanPath(second.absoluteFilePath());
}

} // namespace

std::optional<FilingRequest> filingFor(const ConversionJob &job, const FileIdentity &converted,
                                       const ConversionResult &result)
{
    const bool failed = !result.converted && !result.leftForLater && isFaultOfThePdf(result.reason.kind);
    // A PDF that goes nowhere gets the empty folder, just like one whose folder is not set; the
    // next check drops both.
    const QString folder = result.converted ? job.doneFolder : failed ? job.failedFolder : QString();
    if (folder.isEmpty() || converted.size < 0 || converted.inode == 0) {
        return std::nullopt;
    }
    FilingRequest request;
    const QString ending = QLatin1Char('/') + job.pdfName;
    // pdfName may carry a subfolder: /in/Abt/Bericht.pdf with Abt/Bericht.pdf gives the input
    // folder /in and keeps Abt in the name. The slash in ending keeps Bericht.pdf from matching
    // AltBericht.pdf.
    if (job.pdfPath.endsWith(ending)) {
        request.inputFolder = job.pdfPath.left(job.pdfPath.size() - ending.size());
        request.pdfName = job.pdfName;
    } else {
        request.inputFolder = QFileInfo(job.pdfPath).path();
        request.pdfName = QFileInfo(job.pdfPath).fileName();
    }
    request.identity = converted;
    request.link = result.reason.kind == FailureKind::ForeignLink;
    request.targetFolder = folder;
    request.failed = failed;
    request.reason = result.reason.text();
    request.ghostscriptLines = result.ghostscriptLines;
    return request;
}

void applyFiling(ConversionResult &result, const FilingRequest &request, const FilingOutcome &outcome)
{
    if (outcome.kind == FilingOutcome::Filed) {
        result.filedAs = filedText(request.targetFolder, outcome.filedAs);
    }
    result.filingProblem = outcome.problem;
}

QString filingFolderClash(const ConversionRequest &request)
{
    if (!request.doneFolder.isEmpty() && sameFolder(request.doneFolder, request.inputFolder)) {
        return QStringLiteral("Ordner für erledigte Dateien ist der Eingabeordner: ") +
               printableName(request.doneFolder);
    }
    if (!request.failedFolder.isEmpty() && sameFolder(request.failedFolder, request.inputFolder)) {
        return QStringLiteral("Ordner für fehlerhafte Dateien ist der Eingabeordner: ") +
               printableName(request.failedFolder);
    }
    return {};
}
