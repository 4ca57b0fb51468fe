#include "run_conversion.h"

#include "conversion/ghostscript_command.h"
#include "conversion/pass_texts.h"
#include "conversion/pdf_readiness.h"
#include "files/folder_listing.h"
#include "files/path_probes.h"

#include <algorithm>
#include <memory>
#include <QDir>
#include <QHash>

namespace {

void say(const std::function<void(const QString &)> &to, const QString &text)
{
    if (to) {
        to(text);
    }
}

// A folder as the command line gets it: absolute, in its short form.
QString commandLineFolder(const QString &folder)
{
    return ShortPath(QDir(folder).absolutePath());
}

bool ghostscriptPresent(const ConversionRequest &request, const PassSink &sink)
{
    const QString program = ghostscriptProgramIn(request.ghostscriptFolder);
    if (FileExists(program)) {
        return true;
    }
    if (sink.message) {
        sink.message(QStringLiteral("BLATTIX"),
                     printableName(program) + QStringLiteral(" muss vorhanden sein. Ansonsten kann "
                                                             "dieses Programm nicht funktionieren !"));
    }
    return false;
}

PassStart missingFolder(const ConversionRequest &request)
{
    if (!DirExists(request.inputFolder)) {
        return PassStart::InputFolderMissing;
    }
    if (!DirExists(request.outputFolder)) {
        return PassStart::OutputFolderMissing;
    }
    return PassStart::Started;
}

QString missingFolderText(PassStart missing, const ConversionRequest &request)
{
    switch (missing) {
    case PassStart::InputFolderMissing:
        return QStringLiteral("Eingabeordner nicht gefunden: ") + printableName(request.inputFolder);
    case PassStart::OutputFolderMissing:
        return QStringLiteral("Ausgabeordner nicht gefunden: ") + printableName(request.outputFolder);
    default:
        return {};
    }
}

// One file's conversion with the paths as the pass found them.
ConversionJob jobFor(const ConversionRequest &request, const QString &ghostscriptFolder,
                     const FolderEntry &pdf)
{
    ConversionJob job;
    job.ghostscriptFolder = ghostscriptFolder;
    job.outputFolder = commandLineFolder(request.outputFolder);
    job.tifName = tifNameFor(pdf.name);
    job.tifPath = joinPath(job.outputFolder, job.tifName);
    job.pdfName = pdf.name;
    job.pdfPath = joinPath(commandLineFolder(request.inputFolder), pdf.name);
    job.pdfSize = pdf.size;
    job.colour = request.colour;
    job.byHand = request.byHand;
    job.tiff = request.tiff;
    if (request.settledOnly) {
        job.settledAs = request.settledOnly->value(pdf.name);
    }
    return job;
}

} // namespace

PassStart RunConversion(const ConversionRequest &request, const PassSink &sink, ConversionQueue &queue)
{
    if (!ghostscriptPresent(request, sink)) {
        return PassStart::GhostscriptMissing;
    }
    // The text goes into the tooltip as well: a scheduled pass overwrites the status line at once.
    const PassStart missing = missingFolder(request);
    say(sink.details, missingFolderText(missing, request));
    if (missing != PassStart::Started) {
        say(sink.status, missingFolderText(missing, request));
        return missing;
    }
    // What a killed run left goes even when there is nothing to convert; what is no claim to take is named.
    const QStringList leftInOutput = queue.removeStaleTemporaryFiles(request.outputFolder);
    for (const QString &note : leftInOutput) {
        say(sink.folderNote, note);
    }
    say(sink.details, leftInOutput.join(QLatin1Char('\n')));
    // The folder as it is now, not what the input file list showed when it was last set.
    QString listingError;
    const QList<FolderEntry> pdfs = listFolder(request.inputFolder, kPdfPattern, &listingError);
    if (!listingError.isEmpty()) {
        const QString unreadable = QStringLiteral("Eingabeordner nicht lesbar: ") + listingError;
        say(sink.details, unreadable);
        say(sink.status, unreadable);
        return PassStart::InputFolderUnreadable;
    }
    const auto taken = [&request](const FolderEntry &pdf) {
        return !request.settledOnly || request.settledOnly->contains(pdf.name);
    };
    if (std::none_of(pdfs.cbegin(), pdfs.cend(), taken)) {
        say(sink.status, QStringLiteral("keine Dateien"));
        return PassStart::NoFiles;
    }

    // The files left because their TIFF is newer are counted here; the queue never sees them.
    const auto upToDate = std::make_shared<int>(0);
    PassReporter reporter;
    if (sink.report) {
        reporter = [report = sink.report, upToDate](PassReport progress) {
            progress.upToDate = *upToDate;
            report(progress);
        };
    }
    const int pass = queue.beginPass(reporter);
    queue.addFolderNotes(pass, leftInOutput);
    QString ghostscriptFolder = request.ghostscriptFolder;
    QHash<QString, QString> firstForTif; // TIFF name -> the PDF that gets it
    for (const FolderEntry &pdf : pdfs) {
        if (!taken(pdf)) {
            // Left out, but first to its TIFF name still: a PDF of the same TIFF name that comes
            // later gets no TIFF in its place.
            if (const QString tif = tifNameFor(pdf.name);
                pdf.regular && pdf.nameEncodable && !firstForTif.contains(tif)) {
                firstForTif.insert(tif, pdf.name);
            }
            continue;
        }
        say(sink.status, QStringLiteral("verarbeite Datei  ") + printableName(pdf.name));
        if (request.byHand) {
            ghostscriptFolder = ShortPath(ghostscriptFolder);
            say(sink.ghostscriptFolderUsed, ghostscriptFolder);
            say(sink.status, printableName(ghostscriptFolder));
        }
        if (!pdf.regular) {
            queue.addNotConverted(pass, pdf.name, FileNote::Failed, FailureReason::notPdf);
            continue;
        }
        if (!pdf.nameEncodable) {
            queue.addNotConverted(pass, pdf.name, FileNote::Failed, FailureReason::nameNotEncodable);
            continue;
        }
        const ConversionJob job = jobFor(request, ghostscriptFolder, pdf);
        // Names differ only where the last four characters do ("Report.pdf", "Report.PDF"): one TIFF.
        if (const auto first = firstForTif.constFind(job.tifName); first != firstForTif.cend()) {
            queue.addNotConverted(pass, pdf.name, FileNote::Failed, FailureReason::sameTifNameAs(*first));
            continue;
        }
        firstForTif.insert(job.tifName, pdf.name);
        // The hourly pass converts only what has no newer TIFF (a look at the times, no file opened).
        if (request.byHand || !hasNewerTiff(job.pdfPath, job.tifPath)) {
            queue.add(pass, job);
        } else {
            ++*upToDate;
        }
    }
    queue.endPass(pass);
    return PassStart::Started;
}
