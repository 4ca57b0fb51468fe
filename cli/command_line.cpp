/*
 * Turns the program's arguments into one CommandLineChoice: what to do, a text to print, and the
 * options of a conversion. parseCommandLine() declares the options, parses, then runs its checks
 * in a fixed order, and the first problem found ends it as BadUsage with a German message. The
 * helpers that look for mistakes return an empty string when there is nothing to complain about.
 * convertOptions() runs last, so it copies values that have passed these checks. Settings are not
 * read here: a profile's existence, or whether it asks for colour, is settled when the request is
 * built.
 */
#include "command_line.h"

#include "conversion/tiff/tiff_options.h"
#include "files/printable.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// The long option names, without dashes. Declaration, lookup and messages share them, so a renamed
// option changes in all three together.
const QString kHelp = QStringLiteral("help");
const QString kVersion = QStringLiteral("version");
const QString kConvert = QStringLiteral("convert");
const QString kColour = QStringLiteral("colour");
const QString kInput = QStringLiteral("input");
const QString kOutput = QStringLiteral("output");
const QString kGhostscript = QStringLiteral("gs-dir");
const QString kNewOnly = QStringLiteral("new-only");
const QString kResolution = QStringLiteral("resolution");
const QString kCompression = QStringLiteral("compression");
const QString kFaxPages = QStringLiteral("fax-pages");
const QString kDone = QStringLiteral("done");
const QString kFailed = QStringLiteral("failed");
const QString kWatch = QStringLiteral("watch");
const QString kPoll = QStringLiteral("poll");

// How often a watch looks at its folder for what no event told, in seconds.
constexpr int kDefaultPollSeconds = 30;
// One day, 86400 seconds. badWatchOption() enforces it and allowedFor() quotes it, so both follow
// a change here.
constexpr int kMaxPollSeconds = 24 * 60 * 60;
const QString kRecursive = QStringLiteral("recursive");
const QString kProfile = QStringLiteral("profile");
const QString kProfiles = QStringLiteral("profiles");

// Printed by helpText() together with the option list. The exit codes are plain text here: a
// change to them has to be repeated by hand.
const QString kDescription = QStringLiteral(
    "Wandelt jede PDF-Datei eines Eingabeordners in eine TIFF-Datei gleichen Namens im\n"
    "Ausgabeordner um. Ohne Optionen öffnet sich das Fenster.\n"
    "\n"
    "Rückgabewerte von --convert: 0 keine Datei neu fehlgeschlagen: jede wurde konvertiert, war schon\n"
    "aktuell, wartet auf einen späteren Lauf (später:) oder ist seit ihrem gemeldeten Fehler unverändert\n"
    "(schon gemeldet:, nur mit --new-only und --watch); 1 einige neu nicht konvertiert; 2 ein Ordner oder\n"
    "Ghostscript fehlt oder der Eingabeordner ist nicht lesbar; 64 falscher Aufruf (auch: kein Ein- oder\n"
    "Ausgabeordner angegeben und keiner gespeichert); 130/143/129 durch Strg+C/SIGTERM/SIGHUP beendet.\n"
    "Mit --watch bleibt es laufen und konvertiert jede neue oder geänderte PDF-Datei, sobald sie\n"
    "fertig geschrieben ist (für einen systemd-Dienst).\n"
    "Jeder Durchlauf wird in $XDG_STATE_HOME/Blattix/blattix.log protokolliert\n"
    "(Voreinstellung ~/.local/state/Blattix/blattix.log); Fehler, die in der PDF-Datei selbst\n"
    "liegen, stehen in $XDG_STATE_HOME/Blattix/failures.json.");

// An option has to be declared here before isSet() or value() can be asked about it. A new one
// also belongs in withoutConvert() if it needs a conversion, and in emptyValue() if it takes a
// value.
void addOptions(QCommandLineParser &parser)
{
    const QString folder = QStringLiteral("Ordner");
    // An entry with a third element takes a value, and that text is its placeholder in the help;
    // an entry without one is a switch. The limits 50 and 1200 and the compression names are typed
    // out in these descriptions, while the error messages build theirs from the TIFF options.
    parser.addOptions({
        // As Qt's addHelpOption() and addVersionOption() would, but without their --help-all: Qt's own
        // options (-platform, -style…) do not apply, since any argument means no window.
        {{QStringLiteral("h"), kHelp}, QStringLiteral("Zeigt diese Hilfe.")},
        {{QStringLiteral("v"), kVersion}, QStringLiteral("Zeigt die Version.")},
        {kConvert, QStringLiteral("Konvertiert einmal, ohne Fenster; ohne die folgenden Angaben mit den im "
                                  "Fenster gespeicherten Ordnern.")},
        {kColour, QStringLiteral("Farbige TIFF-Dateien (24 Bit) statt schwarzweiß mit G4-Kompression.")},
        {kInput, QStringLiteral("Eingabeordner mit den PDF-Dateien (wird nicht gespeichert)."), folder},
        {kOutput, QStringLiteral("Ausgabeordner für die TIFF-Dateien (wird nicht gespeichert)."), folder},
        {kGhostscript, QStringLiteral("Ordner, in dem gs liegt (wird nicht gespeichert)."), folder},
        {kDone,
         QStringLiteral("Ordner, in den jede konvertierte PDF-Datei verschoben wird (wird nicht "
                        "gespeichert; sonst Erledigt= in den Einstellungen)."),
         folder},
        {kFailed,
         QStringLiteral("Ordner, in den jede fehlerhafte PDF-Datei mit einem Bericht verschoben wird "
                        "(wird nicht gespeichert; sonst Fehler= in den Einstellungen)."),
         folder},
        {kNewOnly,
         QStringLiteral("Regeln der stündlichen Konvertierung: nur PDF-Dateien ohne neuere TIFF-Datei; "
                        "eine Datei, die noch geschrieben wird, bleibt für den nächsten Lauf; eine, die "
                        "schon an einem eigenen Fehler scheiterte und seither unverändert ist, wird "
                        "nicht noch einmal versucht.")},
        {kResolution,
         QStringLiteral("Auflösung in dpi, waagrecht wie senkrecht (50 bis 1200); ohne Angabe schwarzweiß "
                        "204×196 dpi, farbig 72 dpi; nicht zusammen mit --fax-pages."),
         QStringLiteral("dpi")},
        {kFaxPages,
         QStringLiteral("Schwarzweiß jede Seite als Faxseite: hochkant, 1728 Pixel breit bei 204×196 dpi, "
                        "höchstens A4 lang; Querformat gedreht, größere Seiten verkleinert, kleinere "
                        "mittig, nichts abgeschnitten (wird nicht gespeichert; sonst Faxseiten=1 in den "
                        "Einstellungen).")},
        {kCompression,
         QStringLiteral("Kompression farbiger TIFF-Dateien, nur mit --colour; ohne Angabe keine."),
         QStringLiteral("lzw|pack|none")},
        {kWatch, QStringLiteral("Überwacht den Eingabeordner: erst wie --convert --new-only, dann jede neue "
                                "oder geänderte PDF-Datei, sobald sie fertig geschrieben ist; läuft, bis es "
                                "beendet wird.")},
        {kPoll,
         QStringLiteral("Mit --watch: so oft auch nachsehen, für Dateien, von denen keine Meldung kommt "
                        "(Netzlaufwerk); Voreinstellung %1.")
             .arg(kDefaultPollSeconds),
         QStringLiteral("Sekunden")},
        {kRecursive,
         QStringLiteral("Auch die PDF-Dateien in den Unterordnern des Eingabeordners (jeder Tiefe), jede "
                        "in den gleichen Unterordner des Ausgabeordners (wird nicht gespeichert).")},
        {kProfile,
         QStringLiteral("Ordner und Optionen aus dem Abschnitt [Profil <Name>] der Einstellungen statt "
                        "[Optionen] des Fensters: so laufen mehrere Überwachungen oder stündliche Läufe, "
                        "jeder mit seinen eigenen."),
         QStringLiteral("Name")},
        {kProfiles, QStringLiteral("Zeigt die Profile der Einstellungen mit ihren Ordnern.")},
    });
}

// Leaves the conversion options at their defaults: for BadUsage only the text counts.
CommandLineChoice badUsage(const QString &text)
{
    CommandLineChoice choice;
    choice.action = CommandLineAction::BadUsage;
    choice.text = text;
    return choice;
}

QString allowedResolutions()
{
    return QStringLiteral("%1 bis %2 dpi").arg(kMinResolution).arg(kMaxResolution);
}

// The list is written out by hand, so a new ColourCompression value appears in the message only
// once it is added here.
QString allowedCompressions()
{
    QStringList names;
    for (ColourCompression compression :
         {ColourCompression::Lzw, ColourCompression::PackBits, ColourCompression::None}) {
        names.append(compressionName(compression));
    }
    return names.join(QStringLiteral(", "));
}

// What a value option allows, for the message about a value it does not take.
QString allowedFor(const QString &name)
{
    if (name == kResolution) {
        return QStringLiteral(" (erlaubt: ") + allowedResolutions() + QLatin1Char(')');
    }
    if (name == kCompression) {
        return QStringLiteral(" (erlaubt: ") + allowedCompressions() + QLatin1Char(')');
    }
    if (name == kPoll) {
        return QStringLiteral(" (erlaubt: 1 bis %1 Sekunden)").arg(kMaxPollSeconds);
    }
    // Folders and profile names have no range to quote. So an empty --input gives "Leerer Wert für
    // --input.", while an empty --poll adds "(erlaubt: 1 bis 86400 Sekunden)" before the full
    // stop.
    return {};
}

// A given folder or value must not be empty: an empty --input would quietly mean the current folder.
QString emptyValue(const QCommandLineParser &parser)
{
    // Holds the options that take a value. Where several are empty, the order here decides which
    // one is named.
    for (const QString &name :
         {kInput, kOutput, kGhostscript, kResolution, kCompression, kDone, kFailed, kPoll, kProfile}) {
        // isSet() is needed because value() is also empty for an option that was not given, which
        // is allowed. A value of spaces alone counts as empty.
        if (parser.isSet(name) && parser.value(name).trimmed().isEmpty()) {
            return QStringLiteral("Leerer Wert für --%1%2.").arg(name, allowedFor(name));
        }
    }
    return {};
}

// A TIFF option given for this run is taken as given or refused: a typing error must not quietly put
// the default in place of a stored value. (A bad value in the settings file still falls back.)
QString badTiffOption(const QCommandLineParser &parser)
{
    for (const QString &name : {kResolution, kCompression}) {
        // emptyValue() has already refused empty values that were given, so an empty one here
        // means the option is absent.
        const QString value = parser.value(name);
        // Reads one option per round and leaves the other arguments empty, so that a problem found
        // belongs to the name the message gives.
        const TiffOptionsReading reading =
            name == kResolution ? readTiffOptions(value, {}, {}, {}) : readTiffOptions({}, {}, value, {});
        if (!reading.problems.isEmpty()) {
            // One arg() call fills all the places in a single pass. Chained calls would also
            // replace a "%3" that the user typed as part of the value.
            return QStringLiteral("--%1 \u201E%2\u201C ist ungültig%3.")
                .arg(name, printableName(value), allowedFor(name));
        }
    }
    // A profile may ask for colour itself: its request says whether compression applies.
    if (parser.isSet(kCompression) && !parser.isSet(kColour) && !parser.isSet(kProfile)) {
        return QStringLiteral("--compression gilt nur zusammen mit --colour: schwarzweiß ist immer G4.");
    }
    // Sees only a --colour typed for this run. Colour that comes from a profile is compared with
    // --fax-pages later, in colourOptionsFit().
    if (parser.isSet(kFaxPages) && parser.isSet(kColour)) {
        return QStringLiteral("--fax-pages gilt nur für schwarzweiß, nicht zusammen mit --colour.");
    }
    // Only two typed options clash here. Where the fax form is merely stored, a typed --resolution
    // is accepted and tiffOptions() switches the fax form off for that run.
    if (parser.isSet(kFaxPages) && parser.isSet(kResolution)) {
        return QStringLiteral("--fax-pages und --resolution schließen einander aus: Faxseiten haben immer "
                              "204×196 dpi.");
    }
    return {};
}

// Options that only mean something for a conversion.
QString withoutConvert(const QCommandLineParser &parser)
{
    // Comes first because parseCommandLine() also calls this for --poll with --convert, where the
    // messages below would be wrong. The result is never empty, so call it only once the usage is
    // known to be bad.
    if (parser.isSet(kPoll)) {
        return QStringLiteral("--poll gilt nur zusammen mit --watch.");
    }
    for (const QString &name : {kColour, kInput, kOutput, kGhostscript, kNewOnly, kResolution, kCompression,
                                kFaxPages, kDone, kFailed, kRecursive, kProfile}) {
        if (parser.isSet(name)) {
            return QStringLiteral("--%1 gilt nur zusammen mit --convert oder --watch.").arg(name);
        }
    }
    // Reached when none of the options above was given, for example with the program name alone.
    return QStringLiteral("Keine Aufgabe angegeben.");
}

// What is wrong with the watch's own options, or empty.
QString badWatchOption(const QCommandLineParser &parser)
{
    if (parser.isSet(kConvert)) {
        return QStringLiteral("--convert und --watch schließen einander aus: --watch konvertiert zuerst "
                              "auch einmal alles.");
    }
    if (parser.isSet(kPoll)) {
        bool number = false;
        const int seconds = parser.value(kPoll).trimmed().toInt(&number);
        // number is false for text such as "5.5" and for a value too big for an int. Of the whole
        // numbers, 1 and 86400 still pass, 0 and 86401 do not.
        if (!number || seconds < 1 || seconds > kMaxPollSeconds) {
            return QStringLiteral("--poll \u201E%1\u201C ist ungültig%2.")
                .arg(printableName(parser.value(kPoll)), allowedFor(kPoll));
        }
    }
    return {};
}

// Expects a parser that has passed the checks. Values not given become empty strings and switches
// not given become false, which the conversion reads as "not given" where a stored setting exists.
ConvertOptions convertOptions(const QCommandLineParser &parser)
{
    ConvertOptions options;
    options.colour = parser.isSet(kColour);
    options.newOnly = parser.isSet(kNewOnly);
    options.recursive = parser.isSet(kRecursive);
    options.inputFolder = parser.value(kInput);
    options.outputFolder = parser.value(kOutput);
    options.ghostscriptFolder = parser.value(kGhostscript);
    options.doneFolder = parser.value(kDone);
    options.failedFolder = parser.value(kFailed);
    options.resolution = parser.value(kResolution);
    options.compression = parser.value(kCompression);
    options.faxPages = parser.isSet(kFaxPages);
    // The conversion needs no second check: --poll gets this far only with --watch, after
    // badWatchOption() has accepted the same trimmed text.
    options.pollSeconds = parser.isSet(kPoll) ? parser.value(kPoll).trimmed().toInt() : kDefaultPollSeconds;
    options.profile = parser.value(kProfile);
    return options;
}

} // namespace

CommandLineChoice parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    addOptions(parser);
    // parse() only reports an error, where process() would print it and end the program. An
    // unknown option or a missing value stops here, even beside --help.
    if (!parser.parse(arguments)) {
        return badUsage(parser.errorText());
    }
    CommandLineChoice choice;
    // Asked before the other checks, so that --help works next to options that do not fit
    // together. It also wins over --version.
    if (parser.isSet(kHelp)) {
        choice.action = CommandLineAction::Help;
        choice.text = parser.helpText();
        return choice;
    }
    if (parser.isSet(kVersion)) {
        choice.action = CommandLineAction::Version;
        // The line break is part of the text, since the caller prints it unchanged.
        choice.text = QStringLiteral("BLATTIX ") + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return choice;
    }
    // Catches a folder with an unquoted space: --input My Scans sets the input to "My" and leaves
    // "Scans" over.
    if (!parser.positionalArguments().isEmpty()) {
        return badUsage(QStringLiteral("Unerwartetes Argument \u201E%1\u201C.")
                            .arg(parser.positionalArguments().first()));
    }
    if (const QString empty = emptyValue(parser); !empty.isEmpty()) {
        return badUsage(empty);
    }
    if (parser.isSet(kProfiles)) {
        // optionNames() lists an option as often as it was given, so --profiles given twice is
        // refused too.
        if (parser.optionNames().size() > 1) {
            return badUsage(QStringLiteral("--profiles steht allein."));
        }
        choice.action = CommandLineAction::ListProfiles;
        return choice;
    }
    const bool watch = parser.isSet(kWatch);
    if (!parser.isSet(kConvert) && !watch) {
        return badUsage(withoutConvert(parser));
    }
    // At this point --convert is set, so this is --convert with --poll, and withoutConvert()
    // answers with its --poll message.
    if (parser.isSet(kPoll) && !watch) {
        return badUsage(withoutConvert(parser));
    }
    // --convert together with --watch has passed the tests above and is refused in
    // badWatchOption().
    if (const QString bad = watch ? badWatchOption(parser) : QString(); !bad.isEmpty()) {
        return badUsage(bad);
    }
    if (const QString bad = badTiffOption(parser); !bad.isEmpty()) {
        return badUsage(bad);
    }
    choice.action = watch ? CommandLineAction::Watch : CommandLineAction::Convert;
    choice.convert = convertOptions(parser);
    return choice;
}
