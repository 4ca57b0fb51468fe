/*
 * Reads the display variables before Qt starts, then stands in as Qt's message handler while the
 * application object is made. Messages collect in one static list, since a handler is a plain
 * function with no object behind it, so one guard at a time may live. The destructor puts the
 * earlier handler back and replays the list in order. A fatal message ends the process at once
 * instead, and what was kept until then is dropped.
 */
#include "window_display.h"

#include "cli/exit_status.h"
#include "files/printable.h"

#include <cstdio>
#include <cstdlib>
#include <QStringList>

namespace {

const char *const kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

QString withoutWindowHint()
{
    return QStringLiteral("Ohne Fenster konvertieren: blattix --convert (einmal) oder blattix --watch (den "
                          "Eingabeordner überwachen); alle Optionen: blattix --help\n");
}

// The variables that chose the display, as they were set ("DISPLAY=:5").
QString displaySettings()
{
    QStringList set;
    for (const char *name : kDisplayVariables) {
        // A variable set to nothing is listed too, although missingDisplayText counts it as
        // absent.
        if (qEnvironmentVariableIsSet(name)) {
            set.append(QLatin1String(name) + QLatin1Char('=') + printableName(qEnvironmentVariable(name)));
        }
    }
    return set.isEmpty() ? QStringLiteral("keine Anzeige gesetzt") : set.join(QStringLiteral(", "));
}

QString platformFailedText()
{
    return QStringLiteral("blattix: Das Fenster kann nicht geöffnet werden: die grafische Anzeige ist nicht "
                          "erreichbar oder lässt sich nicht starten (%1).\n")
               .arg(displaySettings()) +
           withoutWindowHint();
}

void sayAndEnd(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    // _Exit need not flush stdio buffers, so the text is pushed out before it.
    std::fflush(stderr);
    // Inside Qt's constructor, half made: nothing of it may run its destructors.
    std::_Exit(ExitStatus::kNoDisplay);
}

} // namespace

QList<PlatformStartGuard::KeptMessage> PlatformStartGuard::s_kept;

QString missingDisplayText()
{
    for (const char *name : kDisplayVariables) {
        if (!qEnvironmentVariableIsEmpty(name)) {
            return {};
        }
    }
    return QStringLiteral("blattix: Das Fenster braucht eine grafische Arbeitsumgebung, aber weder DISPLAY "
                          "noch WAYLAND_DISPLAY ist gesetzt.\n") +
           withoutWindowHint();
}

PlatformStartGuard::PlatformStartGuard()
    : m_previous(qInstallMessageHandler(&PlatformStartGuard::keep))
{
}

PlatformStartGuard::~PlatformStartGuard()
{
    // Restored before the replay: a message raised while replaying goes to the earlier handler and
    // does not grow s_kept under the loop.
    qInstallMessageHandler(m_previous);
    for (const KeptMessage &kept : std::as_const(s_kept)) {
        const QMessageLogContext context(nullptr, 0, nullptr, kept.category.constData());
        if (m_previous) {
            m_previous(kept.type, context, kept.text);
        } else {
            std::fputs(qPrintable(qFormatLogMessage(kept.type, context, kept.text) + QLatin1Char('\n')),
                       stderr);
        }
    }
    s_kept.clear();
}

void PlatformStartGuard::keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Qt aborts right after this message: the platform plug-in did not start.
    if (type == QtFatalMsg) {
        sayAndEnd(platformFailedText());
    }
    // The context holds bare pointers, so the category's text is copied. File, line and function
    // are not kept and replay as null and 0.
    s_kept.append({type, QByteArray(context.category), message});
}
