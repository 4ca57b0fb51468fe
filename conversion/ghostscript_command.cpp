/*
 * Builds the argument lists for Ghostscript runs, and the file names and environment that go with
 * them; it starts nothing itself. The order of the arguments matters: Ghostscript works through
 * them from left to right, so the options must stand before the PDF, and the "quit" after it ends
 * the run. withPageRange() works on a list that BuildCommandLine() has made.
 */
#include "ghostscript_command.h"

#include "files/path_probes.h"

#include <algorithm>
#include <QDir>

namespace {

// Placed after the device; nothing at all for the defaults, which are Ghostscript's own.
QStringList tiffOptionArguments(bool colour, const TiffOptions &tiff)
{
    QStringList arguments;
    // A resolution of 300 without colour gives -r300 and -dAdjustWidth=0; 0 adds neither.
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
    // The device becomes tiff24nc for colour and tiffg4 otherwise. -dSAFER restricts which files
    // the interpreted document can reach, and -dNOPAUSE keeps Ghostscript from waiting for a key
    // after each page.
    command.arguments = {
        QStringLiteral("-q"),
        QStringLiteral("-dSAFER"),
        QStringLiteral("-dNOPAUSE"),
        QStringLiteral("-sDEVICE=tiff") + (colour ? QStringLiteral("24nc") : QStringLiteral("g4")),
    };
    command.arguments += tiffOptionArguments(colour, tiff);
    // Only the output name is escaped, as the page number format applies to no other argument
    // here.
    command.arguments += {
        QStringLiteral("-sOutputFile=") + escapeOutputFileName(tifPath),
        pdfPath,
        QStringLiteral("-c"),
        QStringLiteral("quit"),
    };
    return command;
}

GhostscriptCommand BuildCommandLine(const QString &ghostscriptFolder, const QString &outputFolderShort,
                                    const QString &tifName, const QString &inputFolderShort,
                                    const QString &pdfName, bool colour, const TiffOptions &tiff)
{
    return BuildCommandLine(ghostscriptFolder, joinPath(outputFolderShort, tifName),
                            joinPath(inputFolderShort, pdfName), colour, tiff);
}

// Expects a list with an -sOutputFile= argument. Its position is kept as an index, since inserting
// makes iterators invalid.
GhostscriptCommand withPageRange(GhostscriptCommand command, int first, int last)
{
    // Before the output file, where the options of the device stand.
    const qsizetype output = std::find_if(command.arguments.cbegin(), command.arguments.cend(),
                                          [](const QString &argument) {
                                              return argument.startsWith(QLatin1String("-sOutputFile="));
                                          }) -
                             command.arguments.cbegin();
    // Both go in at the same place, so the one inserted last stands first: pages 9 to 16 give
    // -dFirstPage=9, -dLastPage=16, then the output file.
    command.arguments.insert(output, QStringLiteral("-dLastPage=%1").arg(last));
    command.arguments.insert(output, QStringLiteral("-dFirstPage=%1").arg(first));
    return command;
}

GhostscriptCommand BuildDrawCheckCommandLine(const QString &ghostscriptFolder, const QString &pdfPath)
{
    // The nullpage device interprets the pages without producing output, so this list has no
    // -sOutputFile= argument.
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
        // Replaces a value inherited from this process, in the copy only.
        environment.insert(QLatin1String(name), temporaryFolder);
    }
    return environment;
}

QString tifNameFor(const QString &pdfName)
{
    // "Bericht.pdf" gives "Bericht.tif"; a name of four characters or fewer gives just ".tif".
    return pdfName.left(qMax(0, pdfName.size() - 4)) + QStringLiteral(".tif");
}

QString escapeOutputFileName(const QString &path)
{
    QString escaped = path;
    // "50%.tif" becomes "50%%.tif"; the caller's path stays as it was.
    return escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
}
