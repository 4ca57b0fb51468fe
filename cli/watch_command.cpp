#include "watch_command.h"

#include "cli/command_output.h"
#include "cli/convert_command.h"
#include "cli/exit_status.h"
#include "cli/termination_signals.h"
#include "conversion/ghostscript/process_launcher.h"
#include "conversion/pass/conversion_queue.h"
#include "conversion/pass/pass_texts.h"
#include "conversion/unattended/failure_summary.h"
#include "conversion/unattended/hot_folder.h"
#include "conversion/unattended/pass_log.h"

#include <memory>
#include <QEventLoop>
#include <QTextStream>

namespace {

QTextStream &out()
{
    return standardOutput();
}

QTextStream &err()
{
    return standardError();
}

// Set (to anything but 0) where the folder's events are known to mislead: only the polls find files.
bool folderEventsTurnedOff()
{
    return qEnvironmentVariableIntValue("BLATTIX_NO_FOLDER_EVENTS") != 0;
}

} // namespace

int runWatchCommand(const ConvertOptions &options, DesktopNotifier &notifier)
{
    const std::optional<ConversionRequest> request = conversionRequestFor(options);
    if (!request) {
        err() << "Hilfe: blattix --help" << Qt::endl;
        return ExitStatus::kBadUsage;
    }
    const QString destination = outcomeDestination(options, *request);
    TerminationSignals signals;
    QEventLoop loop;
    int exitStatus = ExitStatus::kAllConverted;
    QObject::connect(&signals, &TerminationSignals::received, &loop, [&](int status) {
        exitStatus = status;
        loop.quit();
    });
    auto queue = std::make_unique<ConversionQueue>(systemProcessLauncher());
    auto watch = std::make_unique<HotFolder>(*request, *queue);
    watch->setPollInterval(std::chrono::seconds(options.pollSeconds));
    watch->setUseEvents(!folderEventsTurnedOff());
    const PassLog log;
    QObject::connect(watch.get(), &HotFolder::passFinished, &loop,
                     [&](const PassReport &report, const ConversionRequest &ran) {
                         // Ctrl+C on a terminal ends Ghostscript too: its runs did not fail, the watch ends.
                         if (const int pending = signals.takePending()) {
                             exitStatus = pending;
                             loop.quit();
                             return;
                         }
                         // At once, for journald.
                         printPassOutcome(report, report.folderNotes, destination);
                         log.append(report, ran, PassOrigin::CommandLineWatch);
                         notifyFailures(report, notifier);
                     });
    QObject::connect(watch.get(), &HotFolder::passNotStarted, &loop,
                     [&](PassStart start, const QString &said, const ConversionRequest &ran) {
                         // As --convert says it: nothing found on standard output, the rest as errors.
                         if (start == PassStart::NoFiles) {
                             out() << said << Qt::endl;
                         } else {
                             err() << "blattix: " << said << Qt::endl;
                         }
                         log.append(said, ran, PassOrigin::CommandLineWatch);
                     });
    QObject::connect(watch.get(), &HotFolder::inputFolderBack, &loop,
                     [](const QString &said) { out() << said << Qt::endl; });
    QObject::connect(watch.get(), &HotFolder::eventsUnavailable, &loop,
                     [](const QString &said) { err() << "blattix: " << said << Qt::endl; });

    watch->start();
    loop.exec();
    // A pass broken off is logged as one, as --convert logs it.
    for (const ConversionRequest &broken : watch->runningPasses()) {
        log.append(QStringLiteral("abgebrochen"), broken, PassOrigin::CommandLineWatch);
    }
    // The watch holds the queue: it goes first. Then the queue ends the running Ghostscript processes,
    // which removes their unfinished files and those being checked; finished and earlier TIFFs stay.
    watch.reset();
    queue.reset();
    err() << "blattix: beendet" << Qt::endl;
    return endAfterSignal(exitStatus);
}
