#include "pdf_checks.h"

#include <QFile>

// Use qpdf with std::shared_ptr, without its old PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace {

constexpr qint64 kProbeBytes = 1024;

} // namespace

bool hasPdfHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return file.read(kProbeBytes).contains("%PDF-");
}

bool hasEndOfFileMarker(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const qint64 size = file.size();
    if (!file.seek(qMax<qint64>(0, size - kProbeBytes))) {
        return false;
    }
    return file.read(kProbeBytes).contains("%%EOF");
}

std::optional<int> pdfPageCount(const QString &path)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(path).constData());
        return int(QPDFPageDocumentHelper(pdf).getAllPages().size());
    } catch (...) {
        return std::nullopt;
    }
}
