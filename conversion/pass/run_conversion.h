#pragma once

#include "conversion/pass/conversion_queue.h"
#include "conversion/pdf/pass_mode.h"
#include "files/file_identity.h"
#include "files/folder_listing.h"

#include <functional>
#include <optional>
#include <QDateTime>
#include <QHash>
#include <QString>

// The input files of a pass, as the input file list shows them.
inline const QString kPdfPattern = QStringLiteral("*.pdf;*.PDF");
// True for a name a pass lists as a PDF: hidden files are left out. This leaves out our own names too
// where the output folder is the input folder (TIFFs, claims, run folders).
bool isPdfName(const QString &name);

// What a pass converts, as whoever starts it names it.
struct ConversionRequest
{
    QString ghostscriptFolder;
    QString inputFolder;
    QString outputFolder;
    bool colour = false;
    // Not by hand: only PDFs without a newer TIFF, and files still being written wait (PassMode).
    PassMode mode = PassMode::ByHand;
    TiffOptions tiff{};
    // The failures that lie in a PDF are remembered between passes (FailureMemory): a success or a
    // failure of this pass updates the memory, and a pass not by hand does not try again a PDF that
    // failed so and is unchanged since (it is named, but is no new failure). Off where failed PDFs go
    // elsewhere, such as a failed folder.
    bool rememberFailures = false;
    // Where the memory lives; empty: FailureMemory::defaultFolder().
    QString stateFolder;
    // Where converted PDFs go, and those that failed for a fault of their own; empty: they stay.
    QString doneFolder;
    QString failedFolder;
    // Set by a watch: the pass takes only these PDFs of the input folder (the names as listed), each
    // seen settled as given; the others are left out and not counted. Unset: every PDF.
    std::optional<QHash<QString, FileIdentity>> settledOnly;
    // Also the PDFs in the input folder's subfolders, at any depth, each into the same subfolder of the
    // output folder, made as needed. Without it, the input folder alone.
    bool recursive = false;
    // Folders the pass never lists as input, nor anything below them, when it takes the subfolders
    // (the output folder is never listed either, should it lie inside the input folder).
    QStringList skippedFolders;
    // The profile of the settings file it runs for ("Fax"), which its log record names; empty: the
    // window's own folders and options.
    QString profile;
    // When the pass was asked for: its log record's start. Whoever makes the request just before the
    // pass may leave it as it is.
    QDateTime started = QDateTime::currentDateTime();
};

// What a pass says while it runs. The window shows it; a command line prints it. Any of them may be
// left empty.
struct PassSink
{
    std::function<void(const QString &text)> status;  // replaces the status line
    std::function<void(const QString &text)> details; // replaces the status line's tooltip
    std::function<void(const QString &title, const QString &text)> message; // Ghostscript is missing
    std::function<void(const QString &folder)> ghostscriptFolderUsed;       // by hand: its short form
    // Each name in the output folder that the pass leaves alone and names ("Sperrdatei …"), before its
    // files; details and the report carry them too.
    std::function<void(const QString &text)> folderNote;
    PassReporter report; // progress and outcome, always later, from the event loop
};

// How a pass began.
enum class PassStart
{
    Started,
    GhostscriptMissing,
    InputFolderMissing,
    OutputFolderMissing,
    InputFolderUnreadable, // there, but we may not list or enter it
    NoFiles,
    FilingFolderIsInput, // the done or failed folder is the input folder: nothing is started
};

// The PDFs of the input folder, and of its subfolders when the request takes them (names relative to
// the input folder; the output, done and failed folders and the skipped ones left out); each folder
// left out gets a line in notes. error: why the input folder itself cannot be listed.
QList<FolderEntry> listInputPdfs(const ConversionRequest &request, QStringList *notes, QString *error);

// One conversion pass over the PDFs in the input folder: checks Ghostscript and the folders, then
// queues one conversion per file and returns at once; the outcome reaches sink.report when the last
// one has ended. A pass by hand hands the Ghostscript folder on in its short form.
PassStart RunConversion(const ConversionRequest &request, const PassSink &sink, ConversionQueue &queue);
