#pragma once

#include "conversion/tiff/tiff_options.h"
#include "settings/settings_keys.h"

// The optional keys "Aufloesung", "Kompression" and "Faxseiten" of group ([Optionen], or a profile's);
// absent keys give today's TIFFs.
TiffOptionsReading storedTiffOptions(const QString &group = SettingsKeys::kGroup);
