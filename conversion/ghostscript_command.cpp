#include "ghostscript_command.h"

#include "files/path_probes.h"

#include <QDir>

GhostscriptCommand BuildCommandLine(const QString &ghostscriptFolder, const QString &outputFolderShort,
                                    const QString &tifName, const QString &inputFolderShort,
                                    const QString &pdfName, bool colour)
{
    GhostscriptCommand command;
    command.program = ghostscriptProgramIn(ghostscriptFolder);
    command.arguments = {
        QStringLiteral("-q"),
        QStringLiteral("-dSAFER"),
        QStringLiteral("-dNOPAUSE"),
        QStringLiteral("-sDEVICE=tiff") + (colour ? QStringLiteral("24nc") : QStringLiteral("g4")),
        QStringLiteral("-sOutputFile=") + escapeOutputFileName(joinPath(outputFolderShort, tifName)),
        joinPath(inputFolderShort, pdfName),
        QStringLiteral("-c"),
        QStringLiteral("quit"),
    };
    return command;
}

GhostscriptCommand BuildDrawCheckCommandLine(const QString &ghostscriptFolder,
                                             const QString &inputFolderShort, const QString &pdfName)
{
    return {ghostscriptProgramIn(ghostscriptFolder),
            {
                QStringLiteral("-q"),
                QStringLiteral("-dSAFER"),
                QStringLiteral("-dNOPAUSE"),
                QStringLiteral("-sDEVICE=nullpage"),
                joinPath(inputFolderShort, pdfName),
                QStringLiteral("-c"),
                QStringLiteral("quit"),
            }};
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
