#include "app/form1.h"
#include "app/window_display.h"
#include "cli/command_line_main.h"
#include "cli/exit_status.h"
#include "notify/session_bus.h"

#include <cstdio>
#include <memory>
#include <QApplication>

int main(int argc, char *argv[])
{
    // Before anything looks for the session bus: none is started for us.
    preventSessionBusAutolaunch();
    // Any argument means the command line, which needs no display.
    if (argc > 1) {
        return runCommandLine(argc, argv);
    }
    if (const QString missing = missingDisplayText(); !missing.isEmpty()) {
        std::fputs(missing.toLocal8Bit().constData(), stderr);
        return ExitStatus::kNoDisplay;
    }
    // A bus that never answers would hold the window before it is shown.
    avoidSilentSessionBus(std::chrono::seconds(2));
    auto platformStart = std::make_unique<PlatformStartGuard>();
    QApplication app(argc, argv);
    platformStart.reset();
    QApplication::setApplicationName(QStringLiteral("Blattix"));
    QApplication::setOrganizationName(QStringLiteral("Blattix"));
    QApplication::setApplicationDisplayName(QStringLiteral("BLATTIX"));
    QApplication::setDesktopFileName(QStringLiteral(BLATTIX_DESKTOP_ID));

    Form1 window;
    window.show();
    return app.exec();
}
