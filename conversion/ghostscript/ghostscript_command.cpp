#include "ghostscript_command.h"

#include "files/path_probes.h"

#include <algorithm>
#include <QDir>

namespace {

// Ghostscript's own page fitting (PDFFitPage) scales small pages up as well, and leaves out a page's
// /Rotate: a scan shown upright through /Rotate 90 comes out upside down. Defined in userdict, this
// takes the place of the procedure Ghostscript 10's PDF interpreter fits a page's box with (page page
// name box -- box): the page as shown (the /Rotate of the page's dictionary applied) is turned to the
// media's orientation, centred, and only ever made smaller. Should a version name its procedure
// otherwise, its own fitting applies and the pages still have the fax form. A page larger than a
// PDF's pages may be (14400 units, 200 inches) stays an error, as it is without fitting: made small
// enough, it would pass for a page while showing nothing.
const char kFitPageWithoutEnlarging[] =
    "/NewPDF_FitPage { 10 dict begin /box exch def "
    "/llx box 0 get def /lly box 1 get def /w box 2 get llx sub def /h box 3 get lly sub def "
    "w 14400 gt h 14400 gt or { /NewPDF_FitPage errordict /rangecheck get exec } if "
    // The quarter turns clockwise of /Rotate, 0 to 3 (none for a value that is no number), and the
    // page's size as shown.
    "/r 0 def 1 index type /dicttype eq { 1 index /Rotate 2 copy known { get } { pop pop 0 } ifelse "
    "dup type dup /integertype eq exch /realtype eq or "
    "{ 90 div cvi 4 mod dup 0 lt { 4 add } if /r exch def } { pop } ifelse } if "
    "r 2 mod 1 eq { /sw h def /sh w def } { /sw w def /sh h def } ifelse "
    "currentpagedevice /PageSize get aload pop /mh exch def /mw exch def "
    "sw sh gt mw mh lt and sw sh lt mw mh gt and or "
    "{ 90 rotate 0 mw neg translate /mw mh /mh mw def def } if "
    "/s mw sw div mh sh div 2 copy gt { exch } if pop def s 1 gt { /s 1 def } if "
    "mw s sw mul sub 2 div mh s sh mul sub 2 div translate s s scale "
    "r 1 eq { 0 w translate 270 rotate } if r 2 eq { w h translate 180 rotate } if "
    "r 3 eq { h 0 translate 90 rotate } if "
    "llx neg lly neg translate box end } bind def";

// Every page on a fixed fax page: Ghostscript fits the PDF's page into it (turned, made smaller,
// centred) through the procedure above.
QStringList faxPageArguments()
{
    return {
        QStringLiteral("-r%1x%2").arg(kFaxResolutionX).arg(kFaxResolutionY),
        QStringLiteral("-g%1x%2").arg(kFaxPageWidth).arg(kFaxPageRows),
        QStringLiteral("-dFIXEDMEDIA"),
        QStringLiteral("-dPDFFitPage"),
    };
}

// Placed after the device; nothing at all for the defaults, which are Ghostscript's own.
QStringList tiffOptionArguments(bool colour, const TiffOptions &tiff)
{
    if (tiff.faxForm(colour)) {
        return faxPageArguments();
    }
    QStringList arguments;
    if (tiff.resolution > 0) {
        arguments.append(QStringLiteral("-r") + QString::number(tiff.resolution));
        // The fax devices round a page near 1728 or 2048 pixels to that width; with a chosen
        // resolution the page keeps its own width.
        if (!colour) {
            arguments.append(QStringLiteral("-dAdjustWidth=0"));
        }
    }
    if (colour && tiff.compression == ColourCompression::Lzw) {
        arguments.append(QStringLiteral("-sCompression=lzw"));
    } else if (colour && tiff.compression == ColourCompression::PackBits) {
        arguments.append(QStringLiteral("-sCompression=pack"));
    }
    return arguments;
}

} // namespace

GhostscriptCommand BuildCommandLine(const QString &ghostscriptFolder, const QString &tifPath,
                                    const QString &pdfPath, bool colour, const TiffOptions &tiff)
{
    GhostscriptCommand command;
    command.program = ghostscriptProgramIn(ghostscriptFolder);
    command.arguments = {
        QStringLiteral("-q"),
        QStringLiteral("-dSAFER"),
        QStringLiteral("-dNOPAUSE"),
        QStringLiteral("-sDEVICE=tiff") + (colour ? QStringLiteral("24nc") : QStringLiteral("g4")),
    };
    command.arguments += tiffOptionArguments(colour, tiff);
    command.arguments.append(QStringLiteral("-sOutputFile=") + escapeOutputFileName(tifPath));
    if (tiff.faxForm(colour)) {
        // Run before the PDF, which -f marks as a file again.
        command.arguments +=
            {QStringLiteral("-c"), QString::fromLatin1(kFitPageWithoutEnlarging), QStringLiteral("-f")};
    }
    command.arguments += {
        pdfPath,
        QStringLiteral("-c"),
        QStringLiteral("quit"),
    };
    return command;
}

GhostscriptCommand withPageRange(GhostscriptCommand command, int first, int last)
{
    // Before the output file, where the options of the device stand.
    const qsizetype output = std::find_if(command.arguments.cbegin(), command.arguments.cend(),
                                          [](const QString &argument) {
                                              return argument.startsWith(QLatin1String("-sOutputFile="));
                                          }) -
                             command.arguments.cbegin();
    command.arguments.insert(output, QStringLiteral("-dLastPage=%1").arg(last));
    command.arguments.insert(output, QStringLiteral("-dFirstPage=%1").arg(first));
    return command;
}

GhostscriptCommand BuildDrawCheckCommandLine(const QString &ghostscriptFolder, const QString &pdfPath)
{
    return {ghostscriptProgramIn(ghostscriptFolder),
            {
                QStringLiteral("-q"),
                QStringLiteral("-dSAFER"),
                QStringLiteral("-dNOPAUSE"),
                QStringLiteral("-sDEVICE=nullpage"),
                pdfPath,
                QStringLiteral("-c"),
                QStringLiteral("quit"),
            }};
}

QProcessEnvironment ghostscriptEnvironment(const QString &temporaryFolder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"TMPDIR", "TEMP", "TMP"}) {
        environment.insert(QLatin1String(name), temporaryFolder);
    }
    return environment;
}

QString tifNameFor(const QString &pdfName)
{
    return pdfName.left(qMax(0, pdfName.size() - 4)) + QStringLiteral(".tif");
}

QString escapeOutputFileName(const QString &path)
{
    QString escaped = path;
    return escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
}
