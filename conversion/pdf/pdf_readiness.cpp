#include "pdf_readiness.h"

#include "conversion/pdf/pdf_checks.h"
#include "conversion/reasons/failure_reasons.h"
#include "conversion/share/tiff_record.h"
#include "files/file_system.h"
#include "files/path_probes.h"

#include <QFileInfo>

namespace {

// How much of a PDF's end its end marker is looked for in.
constexpr qint64 kPdfMarkerBytes = 1024;

// tail: at least the file's last kPdfMarkerBytes.
bool isCompletePdfTail(const QByteArray &tail)
{
    return tail.right(kPdfMarkerBytes).contains("%%EOF");
}

// What a PDF still being written waits for: the next event or look of a watch, the next click, the next
// hour, or the next run of a pass started once by the hourly pass's rules.
FailureKind waitKind(PassMode mode)
{
    switch (mode) {
    case PassMode::Hourly:
        return FailureKind::StillBeingWritten;
    case PassMode::NewOnly:
        return FailureKind::StillBeingWrittenNextRun;
    case PassMode::ByHand:
    case PassMode::Watched:
        break;
    }
    return FailureKind::StillBeingWrittenByHand;
}

} // namespace

bool hasEndOfFileMarker(const QString &path)
{
    return isCompletePdfTail(probeFile(path, kPdfMarkerBytes).tail);
}

PdfLook lookAtPdf(const QString &pdfPath, const QString &tifPath)
{
    const QFileInfo pdf(pdfPath);
    return lookAtPdf(pdf.path(), pdf.fileName(), tifPath);
}

PdfLook lookAtPdf(const QString &inputFolder, const QString &pdfName, const QString &tifPath)
{
    PdfLook look;
    if (const FailureReason missing = missingPathReason(joinPath(inputFolder, pdfName), tifPath);
        !missing.isEmpty()) {
        look.refusal = missing;
        return look;
    }
    const ProbedFile probed = probeFileIn(inputFolder, pdfName, kPdfHeadBytes);
    switch (probed.outcome) {
    case ProbedFile::Missing:
        look.refusal = {FailureKind::PdfMissing};
        return look;
    case ProbedFile::AccessDenied:
        look.refusal = {FailureKind::AccessDenied};
        return look;
    case ProbedFile::Unreadable:
        look.refusal = {FailureKind::NotReadable, probed.error};
        return look;
    case ProbedFile::NotRegular:
        look.refusal = {FailureKind::NotPdf};
        return look;
    case ProbedFile::ForeignLink:
        // Filed away as the link it is.
        look.identity = probed.identity;
        look.refusal = {FailureKind::ForeignLink};
        return look;
    case ProbedFile::Read:
        break;
    }
    // Known also of a file that is no PDF: it may be filed away as the very file refused.
    look.identity = probed.identity;
    if (!isPdfHead(probed.head)) {
        look.refusal = {FailureKind::NotPdf};
        return look;
    }
    look.hasEndMarker = isCompletePdfTail(probed.tail);
    look.earlierTif = QFileInfo(tifPath).isFile();
    look.permissions = probed.permissions;
    look.file = probed.file;
    return look;
}

PdfReadiness::PdfReadiness(Clock now, std::chrono::seconds settleTime)
    : m_now(std::move(now))
    , m_settleTime(settleTime)
{
}

FailureReason PdfReadiness::waitReason(const QString &pdfPath, const PdfLook &look, PassMode mode,
                                       bool seenSettled, std::chrono::milliseconds clockAhead)
{
    const bool changedLately = changedRecently(pdfPath, look.identity, clockAhead);
    const FailureReason wait{waitKind(mode)};
    if (mode != PassMode::ByHand && changedLately && !seenSettled) {
        return wait;
    }
    if (look.hasEndMarker) {
        return {};
    }
    // Closed without its end marker, its writer may be back: only the settle time tells it is done.
    if (changedLately) {
        return wait;
    }
    return look.earlierTif ? FailureReason{FailureKind::IncompleteEarlierKept} : FailureReason{};
}

void PdfReadiness::forgetGoneFrom(const QString &folder, const QSet<QString> &listed, bool subfolders)
{
    const QString inside = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (auto seen = m_seen.begin(); seen != m_seen.end();) {
        const QString &path = seen.key();
        const bool inFolder =
            path.startsWith(inside) && (subfolders || !QStringView(path).mid(inside.size()).contains(u'/'));
        seen = inFolder && !listed.contains(path) ? m_seen.erase(seen) : std::next(seen);
    }
}

bool settledBetweenLooks(const std::optional<FileIdentity> &before, const FileIdentity &now,
                         bool writerAtWork)
{
    return before && *before == now && !writerAtWork;
}

bool PdfReadiness::changedRecently(const QString &path, const FileIdentity &identity,
                                   std::chrono::milliseconds clockAhead)
{
    // Now by the clock that dated the PDF.
    const QDateTime now = m_now().addMSecs(clockAhead.count());
    const QDateTime modified =
        QDateTime::fromMSecsSinceEpoch(identity.modifiedNanoseconds / 1000000, Qt::UTC);
    auto found = m_seen.find(path);
    if (found == m_seen.end()) {
        found = m_seen.insert(path, {identity.size, modified, modified});
    }
    Seen &seen = *found;
    if (seen.modified != modified) {
        seen.changed = modified;
    } else if (seen.size != identity.size) {
        // Grown with its time kept (some copy tools set it from the source): changed by now at the latest.
        seen.changed = now;
    }
    seen.size = identity.size;
    seen.modified = modified;
    return seen.changed.secsTo(now) < m_settleTime.count();
}

// Ghostscript renders what it can of a cut-off PDF without a word; the TIFF may lack parts of pages.
QString readinessWarning(const PdfLook &look)
{
    return look.hasEndMarker ? QString() : QStringLiteral("Dateiende fehlt, PDF vielleicht unvollständig");
}

bool hasNewerTiff(const QString &pdfPath, const QString &tifPath)
{
    return hasNewerTiff(pdfPath, tifPath, keepsChangeTimes(pdfPath));
}

bool hasNewerTiff(const QString &pdfPath, const QString &tifPath, bool changeTimesKept)
{
    const QFileInfo tif(tifPath);
    if (!tif.isFile()) {
        return false;
    }
    // The TIFF's record tells whether the PDF is still the one it was drawn from.
    if (const std::optional<TiffRecord> record = tiffRecordOf(tifPath)) {
        const std::optional<FileIdentity> pdf = identityOf(pdfPath);
        if (pdf &&
            (pdf->size != record->pdfSize || pdf->modifiedNanoseconds != record->pdfModifiedNanoseconds)) {
            return false;
        }
        // Where no change time tells a replacement of the same size and time, the contents do.
        if (const QByteArray fingerprint = changeTimesKept ? QByteArray() : fingerprintOf(pdfPath);
            pdf && !fingerprint.isEmpty()) {
            return fingerprint == record->pdfFingerprint;
        }
    }
    // A modification time is what a file's writer says; the change time is the file system's own, set
    // whenever anything about the file changed and by nobody at will.
    const QFileInfo pdf(pdfPath);
    const auto changeTime = [](const QFileInfo &file) {
        const QDateTime changed = file.metadataChangeTime();
        return changed.isValid() ? changed : file.lastModified();
    };
    const QDateTime pdfChanged = changeTime(pdf);
    // Put in place after the TIFF was, whatever time it claims (cp -p, mv, a scanner's slow clock).
    if (pdfChanged > changeTime(tif)) {
        return false;
    }
    // Dated ahead of its change: the TIFF made since that change is newer.
    return tif.lastModified() > pdf.lastModified() || pdf.lastModified() > pdfChanged;
}
