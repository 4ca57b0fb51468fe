/*
 * Answers QCommandLineParser's English source texts with German ones from a fixed table, matched
 * by exact text, leaving %1 for the parser to fill.
 */
#include "parser_texts.h"

#include <cstring>

QString ParserTexts::translate(const char *context, const char *sourceText, const char *, int) const
{
    if (std::strcmp(context, "QCommandLineParser") != 0) {
        return {};
    }
    static const std::pair<const char *, const char *> kGerman[] = {
        {"Usage: %1", "Aufruf: %1"},
        {"[options]", "[Optionen]"},
        {"Options:", "Optionen:"},
        {"Arguments:", "Argumente:"},
        {"Unknown option '%1'.", "Unbekannte Option \u201E%1\u201C."},
        {"Unknown options: %1.", "Unbekannte Optionen: %1."},
        {"Missing value after '%1'.", "Wert fehlt nach \u201E%1\u201C."},
        {"Unexpected value after '%1'.", "Unerwarteter Wert nach \u201E%1\u201C."},
    };
    for (const auto &[english, german] : kGerman) {
        if (std::strcmp(sourceText, english) == 0) {
            return QString::fromUtf8(german);
        }
    }
    // A null string tells Qt this translator has no entry, so it falls back to others and finally
    // the English text.
    return {};
}
