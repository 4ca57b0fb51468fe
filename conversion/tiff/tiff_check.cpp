#include "tiff_check.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <QFile>
#include <QFileInfo>
#include <tiffio.h>

namespace {

std::atomic<TiffDecode> defaultDecode{TiffDecode::stripEnds};

// Collects libtiff's messages for one file instead of printing them.
struct Complaints
{
    QString first;
};

int collectError(TIFF *, void *userData, const char *, const char *format, va_list args)
{
    auto *complaints = static_cast<Complaints *>(userData);
    if (complaints->first.isEmpty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        complaints->first = QString::fromLocal8Bit(text);
    }
    return 1;
}

int ignoreWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

struct TiffCloser
{
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};

// Room for one strip, kept from page to page. Never cleared: only whether a page decodes
// counts, not its pixels, and clearing a page's worth of memory costs as much as decoding a sparse
// page.
class ChunkBuffer
{
public:
    unsigned char *room(tmsize_t size)
    {
        if (size > m_size) {
            m_data.reset(new unsigned char[static_cast<size_t>(size)]);
            m_size = size;
        }
        return m_data.get();
    }

private:
    std::unique_ptr<unsigned char[]> m_data;
    tmsize_t m_size = 0;
};

// Takes the place of libtiff's G3/G4 fill routine, which turns a decoded row's runs into pixels.
// The check needs no pixels, and on dense pages (a halftone image) filling them is a third of the
// decoding time. What the decoder checks is unchanged: every code of every row is still read. Like
// the original, it cuts runs that reach past the row's end, because the decoder reads this row's
// runs again as the reference for the next one.
void keepRunsOnly(unsigned char *, uint32_t *runs, uint32_t *endOfRuns, uint32_t rowEnd)
{
    if ((endOfRuns - runs) & 1) {
        *endOfRuns++ = 0;
    }
    uint32_t x = 0;
    for (; runs < endOfRuns; ++runs) {
        if (x + *runs > rowEnd || *runs > rowEnd) {
            *runs = rowEnd - x;
        }
        x += *runs;
    }
}

bool isFax(TIFF *tiff)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    return compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4 ||
           compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW;
}

// What a page's pixels are stored as.
struct PageFormat
{
    uint16_t compression = COMPRESSION_NONE;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t planarConfig = PLANARCONFIG_CONTIG;
    uint16_t fillOrder = FILLORDER_MSB2LSB;

    bool operator==(const PageFormat &) const = default;
};

PageFormat formatOf(TIFF *tiff)
{
    PageFormat format;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &format.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &format.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &format.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &format.planarConfig);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &format.fillOrder);
    return format;
}

// What Ghostscript's TIFF devices write: bilevel G4 pages (tiffg4), or 8-bit RGB pages
// uncompressed (tiff24nc) or with a lossless compression.
bool isDeviceFormat(const PageFormat &format)
{
    if (format.planarConfig != PLANARCONFIG_CONTIG) {
        return false;
    }
    if (format.bitsPerSample == 1 && format.samplesPerPixel == 1) {
        return format.compression == COMPRESSION_CCITTFAX4;
    }
    if (format.bitsPerSample == 8 && format.samplesPerPixel == 3) {
        return format.compression == COMPRESSION_NONE || format.compression == COMPRESSION_LZW ||
               format.compression == COMPRESSION_PACKBITS;
    }
    return false;
}

QString formatText(const PageFormat &format)
{
    return QStringLiteral("%1 Bit × %2, Kompression %3")
        .arg(format.bitsPerSample)
        .arg(format.samplesPerPixel)
        .arg(format.compression);
}

uint32_t rowsInStrip(TIFF *tiff, uint32_t strip)
{
    uint32_t height = 0;
    uint32_t rowsPerStrip = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const uint64_t first = uint64_t(strip) * rowsPerStrip;
    return first >= height ? 0 : uint32_t(std::min<uint64_t>(rowsPerStrip, height - first));
}

// Every strip has data, and all of it lies inside the file: a cut or a page Ghostscript never
// finished leaves a strip that reaches past the end or has no length yet.
bool stripsInsideFile(TIFF *tiff, uint64_t fileSize)
{
    const uint32_t strips = TIFFNumberOfStrips(tiff);
    if (strips == 0) {
        return false;
    }
    for (uint32_t strip = 0; strip < strips; ++strip) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, strip);
        const uint64_t bytes = TIFFGetStrileByteCount(tiff, strip);
        if (bytes == 0 || offset < 8 || offset > fileSize || bytes > fileSize - offset ||
            rowsInStrip(tiff, strip) == 0) {
            return false;
        }
    }
    return true;
}

// Two zero bytes in a row: sixteen zero bits, more than a G4 code stream holds anywhere (the
// longest run is 14, a code ending in three zeros before an EOL). What the disk never got.
bool holdsTwoZeroBytes(const unsigned char *data, tmsize_t size)
{
    const unsigned char *end = data + size;
    for (const unsigned char *at = data; at + 1 < end; ++at) {
        at = static_cast<const unsigned char *>(std::memchr(at, 0, size_t(end - 1 - at)));
        if (!at) {
            return false;
        }
        if (at[1] == 0) {
            return true;
        }
    }
    return false;
}

// A G4 strip from libtiff's encoder (Ghostscript's) ends with the end-of-block code, two EOLs
// (000000000001 twice), and at most seven fill bits after it: the encoder got to the end of the
// page and the recorded length is where it stopped.
bool endsWithEndOfBlock(const unsigned char *data, tmsize_t size, const PageFormat &format)
{
    if (size < 4) {
        return false;
    }
    unsigned char tail[4];
    std::memcpy(tail, data + size - 4, 4);
    if (format.fillOrder == FILLORDER_LSB2MSB) {
        TIFFReverseBits(tail, 4);
    }
    const uint32_t last =
        uint32_t(tail[0]) << 24 | uint32_t(tail[1]) << 16 | uint32_t(tail[2]) << 8 | tail[3];
    const int fillBits = std::countr_zero(last);
    return fillBits <= 7 && ((last >> fillBits) & 0xffffff) == 0x001001;
}

bool decodesStrip(TIFF *tiff, uint32_t strip, ChunkBuffer &buffer)
{
    const tmsize_t size = TIFFStripSize(tiff);
    return size > 0 && TIFFReadEncodedStrip(tiff, strip, buffer.room(size), size) >= 0;
}

bool decodesEveryStrip(TIFF *tiff, ChunkBuffer &buffer)
{
    if (isFax(tiff)) {
        TIFFSetField(tiff, TIFFTAG_FAXFILLFUNC, &keepRunsOnly);
    }
    const uint32_t strips = TIFFNumberOfStrips(tiff);
    for (uint32_t strip = 0; strip < strips; ++strip) {
        if (!decodesStrip(tiff, strip, buffer)) {
            return false;
        }
    }
    return true;
}

// Where each strip ends, without decoding what comes before (see TiffDecode::stripEnds). Where the
// end shows only to the decoder, the page's last strip is decoded, unless every strip is anyway.
bool stripEndsWhole(TIFF *tiff, const PageFormat &format, ChunkBuffer &buffer, TiffDecode decode)
{
    const uint32_t strips = TIFFNumberOfStrips(tiff);
    for (uint32_t strip = 0; strip < strips; ++strip) {
        const tmsize_t bytes = tmsize_t(TIFFGetStrileByteCount(tiff, strip));
        if (format.compression == COMPRESSION_NONE) {
            if (bytes != TIFFVStripSize(tiff, rowsInStrip(tiff, strip))) {
                return false;
            }
        } else if (format.compression == COMPRESSION_CCITTFAX4) {
            unsigned char *data = buffer.room(bytes);
            if (TIFFReadRawStrip(tiff, strip, data, bytes) != bytes ||
                !endsWithEndOfBlock(data, bytes, format) || holdsTwoZeroBytes(data, bytes)) {
                return false;
            }
        }
    }
    const bool endVisible =
        format.compression == COMPRESSION_NONE || format.compression == COMPRESSION_CCITTFAX4;
    return endVisible || decode == TiffDecode::everyStrip || decodesStrip(tiff, strips - 1, buffer);
}

// The first thing wrong with the page libtiff has just read, or the empty text.
QString pageProblem(TIFF *tiff, int page, const PageFormat &firstFormat, uint64_t fileSize, TiffDecode decode,
                    ChunkBuffer &buffer)
{
    const PageFormat format = formatOf(tiff);
    if (TIFFIsTiled(tiff) || !isDeviceFormat(format)) {
        return QStringLiteral("Seite %1: unerwartetes Format (%2)").arg(page).arg(formatText(format));
    }
    if (!(format == firstFormat)) {
        return QStringLiteral("Seite %1: anderes Format als Seite 1").arg(page);
    }
    if (!stripsInsideFile(tiff, fileSize)) {
        return QStringLiteral("Seite %1: Bilddaten fehlen oder reichen über das Dateiende").arg(page);
    }
    const bool whole = stripEndsWhole(tiff, format, buffer, decode) &&
                       (decode == TiffDecode::stripEnds || decodesEveryStrip(tiff, buffer));
    return whole ? QString() : QStringLiteral("Seite %1 nicht lesbar").arg(page);
}

} // namespace

void setDefaultTiffDecode(TiffDecode decode)
{
    defaultDecode = decode;
}

TiffCheck checkTiff(const QString &path)
{
    return checkTiff(path, defaultDecode);
}

TiffCheck checkTiff(const QString &path, TiffDecode decode)
{
    TiffCheck check;
    const uint64_t fileSize = uint64_t(std::max<qint64>(0, QFileInfo(path).size()));
    Complaints complaints;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, collectError, &complaints);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
    errno = 0;
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpenExt(QFile::encodeName(path).constData(), "rm", options));
    const int openError = errno;
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        check.error = QStringLiteral("keine TIFF-Datei");
        check.openError = openError;
        return check;
    }
    const PageFormat firstFormat = formatOf(tiff.get());
    ChunkBuffer buffer;
    QString problem;
    do {
        ++check.pages;
        problem = pageProblem(tiff.get(), check.pages, firstFormat, fileSize, decode, buffer);
    } while (problem.isEmpty() && TIFFReadDirectory(tiff.get()));
    // libtiff's own complaint says best what is wrong (a directory past the end, a bad code).
    check.readable = problem.isEmpty() && complaints.first.isEmpty();
    if (!check.readable) {
        check.error = complaints.first.isEmpty() ? problem : complaints.first;
    }
    return check;
}
