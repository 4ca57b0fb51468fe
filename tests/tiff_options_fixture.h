#pragma once

// TIFF options as the tests ask for them, also as a column of a test's data table.

#include "conversion/ghostscript/ghostscript_command.h"

#include <QMetaType>

Q_DECLARE_METATYPE(TiffOptions)

inline TiffOptions tiffOptions(int resolution, ColourCompression compression = ColourCompression::None)
{
    TiffOptions tiff;
    tiff.resolution = resolution;
    tiff.compression = compression;
    return tiff;
}
