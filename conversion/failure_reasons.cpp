#include "failure_reasons.h"

#include <QFileInfo>

QString missingPathReason(const QString &pdfPath, const QString &tifPath)
{
    const QFileInfo pdf(pdfPath);
    // A link that leads nowhere is there still: its look says what it is.
    if (!pdf.exists() && !pdf.isSymLink()) {
        return QFileInfo(pdf.path()).isDir() ? FailureReason::pdfMissing : FailureReason::inputFolderMissing;
    }
    if (!QFileInfo(QFileInfo(tifPath).path()).isDir()) {
        return FailureReason::outputFolderMissing;
    }
    return {};
}
