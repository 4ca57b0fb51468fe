/*
 * Gives each conversion run a private folder in the output folder, says where Ghostscript writes
 * inside it, and clears it away afterwards. newRunFolder comes first, since the paths and the
 * process request are built from the folder it returns. Leftovers of dead runs are recognised by
 * name alone here, then passed to removeAbandoned for deletion.
 */
#include "temporary_output.h"

#include "files/path_probes.h"

#include <QFileInfo>
#include <thread>

namespace {

const QString kRunFolderPrefix = QStringLiteral(".blattix-");
const QString kEarlierTemporaryEnding = QStringLiteral(".tmp");
constexpr qsizetype kRandomLetters = 6;

bool isRandomPart(QStringView text)
{
    // The limit of 128 matters because isLetterOrNumber also accepts letters such as "ä"; digits
    // pass too.
    return text.size() == kRandomLetters && std::all_of(text.cbegin(), text.cend(), [](QChar letter) {
               return letter.unicode() < 128 && letter.isLetterOrNumber();
           });
}

LeftBehind leftBehindAs(const QString &name)
{
    if (!name.startsWith(kRunFolderPrefix)) {
        return LeftBehind::Nothing;
    }
    const QStringView rest = QStringView(name).mid(kRunFolderPrefix.size());
    if (isRandomPart(rest)) {
        return LeftBehind::Folder;
    }
    // ".blattix-aB3xY9.tmp" leaves "aB3xY9.tmp", 6 + 4 characters, and counts as a file; without
    // ".tmp" it was already taken as a folder above.
    if (rest.size() == kRandomLetters + kEarlierTemporaryEnding.size() &&
        rest.endsWith(kEarlierTemporaryEnding) && isRandomPart(rest.left(kRandomLetters))) {
        return LeftBehind::File;
    }
    return LeftBehind::Nothing;
}

// work on each of items, each on a thread of its own, all done on return: removing a big file takes
// its time (its pages are freed).
template<typename Items, typename Work> void eachOnAThread(Items &items, Work work)
{
    std::vector<std::thread> threads;
    for (auto &item : items) {
        // The references stay valid because every thread is joined before items and work go out of
        // scope.
        threads.emplace_back([&item, &work] { work(item); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
}

} // namespace

std::shared_ptr<PrivateFolder> newRunFolder(const QString &outputFolder, int *error)
{
    std::shared_ptr<PrivateFolder> folder = PrivateFolder::create(outputFolder, kRunFolderPrefix, error);
    // A run never gets a folder without its temporary subfolder: the half-made one is let go and
    // the caller receives null.
    if (folder && !folder->makeFolder(kGhostscriptTemporaryFolder, error)) {
        folder.reset();
    }
    return folder;
}

QString rangePartName(const PageRange &pages)
{
    return QStringLiteral("%1-%2.tif").arg(pages.first).arg(pages.last);
}

QString rangePartPath(const PrivateFolder &runFolder, const PageRange &pages)
{
    return joinPath(joinPath(runFolder.path(), kRangePartsFolder), rangePartName(pages));
}

QString ghostscriptOutputPath(const PrivateFolder &runFolder)
{
    return joinPath(runFolder.path(), kGhostscriptOutputName);
}

ProcessRequest ghostscriptRequest(const GhostscriptCommand &command, const PrivateFolder &runFolder)
{
    // The request carries only the descriptor's number and no share in the folder, so the caller
    // must keep runFolder alive while the program runs.
    return {QFileInfo(command.program).absoluteFilePath(), command.arguments,
            ghostscriptEnvironment(joinPath(runFolder.path(), kGhostscriptTemporaryFolder)),
            runFolder.descriptor()};
}

void removeAbandonedRunFolders(const QString &outputFolder, std::chrono::seconds unlockableAge)
{
    removeAbandoned(outputFolder, leftBehindAs, unlockableAge);
}

void removeGhostscriptOutputs(const std::vector<PrivateFolder *> &runFolders)
{
    eachOnAThread(runFolders, [](PrivateFolder *folder) {
        folder->remove(kGhostscriptOutputName);
        folder->remove(kRangePartsFolder);
    });
}

void releaseRunFolders(std::vector<std::shared_ptr<PrivateFolder>> runFolders)
{
    // Only the references passed in are dropped; a caller that keeps a copy keeps the folder.
    eachOnAThread(runFolders, [](std::shared_ptr<PrivateFolder> &folder) { folder.reset(); });
}
