#include "pdf_checks.h"

#include "files/system_calls.h"

#include <QFile>

// Use qpdf with std::shared_ptr, without its old PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

bool isPdfHead(const QByteArray &head)
{
    return head.contains("%PDF-");
}

bool hasPdfHeader(const QString &path)
{
    return isPdfHead(probeFile(path, kPdfMarkerBytes).head);
}

bool isCompletePdfTail(const QByteArray &tail)
{
    return tail.contains("%%EOF");
}

bool hasEndOfFileMarker(const QString &path)
{
    return isCompletePdfTail(probeFile(path, kPdfMarkerBytes).tail);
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
