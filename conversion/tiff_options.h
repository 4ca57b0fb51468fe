#pragma once

#include "conversion/ghostscript_command.h"

#include <QString>
#include <QStringList>

// Reading the TIFF options as a person writes them, in the settings file or on the command line. A value
// that does not fit leaves that option at its default and says why: a typing error never stops a pass.

inline constexpr int kMinResolution = 50;
inline constexpr int kMaxResolution = 1200;

struct TiffOptionsReading
{
    TiffOptions options;
    QStringList problems; // one German sentence per value that was not taken
};

// resolution: whole dots per inch, kMinResolution to kMaxResolution, or empty for the default.
// compression: "lzw", "pack" or "none" in any case, or empty for the default. The sources name
// where a value came from ("--resolution", "Aufloesung") in the problems.
TiffOptionsReading readTiffOptions(const QString &resolution, const QString &resolutionSource,
                                   const QString &compression, const QString &compressionSource);

// "lzw", "pack", "none".
QString compressionName(ColourCompression compression);
