/*
 * Opens a TIFF by path with libtiff and walks its directories, one per page, into plain structs
 * that stay usable after the file is closed. One reader takes format values from the first page
 * and counts the pages; the other decodes each page's scanlines into a grid of black pixels and
 * tracks their bounding box. Both turn libtiff's warnings off for the whole process, and report a
 * file that won't open through their result: opened stays false, or the list is empty.
 */
#pragma once

// A TIFF's pages and the format of its first page, read with libtiff, to hold a conversion's output
// against what was asked for.

#include <algorithm>
#include <QFile>
#include <QString>
#include <tiffio.h>
#include <vector>

struct TiffFacts
{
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
    // libtiff writes these tags through 16-bit pointers, so they go into uint16_t first and are
    // widened to int afterwards.
    uint16_t compression = 0;
    uint16_t samples = 0;
    uint16_t bits = 0;
    // The Defaulted getter fills in the TIFF default where the file omits the tag, such as 1 bit
    // per sample.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    facts.compression = compression;
    facts.samplesPerPixel = samples;
    facts.bitsPerSample = bits;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &facts.width);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &facts.xResolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &facts.yResolution);
    // TIFFOpen has already loaded the first page, so the count starts at 1. The tags must be read
    // before this loop, which moves on to other pages.
    do {
        ++facts.pages;
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return facts;
}

// One page of a black-and-white TIFF as drawn: its size, resolution and compression, and the smallest
// rectangle that holds all its black pixels.
struct BlackAndWhitePage
{
    uint32_t width = 0;
    uint32_t rows = 0;
    float xResolution = 0;
    float yResolution = 0;
    int compression = 0;
    std::vector<std::vector<bool>> black; // by row, then column
    int inkLeft = -1;                     // -1: no black pixel
    int inkRight = -1;
    int inkTop = -1;
    int inkBottom = -1;

    // Both indexes are checked: a negative or too large coordinate throws std::out_of_range.
    bool isBlack(int x, int y) const { return black.at(size_t(y)).at(size_t(x)); }
};

inline std::vector<BlackAndWhitePage> blackAndWhitePages(const QString &path)
{
    std::vector<BlackAndWhitePage> pages;
    TIFFSetWarningHandler(nullptr);
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff) {
        return pages;
    }
    do {
        BlackAndWhitePage page;
        uint16_t compression = 0;
        uint16_t photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.rows);
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.xResolution);
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &page.yResolution);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        page.compression = compression;
        std::vector<unsigned char> line(size_t(TIFFScanlineSize(tiff)));
        for (int y = 0; y < int(page.rows); ++y) {
            std::vector<bool> row(page.width);
            // A row that can't be decoded ends the page, so black may hold fewer rows than the
            // rows field says.
            if (TIFFReadScanline(tiff, line.data(), uint32_t(y), 0) < 0) {
                break;
            }
            for (int x = 0; x < int(page.width); ++x) {
                // Eight pixels share a byte, leftmost in the highest bit: x = 10 is byte 1,
                // shifted right by 5.
                const bool set = (line[size_t(x / 8)] >> (7 - x % 8)) & 1;
                row[size_t(x)] = photometric == PHOTOMETRIC_MINISWHITE ? set : !set;
                if (row[size_t(x)]) {
                    page.inkLeft = page.inkLeft < 0 ? x : std::min(page.inkLeft, x);
                    page.inkRight = std::max(page.inkRight, x);
                    // Rows come top down, so the first black one fixes inkTop and the latest one
                    // becomes inkBottom.
                    page.inkTop = page.inkTop < 0 ? y : page.inkTop;
                    page.inkBottom = y;
                }
            }
            page.black.push_back(std::move(row));
        }
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}
