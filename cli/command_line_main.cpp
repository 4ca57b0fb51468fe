/*
 * Runs the program without a window: it sets up the application, has the arguments parsed, and
 * either answers at once or hands the conversion options to the convert or watch command. Each
 * path returns the exit status.
 */
#include "command_line_main.h"

#include "cli/command_line.h"
#include "cli/convert_command.h"
#include "cli/exit_status.h"
#include "cli/parser_texts.h"
#include "cli/profiles_command.h"
#include "cli/watch_command.h"
#include "notify/desktop_notice.h"

#include <QCoreApplication>
#include <QTextStream>

int runCommandLine(int argc, char *argv[])
{
    // Has to exist before arguments() is called. Name and version are set before parsing, because
    // the version line reads them.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Blattix"));
    QCoreApplication::setOrganizationName(QStringLiteral("Blattix"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BLATTIX_VERSION));
    ParserTexts german;
    // Installed before parsing, so that texts the parser looks up for errors and help can come
    // from it.
    QCoreApplication::installTranslator(&german);

    const CommandLineChoice choice = parseCommandLine(QCoreApplication::arguments());
    switch (choice.action) {
    case CommandLineAction::Help:
    case CommandLineAction::Version:
        QTextStream(stdout) << choice.text;
        return ExitStatus::kAllConverted;
    // Goes to standard error, which keeps standard output free of messages about a wrong call.
    case CommandLineAction::BadUsage:
        QTextStream(stderr) << "blattix: " << choice.text << "\nHilfe: blattix --help\n";
        return ExitStatus::kBadUsage;
    case CommandLineAction::ListProfiles:
        return runProfilesCommand();
    case CommandLineAction::Convert:
    case CommandLineAction::Watch:
        break;
    }
    // The process ends right after the pass and its notice: one the bus has not taken within a few
    // seconds is given up.
    const auto notifier = sessionBusNotifier(std::chrono::seconds(3));
    if (choice.action == CommandLineAction::Watch) {
        return runWatchCommand(choice.convert, *notifier);
    }
    return runConvertCommand(choice.convert, *notifier);
}
