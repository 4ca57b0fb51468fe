#pragma once
// The PDFs the conversion benchmarks convert, made at their start with Ghostscript's pdfwrite from
// PostScript written here.

#include <array>
#include <memory>
#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <vector>

inline const QString kBenchGhostscript = QStringLiteral("/usr/bin/gs");

// A document of the given pages: text pages (a heading and 50 lines of type) and, every
// imageEvery-th page, an image page (a heading and a pseudo-random grey image that Ghostscript
// halftones into dense G4 rows). 0: text pages only.
inline QByteArray documentPostScript(int pages, int imageEvery, int seed)
{
    QByteArray ps =
        "%!PS\n"
        "<< /PageSize [595 842] >> setpagedevice\n"
        "/rnd { /seed seed 1103515245 mul 12345 add 2147483647 and def seed -16 bitshift 255 and } def\n"
        "/seed " +
        QByteArray::number(seed) +
        " def\n"
        "/heading { /Helvetica-Bold findfont 36 scalefont setfont 60 770 moveto (Page ) show\n"
        "  pg 3 string cvs show } def\n"
        "/textpage { heading /Times-Roman findfont 11 scalefont setfont\n"
        "  0 1 49 { /l exch def 60 740 l 13.5 mul sub moveto\n"
        "  (A line of running text as a manual would have it, number ) show l 3 string cvs show } for } def\n"
        "/imagepage { heading gsave 60 120 translate 475 600 scale /w 160 def /h 100 def\n"
        "  /str w h mul string def 0 1 w h mul 1 sub { str exch rnd put } for\n"
        "  w h 8 [w 0 0 h neg 0 h] { str } image grestore } def\n"
        "1 1 " +
        QByteArray::number(pages) + " { /pg exch def " +
        (imageEvery > 0
             ? "pg " + QByteArray::number(imageEvery) + " mod 0 eq { imagepage } { textpage } ifelse"
             : QByteArray("textpage")) +
        " showpage } for\n";
    return ps;
}

inline bool makePdf(const QString &path, const QByteArray &postScript)
{
    QProcess gs;
    gs.start(kBenchGhostscript, {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dNOPAUSE"),
                                 QStringLiteral("-dBATCH"), QStringLiteral("-sDEVICE=pdfwrite"),
                                 QStringLiteral("-sOutputFile=") + path, QStringLiteral("-")});
    gs.write(postScript);
    gs.closeWriteChannel();
    return gs.waitForFinished(-1) && gs.exitCode() == 0 && QFileInfo(path).size() > 0;
}

// The documents of the mixed folder: one each of 1 to 60 pages, with images on every second,
// third or fourth page or none. Made by as many Ghostscripts at once as there are threads.
inline QStringList makeMixedDocuments(const QString &folder)
{
    QStringList paths;
    for (int pages = 1; pages <= 60; ++pages) {
        paths << folder + QStringLiteral("/mixed-%1.pdf").arg(pages, 2, 10, QLatin1Char('0'));
    }
    const int threads = std::max(1, QThread::idealThreadCount());
    for (int first = 0; first < 60; first += threads) {
        std::vector<std::unique_ptr<QProcess>> batch;
        for (int i = first; i < std::min(60, first + threads); ++i) {
            auto gs = std::make_unique<QProcess>();
            gs->start(kBenchGhostscript,
                      {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dNOPAUSE"),
                       QStringLiteral("-dBATCH"), QStringLiteral("-sDEVICE=pdfwrite"),
                       QStringLiteral("-sOutputFile=") + paths[i], QStringLiteral("-")});
            const int imageEvery = std::array{2, 3, 4, 0}[size_t(i % 4)];
            gs->write(documentPostScript(i + 1, imageEvery, 17 + i));
            gs->closeWriteChannel();
            batch.push_back(std::move(gs));
        }
        for (auto &gs : batch) {
            gs->waitForFinished(-1);
        }
    }
    return paths;
}

// A scanned document: every page one grey image of the whole page, 400 x 560 samples in four shades
// (what a scanner's greyscale gives after a little compression), about 70 KiB a page in the PDF.
inline QByteArray scanPostScript(int pages, int seed)
{
    return "%!PS\n"
           "<< /PageSize [595 842] >> setpagedevice\n"
           "/rnd { /seed seed 1103515245 mul 12345 add 2147483647 and def seed -16 bitshift 255 and } def\n"
           "/seed " +
           QByteArray::number(seed) +
           " def\n"
           "/scanpage { gsave 20 20 translate 555 800 scale /w 400 def /h 560 def /str w string def\n"
           "  w h 8 [w 0 0 h neg 0 h] { 0 1 w 1 sub { str exch rnd 64 idiv 64 mul 32 add put } for str }\n"
           "  image grestore } def\n"
           "1 1 " +
           QByteArray::number(pages) + " { pop scanpage showpage } for\n";
}
