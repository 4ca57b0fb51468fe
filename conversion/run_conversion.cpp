#include "run_conversion.h"

#include "conversion/failure_memory.h"
#include "conversion/ghostscript_command.h"
#include "conversion/pass_texts.h"
#include "conversion/pdf_filing.h"
#include "conversion/pdf_readiness.h"
#include "conversion/tiff_options.h"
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
    job.doneFolder = request.doneFolder;
    job.failedFolder = request.failedFolder;
    if (request.settledOnly) {
        job.settledAs = request.settledOnly->value(pdf.name);
    }
    return job;
}

// What a pass remembers of its failures: the memory as the pass began, and each PDF it tried with its
// identity from before its conversion, so that a PDF changed since counts as changed.
class PassMemory
{
public:
    explicit PassMemory(const ConversionRequest &request)
        : m_memory(request.stateFolder.isEmpty() ? FailureMemory::defaultFolder() : request.stateFolder)
        , m_conditions(conditionsOf(request))
        , m_started(request.started)
        , m_byHand(request.byHand)
    {
        m_memory.load();
    }

    // The note for pdfPath when a pass not by hand leaves it because it failed before and is unchanged,
    // or empty. A reason given is the one the pass found now: only the same one counts as said before.
    QString failedBefore(const QString &pdfName, const QString &pdfPath, const QString &reason = {})
    {
        const std::optional<FileIdentity> identity = identityOf(pdfPath);
        if (!identity) {
            return {};
        }
        if (!m_byHand) {
            const std::optional<RememberedFailure> known =
                m_memory.unchanged(pdfPath, m_conditions, *identity);
            if (known && (reason.isEmpty() || known->reason == reason)) {
                return unchangedSinceFailureText(known->failed, known->reason);
            }
        }
        m_tried.insert(pdfName, {pdfPath, *identity});
        return {};
    }

    // Each tried PDF as the finished pass reports it; a file that waits for a later pass stays as it was.
    // Returns why the memory could not be written, or empty.
    QString update(const PassReport &finished)
    {
        QHash<QString, QString> failures; // by PDF name; converted: none
        for (const FileNote &note : finished.notes) {
            if (note.kind == FileNote::LeftForLater) {
                m_tried.remove(note.pdfName);
            } else if (note.kind == FileNote::Failed) {
                failures.insert(note.pdfName, note.text);
            }
        }
        for (auto tried = m_tried.cbegin(); tried != m_tried.cend(); ++tried) {
            m_memory.ended(tried->first, m_conditions, tried->second, failures.value(tried.key()), m_started);
        }
        return m_memory.save() ? QString() : m_memory.error();
    }

private:
    // What else a failure may depend on: where the TIFF goes and how it is drawn.
    static QString conditionsOf(const ConversionRequest &request)
    {
        return QStringList{commandLineFolder(request.outputFolder),
                           request.colour ? QStringLiteral("farbig") : QStringLiteral("g4"),
                           QString::number(request.tiff.resolution),
                           compressionName(request.tiff.compression)}
            .join(QLatin1Char('|'));
    }

    FailureMemory m_memory;
    QString m_conditions;
    QDateTime m_started;
    bool m_byHand;
    QHash<QString, std::pair<QString, FileIdentity>> m_tried; // by PDF name: its path and identity
};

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
    if (const QString clash = filingFolderClash(request); !clash.isEmpty()) {
        say(sink.details, clash);
        say(sink.status, clash);
        return PassStart::FilingFolderIsInput;
    }
    // What a killed run left goes even when there is nothing to convert; what is no claim to take is named.
    const QStringList leftInOutput = queue.removeStaleTemporaryFiles(request.outputFolder);
    for (const QString &note : leftInOutput) {
        say(sink.folderNote, note);
    }
    say(sink.details, leftInOutput.join(QLatin1Char('\n')));
    removeAbandonedFilingCopies(request.doneFolder);
    removeAbandonedFilingCopies(request.failedFolder);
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
    const auto memory = request.rememberFailures ? std::make_shared<PassMemory>(request) : nullptr;
    PassReporter reporter;
    if (sink.report || memory) {
        reporter = [report = sink.report, upToDate, memory](PassReport progress) {
            progress.upToDate = *upToDate;
            if (progress.finished && memory) {
                progress.failureMemoryError = memory->update(progress);
            }
            if (report) {
                report(progress);
            }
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
        const ConversionJob job = jobFor(request, ghostscriptFolder, pdf);
        // A failure found before any conversion is one said before when the memory holds the same.
        const auto notConverted = [&](const QString &reason) {
            const QString before = memory ? memory->failedBefore(pdf.name, job.pdfPath, reason) : QString();
            queue.addNotConverted(pass, pdf.name,
                                  before.isEmpty() ? FileNote::Failed : FileNote::FailedBefore,
                                  before.isEmpty() ? reason : before);
        };
        if (!pdf.regular) {
            notConverted(FailureReason::notPdf);
            continue;
        }
        if (!pdf.nameEncodable) {
            notConverted(FailureReason::nameNotEncodable);
            continue;
        }
        // Names differ only where the last four characters do ("Report.pdf", "Report.PDF"): one TIFF.
        if (const auto first = firstForTif.constFind(job.tifName); first != firstForTif.cend()) {
            notConverted(FailureReason::sameTifNameAs(*first));
            continue;
        }
        firstForTif.insert(job.tifName, pdf.name);
        // The hourly pass converts only what has no newer TIFF (a look at the times, no file opened).
        if (!request.byHand && hasNewerTiff(job.pdfPath, job.tifPath)) {
            ++*upToDate;
            continue;
        }
        // Nor a PDF whose failure was said before, unchanged since.
        if (const QString before = memory ? memory->failedBefore(pdf.name, job.pdfPath) : QString();
            !before.isEmpty()) {
            queue.addNotConverted(pass, pdf.name, FileNote::FailedBefore, before);
            continue;
        }
        queue.add(pass, job);
    }
    queue.endPass(pass);
    return PassStart::Started;
}
