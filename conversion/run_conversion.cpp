#include "run_conversion.h"

#include "conversion/conversion_queue.h"
#include "conversion/ghostscript_command.h"
#include "conversion/path_probes.h"
#include "conversion/write_watch.h"
#include "platform/file_list.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace {

// A folder as the command line gets it: absolute, in its short form.
QString commandLineFolder(const QString &folder)
{
    return ShortPath(QDir(folder).absolutePath());
}

bool ghostscriptPresent(const ConversionControls &controls, const ConversionEnvironment &environment)
{
    const QString program = ghostscriptProgramIn(controls.txtGhostscript->text());
    if (FileExists(program)) {
        return true;
    }
    environment.messageBox(environment.dialogParent, QStringLiteral("BLATTIX"),
                           program + QStringLiteral(" muss vorhanden sein. Ansonsten kann dieses Programm "
                                                    "nicht funktionieren !"));
    return false;
}

// The status text for a folder text that names no folder, or the empty text when both are there.
QString missingFolderText(const ConversionControls &controls)
{
    if (!DirExists(controls.txtInDir->text())) {
        return QStringLiteral("Eingabeverzeichnis nicht gefunden: ") + controls.txtInDir->text();
    }
    if (!DirExists(controls.txtOutDir->text())) {
        return QStringLiteral("Ausgabeverzeichnis nicht gefunden: ") + controls.txtOutDir->text();
    }
    return {};
}

// The text goes into the tooltip as well: a scheduled pass overwrites the status line at once.
bool foldersPresent(const ConversionControls &controls)
{
    const QString missing = missingFolderText(controls);
    controls.lblStatus->setToolTip(missing);
    if (missing.isEmpty()) {
        return true;
    }
    controls.lblStatus->setText(missing);
    return false;
}

PassReporter statusLineReporter(QLabel *lblStatus)
{
    return [status = QPointer<QLabel>(lblStatus)](const PassReport &report) {
        if (!status) {
            return;
        }
        status->setText(report.status);
        if (report.finished) {
            status->setToolTip(report.toolTip);
        }
    };
}

// One file's conversion with the folders as the controls now name them.
ConversionJob jobFor(const ConversionControls &controls, const QString &pdfName, bool colour)
{
    ConversionJob job;
    job.ghostscriptFolder = controls.txtGhostscript->text();
    job.outputFolder = commandLineFolder(controls.txtOutDir->text());
    job.tifName = tifNameFor(pdfName);
    job.inputFolder = commandLineFolder(controls.txtInDir->text());
    job.pdfName = pdfName;
    job.colour = colour;
    return job;
}

enum class HourlyChoice
{
    Convert,
    UpToDate,
    LeaveForLater,
};

// The hourly pass converts only what has no newer TIFF and is not being written any more.
HourlyChoice hourlyChoice(const ConversionJob &job, WriteWatch *writeWatch)
{
    const QString pdfPath = joinPath(job.inputFolder, job.pdfName);
    if (hasNewerTiff(pdfPath, joinPath(job.outputFolder, job.tifName))) {
        return HourlyChoice::UpToDate;
    }
    if (writeWatch && writeWatch->isStillBeingWritten(pdfPath)) {
        return HourlyChoice::LeaveForLater;
    }
    return HourlyChoice::Convert;
}

} // namespace

void RunConversion(bool byHand, const ConversionControls &controls, const ConversionEnvironment &environment)
{
    const bool colour = controls.Check1->isChecked();
    if (!ghostscriptPresent(controls, environment) || !foldersPresent(controls)) {
        return;
    }
    // The folder as it is now, not what the input file list showed when it was last set.
    const QStringList pdfNames = FileList::list(controls.txtInDir->text(), kPdfPattern);
    if (pdfNames.isEmpty()) {
        controls.lblStatus->setText(QStringLiteral("keine Dateien"));
        return;
    }

    ConversionQueue &queue = *environment.queue;
    queue.removeStaleTemporaryFiles(controls.txtOutDir->text());
    controls.lblStatus->setToolTip({});
    const int pass = queue.beginPass(statusLineReporter(controls.lblStatus));
    for (const QString &pdfName : pdfNames) {
        controls.lblStatus->setText(QStringLiteral("verarbeite Datei  ") + pdfName);
        if (byHand) {
            controls.txtGhostscript->setText(ShortPath(controls.txtGhostscript->text()));
            controls.lblStatus->setText(controls.txtGhostscript->text());
        }
        const ConversionJob job = jobFor(controls, pdfName, colour);
        switch (byHand ? HourlyChoice::Convert : hourlyChoice(job, environment.writeWatch)) {
        case HourlyChoice::Convert:
            queue.add(pass, job);
            break;
        case HourlyChoice::LeaveForLater:
            queue.addLeftForLater(pass, pdfName);
            break;
        case HourlyChoice::UpToDate:
            break;
        }
    }
    queue.endPass(pass);
}
