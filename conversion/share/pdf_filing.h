#pragma once

#include "files/file_identity.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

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
    bool link = false;     // a link that was not followed: identity is the link's, and the link moves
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

// "Bericht.pdf", then "Bericht (2).pdf", "Bericht (3).pdf"… for number 1, 2, 3…
QString numberedName(const QString &name, int number);

// A TIFF keeps notes of the PDF it was drawn from (setFileNote): that PDF's name, and, once the PDF is
// filed into the done folder, that it was. A new PDF that reuses the name is another document.
inline const QByteArray kTiffSourceNote = "pdf";
inline const QByteArray kTiffFiledNote = "filed";

// The TIFF name (relative to outputFolder) for pdfName when PDFs are filed into doneFolder: tifName where
// it is free or holds a TIFF of this PDF still in the input folder (or one without notes, as before), else
// the first numbered name ("Scan (2).tif") that is; never one of taken (the names other PDFs of the pass
// got). Where the output's file system keeps no notes, a PDF of that name in doneFolder tells that tifName
// belongs to an earlier document.
QString tifNameOfItsOwn(const QString &outputFolder, const QString &tifName, const QString &pdfName,
                        const QString &doneFolder, const QSet<QString> &taken);

// Moves the PDF of request into its target folder, keeping its subfolders. Takes its time across file
// systems: meant for a worker thread.
FilingOutcome filePdf(const FilingRequest &request);

// "Erledigt/Abt/Bericht (2).pdf": the target folder's own name and the name in it.
QString filedText(const QString &targetFolder, const QString &filedAs);

// Removes the hidden copies that filing runs which are gone left in folder: regular files of this user
// under our hidden names whose lock nobody here holds and that have not been written to for 2 minutes
// (by the share's clock: another machine's copy on its way shows no lock here); nothing else, and no
// link is followed.
void removeAbandonedFilingCopies(const QString &folder);

// The report beside a failed PDF (UTF-8).
QByteArray filingReport(const FilingRequest &request, const QString &filedAs);
