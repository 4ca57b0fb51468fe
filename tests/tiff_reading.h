/*
 * Copies the first page's fields into a plain struct and closes the file, so callers never hold a
 * libtiff handle.
 */
#pragma once

// A TIFF's pages and the format of its first page, read with libtiff, to hold a conversion's output
// against what was asked for.

#include <QFile>
#include <QString>
#include <tiffio.h>

struct TiffFacts
{
    // When false, the other fields keep their zeros.
    bool opened = false;
    int pages = 0;
    int compression = 0;
    int samplesPerPixel = 0;
    int bitsPerSample = 0;
    uint32_t width = 0;
    float xResolution = 0;
    float yResolution = 0;
};

inline TiffFacts tiffFacts(const QString &path)
{
    TiffFacts facts;
    TIFFSetWarningHandler(nullptr);
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff) {
        return facts;
    }
    facts.opened = true;
    // libtiff writes these tags as 16-bit values through untyped arguments, so the int fields
    // can't be passed directly.
    uint16_t compression = 0;
    uint16_t samples = 0;
    uint16_t bits = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    facts.compression = compression;
    facts.samplesPerPixel = samples;
    facts.bitsPerSample = bits;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &facts.width);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &facts.xResolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &facts.yResolution);
    // Opening already loaded the first page, so counting starts at 1. Each step replaces the
    // current page, hence the fields are read before.
    do {
        ++facts.pages;
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return facts;
}
