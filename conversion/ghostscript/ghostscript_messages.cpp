#include "ghostscript_messages.h"

#include <array>
#include <QRegularExpression>

namespace {

// Messages after which the TIFF cannot be trusted, or none is written at all.
constexpr std::array kSpoilingMarkers = {
    "Page drawing error",
    "Unrecoverable error",
    "Couldn't initialise",
    "requires a password",
    "No pages will be processed",
    "Catalog dictionary not located",
    "Could not open the file",
    "Unable to open the initial device",
    "Error: /",
    "PDF interpreter encountered an error",
    "VMerror",
};

constexpr std::array kOutputMarkers = {
    "Could not open the file",
    "Unable to open the initial device",
    "No space left on device",
    "ioerror",
};

// A line that adds nothing to the message before it.
bool isNoise(const QString &line)
{
    return line == QLatin1String("Output may be incorrect.");
}

template<size_t N> bool containsAny(const QString &line, const std::array<const char *, N> &markers)
{
    for (const char *marker : markers) {
        if (line.contains(QLatin1String(marker), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// "   **** Error: Page drawing error occurred." gives "Page drawing error occurred."; the banner
// "GPL Ghostscript 10.00.0: " that may lead a line is dropped.
QString tidy(QString line)
{
    static const QRegularExpression banner(QStringLiteral("^\\s*[A-Za-z ]*Ghostscript [0-9.]+:"));
    line.remove(banner);
    line = line.trimmed();
    while (line.startsWith(QLatin1Char('*'))) {
        line.remove(0, 1);
    }
    line = line.trimmed();
    if (line.startsWith(QLatin1String("Error: ")) && !line.startsWith(QLatin1String("Error: /"))) {
        line.remove(0, 7);
    }
    if (line.startsWith(QLatin1String("Warning: "))) {
        line.remove(0, 9);
    }
    return line;
}

} // namespace

GhostscriptMessages readGhostscriptMessages(const QByteArray &output)
{
    GhostscriptMessages messages;
    bool inStackDump = false;
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = tidy(raw);
        if (line.isEmpty() || isNoise(line)) {
            continue;
        }
        // After "Error: /x in y" Ghostscript dumps its stacks; none of that is a message of its own.
        if (inStackDump) {
            continue;
        }
        if (messages.firstLine.isEmpty()) {
            messages.firstLine = line;
        }
        if (line.contains(QLatin1String("requires a password"))) {
            messages.passwordNeeded = true;
        }
        if (line.contains(QLatin1String("No pages will be processed")) ||
            line.contains(QLatin1String("has no pages"))) {
            messages.noPages = true;
        }
        if (containsAny(line, kOutputMarkers)) {
            messages.outputFailed = true;
        }
        if (containsAny(line, kSpoilingMarkers)) {
            if (messages.firstError.isEmpty()) {
                messages.firstError = line;
            }
            inStackDump = line.startsWith(QLatin1String("Error: /"));
        } else if (!messages.warnings.contains(line)) {
            messages.warnings.append(line);
        }
    }
    return messages;
}
