#include "pdf_checks.h"

#include "files/opened_files.h"
#include "files/processes.h"
#include "files/system_message.h"

#include <algorithm>
#include <QByteArrayView>
#include <QFile>
#include <QProcess>
#include <set>

// Use qpdf with std::shared_ptr, without its old PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

// Ghostscript 10.0 (Debian 12) tells a PDF from PostScript by the first bytes alone, never by the
// name (its "run" in gs_epsf.ps and pdf_main.ps; tried with probe files). A DOS EPS header
// (C5 D0 D3 C6) as the first bytes is PostScript. Otherwise it steps over all bytes up to and
// including the blank (NUL, tabs, line ends, the escape of a printer job header); what then starts
// "%!" or "%%" is PostScript. Anything else is a PDF when "%PDF-" stands whole in the next 1023
// bytes with no "%!PS" before it (what precedes it is garbage, with a warning), else PostScript. So a
// "%!PS" program with a "% %PDF-1.4" line runs as PostScript, and a line of garbage before a PDF's
// "%PDF-" does not keep it from being read as PDF.
bool isPdfHead(const QByteArray &head)
{
    constexpr qsizetype kGhostscriptLook = 1023;
    if (head.startsWith("\xC5\xD0\xD3\xC6")) {
        return false;
    }
    qsizetype start = 0;
    while (start < head.size() && quint8(head.at(start)) <= ' ') {
        ++start;
    }
    const QByteArrayView rest = QByteArrayView(head).sliced(start);
    if (rest.startsWith("%!") || rest.startsWith("%%")) {
        return false;
    }
    const QByteArrayView look = rest.first(std::min(rest.size(), kGhostscriptLook));
    const qsizetype header = look.indexOf("%PDF-");
    return header >= 0 && !look.first(header).contains("%!PS");
}

namespace {

// qpdf reads a file through many small seeks and reads, a system call each; a PDF up to this size is
// read in one go and parsed in memory. A few of them at once stay well within a desktop's memory.
constexpr qint64 kInMemoryBytes = 16 * 1024 * 1024;

// Ghostscript only opens the PDF to count: far quicker than the run that drew its pages.
constexpr int kGhostscriptCountMs = 120 * 1000;
// What the count's Ghostscript takes of our descriptors to start: its standard input, output and
// error, the pipe that tells of its start and the process's own.
constexpr int kDescriptorsToCount = 6;

// The pages below a node of the page tree, counted as qpdf counts them (every kid without kids of its
// own is a page), but stepping over a node met before where qpdf gives up: Ghostscript draws the pages
// of a tree that contains itself, with a warning.
int pagesBelow(QPDFObjectHandle node, std::set<QPDFObjGen> &visited)
{
    if (!visited.insert(node.getObjGen()).second) {
        return 0;
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    int pages = 0;
    for (int i = 0; i < kids.getArrayNItems(); ++i) {
        QPDFObjectHandle kid = kids.getArrayItem(i);
        pages += kid.hasKey("/Kids") ? pagesBelow(kid, visited) : 1;
    }
    return pages;
}

} // namespace

std::optional<int> pdfPageCount(const QString &path)
{
    // Through a descriptor of its own: a FIFO put under the PDF's name meanwhile holds nothing up.
    const std::unique_ptr<OpenedFile> opened = OpenedFile::openRegular(path);
    if (!opened) {
        return std::nullopt;
    }
    QByteArray bytes;
    qint64 size = -1;
    QFile file(opened->path());
    if (file.open(QIODevice::ReadOnly) && (size = file.size()) <= kInMemoryBytes) {
        // As much as it holds and a byte more, which tells that it grew meanwhile: a read asked for
        // more takes that much memory first, for every PDF.
        bytes = file.read(size + 1);
    }
    file.close();
    try {
        QPDF pdf; // after bytes: it reads them until it goes
        pdf.setSuppressWarnings(true);
        if (!bytes.isEmpty() && bytes.size() <= size) {
            pdf.processMemoryFile(QFile::encodeName(path).constData(), bytes.constData(),
                                  size_t(bytes.size()));
        } else {
            pdf.processFile(QFile::encodeName(opened->path()).constData());
        }
        try {
            return int(QPDFPageDocumentHelper(pdf).getAllPages().size());
        } catch (const QPDFExc &) {
            std::set<QPDFObjGen> visited;
            return pagesBelow(pdf.getRoot().getKey("/Pages"), visited);
        }
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<int> ghostscriptPageCount(const QString &ghostscriptProgram, const QString &path, int *error)
{
    int unasked = 0;
    int &lacking = error ? *error : unasked;
    lacking = 0;
    QProcess process;
    startAsChild(process);
    // The PDF comes as standard input, opened again by Ghostscript through its descriptor: no file
    // name has to pass Ghostscript's list of readable files, which a ":" in it would split.
    errno = 0; // left as it is where the file opens but is no regular file
    const std::unique_ptr<OpenedFile> opened = OpenedFile::openRegular(path);
    if (!opened) {
        lacking = isLackOfDescriptors(errno) ? errno : 0;
        return std::nullopt;
    }
    if ((lacking = descriptorsShortFor(kDescriptorsToCount)) != 0) {
        return std::nullopt;
    }
    process.setStandardInputFile(opened->path());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(ghostscriptProgram,
                  {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dNODISPLAY"),
                   QStringLiteral("--permit-file-read=/dev/fd/0"), QStringLiteral("-c"),
                   QStringLiteral("(/dev/fd/0) (r) file runpdfbegin pdfpagecount = quit")},
                  QIODevice::ReadOnly);
    if (!process.waitForFinished(kGhostscriptCountMs)) {
        if (process.error() == QProcess::FailedToStart) {
            lacking = descriptorsShortFor(kDescriptorsToCount);
        }
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    // Its messages about the PDF come first; the count is the last line.
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    bool isNumber = false;
    const int pages = lines.last().trimmed().toInt(&isNumber);
    return isNumber && pages > 0 ? std::optional<int>(pages) : std::nullopt;
}
