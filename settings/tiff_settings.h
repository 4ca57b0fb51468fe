#pragma once

#include "conversion/tiff_options.h"

// The optional keys "Aufloesung" and "Kompression" in [Optionen]; absent keys give today's TIFFs.
TiffOptionsReading storedTiffOptions();
