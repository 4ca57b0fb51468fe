#pragma once

#include <QTranslator>

// QCommandLineParser's own words (the help's headings, its complaints), in German like the rest.
class ParserTexts final : public QTranslator
{
public:
    using QTranslator::QTranslator;
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};
