#include "convert_command.h"

#include "cli/exit_status.h"
#include "cli/termination_signals.h"
#include "conversion/conversion_queue.h"
#include "conversion/pass_log.h"
#include "conversion/process_launcher.h"
#include "conversion/run_conversion.h"
#include "conversion/tiff_options.h"
#include "files/system_calls.h"
#include "notify/desktop_notice.h"
#include "settings/settings_store.h"
#include "settings/tiff_settings.h"

#include <memory>
#include <optional>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>
#include <QThreadPool>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

void complain(const QString &text)
{
    err() << "blattix: " << text << Qt::endl;
}

// A folder given on the command line, made absolute; empty when it names a file (or anything else
// that is not a folder) and says so.
std::optional<QString> givenFolder(const QString &given, const QString &option)
{
    const QFileInfo info(given);
    if (info.exists() && !info.isDir()) {
        complain(QStringLiteral("--%1 %2 ist kein Ordner.").arg(option, given));
        return std::nullopt;
    }
    return info.absoluteFilePath();
}

// The folder given for option, or the one the window stored under key.
std::optional<QString> folderFor(const QString &given, const QString &option, const QString &key,
                                 const QString &defaultValue)
{
    if (given.isEmpty()) {
        return ReadSetting(key, defaultValue);
    }
    return givenFolder(given, option);
}

// The settings file's TIFF options, each overridden by the command line's where that gives one. The
// command line's were checked with the other arguments; a bad stored value falls back and says so.
TiffOptions tiffOptions(const ConvertOptions &options)
{
    const TiffOptionsReading stored = storedTiffOptions();
    const TiffOptionsReading given = readTiffOptions(options.resolution, QStringLiteral("--resolution"),
                                                     options.compression, QStringLiteral("--compression"));
    for (const QString &problem : stored.problems) {
        complain(problem);
    }
    TiffOptions tiff = stored.options;
    if (!options.resolution.isEmpty()) {
        tiff.resolution = given.options.resolution;
    }
    if (!options.compression.isEmpty()) {
        tiff.compression = given.options.compression;
    }
    return tiff;
}

std::optional<ConversionRequest> requestFor(const ConvertOptions &options)
{
    const auto ghostscript = folderFor(options.ghostscriptFolder, QStringLiteral("gs-dir"),
                                       QStringLiteral("txtGhostscript"), defaultGhostscriptFolder());
    const auto input = folderFor(options.inputFolder, QStringLiteral("input"), QStringLiteral("txtInDir"),
                                 defaultDocumentFolder());
    const auto output = folderFor(options.outputFolder, QStringLiteral("output"), QStringLiteral("txtOutDir"),
                                  defaultDocumentFolder());
    if (!ghostscript || !input || !output) {
        return std::nullopt;
    }
    ConversionRequest request;
    request.ghostscriptFolder = *ghostscript;
    request.inputFolder = *input;
    request.outputFolder = *output;
    request.colour = options.colour;
    request.byHand = !options.newOnly;
    request.tiff = tiffOptions(options);
    return request;
}

// One pass and what it says, from start to exit status.
class CommandLinePass
{
public:
    CommandLinePass(const ConvertOptions &options, const ConversionRequest &request,
                    DesktopNotifier &notifier)
        : m_request(request)
        , m_origin(options.newOnly ? PassOrigin::CommandLineNewOnly : PassOrigin::CommandLine)
        , m_notifier(notifier)
        , m_progressShown(standardErrorIsTerminal())
        , m_queue(std::make_unique<ConversionQueue>(systemProcessLauncher()))
    {
    }

    int run()
    {
        QObject::connect(&m_signals, &TerminationSignals::received, &m_loop,
                         [this](int exitStatus) { interrupt(exitStatus); });
        const PassStart start = RunConversion(m_request, sink(), *m_queue);
        if (start != PassStart::Started) {
            return notStarted(start);
        }
        m_loop.exec();
        // Ends the running Ghostscript processes, which removes their unfinished files; checks of runs
        // that ended just before may still be settling theirs. Finished and earlier TIFFs stay.
        m_queue.reset();
        QThreadPool::globalInstance()->waitForDone();
        if (m_interrupted) {
            reportInterruption();
        }
        return m_exitStatus;
    }

private:
    PassSink sink()
    {
        PassSink sink;
        sink.status = [this](const QString &text) {
            m_lastStatus = text;
        };
        sink.message = [this](const QString &, const QString &text) {
            m_message = text;
        };
        sink.report = [this](const PassReport &report) {
            if (report.finished) {
                finished(report);
            } else {
                m_progress = report.status;
                showProgress(report.status);
            }
        };
        return sink;
    }

    void showProgress(const QString &text)
    {
        if (m_progressShown) {
            err() << '\r' << text << "\x1b[K" << Qt::flush;
        }
    }

    void clearProgress()
    {
        if (m_progressShown) {
            err() << "\r\x1b[K" << Qt::flush;
        }
    }

    void finished(const PassReport &report)
    {
        if (const int exitStatus = m_signals.takePending()) {
            interrupt(exitStatus);
            return;
        }
        clearProgress();
        const QList<FailedFile> failed = failedFiles(report);
        out() << report.status << '\n';
        for (const FailedFile &file : failed) {
            out() << file.pdfName << ": " << file.reason << '\n';
        }
        out().flush();
        PassLog().append(report, m_request, m_origin);
        if (m_origin == PassOrigin::CommandLineNewOnly) {
            notifyFailures(report, m_notifier);
        }
        m_exitStatus = failed.isEmpty() ? ExitStatus::kAllConverted : ExitStatus::kSomeFailed;
        m_loop.quit();
    }

    int notStarted(PassStart start)
    {
        const QString said = start == PassStart::GhostscriptMissing ? m_message : m_lastStatus;
        PassLog().append(said, m_request, m_origin);
        if (start == PassStart::NoFiles) {
            out() << said << Qt::endl;
            return ExitStatus::kAllConverted;
        }
        complain(said);
        return ExitStatus::kNotStarted;
    }

    // Also called from inside the queue's report: the queue goes once the loop has returned.
    void interrupt(int exitStatus)
    {
        m_interrupted = true;
        m_exitStatus = exitStatus;
        m_loop.quit();
    }

    void reportInterruption()
    {
        clearProgress();
        const QString said = QStringLiteral("abgebrochen") +
                             (m_progress.isEmpty() ? QString() : QStringLiteral(" bei: ") + m_progress);
        complain(said);
        PassLog().append(said, m_request, m_origin);
    }

    ConversionRequest m_request;
    PassOrigin m_origin;
    DesktopNotifier &m_notifier;
    bool m_progressShown;
    TerminationSignals m_signals;
    std::unique_ptr<ConversionQueue> m_queue;
    QEventLoop m_loop;
    QString m_lastStatus; // what the pass said last: why it did not start
    QString m_progress;   // "k von M Dateien fertig"
    QString m_message;
    int m_exitStatus = ExitStatus::kAllConverted;
    bool m_interrupted = false;
};

} // namespace

int runConvertCommand(const ConvertOptions &options, DesktopNotifier &notifier)
{
    const std::optional<ConversionRequest> request = requestFor(options);
    if (!request) {
        err() << "Hilfe: blattix --help" << Qt::endl;
        return ExitStatus::kBadUsage;
    }
    return CommandLinePass(options, *request, notifier).run();
}
