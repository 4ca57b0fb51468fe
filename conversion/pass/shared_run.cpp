/*
 * Puts several PDFs through one Ghostscript process and afterwards tells from its output which of
 * them came through. The command line draws the PDFs in order and prints a numbered mark after
 * each one. The process request keeps open the descriptors those PDFs and their folders need. Once
 * the process has ended, its output is cut at the marks into one outcome per PDF, so building and
 * reading must get the same mark and the same file order.
 */
#include "shared_run.h"

#include "conversion/ghostscript/ghostscript_messages.h"
#include "conversion/share/temporary_output.h"
#include "files/path_probes.h"

#include <QFileInfo>
#include <QRandomGenerator>

namespace {

// The run's output file as a PostScript string: '%' as Ghostscript's output names need it, and the
// characters a string has to escape.
QString postScriptString(const QString &text)
{
    // '%' passes through unchanged, so an output name must have gone through escapeOutputFileName
    // first. For example, a(1) becomes (a\(1\)).
    QString escaped;
    for (const QChar character : text) {
        if (character == QLatin1Char('(') || character == QLatin1Char(')') ||
            character == QLatin1Char('\\')) {
            escaped += QLatin1Char('\\');
        }
        escaped += character;
    }
    return QLatin1Char('(') + escaped + QLatin1Char(')');
}

QString printedMark(const QByteArray &mark, size_t index)
{
    return postScriptString(QStringLiteral("\n%1 %2\n").arg(QString::fromLatin1(mark)).arg(index)) +
           QStringLiteral(" print flush");
}

// Must match byte for byte what printedMark makes Ghostscript print. The closing newline keeps
// index 1 from matching the mark of index 10.
QByteArray markLine(const QByteArray &mark, size_t index)
{
    return '\n' + mark + ' ' + QByteArray::number(qulonglong(index)) + '\n';
}

// Whether what Ghostscript said of one PDF leaves its TIFF usable.
bool saysNothingSpoiling(const QByteArray &output)
{
    // The exit code covers the whole run, so a single PDF can only be judged by the messages
    // printed during its turn.
    const GhostscriptMessages messages = readGhostscriptMessages(output);
    return messages.firstError.isEmpty() && !messages.passwordNeeded && !messages.noPages &&
           !messages.outputFailed;
}

} // namespace

// Drawn at random for a run, so that text printed while a PDF is drawn does not pass for a mark by
// chance.
QByteArray newSharedRunMark()
{
    return QByteArrayLiteral("%%blattix-") + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
}

// files must not be empty, and each folder must be set. For A, B, C the order is: A, switch to B,
// mark 0, B, switch to C, mark 1, C, mark 2, quit. Mark i - 1 follows the change of OutputFile, so
// it is printed only once the previous PDF's output has been left.
GhostscriptCommand BuildSharedCommandLine(const QString &ghostscriptFolder,
                                          const std::vector<SharedRunFile> &files, bool colour,
                                          const TiffOptions &tiff, const QByteArray &mark)
{
    const auto outputOf = [](const SharedRunFile &file) {
        return ghostscriptOutputPath(*file.folder);
    };
    const auto pdfOf = [](const SharedRunFile &file) {
        return file.pdf ? file.pdf->path() : file.pdfPath;
    };
    GhostscriptCommand command =
        BuildCommandLine(ghostscriptFolder, outputOf(files.front()), pdfOf(files.front()), colour, tiff);
    command.arguments.removeLast(); // "quit": the next PDFs follow
    command.arguments.removeLast(); // "-c"
    QStringList permitted;
    for (size_t i = 1; i < files.size(); ++i) {
        permitted.append(QStringLiteral("--permit-file-write=") + files[i].folder->path() + QLatin1Char('/'));
        command.arguments += {QStringLiteral("-c"),
                              QStringLiteral("<< /OutputFile %1 >> setpagedevice ")
                                      .arg(postScriptString(escapeOutputFileName(outputOf(files[i])))) +
                                  printedMark(mark, i - 1),
                              QStringLiteral("-f"), pdfOf(files[i])};
    }
    // The last PDF's TIFF is closed as Ghostscript ends: the run's exit tells that it was.
    command.arguments +=
        {QStringLiteral("-c"), printedMark(mark, files.size() - 1) + QStringLiteral(" quit")};
    // Where the device's options stand, before the first output file.
    const qsizetype output = command.arguments.indexOf(QStringLiteral("-sOutputFile=") +
                                                       escapeOutputFileName(outputOf(files.front())));
    // Inserting at output + i keeps the permissions in file order and pushes -sOutputFile behind
    // them.
    for (qsizetype i = 0; i < permitted.size(); ++i) {
        command.arguments.insert(output + i, permitted.at(i));
    }
    return command;
}

ProcessRequest sharedGhostscriptRequest(const GhostscriptCommand &command,
                                        const std::vector<SharedRunFile> &files)
{
    ProcessRequest request = ghostscriptRequest(command, *files.front().folder, files.front().pdf);
    // The front file is already covered by ghostscriptRequest. A PDF without an opened descriptor
    // is read by its path and adds nothing here.
    for (size_t i = 1; i < files.size(); ++i) {
        request.keptDescriptors.append(files[i].folder->descriptor());
        if (files[i].pdf && files[i].pdf->descriptor() >= 0) {
            request.keptDescriptors.append(files[i].pdf->descriptor());
        }
    }
    return request;
}

// Returns the leading files that succeeded, stopping at the first that did not, so the result's
// size is the index of the first file still to be dealt with. With three files, marks 0 and 1
// found and exit code 1, at most two are returned.
std::vector<ProcessOutcome> filesEndedInSharedRun(const ProcessOutcome &run, const QByteArray &mark,
                                                  size_t files)
{
    std::vector<ProcessOutcome> ended;
    qsizetype from = 0;
    for (size_t i = 0; i < files; ++i) {
        const QByteArray line = markLine(mark, i);
        const qsizetype at = run.output.indexOf(line, from);
        const bool exitedCleanly = run.started && run.normalExit && !run.timedOut && run.exitCode == 0;
        if (at < 0 || (i + 1 == files && !exitedCleanly)) {
            break;
        }
        ProcessOutcome outcome;
        outcome.started = true;
        outcome.normalExit = true;
        outcome.exitCode = 0;
        outcome.output = run.output.mid(from, at - from);
        if (!saysNothingSpoiling(outcome.output)) {
            break;
        }
        ended.push_back(outcome);
        // Skips the whole mark, so the next PDF's slice starts with its own output.
        from = at + line.size();
    }
    return ended;
}
