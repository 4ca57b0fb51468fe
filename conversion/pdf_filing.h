#pragma once

#include "files/system_calls.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

struct ConversionJob;
struct ConversionRequest;
struct ConversionResult;

// Filing a PDF away once its conversion has ended: a converted one into the done folder, one that failed
// for a fault of its own into the failed folder with a report beside it. A name already there gets a free
// one ("Bericht (2).pdf"), never an overwrite; across file systems the PDF is copied under a hidden name,
// put on the disk and only then given its name and removed from the input folder, so that a PDF is never
// lost, whenever the program is killed.

struct FilingRequest
{
    QString inputFolder;   // where the PDF is
    QString pdfName;       // relative to inputFolder; may name subfolders ("Abt/Bericht.pdf")
    FileIdentity identity; // the PDF as it was converted: a PDF changed since then stays
    QString targetFolder;  // the done or the failed folder
    bool failed = false;   // then a report goes beside it
    QString reason;
    QStringList ghostscriptLines;
    QDateTime when = QDateTime::currentDateTime();
};

struct FilingOutcome
{
    enum Kind
    {
        Filed,
        Stayed,  // the PDF there is no longer the one converted: it stays, and nothing is said
        Refused, // it stays; problem says why
    };
    Kind kind = Stayed;
    QString filedAs; // Filed: the name in the target folder, relative to it ("Abt/Bericht (2).pdf")
    QString problem; // Refused: "Ablage in /x/Erledigt nicht möglich: Permission denied"
};

// Moves the PDF of request into its target folder, keeping its subfolders. Takes its time across file
// systems: meant for a worker thread.
FilingOutcome filePdf(const FilingRequest &request);

// Where the job's PDF goes after result, or nothing (no such folder set, left for later, a failure that
// does not lie in the PDF, nothing known of the PDF converted).
std::optional<FilingRequest> filingFor(const ConversionJob &job, const FileIdentity &converted,
                                       const ConversionResult &result);

// The result as the pass reports it once its PDF was filed (or not).
void applyFiling(ConversionResult &result, const FilingRequest &request, const FilingOutcome &outcome);

// "Erledigt/Abt/Bericht (2).pdf": the target folder's own name and the name in it.
QString filedText(const QString &targetFolder, const QString &filedAs);

// Why the request's done or failed folder cannot be used with its input folder (it is that folder), or
// the empty text.
QString filingFolderClash(const ConversionRequest &request);

// Removes the hidden copies that filing runs which are gone left in folder: regular files of this user
// under our hidden names whose lock nobody holds; nothing else, and no link is followed.
void removeAbandonedFilingCopies(const QString &folder);

// The report beside a failed PDF (UTF-8).
QByteArray filingReport(const FilingRequest &request, const QString &filedAs);
