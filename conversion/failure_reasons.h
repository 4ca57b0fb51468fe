#pragma once

#include <QString>

// Why a file was not converted, as the status line's tooltip names it.
namespace FailureReason {
inline const QString notPdf = QStringLiteral("keine PDF-Datei");
inline const QString passwordProtected = QStringLiteral("kennwortgeschützt");
inline const QString noPages = QStringLiteral("keine Seiten");
inline const QString damaged = QStringLiteral("beschädigt");
inline const QString timedOut = QStringLiteral("Zeitlimit überschritten");
inline const QString notStartable = QStringLiteral("Ghostscript nicht startbar");
inline const QString outputNotWritable = QStringLiteral("Ausgabe nicht schreibbar");
inline const QString stillBeingWritten = QStringLiteral("wird noch geschrieben, nächste Stunde");
// Left by an unattended pass that is not on the hourly schedule (the command line's --new-only).
inline const QString stillBeingWrittenNextRun = QStringLiteral("wird noch geschrieben, nächster Lauf");
// Gone since the pass began.
inline const QString inputFolderMissing = QStringLiteral("Eingabeordner nicht gefunden");
inline const QString outputFolderMissing = QStringLiteral("Ausgabeordner nicht gefunden");
inline const QString pdfMissing = QStringLiteral("nicht mehr vorhanden");
// More output subfolders in one pass than the program may hold open: the next pass takes it.
inline const QString tooManyFolders = QStringLiteral("zu viele Unterordner in einem Lauf, nächster Lauf");
// A name in the output folder where a subfolder belongs holds a link, a file...: nothing is written there.
inline const QString outputSubfolderNotPlain = QStringLiteral("Ausgabeordner ist kein normaler Ordner");
inline const QString diskFull = QStringLiteral("Ausgabe nicht schreibbar: Datenträger voll");
inline const QString accessDenied = QStringLiteral("nicht lesbar: Zugriff verweigert");
// A link in the input folder that another user planted to a file that is not theirs: never followed.
inline const QString foreignLink = QStringLiteral("Verknüpfung eines anderen Benutzers, nicht gefolgt");
inline const QString changedDuringConversion = QStringLiteral("hat sich während der Konvertierung geändert");
inline const QString stillBeingWrittenByHand = QStringLiteral("wird noch geschrieben");
inline const QString incompleteEarlierKept =
    QStringLiteral("unvollständig (Dateiende fehlt), frühere TIF behalten");
inline QString ghostscriptAborted(int signalNumber)
{
    return QStringLiteral("Ghostscript abgebrochen (Signal %1)").arg(signalNumber);
}
// Found by the pass before any conversion.
inline const QString nameNotEncodable = QStringLiteral("Dateiname mit ungültigen Zeichen, bitte umbenennen");
inline QString sameTifNameAs(const QString &pdfName)
{
    return QStringLiteral("gleicher TIF-Name wie ") + pdfName;
}
} // namespace FailureReason

// Why a conversion cannot be done because its PDF, its input folder or the output folder is gone, or
// the empty text when all are there.
QString missingPathReason(const QString &pdfPath, const QString &tifPath);

// "reason: detail", or the reason alone.
inline QString withDetail(const QString &reason, const QString &detail)
{
    return detail.isEmpty() ? reason : reason + QStringLiteral(": ") + detail;
}

// True when the reason lies in the PDF itself (its content or its name), so that the same PDF fails
// the same way again: it is worth filing away or remembering. A failure of the machine, the output
// folder, a claim, the time limit or a file that changed or went is not: the next pass may well convert it.
inline bool isFaultOfThePdf(const QString &reason)
{
    const QString pdfFaults[] = {FailureReason::notPdf,
                                 FailureReason::passwordProtected,
                                 FailureReason::noPages,
                                 FailureReason::damaged,
                                 FailureReason::nameNotEncodable,
                                 FailureReason::foreignLink,
                                 FailureReason::sameTifNameAs(QString()),
                                 FailureReason::incompleteEarlierKept};
    for (const QString &fault : pdfFaults) {
        // A PDF drawn in page ranges names the range that failed: "kennwortgeschützt (Seiten 1–8)".
        if (reason == fault || reason.startsWith(fault + QLatin1Char(':')) ||
            reason.startsWith(fault + QStringLiteral(" (")) ||
            (fault.endsWith(QLatin1Char(' ')) && reason.startsWith(fault))) {
            return true;
        }
    }
    return false;
}
