#include "run_conversion.h"

#include "conversion/ghostscript_command.h"
#include "conversion/pass_texts.h"
#include "conversion/pdf_readiness.h"
#include "files/folder_listing.h"
#include "files/path_probes.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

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

// A folder below the input folder that the pass did not enter, as the pass names it.
QString leftOutText(const LeftOutFolder &folder)
{
    switch (folder.why) {
    case LeftOutFolder::Link:
        return QStringLiteral("Link auf einen Ordner nicht verfolgt: ") + printableName(folder.name);
    case LeftOutFolder::TooDeep:
        return QStringLiteral("Unterordner zu tief verschachtelt, nicht gelesen: ") +
               printableName(folder.name);
    case LeftOutFolder::Unreadable:
        break;
    }
    return QStringLiteral("Unterordner nicht lesbar (") + folder.error + QStringLiteral("): ") +
           printableName(folder.name);
}

// The PDFs of the input folder, and of its subfolders when the request takes them (names relative to
// the input folder); each folder left out gets a line in notes.
QList<FolderEntry> inputPdfs(const ConversionRequest &request, QStringList *notes, QString *error)
{
    if (!request.recursive) {
        return listFolder(request.inputFolder, kPdfPattern, error);
    }
    const FolderTree tree = listFolderTree(request.inputFolder, kPdfPattern,
                                           request.skippedFolders + QStringList{request.outputFolder}, error);
    for (const LeftOutFolder &folder : tree.leftOut) {
        notes->append(leftOutText(folder));
    }
    return tree.files;
}

// "Abt/Sub" for "Abt/Sub/Bericht.pdf"; the empty text for a name in the folder itself.
QString folderPart(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : name.left(slash);
}

// The output folder and the subfolders one pass writes into: each subfolder entered once through its
// parent's descriptor, never through a link, and held open by the jobs that write into it, so that
// nothing put under its name later redirects a claim, a run's folder or a TIFF.
class OutputFolders
{
public:
    struct Folder
    {
        QString path; // where the claims, the runs' folders and the TIFFs go
        std::shared_ptr<const OpenedFolder> held;
        QString failure; // why nothing may be written there
    };

    explicit OutputFolders(const QString &top)
        : m_top(top)
    {
    }

    QString top() const { return m_top; }

    // At most this many subfolders are held open at once (-1: no bound); the PDFs of a further one
    // are left for a later pass, rather than the program running out of descriptors.
    void setMostHeld(qint64 count) { m_mostHeld = count; }

    // relative ("" for the output folder itself), made where missing.
    Folder made(const QString &relative)
    {
        auto found = m_folders.find(relative);
        if (found == m_folders.end()) {
            found = m_folders.insert(relative, open(relative));
        }
        return *found;
    }

    // Whether relative would be one folder too many to hold open.
    bool overBudget(const QString &relative) const
    {
        return !relative.isEmpty() && m_mostHeld >= 0 && m_held >= m_mostHeld &&
               !m_folders.contains(relative);
    }

    // Removes what killed runs left in relative, when it is there and a plain folder; returns the
    // lines that name what it left.
    QStringList removeStale(const QString &relative, const ConversionQueue &queue) const
    {
        int error = 0;
        const std::unique_ptr<OpenedFolder> folder = OpenedFolder::openBelow(m_top, relative, false, &error);
        return folder ? queue.removeStaleTemporaryFiles(folder->path(), relative) : QStringList();
    }

private:
    Folder open(const QString &relative)
    {
        Folder folder;
        if (relative.isEmpty()) {
            folder.path = m_top;
            return folder;
        }
        int error = 0;
        std::unique_ptr<OpenedFolder> opened = OpenedFolder::openBelow(m_top, relative, true, &error);
        if (opened) {
            folder.path = opened->path();
            folder.held = std::move(opened);
            ++m_held;
        } else if (error == ENOTDIR) {
            folder.failure = withDetail(FailureReason::outputSubfolderNotPlain, relative);
        } else if (error == ENOSPC || error == EDQUOT) {
            folder.failure = FailureReason::diskFull;
        } else {
            folder.failure = withDetail(FailureReason::outputNotWritable, systemMessage(error));
        }
        return folder;
    }

    QString m_top;
    QHash<QString, Folder> m_folders;
    qint64 m_mostHeld = -1;
    qint64 m_held = 0;
};

// What the pass leaves to Ghostscript's runs and the program itself of the descriptors it may hold.
constexpr qint64 kDescriptorsKept = 256;
constexpr qint64 kDescriptorsPerRun = 8;

// One file's conversion with the paths as the pass found them.
ConversionJob jobFor(const ConversionRequest &request, const QString &ghostscriptFolder,
                     const QString &pdfPath, const OutputFolders::Folder &output, const FolderEntry &pdf,
                     const QString &tifName)
{
    ConversionJob job;
    job.ghostscriptFolder = ghostscriptFolder;
    job.outputFolder = output.path;
    job.outputFolderHeld = output.held;
    job.tifName = tifName;
    job.tifPath = joinPath(job.outputFolder, QFileInfo(tifName).fileName());
    job.pdfName = pdf.name;
    job.pdfPath = pdfPath;
    job.pdfSize = pdf.size;
    job.colour = request.colour;
    job.byHand = request.byHand;
    job.tiff = request.tiff;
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
    QStringList folderNotes;
    const QList<FolderEntry> pdfs = inputPdfs(request, &folderNotes, &listingError);
    if (!listingError.isEmpty()) {
        const QString unreadable = QStringLiteral("Eingabeordner nicht lesbar: ") + listingError;
        say(sink.details, unreadable);
        say(sink.status, unreadable);
        return PassStart::InputFolderUnreadable;
    }
    OutputFolders outputs(commandLineFolder(request.outputFolder));
    if (request.recursive) {
        // One descriptor for each output subfolder that a job writes into.
        if (const qint64 limit = raiseOpenFileLimit(); limit >= 0) {
            outputs.setMostHeld(
                std::max<qint64>(0, limit - kDescriptorsKept - kDescriptorsPerRun * queue.maxRunning()));
        }
        // What killed runs left goes from each output subfolder the pass uses, as from the folder itself.
        QStringList outputNotes;
        QSet<QString> cleaned;
        for (const FolderEntry &pdf : pdfs) {
            const QString relative = folderPart(pdf.name);
            if (!relative.isEmpty() && !cleaned.contains(relative)) {
                cleaned.insert(relative);
                outputNotes.append(outputs.removeStale(relative, queue));
            }
        }
        folderNotes = outputNotes + folderNotes;
    }
    for (const QString &note : std::as_const(folderNotes)) {
        say(sink.folderNote, note);
    }
    if (!folderNotes.isEmpty()) {
        say(sink.details, (leftInOutput + folderNotes).join(QLatin1Char('\n')));
    }
    if (pdfs.isEmpty()) {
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
    queue.addFolderNotes(pass, leftInOutput + folderNotes);
    const QString inputFolder = commandLineFolder(request.inputFolder);
    QString ghostscriptFolder = request.ghostscriptFolder;
    QHash<QString, QString> firstForTif; // TIFF name -> the PDF that gets it
    for (const FolderEntry &pdf : pdfs) {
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
        const QString tifName = tifNameFor(pdf.name);
        // Names differ only where the last four characters do ("Report.pdf", "Report.PDF"): one TIFF.
        if (const auto first = firstForTif.constFind(tifName); first != firstForTif.cend()) {
            queue.addNotConverted(pass, pdf.name, FileNote::Failed, FailureReason::sameTifNameAs(*first));
            continue;
        }
        firstForTif.insert(tifName, pdf.name);
        // The hourly pass converts only what has no newer TIFF (a look at the times, no file opened).
        // Only a look: whoever may plant a link there may put a newer TIFF there as well.
        const QString pdfPath = joinPath(inputFolder, pdf.name);
        if (!request.byHand && hasNewerTiff(pdfPath, joinPath(outputs.top(), tifName))) {
            ++*upToDate;
            continue;
        }
        const QString relative = folderPart(pdf.name);
        if (outputs.overBudget(relative)) {
            queue.addNotConverted(pass, pdf.name, FileNote::LeftForLater, FailureReason::tooManyFolders);
            continue;
        }
        const OutputFolders::Folder target = outputs.made(relative);
        if (!target.failure.isEmpty()) {
            queue.addNotConverted(pass, pdf.name, FileNote::Failed, target.failure);
            continue;
        }
        queue.add(pass, jobFor(request, ghostscriptFolder, pdfPath, target, pdf, tifName));
    }
    queue.endPass(pass);
    return PassStart::Started;
}
