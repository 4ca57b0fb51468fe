#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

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

const QString kDescription = QStringLiteral(
    "Wandelt jede PDF-Datei eines Eingabeordners in eine TIFF-Datei gleichen Namens im\n"
    "Ausgabeordner um. Ohne Optionen öffnet sich das Fenster.\n"
    "\n"
    "Rückgabewerte von --convert: 0 alle Dateien konvertiert, 1 einige nicht konvertiert,\n"
    "2 ein Ordner oder Ghostscript fehlt oder der Eingabeordner ist nicht lesbar, 64 falscher Aufruf\n"
    "(auch: kein Ein- oder Ausgabeordner angegeben und keiner gespeichert), 130/143/129 durch\n"
    "Strg+C/SIGTERM/SIGHUP beendet.\n"
    "Jeder Durchlauf wird in $XDG_STATE_HOME/Blattix/blattix.log protokolliert\n"
    "(Voreinstellung ~/.local/state/Blattix/blattix.log).");

void addOptions(QCommandLineParser &parser)
{
    const QString folder = QStringLiteral("Ordner");
    parser.addOptions({
        {kHelp, QStringLiteral("Zeigt diese Hilfe.")},
        {kVersion, QStringLiteral("Zeigt die Version.")},
        {kConvert, QStringLiteral("Konvertiert einmal, ohne Fenster; ohne die folgenden Angaben mit den im "
                                  "Fenster gespeicherten Ordnern.")},
        {kColour, QStringLiteral("Farbige TIFF-Dateien (24 Bit) statt schwarzweiß mit G4-Kompression.")},
        {kInput, QStringLiteral("Eingabeordner mit den PDF-Dateien (wird nicht gespeichert)."), folder},
        {kOutput, QStringLiteral("Ausgabeordner für die TIFF-Dateien (wird nicht gespeichert)."), folder},
        {kGhostscript, QStringLiteral("Ordner, in dem gs liegt (wird nicht gespeichert)."), folder},
        {kNewOnly,
         QStringLiteral("Regeln der stündlichen Konvertierung: nur PDF-Dateien ohne neuere TIFF-Datei; "
                        "eine Datei, die noch geschrieben wird, bleibt für den nächsten Lauf.")},
        {kResolution,
         QStringLiteral("Auflösung in dpi, waagrecht wie senkrecht (50 bis 1200); ohne Angabe die des "
                        "Geräts (schwarzweiß 204 x 196 dpi in Faxbreite, farbig 72 dpi)."),
         QStringLiteral("dpi")},
        {kCompression, QStringLiteral("Kompression farbiger TIFF-Dateien; ohne Angabe keine."),
         QStringLiteral("lzw|pack|none")},
    });
}

CommandLineChoice badUsage(const QString &text)
{
    CommandLineChoice choice;
    choice.action = CommandLineAction::BadUsage;
    choice.text = text;
    return choice;
}

// A given folder or value must not be empty: an empty --input would quietly mean the current folder.
QString emptyValue(const QCommandLineParser &parser)
{
    for (const QString &name : {kInput, kOutput, kGhostscript, kResolution, kCompression}) {
        if (parser.isSet(name) && parser.value(name).trimmed().isEmpty()) {
            return QStringLiteral("Leerer Wert für --%1.").arg(name);
        }
    }
    return {};
}

// Options that only mean something for a conversion.
QString withoutConvert(const QCommandLineParser &parser)
{
    for (const QString &name :
         {kColour, kInput, kOutput, kGhostscript, kNewOnly, kResolution, kCompression}) {
        if (parser.isSet(name)) {
            return QStringLiteral("--%1 gilt nur zusammen mit --convert.").arg(name);
        }
    }
    return QStringLiteral("Keine Aufgabe angegeben.");
}

ConvertOptions convertOptions(const QCommandLineParser &parser)
{
    ConvertOptions options;
    options.colour = parser.isSet(kColour);
    options.newOnly = parser.isSet(kNewOnly);
    options.inputFolder = parser.value(kInput);
    options.outputFolder = parser.value(kOutput);
    options.ghostscriptFolder = parser.value(kGhostscript);
    options.resolution = parser.value(kResolution);
    options.compression = parser.value(kCompression);
    return options;
}

} // namespace

CommandLineChoice parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    addOptions(parser);
    if (!parser.parse(arguments)) {
        return badUsage(parser.errorText());
    }
    CommandLineChoice choice;
    if (parser.isSet(kHelp)) {
        choice.action = CommandLineAction::Help;
        choice.text = parser.helpText();
        return choice;
    }
    if (parser.isSet(kVersion)) {
        choice.action = CommandLineAction::Version;
        choice.text = QStringLiteral("BLATTIX ") + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return choice;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return badUsage(QStringLiteral("Unerwartetes Argument \u201E%1\u201C.")
                            .arg(parser.positionalArguments().first()));
    }
    if (const QString empty = emptyValue(parser); !empty.isEmpty()) {
        return badUsage(empty);
    }
    if (!parser.isSet(kConvert)) {
        return badUsage(withoutConvert(parser));
    }
    choice.action = CommandLineAction::Convert;
    choice.convert = convertOptions(parser);
    return choice;
}
