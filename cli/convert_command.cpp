#include "convert_command.h"

#include "cli/command_output.h"
#include "cli/exit_status.h"
#include "cli/termination_signals.h"
#include "conversion/ghostscript/process_launcher.h"
#include "conversion/pass/conversion_queue.h"
#include "conversion/pass/pass_filing.h"
#include "conversion/pass/pass_texts.h"
#include "conversion/pass/run_conversion.h"
#include "conversion/share/pdf_filing.h"
#include "conversion/tiff/tiff_options.h"
#include "conversion/unattended/failure_summary.h"
#include "conversion/unattended/pass_log.h"
#include "files/file_identity.h"
#include "files/processes.h"
#include "settings/filing_settings.h"
#include "settings/profiles.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "settings/switch_setting.h"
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
    return standardOutput();
}

QTextStream &err()
{
    return standardError();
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
        complain(QStringLiteral("--%1 %2 ist kein Ordner.").arg(option, printableName(given)));
        return std::nullopt;
    }
    return info.absoluteFilePath();
}

QString quoted(const QString &name)
{
    return QStringLiteral("\u201E") + printableName(name) + QStringLiteral("\u201C");
}

// Where the options of the run are stored: the window's [Optionen], or the --profile's group. Every
// option is read from it through the same functions, so that a key of [Optionen] is a profile's too.
QString settingsGroupOf(const ConvertOptions &options)
{
    return options.profile.isEmpty() ? SettingsKeys::kGroup : profileGroup(options.profile);
}

// What to write where a folder is neither given nor stored.
QString noFolderText(const ConvertOptions &options, const QString &what, const QString &option,
                     const QString &key)
{
    if (options.profile.isEmpty()) {
        return QStringLiteral("Kein %1 angegeben und keiner gespeichert: --%2 ORDNER").arg(what, option);
    }
    return QStringLiteral("Kein %1 angegeben und keiner im Profil %2: %3=ORDNER in [%4] von %5, oder --%6 "
                          "ORDNER")
        .arg(what, quoted(options.profile), key, profileGroup(options.profile), settingsLocation(), option);
}

// The folder given for option, or the one stored under key, or else defaultValue. Without a default, a
// folder neither given nor stored is bad usage: a guess (the home folder) could convert a folder nobody
// meant into itself.
std::optional<QString> folderFor(const ConvertOptions &options, const QString &given, const QString &option,
                                 const QString &key, const QString &what, const QString &defaultValue = {})
{
    if (!given.isEmpty()) {
        return givenFolder(given, option);
    }
    QString stored = ReadSetting(key, {}, settingsGroupOf(options));
    if (stored.isEmpty()) {
        stored = defaultValue;
    }
    if (stored.isEmpty()) {
        complain(noFolderText(options, what, option, key));
        return std::nullopt;
    }
    return stored;
}

// A profile's own Ghostscript folder, or else the window's, or else the system's.
QString defaultGhostscriptFor(const ConvertOptions &options)
{
    return options.profile.isEmpty()
               ? defaultGhostscriptFolder()
               : ReadSetting(SettingsKeys::kGhostscriptFolder, defaultGhostscriptFolder());
}

// The settings file's TIFF options, each overridden by the command line's where that gives one. The
// command line's were checked with the other arguments; a bad stored value falls back and says so.
TiffOptions tiffOptions(const ConvertOptions &options)
{
    const TiffOptionsReading stored = storedTiffOptions(settingsGroupOf(options));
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
    // A resolution chosen for this run is one the pages are to have, which the fax form's is not.
    if (options.faxPages || !options.resolution.isEmpty()) {
        tiff.faxPages = options.faxPages;
    }
    return tiff;
}

// The done and failed folders given, or else stored; false when one is no folder or is the input folder.
bool filingFolders(const ConvertOptions &options, ConversionRequest &request)
{
    const QString group = settingsGroupOf(options);
    const auto done = options.doneFolder.isEmpty() ? std::optional<QString>(storedDoneFolder(group))
                                                   : givenFolder(options.doneFolder, QStringLiteral("done"));
    const auto failed = options.failedFolder.isEmpty()
                            ? std::optional<QString>(storedFailedFolder(group))
                            : givenFolder(options.failedFolder, QStringLiteral("failed"));
    if (!done || !failed) {
        return false;
    }
    request.doneFolder = *done;
    request.failedFolder = *failed;
    if (const QString clash = filingFolderClash(request); !clash.isEmpty()) {
        complain(clash);
        return false;
    }
    return true;
}

// A switch of the settings file (Unterordner=1, a profile's Farbig=1); a bad value is said, and it is off.
bool switchStored(const QString &key, const ConvertOptions &options)
{
    const SwitchSetting stored = storedSwitch(key, settingsGroupOf(options));
    if (!stored.problem.isEmpty()) {
        complain(stored.problem);
    }
    return stored.on;
}

// Colour from the command line, or a profile's Farbig=1. [Optionen] has no such key: the window's
// colour box always starts off.
bool colourFor(const ConvertOptions &options)
{
    return options.colour || (!options.profile.isEmpty() && switchStored(SettingsKeys::kColour, options));
}

// The profile asked for, if any, is one of the settings file's.
bool profileKnown(const ConvertOptions &options)
{
    const QStringList profiles = storedProfiles();
    if (options.profile.isEmpty() || profiles.contains(options.profile)) {
        return true;
    }
    const QString known =
        profiles.isEmpty() ? QStringLiteral("keins") : printableName(profiles.join(QStringLiteral(", ")));
    complain(
        QStringLiteral("Kein Profil %1 in %2 (vorhanden: %3); ein Profil ist ein Abschnitt [%4].")
            .arg(quoted(options.profile), settingsLocation(), known, profileGroup(QStringLiteral("Name"))));
    return false;
}

// The profile shares no folder with another profile: two watches of one folder would convert each PDF
// twice, and file it away under each other's feet.
bool profileAlone(const ConvertOptions &options, const ConversionRequest &request)
{
    QList<ProfileFolders> others;
    const QStringList profiles = storedProfiles();
    for (const QString &name : profiles) {
        others.append(storedProfileFolders(name));
    }
    const ProfileFolders run{options.profile, request.inputFolder, request.outputFolder, request.recursive};
    if (const QString clash = profileClash(run, others); !clash.isEmpty()) {
        complain(clash);
        return false;
    }
    return true;
}

// --compression is for colour and --fax-pages for black and white; a profile may ask for colour itself,
// so this is known only here.
bool colourOptionsFit(const ConvertOptions &options, const ConversionRequest &request)
{
    if (!options.compression.isEmpty() && !request.colour) {
        complain(QStringLiteral("--compression gilt nur für farbige TIFF-Dateien: --colour, oder %1=1 im "
                                "Profil %2.")
                     .arg(SettingsKeys::kColour, quoted(options.profile)));
        return false;
    }
    if (options.faxPages && request.colour) {
        complain(QStringLiteral("--fax-pages gilt nur für schwarzweiß, Profil %1 hat %2=1.")
                     .arg(quoted(options.profile), SettingsKeys::kColour));
        return false;
    }
    return true;
}

std::optional<ConversionRequest> requestFor(const ConvertOptions &options)
{
    if (!profileKnown(options)) {
        return std::nullopt;
    }
    const auto ghostscript = folderFor(options, options.ghostscriptFolder, QStringLiteral("gs-dir"),
                                       SettingsKeys::kGhostscriptFolder, QStringLiteral("Ghostscript-Ordner"),
                                       defaultGhostscriptFor(options));
    const auto input = folderFor(options, options.inputFolder, QStringLiteral("input"),
                                 SettingsKeys::kInputFolder, QStringLiteral("Eingabeordner"));
    const auto output = folderFor(options, options.outputFolder, QStringLiteral("output"),
                                  SettingsKeys::kOutputFolder, QStringLiteral("Ausgabeordner"));
    if (!ghostscript || !input || !output) {
        return std::nullopt;
    }
    ConversionRequest request;
    request.ghostscriptFolder = *ghostscript;
    request.inputFolder = *input;
    request.outputFolder = *output;
    request.colour = colourFor(options);
    request.mode = options.newOnly ? PassMode::NewOnly : PassMode::ByHand;
    request.rememberFailures = true;
    request.profile = options.profile;
    request.tiff = tiffOptions(options);
    if (!colourOptionsFit(options, request) || !filingFolders(options, request)) {
        return std::nullopt;
    }
    request.recursive = options.recursive || switchStored(SettingsKeys::kSubfolders, options);
    if (!options.profile.isEmpty() && !profileAlone(options, request)) {
        return std::nullopt;
    }
    return request;
}

} // namespace

QString outcomeDestination(const ConvertOptions &options, const ConversionRequest &request)
{
    return options.outputFolder.isEmpty() ? request.outputFolder : QString();
}

void printPassOutcome(const PassReport &report, const QStringList &folderNotes, const QString &destination)
{
    out() << withUpToDate(passOutcomeText(PassTally::countsOf(report), FailedNames::FirstThree, destination),
                          report.upToDate)
          << '\n';
    for (const QString &note : folderNotes) {
        out() << note << '\n';
    }
    for (const FailedFile &file : failedFiles(report)) {
        out() << fileNote(file.pdfName, file.reason) << '\n';
    }
    // Converted, but with something to know: a TIFF name of its own, a missing end marker.
    for (const FileNote &note : report.notes) {
        if (note.kind == FileNote::Noted) {
            out() << fileNote(note.pdfName, note.text) << '\n';
        }
    }
    // Neither failed nor converted: still being written, or another run converts it now.
    for (const FileNote &note : report.notes) {
        if (note.kind == FileNote::LeftForLater) {
            out() << QStringLiteral("später: ") << fileNote(note.pdfName, note.text) << '\n';
        }
    }
    // Not tried again: it failed before and is unchanged since, which is no new failure.
    for (const FileNote &note : report.notes) {
        if (note.kind == FileNote::FailedBefore) {
            out() << QStringLiteral("schon gemeldet: ") << fileNote(note.pdfName, note.text) << '\n';
        }
    }
    // Where the PDFs went, and why some could not: no failure of a conversion.
    for (const QString &line : report.filingProblems + PassTally::filedLines(report)) {
        out() << line << '\n';
    }
    out().flush();
}

namespace {

// One pass and what it says, from start to exit status.
class CommandLinePass
{
public:
    CommandLinePass(const ConvertOptions &options, const ConversionRequest &request,
                    DesktopNotifier &notifier)
        : m_request(request)
        , m_origin(options.newOnly ? PassOrigin::CommandLineNewOnly : PassOrigin::CommandLine)
        , m_destination(outcomeDestination(options, request))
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
        // Ends the running Ghostscript processes, which removes their unfinished files and those
        // being checked. Finished and earlier TIFFs stay.
        m_queue.reset();
        if (!m_interrupted) {
            QThreadPool::globalInstance()->waitForDone();
            return m_exitStatus;
        }
        if (!m_reported) {
            reportInterruption();
        }
        return endAfterSignal(m_exitStatus);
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
        sink.folderNote = [this](const QString &text) {
            m_folderNotes.append(text);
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
        printPassOutcome(report, m_folderNotes, m_destination);
        PassLog().append(report, m_request, m_origin);
        m_reported = true;
        m_exitStatus = failed.isEmpty() ? ExitStatus::kAllConverted : ExitStatus::kSomeFailed;
        if (m_origin == PassOrigin::CommandLineNewOnly) {
            notifyFailures(report, m_notifier);
        }
        // A signal meanwhile ends the wait for the notice as well.
        m_notifier.afterSending([this] { m_loop.quit(); });
    }

    int notStarted(PassStart start)
    {
        const QString said = start == PassStart::GhostscriptMissing ? m_message : m_lastStatus;
        PassLog().append(said, m_request, m_origin);
        if (start == PassStart::NoFiles) {
            out() << said << '\n';
            showFolderNotes();
            out().flush();
            return ExitStatus::kAllConverted;
        }
        complain(said);
        return ExitStatus::kNotStarted;
    }

    // What the pass left in the output folder: one line each, for no file and no failure.
    void showFolderNotes()
    {
        for (const QString &note : std::as_const(m_folderNotes)) {
            out() << note << '\n';
        }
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
    QString m_destination;
    DesktopNotifier &m_notifier;
    bool m_progressShown;
    TerminationSignals m_signals;
    std::unique_ptr<ConversionQueue> m_queue;
    QEventLoop m_loop;
    QString m_lastStatus; // what the pass said last: why it did not start
    QString m_progress;   // "k von M Dateien fertig"
    QString m_message;
    QStringList m_folderNotes;
    int m_exitStatus = ExitStatus::kAllConverted;
    bool m_interrupted = false;
    bool m_reported = false; // the outcome is out, only the notice may be on its way
};

} // namespace

std::optional<ConversionRequest> conversionRequestFor(const ConvertOptions &options)
{
    return requestFor(options);
}

int runConvertCommand(const ConvertOptions &options, DesktopNotifier &notifier)
{
    const std::optional<ConversionRequest> request = requestFor(options);
    if (!request) {
        err() << "Hilfe: blattix --help" << Qt::endl;
        return ExitStatus::kBadUsage;
    }
    return CommandLinePass(options, *request, notifier).run();
}
