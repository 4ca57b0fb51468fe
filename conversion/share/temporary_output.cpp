#include "temporary_output.h"

#include "conversion/share/output_lock.h"
#include "conversion/share/run_owner.h"
#include "files/path_probes.h"

#include <cerrno>
#include <QDateTime>
#include <QFileInfo>
#include <thread>

namespace {

const QString kRunFolderPrefix = QStringLiteral(".blattix-");
const QString kEarlierTemporaryEnding = QStringLiteral(".tmp");
// What another user who may write into the output folder renames a run's folder to, so that its run
// cannot remove it by its name; it is ours still, and goes as the others do.
const QString kMovedAwayEnding = QStringLiteral(".moved");
constexpr qsizetype kRandomLetters = 6;
// Long enough for the run that made a folder to have marked it.
constexpr std::chrono::seconds kMarking{5};

bool isRandomPart(QStringView text)
{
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
    const auto endsAs = [&rest](const QString &ending) {
        return rest.size() == kRandomLetters + ending.size() && rest.endsWith(ending) &&
               isRandomPart(rest.left(kRandomLetters));
    };
    if (isRandomPart(rest) || endsAs(kMovedAwayEnding) || endsAs(kShareClockEnding)) {
        return LeftBehind::Folder;
    }
    if (endsAs(kEarlierTemporaryEnding)) {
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
    // On a full disk the mark may not fit: the run goes on without it, and its output says the disk is
    // full as it would without a mark.
    if (folder && !folder->writeFile(kRunOwnerFile, runOwnerMark()) && errno != ENOSPC && errno != EDQUOT) {
        *error = errno;
        folder.reset();
    } else if (folder && !folder->makeFolder(kGhostscriptTemporaryFolder, error)) {
        folder.reset();
    }
    return folder;
}

bool renewRunFolder(PrivateFolder &runFolder)
{
    return runFolder.writeFile(kRunOwnerFile, runOwnerMark());
}

bool runFolderAbandoned(const UnheldLeftover &leftover, qint64 shareNow)
{
    const std::optional<QByteArray> host = markedHost(leftover.marker);
    if (host && *host == ownHost() && leftover.locksWork) {
        return true; // ours, and no run here holds it
    }
    // Without a mark: an earlier version's, or one being made this moment.
    return !renewedWithin(leftover.modifiedMilliseconds, shareNow, host ? kRunFolderStaleAfter : kMarking,
                          TiffLock::kFutureTolerance);
}

QString ghostscriptOutputPath(const PrivateFolder &runFolder)
{
    return joinPath(runFolder.path(), kGhostscriptOutputName);
}

ProcessRequest ghostscriptRequest(const GhostscriptCommand &command, const PrivateFolder &runFolder,
                                  const OpenedFile *pdf)
{
    ProcessRequest request{QFileInfo(command.program).absoluteFilePath(),
                           command.arguments,
                           ghostscriptEnvironment(joinPath(runFolder.path(), kGhostscriptTemporaryFolder)),
                           {runFolder.descriptor()}};
    if (pdf && pdf->descriptor() >= 0) {
        request.keptDescriptors.append(pdf->descriptor());
    }
    return request;
}

void removeAbandonedRunFolders(const QString &outputFolder, std::chrono::seconds unlockableAge)
{
    std::optional<qint64> shareNow; // asked of the share once, and only when a folder needs it
    const auto abandoned = [&](const UnheldLeftover &leftover) {
        if (!leftover.folder) {
            const qint64 age = QDateTime::currentMSecsSinceEpoch() - leftover.modifiedMilliseconds;
            return leftover.locksWork || age > std::chrono::milliseconds(unlockableAge).count();
        }
        if (!shareNow) {
            shareNow = shareNowMilliseconds(outputFolder);
        }
        return runFolderAbandoned(leftover, *shareNow);
    };
    removeAbandoned(outputFolder, leftBehindAs, kRunOwnerFile, abandoned);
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
    eachOnAThread(runFolders, [](std::shared_ptr<PrivateFolder> &folder) { folder.reset(); });
}
