#pragma once

#include <QString>
#include <QStringList>

enum class ColourCompression
{
    None,
    Lzw,
    PackBits,
};

// What goes into a TIFF besides its colours. The defaults are Ghostscript's own, which fax servers and
// stored files rely on: G4 at 204 x 196 dpi and 1728 pixels wide, colour at 72 dpi uncompressed.
struct TiffOptions
{
    int resolution = 0; // dots per inch, both ways; 0 keeps the device's own (and G4's fax width)
    ColourCompression compression = ColourCompression::None; // colour only; black and white is always G4
    // Black and white only: every page in the form a fax server sends as it is (fax pages), whatever
    // the resolution says.
    bool faxPages = false;

    // Whether the TIFFs of a pass in colour or not get the fax form.
    bool faxForm(bool colour) const { return faxPages && !colour; }

    bool operator==(const TiffOptions &) const = default;
};

// The fax form: portrait, G4 at 204 x 196 dpi, 1728 pixels wide and at most A4 long (297 mm at 196
// lines per inch is 2291.3 rows; Ghostscript's own A4 page has 2292, one too many).
inline constexpr int kFaxPageWidth = 1728;
inline constexpr int kFaxPageRows = 2291;
inline constexpr int kFaxResolutionX = 204;
inline constexpr int kFaxResolutionY = 196;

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
