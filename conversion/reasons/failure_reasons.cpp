/*
 * Turns a failure kind into the German text shown to the user and into a fixed key for storage,
 * and reads both back. The forward direction is two switches over the kind, and text() adds the
 * page range to what kindText() gives. The backward direction has no tables of its own: it runs
 * through allFailureKinds() and compares the input with what the forward switch yields for each
 * kind. A kind left out of that list can therefore be written but not recognised again. Apart from
 * one constant pattern nothing is kept between calls; only missingPathReason() looks at the file
 * system.
 */
#include "failure_reasons.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The text of the kind, with the detail where it has one.
QString kindText(FailureKind kind, const QString &detail)
{
    // "reason: detail", or the reason alone.
    const auto withDetail = [&detail](const QString &reason) {
        // An empty detail leaves no dangling colon: "Seite 9" gives "beschädigt: Seite 9", no
        // detail gives plain "beschädigt".
        return detail.isEmpty() ? reason : reason + QStringLiteral(": ") + detail;
    };
    // No default here, so that a compiler can warn when a new kind has no text. pdfFaultOfText()
    // compares stored texts with these words, so rewording a kind that is a fault of the PDF makes
    // its texts stored earlier unrecognisable.
    switch (kind) {
    case FailureKind::None:
        return {};
    case FailureKind::NotPdf:
        return QStringLiteral("keine PDF-Datei");
    case FailureKind::PasswordProtected:
        return QStringLiteral("kennwortgeschützt");
    case FailureKind::NoPages:
        return QStringLiteral("keine Seiten");
    case FailureKind::Damaged:
        return withDetail(QStringLiteral("beschädigt"));
    case FailureKind::TimedOut:
        return QStringLiteral("Zeitlimit überschritten");
    case FailureKind::NotStartable:
        return withDetail(QStringLiteral("Ghostscript nicht startbar"));
    case FailureKind::OutputNotWritable:
        return withDetail(QStringLiteral("Ausgabe nicht schreibbar"));
    case FailureKind::StillBeingWritten:
        return QStringLiteral("wird noch geschrieben, nächste Stunde");
    case FailureKind::StillBeingWrittenNextRun:
        return QStringLiteral("wird noch geschrieben, nächster Lauf");
    case FailureKind::StillBeingWrittenByHand:
        return QStringLiteral("wird noch geschrieben");
    case FailureKind::InputFolderMissing:
        return QStringLiteral("Eingabeordner nicht gefunden");
    case FailureKind::OutputFolderMissing:
        return QStringLiteral("Ausgabeordner nicht gefunden");
    case FailureKind::PdfMissing:
        return QStringLiteral("nicht mehr vorhanden");
    case FailureKind::TooManyFolders:
        return QStringLiteral("zu viele Unterordner in einem Lauf, nächster Lauf");
    case FailureKind::OutputSubfolderNotPlain:
        return withDetail(QStringLiteral("Ausgabeordner ist kein normaler Ordner"));
    case FailureKind::DiskFull:
        return QStringLiteral("Ausgabe nicht schreibbar: Datenträger voll");
    case FailureKind::AccessDenied:
        return QStringLiteral("nicht lesbar: Zugriff verweigert");
    case FailureKind::NotReadable:
        return withDetail(QStringLiteral("nicht lesbar"));
    case FailureKind::ForeignLink:
        return QStringLiteral("Verknüpfung eines anderen Benutzers, nicht gefolgt");
    case FailureKind::ChangedDuringConversion:
        return QStringLiteral("hat sich während der Konvertierung geändert");
    case FailureKind::IncompleteEarlierKept:
        return QStringLiteral("unvollständig (Dateiende fehlt), frühere TIF behalten");
    case FailureKind::GhostscriptAborted:
        // The detail stands inside the sentence here, as it does for BeingConverted.
        // pdfFaultOfText() can only split off a detail at the end, which holds because neither
        // kind counts as a fault of the PDF.
        return QStringLiteral("Ghostscript abgebrochen (Signal %1)").arg(detail);
    case FailureKind::NameNotEncodable:
        return QStringLiteral("Dateiname mit ungültigen Zeichen, bitte umbenennen");
    case FailureKind::SameTifName:
        return QStringLiteral("gleicher TIF-Name wie ") + detail;
    case FailureKind::BeingConverted:
        return QStringLiteral("wird gerade von ") + detail + QStringLiteral(" konvertiert");
    case FailureKind::ClaimNotPlain:
        return QStringLiteral("Sperrdatei ist keine normale Datei: ") + detail;
    case FailureKind::ClaimOfAnotherUser:
        return QStringLiteral("Sperrdatei eines anderen Benutzers: ") + detail;
    }
    // Reached only by a value that is no enumerator, such as a number cast to the type.
    return {};
}

// 9 and 9 give "Seite 9", 9 and 16 give "Seiten 9–16". The pattern in pdfFaultOfText() reads this
// form back, the en dash included, so the two must change together.
QString pagesText(int first, int last)
{
    return first == last ? QStringLiteral("Seite %1").arg(first)
                         : QStringLiteral("Seiten %1\u2013%2").arg(first).arg(last);
}

} // namespace

QString FailureReason::text() const
{
    const QString text = kindText(kind, detail);
    // Page numbers count from 1, so 0 means that no range is named. The check for an empty text
    // keeps None empty even if pages are set, since callers may take any text for a failure.
    return firstPage > 0 && !text.isEmpty()
               ? text + QStringLiteral(" (") + pagesText(firstPage, lastPage) + QLatin1Char(')')
               : text;
}

QList<FailureKind> allFailureKinds()
{
    QList<FailureKind> kinds;
    // Relies on the enumerators being numbered without gaps and on ClaimOfAnotherUser being the
    // last. A kind declared after it needs this bound moved, or neither its key nor its text is
    // found again.
    for (int kind = int(FailureKind::None) + 1; kind <= int(FailureKind::ClaimOfAnotherUser); ++kind) {
        kinds.append(FailureKind(kind));
    }
    return kinds;
}

bool isFaultOfThePdf(FailureKind kind)
{
    // A new kind counts as no fault of the PDF until it is listed here. Listing it also makes
    // pdfFaultOfText() try it, which requires any detail to stand at the end of its text.
    switch (kind) {
    case FailureKind::NotPdf:
    case FailureKind::PasswordProtected:
    case FailureKind::NoPages:
    case FailureKind::Damaged:
    case FailureKind::NameNotEncodable:
    case FailureKind::ForeignLink:
    case FailureKind::SameTifName:
    case FailureKind::IncompleteEarlierKept:
        return true;
    default:
        return false;
    }
}

bool waitsForALaterPass(FailureKind kind)
{
    // No kind stands both here and in isFaultOfThePdf(), but some, such as TimedOut and DiskFull,
    // are in neither: they are failures that say nothing against the PDF.
    switch (kind) {
    case FailureKind::StillBeingWritten:
    case FailureKind::StillBeingWrittenNextRun:
    case FailureKind::StillBeingWrittenByHand:
    case FailureKind::TooManyFolders:
    case FailureKind::BeingConverted:
        return true;
    default:
        return false;
    }
}

QString failureKey(FailureKind kind)
{
    // Keys must differ from each other and stay as they are once stored. They are not always the
    // enumerator's name respelled: NotStartable has "ghostscript-not-startable".
    switch (kind) {
    case FailureKind::None:
        return {};
    case FailureKind::NotPdf:
        return QStringLiteral("not-pdf");
    case FailureKind::PasswordProtected:
        return QStringLiteral("password-protected");
    case FailureKind::NoPages:
        return QStringLiteral("no-pages");
    case FailureKind::Damaged:
        return QStringLiteral("damaged");
    case FailureKind::TimedOut:
        return QStringLiteral("timed-out");
    case FailureKind::NotStartable:
        return QStringLiteral("ghostscript-not-startable");
    case FailureKind::OutputNotWritable:
        return QStringLiteral("output-not-writable");
    case FailureKind::StillBeingWritten:
        return QStringLiteral("still-being-written");
    case FailureKind::StillBeingWrittenNextRun:
        return QStringLiteral("still-being-written-next-run");
    case FailureKind::StillBeingWrittenByHand:
        return QStringLiteral("still-being-written-by-hand");
    case FailureKind::InputFolderMissing:
        return QStringLiteral("input-folder-missing");
    case FailureKind::OutputFolderMissing:
        return QStringLiteral("output-folder-missing");
    case FailureKind::PdfMissing:
        return QStringLiteral("pdf-missing");
    case FailureKind::TooManyFolders:
        return QStringLiteral("too-many-folders");
    case FailureKind::OutputSubfolderNotPlain:
        return QStringLiteral("output-subfolder-not-plain");
    case FailureKind::DiskFull:
        return QStringLiteral("disk-full");
    case FailureKind::AccessDenied:
        return QStringLiteral("access-denied");
    case FailureKind::NotReadable:
        return QStringLiteral("not-readable");
    case FailureKind::ForeignLink:
        return QStringLiteral("foreign-link");
    case FailureKind::ChangedDuringConversion:
        return QStringLiteral("changed-during-conversion");
    case FailureKind::IncompleteEarlierKept:
        return QStringLiteral("incomplete-earlier-kept");
    case FailureKind::GhostscriptAborted:
        return QStringLiteral("ghostscript-aborted");
    case FailureKind::NameNotEncodable:
        return QStringLiteral("name-not-encodable");
    case FailureKind::SameTifName:
        return QStringLiteral("same-tif-name");
    case FailureKind::BeingConverted:
        return QStringLiteral("being-converted");
    case FailureKind::ClaimNotPlain:
        return QStringLiteral("claim-not-plain");
    case FailureKind::ClaimOfAnotherUser:
        return QStringLiteral("claim-of-another-user");
    }
    return {};
}

std::optional<FailureKind> failureKindOfKey(const QString &key)
{
    // The empty key finds nothing, because None, the one enumerator with an empty key, is not in
    // the list.
    for (const FailureKind kind : allFailureKinds()) {
        if (failureKey(kind) == key) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<FailureReason> pdfFaultOfText(const QString &text)
{
    // A PDF drawn in page ranges names the range that failed: "kennwortgeschützt (Seiten 1–8)".
    static const QRegularExpression withPages(
        QStringLiteral("^(.+) \\(Seiten? ([1-9][0-9]*)(?:\u2013([1-9][0-9]*))?\\)$"));
    FailureReason reason;
    QString rest = text;
    // The first group is greedy, so only the page note at the very end is cut off: "beschädigt:
    // Seite 9 (Seiten 9–16)" leaves "beschädigt: Seite 9" with pages 9 and 16. Without a note the
    // whole text is compared and the pages stay 0.
    if (const QRegularExpressionMatch pages = withPages.match(text); pages.hasMatch()) {
        rest = pages.captured(1);
        reason.firstPage = pages.captured(2).toInt();
        // "(Seite 9)" has no third group, so first and last page are both 9, as pagesText() was
        // given them.
        reason.lastPage = pages.captured(3).isEmpty() ? reason.firstPage : pages.captured(3).toInt();
    }
    for (const FailureKind kind : allFailureKinds()) {
        if (!isFaultOfThePdf(kind)) {
            continue;
        }
        const QString lead = kindText(kind, QString());
        // The "-" is a probe that shows whether and where the kind puts a detail. For Damaged it
        // gives "beschädigt: -", and without its last character the lead "beschädigt: " remains;
        // for a kind without detail the text equals lead.
        const QString withDetail = kindText(kind, QStringLiteral("-"));
        if (rest == lead) {
            reason.kind = kind;
            return reason;
        }
        // Of the kinds that carry a detail, each puts it at the end.
        const QString separated = withDetail.chopped(1);
        // The size check turns down a lead with nothing behind it, such as "beschädigt: ", which
        // text() does not produce for an empty detail.
        if (withDetail != lead && rest.startsWith(separated) && rest.size() > separated.size()) {
            reason.kind = kind;
            reason.detail = rest.mid(separated.size());
            return reason;
        }
    }
    return std::nullopt;
}

FailureReason missingPathReason(const QString &pdfPath, const QString &tifPath)
{
    const QFileInfo pdf(pdfPath);
    // A link that leads nowhere is there still: its look says what it is.
    if (!pdf.exists() && !pdf.isSymLink()) {
        // The PDF is checked before the output folder, so when both are gone the input side is
        // named. If "/in/Abt/a.pdf" is gone, the PDF is missing while "/in/Abt" is still a folder,
        // otherwise the input folder is.
        return {QFileInfo(pdf.path()).isDir() ? FailureKind::PdfMissing : FailureKind::InputFolderMissing};
    }
    // Only the folder of the TIFF has to exist; the TIFF itself may be absent.
    if (!QFileInfo(QFileInfo(tifPath).path()).isDir()) {
        return {FailureKind::OutputFolderMissing};
    }
    return {};
}
