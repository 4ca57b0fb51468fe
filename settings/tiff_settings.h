#pragma once

#include "conversion/tiff_options.h"

// The optional keys "Aufloesung", "Kompression" and "Faxseiten" in [Optionen]; absent keys give
// today's TIFFs.
TiffOptionsReading storedTiffOptions();
