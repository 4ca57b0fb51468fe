#pragma once

#include "conversion/pdf/pass_mode.h"
#include "conversion/reasons/failure_reasons.h"
#include "files/file_identity.h"
#include "files/opened_files.h"

#include <chrono>
#include <functional>
#include <optional>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

// Whether a PDF is ready to convert: one still being written is left for later (by the hourly pass) or
// waits for the next click, and a settled one that lacks its end marker replaces no earlier TIFF.

// True when "%%EOF" stands within the last KiB of the file: a PDF that is still being written
// has none yet.
bool hasEndOfFileMarker(const QString &path);

// What a look at a PDF before its conversion found. Reads the file, so it is meant to run off the
// UI thread; it never waits for a writer (a FIFO is refused, not opened for reading).
struct PdfLook
{
    FailureReason refusal; // why it is not converted at all, or none
    FileIdentity identity;
    bool hasEndMarker = false; // "%%EOF" near its end
    bool earlierTif = false;   // a TIFF of it is there already
    unsigned permissions = 0;  // the PDF's (0640 and the like): its TIFF is readable by no more people
    // The PDF looked at, held open: every run of its conversion reads this very file through
    // file->path(), whatever is renamed or put under its name meanwhile. Unset when refused.
    std::shared_ptr<const OpenedFile> file;
};
// pdfName: below inputFolder, its levels joined by '/' (links under them are not followed, see
// probeFileIn).
PdfLook lookAtPdf(const QString &inputFolder, const QString &pdfName, const QString &tifPath);
PdfLook lookAtPdf(const QString &pdfPath, const QString &tifPath);

using Clock = std::function<QDateTime()>;

// Decides from the looks at a PDF whether it is converted now. It remembers size and modification time
// of every PDF it is shown: a PDF counts as still being written while either changed within the settle
// time. It reads no file itself.
class PdfReadiness
{
public:
    explicit PdfReadiness(Clock now = &QDateTime::currentDateTimeUtc,
                          std::chrono::seconds settleTime = std::chrono::seconds(60));

    // Why the PDF at pdfPath, as look found it, is not converted now, or none. The hourly pass
    // takes only a PDF that has settled; by hand one with its end marker is taken at once. One without
    // it is converted in every kind of pass once it has settled, where it replaces no earlier TIFF (it
    // fails as cut off where it would). One seenSettled (a watch saw its writer close it, or two looks
    // found it unchanged: settledBetweenLooks) with its end marker has settled whatever its times say.
    // A watch takes a PDF still being written again at its next event or look, not the next hour; a
    // pass once by the hourly pass's rules (NewOnly) leaves it for the next run.
    // clockAhead: how far the clock that dated the PDF (its share's) is ahead of ours.
    FailureReason waitReason(const QString &pdfPath, const PdfLook &look, PassMode mode,
                             bool seenSettled = false, std::chrono::milliseconds clockAhead = {});

    // Forgets what it knows of the PDFs in folder (and in its subfolders, with subfolders) that are not
    // among listed (paths as given to waitReason): a folder's files that come and go leave nothing
    // behind. A PDF forgotten and seen again is dated by its modification time, as on its first look.
    void forgetGoneFrom(const QString &folder, const QSet<QString> &listed, bool subfolders);

private:
    // True when the file changed within the settle time, as far as this has seen it.
    bool changedRecently(const QString &path, const FileIdentity &identity,
                         std::chrono::milliseconds clockAhead);

    struct Seen
    {
        qint64 size = -1;
        QDateTime modified;
        QDateTime changed; // when we last saw it change
    };

    Clock m_now;
    std::chrono::seconds m_settleTime;
    QHash<QString, Seen> m_seen;
};

// Whether a watch found a PDF settled without its writer's close: two looks a poll apart found it
// unchanged (before: the earlier look, if it found it), and no writer is known to hold it open. Its end
// marker and the rest waitReason decides, as for every pass.
bool settledBetweenLooks(const std::optional<FileIdentity> &before, const FileIdentity &now,
                         bool writerAtWork);

// What the user should know about the TIFF of a PDF converted as look found it, or the empty text.
QString readinessWarning(const PdfLook &look);

// True when tifPath names a file modified after the PDF was, and the PDF has not been put in place or
// changed since the TIFF was, as their file system dates those changes (not by the time the PDF claims):
// the hourly pass leaves that PDF alone. A share that keeps no change time (sshfs) gives the
// modification times for it. Where the TIFF has a record of its PDF beside it (TiffRecord), a PDF of
// another size or time than recorded is not up to date, and where the PDF's file system keeps no
// change time one of the same size and time is when its contents' fingerprint is the one recorded.
bool hasNewerTiff(const QString &pdfPath, const QString &tifPath);
// The same, told whether the PDF's file system keeps change times (keepsChangeTimes).
bool hasNewerTiff(const QString &pdfPath, const QString &tifPath, bool changeTimesKept);
