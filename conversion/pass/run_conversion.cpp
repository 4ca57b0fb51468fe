#include "run_conversion.h"

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/pass/failure_memory.h"
#include "conversion/pass/pass_filing.h"
#include "conversion/pass/pass_texts.h"
#include "conversion/pdf/pdf_readiness.h"
#include "conversion/share/pdf_filing.h"
#include "conversion/share/run_owner.h"
#include "conversion/tiff/tiff_options.h"
#include "files/file_identity.h"
#include "files/file_system.h"
#include "files/folder_listing.h"
#include "files/opened_files.h"
#include "files/path_probes.h"
#include "files/processes.h"
#include "files/system_message.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

// A link that leads to nothing to be seen (gone, or on a share that reads no links): whose link it is
// decides what it is, so the look takes it as it takes the other links.
bool isLinkLeadingNowhere(const QString &path)
{
    const QFileInfo link(path);
    return link.isSymLink() && !link.exists();
}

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
        FailureReason failure; // why nothing may be written there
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
            folder.failure = {FailureKind::OutputSubfolderNotPlain, relative};
        } else if (error == ENOSPC || error == EDQUOT) {
            folder.failure = {FailureKind::DiskFull};
        } else {
            folder.failure = {FailureKind::OutputNotWritable, systemMessage(error)};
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

// One file's conversion with the paths as the pass found them.
ConversionJob jobFor(const ConversionRequest &request, const QString &ghostscriptFolder,
                     const QString &inputFolder, const QString &pdfPath, const OutputFolders::Folder &output,
                     const FolderEntry &pdf, const QString &tifName)
{
    ConversionJob job;
    job.ghostscriptFolder = ghostscriptFolder;
    job.outputFolder = output.path;
    job.outputFolderHeld = output.held;
    job.tifName = tifName;
    job.tifPath = joinPath(job.outputFolder, QFileInfo(tifName).fileName());
    job.pdfName = pdf.name;
    job.pdfPath = pdfPath;
    job.inputFolder = inputFolder;
    job.pdfSize = pdf.size;
    job.colour = request.colour;
    job.mode = request.mode;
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
        , m_byHand(request.mode == PassMode::ByHand)
    {
        m_memory.load();
    }

    // The note for pdfPath when a pass not by hand leaves it because it failed before and is unchanged,
    // or none. A reason given is the one the pass found now: only the same one counts as said before.
    std::optional<FileNote> failedBefore(const QString &pdfName, const QString &pdfPath,
                                         const FailureReason &reason = {})
    {
        const std::optional<FileIdentity> identity =
            isLinkLeadingNowhere(pdfPath) ? identityOfName(pdfPath) : identityOf(pdfPath);
        if (!identity) {
            return {};
        }
        if (!m_byHand) {
            const std::optional<RememberedFailure> known =
                m_memory.unchanged(pdfPath, m_conditions, *identity, keepsInodeNumbers(pdfPath));
            if (known && (reason.isEmpty() || known->reason == reason)) {
                return FileNote{pdfName, FileNote::FailedBefore,
                                unchangedSinceFailureText(known->failed, known->reason.text()),
                                known->reason};
            }
        }
        m_tried.insert(pdfName, {pdfPath, *identity});
        return {};
    }

    // Each tried PDF as the finished pass reports it; a file that waits for a later pass stays as it was.
    // Returns why the memory could not be written, or empty.
    QString update(const PassReport &finished)
    {
        QHash<QString, FailureReason> failures; // by PDF name; converted: none
        for (const FileNote &note : finished.notes) {
            if (note.kind == FileNote::LeftForLater) {
                m_tried.remove(note.pdfName);
            } else if (note.kind == FileNote::Failed) {
                failures.insert(note.pdfName, note.reason);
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
        QStringList conditions{commandLineFolder(request.outputFolder),
                               request.colour ? QStringLiteral("farbig") : QStringLiteral("g4"),
                               QString::number(request.tiff.resolution),
                               compressionName(request.tiff.compression)};
        // Only where it applies: the failures remembered before the fax form existed still match.
        if (request.tiff.faxForm(request.colour)) {
            conditions.append(QStringLiteral("Faxseiten"));
        }
        return conditions.join(QLatin1Char('|'));
    }

    FailureMemory m_memory;
    QString m_conditions;
    QDateTime m_started;
    bool m_byHand;
    QHash<QString, std::pair<QString, FileIdentity>> m_tried; // by PDF name: its path and identity
};

// The queue remembers each PDF it looked at: those gone from the listing are forgotten, so that a folder
// watched for months keeps no trace of the files that came and went.
void forgetPdfsGone(const ConversionRequest &request, const QList<FolderEntry> &pdfs, ConversionQueue &queue)
{
    const QString inputFolder = commandLineFolder(request.inputFolder);
    QSet<QString> listed;
    for (const FolderEntry &pdf : pdfs) {
        listed.insert(joinPath(inputFolder, pdf.name));
    }
    queue.listedInputFolder(inputFolder, listed, request.recursive);
}

} // namespace

bool isPdfName(const QString &name)
{
    return isListedName(name, kPdfPattern);
}

QList<FolderEntry> listInputPdfs(const ConversionRequest &request, QStringList *notes, QString *error)
{
    if (!request.recursive) {
        return listFolder(request.inputFolder, kPdfPattern, error);
    }
    // Neither the TIFFs nor the PDFs filed away are input, should their folders lie inside it.
    QStringList skipped = request.skippedFolders + QStringList{request.outputFolder};
    for (const QString &filing : {request.doneFolder, request.failedFolder}) {
        if (!filing.isEmpty()) {
            skipped.append(filing);
        }
    }
    const FolderTree tree = listFolderTree(request.inputFolder, kPdfPattern, skipped, error);
    for (const LeftOutFolder &folder : tree.leftOut) {
        notes->append(leftOutText(folder));
    }
    return tree.files;
}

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
    QStringList folderNotes;
    const QList<FolderEntry> pdfs = listInputPdfs(request, &folderNotes, &listingError);
    if (!listingError.isEmpty()) {
        const QString unreadable = QStringLiteral("Eingabeordner nicht lesbar: ") + listingError;
        say(sink.details, unreadable);
        say(sink.status, unreadable);
        return PassStart::InputFolderUnreadable;
    }
    const auto taken = [&request](const FolderEntry &pdf) {
        return !request.settledOnly || request.settledOnly->contains(pdf.name);
    };
    OutputFolders outputs(commandLineFolder(request.outputFolder));
    if (request.recursive) {
        // One descriptor for each output subfolder that a job writes into. Below what the program keeps,
        // still one a pass: the tree is converted a subfolder at a time, never not at all.
        if (const qint64 limit = raiseOpenFileLimit(); limit >= 0) {
            outputs.setMostHeld(std::max<qint64>(1, limit - kDescriptorsKept -
                                                        queue.descriptorsPerProcess() * queue.maxRunning()));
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
    forgetPdfsGone(request, pdfs, queue);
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
            progress.upToDate += *upToDate;
            if (progress.finished && memory) {
                progress.failureMemoryError = memory->update(progress);
            }
            if (report) {
                report(progress);
            }
        };
    }
    // Asked of the share once a pass: its clock dates the PDFs whose settle time the queue measures.
    const std::chrono::milliseconds inputClockAhead{
        ::inputClockAhead(request.inputFolder, request.outputFolder)};
    const int pass = queue.beginPass(reporter);
    queue.addFolderNotes(pass, leftInOutput + folderNotes);
    const QString inputFolder = commandLineFolder(request.inputFolder);
    QString ghostscriptFolder = request.ghostscriptFolder;
    QHash<QString, QString> firstForTif; // TIFF name -> the PDF that gets it
    QSet<QString> numberedTifs;          // free TIFF names given to new PDFs of reused names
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
        if (request.mode == PassMode::ByHand) {
            ghostscriptFolder = ShortPath(ghostscriptFolder);
            say(sink.ghostscriptFolderUsed, ghostscriptFolder);
            say(sink.status, printableName(ghostscriptFolder));
        }
        const QString pdfPath = joinPath(inputFolder, pdf.name);
        // A failure found before any conversion is one said before when the memory holds the same.
        const auto notConverted = [&](const FailureReason &reason) {
            const std::optional<FileNote> before =
                memory ? memory->failedBefore(pdf.name, pdfPath, reason) : std::nullopt;
            queue.addNotConverted(
                pass, before.value_or(FileNote::notConverted(pdf.name, FileNote::Failed, reason)));
        };
        if (!pdf.regular && !isLinkLeadingNowhere(pdfPath)) {
            notConverted({FailureKind::NotPdf});
            continue;
        }
        if (!pdf.nameEncodable) {
            notConverted({FailureKind::NameNotEncodable});
            continue;
        }
        const QString tifName = tifNameFor(pdf.name);
        // Names differ only where the last four characters do ("Report.pdf", "Report.PDF"): one TIFF.
        if (const auto first = firstForTif.constFind(tifName); first != firstForTif.cend()) {
            notConverted({FailureKind::SameTifName, *first});
            continue;
        }
        firstForTif.insert(tifName, pdf.name);
        // Where PDFs are filed away, a new document under a reused name keeps the earlier one's TIFF.
        const QString savedAs =
            request.doneFolder.isEmpty()
                ? tifName
                : tifNameOfItsOwn(outputs.top(), tifName, pdf.name, request.doneFolder, numberedTifs);
        if (savedAs != tifName) {
            numberedTifs.insert(savedAs);
        }
        // The hourly pass converts only what has no newer TIFF (a look at the times, no file opened).
        // Only a look: whoever may plant a link there may put a newer TIFF there as well.
        if (request.mode != PassMode::ByHand && hasNewerTiff(pdfPath, joinPath(outputs.top(), savedAs))) {
            ++*upToDate;
            continue;
        }
        // Nor a PDF whose failure was said before, unchanged since.
        if (const std::optional<FileNote> before =
                memory ? memory->failedBefore(pdf.name, pdfPath) : std::nullopt) {
            queue.addNotConverted(pass, *before);
            continue;
        }
        const QString relative = folderPart(pdf.name);
        if (outputs.overBudget(relative)) {
            queue.addNotConverted(pass, FileNote::notConverted(pdf.name, FileNote::LeftForLater,
                                                               {FailureKind::TooManyFolders}));
            continue;
        }
        const OutputFolders::Folder target = outputs.made(relative);
        if (!target.failure.isEmpty()) {
            queue.addNotConverted(pass, FileNote::notConverted(pdf.name, FileNote::Failed, target.failure));
            continue;
        }
        ConversionJob job = jobFor(request, ghostscriptFolder, inputFolder, pdfPath, target, pdf, savedAs);
        job.inputClockAhead = inputClockAhead;
        queue.add(pass, job);
    }
    queue.endPass(pass);
    return PassStart::Started;
}
