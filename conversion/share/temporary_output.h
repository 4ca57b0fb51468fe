#pragma once

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/ghostscript/process_launcher.h"
#include "files/file_locks.h"
#include "files/opened_files.h"
#include "files/private_files.h"

#include <chrono>
#include <memory>
#include <QString>
#include <vector>

// Where a conversion's files are until its TIFF is checked: a private folder of the run's own in the
// output folder (so that the TIFF is renamed into place on one file system), hidden and with a name no
// listing takes for a result, ".blattix-" and six letters. Ghostscript reaches it through the folder's
// descriptor, never by its name in the output folder, which others may be able to rename.

// What Ghostscript writes into the run's folder: the TIFF (no '%' in it, and not a name of the output
// folder), and its own temporary files in a folder of their own.
inline const QString kGhostscriptOutputName = QStringLiteral("output.tif");
inline const QString kGhostscriptTemporaryFolder = QStringLiteral("tmp");
// A PDF drawn in page ranges: each range's TIFF in a folder of their own (rangePartName), until they are
// joined into kGhostscriptOutputName.
inline const QString kRangePartsFolder = QStringLiteral("ranges");

// Where Ghostscript writes the TIFF: kGhostscriptOutputName in the run's folder as this process reaches it.
QString ghostscriptOutputPath(const PrivateFolder &runFolder);

// A new folder for one run in outputFolder, with an empty folder for Ghostscript's temporary files and
// the mark of its run and machine (kRunOwnerFile); nothing when it cannot be made, with the system's
// error number in error.
std::shared_ptr<PrivateFolder> newRunFolder(const QString &outputFolder, int *error);
inline const QString kRunOwnerFile = QStringLiteral("owner");
// Renews the mark of a run folder in use: another machine, which sees no lock of ours, takes a folder
// whose mark has not been renewed for kRunFolderStaleAfter (by the share's clock) for abandoned.
bool renewRunFolder(PrivateFolder &runFolder);
inline constexpr std::chrono::minutes kRunFolderStaleAfter{2};

// command, run with its temporary files in the run's folder and the folder's descriptor kept open, and
// the PDF's, where the command reads it through its descriptor (OpenedFile::path()).
ProcessRequest ghostscriptRequest(const GhostscriptCommand &command, const PrivateFolder &runFolder,
                                  const OpenedFile *pdf = nullptr);

// Removes what runs that are gone left in outputFolder: their folders with all they hold, and the
// temporary files of earlier versions (".blattix-", six letters, ".tmp"). A run's folder goes when it
// is marked as this machine's and no run here holds it, or when its mark (an unmarked folder: the folder
// itself) has not been renewed for kRunFolderStaleAfter by the share's clock; another machine's live
// run is never touched. Anything under such a name that is not a folder or file of this user stays.
// Where the file system has no locks, a temporary file goes only once unchanged for unlockableAge.
void removeAbandonedRunFolders(const QString &outputFolder, std::chrono::seconds unlockableAge);

// Whether a run folder that no run on this machine holds was left behind, as its leftover was found
// and with the share's time now.
bool runFolderAbandoned(const UnheldLeftover &leftover, qint64 shareNow);

// What Ghostscript wrote into these runs' folders (the TIFF, the ranges' parts) goes, each folder on a thread
// of its own: removing a big file takes its time (its pages are freed).
void removeGhostscriptOutputs(const std::vector<PrivateFolder *> &runFolders);

// Lets go of these runs' folders, each on a thread of its own; the last to hold a folder removes it with
// all it holds.
void releaseRunFolders(std::vector<std::shared_ptr<PrivateFolder>> runFolders);
