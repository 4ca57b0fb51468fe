#include "pdf_filing.h"

#include "conversion/share/output_lock.h"
#include "conversion/share/run_owner.h"
#include "files/file_locks.h"
#include "files/file_system.h"
#include "files/path_probes.h"
#include "files/printable.h"
#include "files/private_files.h"
#include "files/system_message.h"

#include <cerrno>
#include <cstdlib>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

// The hidden name of a copy on its way, in the target folder: ".blattix-ablage-" and six letters. No
// listing takes it for a PDF, and no run's folder in an output folder has that form.
const QString kCopyPrefix = QStringLiteral(".blattix-ablage-");
constexpr qsizetype kRandomLetters = 6;
// Beyond this many PDFs of one name in one folder something is wrong; the PDF stays.
constexpr int kMaxNumber = 9999;
const QString kReportEnding = QStringLiteral(".txt");

QString hiddenCopyName()
{
    static const QByteArray letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = kCopyPrefix;
    for (int i = 0; i < kRandomLetters; ++i) {
        name.append(QLatin1Char(letters.at(QRandomGenerator::global()->bounded(int(letters.size())))));
    }
    return name;
}

bool isHiddenCopyName(const QString &name)
{
    if (!name.startsWith(kCopyPrefix) || name.size() != kCopyPrefix.size() + kRandomLetters) {
        return false;
    }
    const QStringView rest = QStringView(name).mid(kCopyPrefix.size());
    return std::all_of(rest.cbegin(), rest.cend(),
                       [](QChar letter) { return letter.unicode() < 128 && letter.isLetterOrNumber(); });
}

// where: the folder that refused, when it is not the target folder.
FilingOutcome refused(const QString &folder, int error, const QString &where = {})
{
    FilingOutcome outcome;
    outcome.kind = FilingOutcome::Refused;
    const QString message = where.isEmpty()
                                ? systemMessage(error)
                                : printableName(where) + QStringLiteral(": ") + systemMessage(error);
    outcome.problem = QStringLiteral("Ablage in %1 nicht möglich: %2").arg(printableName(folder), message);
    return outcome;
}

FilingOutcome stayed()
{
    return {};
}

// The folders of a relative name in turn, each reached through the one before, made where make says so.
std::unique_ptr<FolderHandle> walk(std::unique_ptr<FolderHandle> folder, const QStringList &names, bool make,
                                   int *error)
{
    for (const QString &name : names) {
        if (!folder) {
            break;
        }
        folder = folder->subfolder(name, make, error);
    }
    return folder;
}

// The PDF as it was looked at, to know it again after its move: on a file system that keeps inode
// numbers by its identity, elsewhere (a share) by its size, time and a fingerprint of its content, as a
// move there may give it a new number.
struct LookedAtPdf
{
    FileIdentity identity;
    bool inodesKept = true;
    QByteArray fingerprint; // where inodes are not kept
    bool link = false;      // a link not followed, moved as the link it is
};

bool sameSizeAndTime(const std::optional<FileIdentity> &found, const FileIdentity &identity)
{
    return found && found->size == identity.size &&
           found->modifiedNanoseconds == identity.modifiedNanoseconds;
}

bool isStill(const LookedAtPdf &pdf, const FolderHandle &folder, const QString &name)
{
    const std::optional<FileIdentity> found = folder.regularFile(name, pdf.link);
    if (pdf.inodesKept || pdf.link) {
        return found == std::optional<FileIdentity>(pdf.identity);
    }
    return sameSizeAndTime(found, pdf.identity) && !pdf.fingerprint.isEmpty() &&
           folder.fingerprintOf(name) == pdf.fingerprint;
}

// Writes the report beside the filed PDF; the problem when it could not be written, or the empty text.
QString writeReport(const FilingRequest &request, const FolderHandle &target, const FolderHandle &folder,
                    const QString &filedLeaf, const QString &filedAs)
{
    int error = 0;
    // As readable as its PDF, and no more.
    const unsigned mode = folder.permissionsOf(filedLeaf).value_or(0600) & 0666;
    std::unique_ptr<HiddenFile> report =
        HiddenFile::withContents(target, hiddenCopyName(), filingReport(request, filedAs), mode, &error);
    if (report) {
        error = report->moveTo(folder, filedLeaf + kReportEnding);
    }
    if (error == 0) {
        return {};
    }
    return QStringLiteral("Bericht in %1 nicht geschrieben: %2")
        .arg(printableName(request.targetFolder), systemMessage(error));
}

// Without notes a TIFF is told from an earlier document's only by the done folder: a PDF of its name filed
// there. That keeps both TIFFs where a PDF filed before and one that stayed share the name.
bool filedWithoutNotes(const QString &tifPath, const QString &pdfName, const QString &doneFolder)
{
    return !keepsFileNotes(tifPath) && identityOfName(joinPath(doneFolder, pdfName)).has_value();
}

} // namespace

QString numberedName(const QString &name, int number)
{
    if (number == 1) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype stem = dot > 0 ? dot : name.size();
    return name.left(stem) + QStringLiteral(" (%1)").arg(number) + name.mid(stem);
}

QString tifNameOfItsOwn(const QString &outputFolder, const QString &tifName, const QString &pdfName,
                        const QString &doneFolder, const QSet<QString> &taken)
{
    for (int number = 1; number <= kMaxNumber; ++number) {
        const QString candidate = numberedName(tifName, number);
        if (taken.contains(candidate)) {
            continue;
        }
        const QString path = joinPath(outputFolder, candidate);
        if (!identityOfName(path) && !QFileInfo(path).isDir()) {
            return candidate;
        }
        const std::optional<QByteArray> source = fileNote(path, kTiffSourceNote);
        const bool ours = source ? *source == pdfName.toUtf8()
                                 : number == 1 && !filedWithoutNotes(path, pdfName, doneFolder);
        if (ours && !fileNote(path, kTiffFiledNote)) {
            return candidate;
        }
    }
    return tifName;
}

FilingOutcome filePdf(const FilingRequest &request)
{
    QStringList inputFolders = request.pdfName.split(QLatin1Char('/'));
    const QString leaf = inputFolders.takeLast();
    for (const QString &part : std::as_const(inputFolders) + QStringList{leaf}) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            return stayed();
        }
    }
    int error = 0;
    const std::unique_ptr<FolderHandle> target = FolderHandle::open(request.targetFolder, &error);
    if (!target) {
        return refused(request.targetFolder, error);
    }
    const std::unique_ptr<FolderHandle> input =
        walk(FolderHandle::open(request.inputFolder, &error), inputFolders, false, &error);
    // Only the very file that was converted moves; a newer one waits for its own conversion.
    if (!input) {
        return stayed();
    }
    LookedAtPdf pdf{request.identity, input->keepsInodeNumbers(), {}, request.link};
    // A link is told by its identity alone, where the file system keeps inode numbers.
    if (pdf.link ? !pdf.inodesKept ||
                       input->regularFile(leaf, true) != std::optional<FileIdentity>(request.identity)
        : pdf.inodesKept ? input->regularFile(leaf) != std::optional<FileIdentity>(request.identity)
                         : !sameSizeAndTime(input->regularFile(leaf), request.identity)) {
        return stayed();
    }
    if (!pdf.inodesKept) {
        pdf.fingerprint = input->fingerprintOf(leaf);
    }
    int folderError = 0;
    const std::unique_ptr<FolderHandle> folder =
        walk(FolderHandle::open(request.targetFolder, &folderError), inputFolders, true, &folderError);
    if (!folder) {
        return refused(request.targetFolder, folderError);
    }

    std::unique_ptr<HiddenFile> copy; // across file systems
    QString filedLeaf;
    for (int number = 1; number <= kMaxNumber && filedLeaf.isEmpty(); ++number) {
        const QString name = numberedName(leaf, number);
        if (folder->holds(name) || (request.failed && folder->holds(name + kReportEnding))) {
            continue;
        }
        if (!copy) {
            error = input->renameWithoutReplacing(leaf, *folder, name);
            if (error == EEXIST) {
                continue;
            }
            if (error == 0) {
                // Somebody swapped the PDF for another file in the moment since the look: that one goes back.
                if (!isStill(pdf, *folder, name)) {
                    folder->renameWithoutReplacing(name, *input, leaf);
                    return stayed();
                }
                filedLeaf = name;
                break;
            }
            // A link is never copied: that would read what it leads to.
            if (error != EXDEV || request.link) {
                return refused(request.targetFolder, error);
            }
            copy = HiddenFile::copyOf(*input, leaf, request.identity, *target, hiddenCopyName(), &error);
            if (!copy) {
                return error == ESTALE ? stayed() : refused(request.targetFolder, error);
            }
        }
        error = copy->moveTo(*folder, name);
        if (error == EEXIST) {
            continue;
        }
        if (error != 0) {
            return refused(request.targetFolder, error);
        }
        // The copy is whole under its name, on the disk: only now does the original go.
        const std::optional<FileIdentity> copied = folder->regularFile(name);
        error = input->removeIfStill(leaf, request.identity);
        if (error != 0 && error != ESTALE) {
            // Not in two places for good: the copy goes again, and the PDF stays where it was.
            if (copied) {
                folder->removeIfStill(name, *copied);
            }
            return refused(request.targetFolder, error, request.inputFolder);
        }
        input->sync();
        filedLeaf = name;
    }
    if (filedLeaf.isEmpty()) {
        return refused(request.targetFolder, EEXIST);
    }
    FilingOutcome outcome;
    outcome.kind = FilingOutcome::Filed;
    inputFolders.append(filedLeaf);
    outcome.filedAs = inputFolders.join(QLatin1Char('/'));
    if (request.failed) {
        outcome.problem = writeReport(request, *target, *folder, filedLeaf, outcome.filedAs);
    }
    return outcome;
}

QString filedText(const QString &targetFolder, const QString &filedAs)
{
    const QString folderName = QFileInfo(QDir::cleanPath(targetFolder)).fileName();
    return folderName.isEmpty() ? filedAs : folderName + QLatin1Char('/') + filedAs;
}

void removeAbandonedFilingCopies(const QString &folder)
{
    if (folder.isEmpty()) {
        return;
    }
    // A copy that no run here holds may be another machine's on its way (a share shows no lock of
    // another machine): it goes once it has not been written to for the time a claim stays live, by the
    // share's clock. Where the file system has no locks, one unchanged for an hour belongs to no live run.
    std::optional<qint64> shareNow;
    removeAbandoned(
        folder,
        [](const QString &name) { return isHiddenCopyName(name) ? LeftBehind::File : LeftBehind::Nothing; },
        {},
        [&](const UnheldLeftover &copy) {
            if (!shareNow) {
                shareNow = shareNowMilliseconds(folder);
            }
            const std::chrono::milliseconds span = copy.locksWork
                                                       ? std::chrono::milliseconds(TiffLock::kStaleAfter)
                                                       : std::chrono::milliseconds(std::chrono::hours(1));
            return !renewedWithin(copy.modifiedMilliseconds, *shareNow, span, TiffLock::kFutureTolerance);
        });
}

QByteArray filingReport(const FilingRequest &request, const QString &filedAs)
{
    QStringList lines = {
        QStringLiteral("BLATTIX: PDF-Datei nicht konvertiert"),
        QString(),
        QStringLiteral("Datei:        ") + printableName(request.pdfName),
        QStringLiteral("Abgelegt als: ") + printableName(filedAs),
        QStringLiteral("Datum:        ") + localTimestamp(request.when),
        QStringLiteral("Grund:        ") + printableName(request.reason),
        QString(),
        QStringLiteral("Letzte Zeilen von Ghostscript:"),
    };
    if (request.ghostscriptLines.isEmpty()) {
        lines.append(QStringLiteral("    (keine; Ghostscript lief für diese Datei nicht)"));
    }
    for (const QString &line : request.ghostscriptLines) {
        lines.append(QStringLiteral("    ") + printableName(line));
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}
