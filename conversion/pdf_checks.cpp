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

namespace {

// qpdf reads a file through many small seeks and reads, a system call each; a PDF up to this size is
// read in one go and parsed in memory. A few of them at once stay well within a desktop's memory.
constexpr qint64 kInMemoryBytes = 16 * 1024 * 1024;

} // namespace

std::optional<int> pdfPageCount(const QString &path)
{
    QByteArray bytes;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.size() <= kInMemoryBytes) {
        bytes = file.read(kInMemoryBytes + 1);
    }
    file.close();
    try {
        QPDF pdf; // after bytes: it reads them until it goes
        pdf.setSuppressWarnings(true);
        if (!bytes.isEmpty() && bytes.size() <= kInMemoryBytes) {
            pdf.processMemoryFile(QFile::encodeName(path).constData(), bytes.constData(),
                                  size_t(bytes.size()));
        } else {
            pdf.processFile(QFile::encodeName(path).constData());
        }
        return int(QPDFPageDocumentHelper(pdf).getAllPages().size());
    } catch (...) {
        return std::nullopt;
    }
}
