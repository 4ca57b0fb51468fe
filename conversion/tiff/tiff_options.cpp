/*
 * Turns two texts into TIFF settings, each through its own parser that gives a value or nothing.
 * readTiffOptions replaces a default only when there is a value and otherwise records a sentence,
 * so one bad text does not affect the other option.
 */
#include "tiff_options.h"

#include <optional>

namespace {

// Both limits are allowed and blanks around the number are ignored: " 300 " gives 300, while "49",
// "1201" and "300dpi" give nothing.
std::optional<int> parseResolution(const QString &text)
{
    bool ok = false;
    const int dpi = text.trimmed().toInt(&ok);
    if (!ok || dpi < kMinResolution || dpi > kMaxResolution) {
        return std::nullopt;
    }
    return dpi;
}

std::optional<ColourCompression> parseCompression(const QString &text)
{
    // Matches against compressionName, so reading and writing share one spelling. A new
    // compression has to be added to this list and to that switch.
    for (ColourCompression compression :
         {ColourCompression::None, ColourCompression::Lzw, ColourCompression::PackBits}) {
        if (text.trimmed().compare(compressionName(compression), Qt::CaseInsensitive) == 0) {
            return compression;
        }
    }
    return std::nullopt;
}

QString rejected(const QString &name, const QString &value, const QString &allowed)
{
    // The three texts go in with one arg call, so a "%3" typed in the value is not taken for a
    // placeholder.
    return QStringLiteral("%1 \u201E%2\u201C ist ungültig (erlaubt: %3), es gilt die Voreinstellung.")
        .arg(name, value, allowed);
}

} // namespace

TiffOptionsReading readTiffOptions(const QString &resolution, const QString &resolutionSource,
                                   const QString &compression, const QString &compressionSource)
{
    TiffOptionsReading reading;
    // Empty means not given and is no problem; a text of blanks alone is reported.
    if (!resolution.isEmpty()) {
        if (const auto dpi = parseResolution(resolution)) {
            reading.options.resolution = *dpi;
        } else {
            reading.problems.append(
                rejected(resolutionSource, resolution,
                         QStringLiteral("%1 bis %2 dpi").arg(kMinResolution).arg(kMaxResolution)));
        }
    }
    if (!compression.isEmpty()) {
        if (const auto chosen = parseCompression(compression)) {
            reading.options.compression = *chosen;
        } else {
            reading.problems.append(
                rejected(compressionSource, compression, QStringLiteral("lzw, pack, none")));
        }
    }
    return reading;
}

QString compressionName(ColourCompression compression)
{
    switch (compression) {
    case ColourCompression::Lzw:
        return QStringLiteral("lzw");
    case ColourCompression::PackBits:
        return QStringLiteral("pack");
    case ColourCompression::None:
        break;
    }
    return QStringLiteral("none");
}
