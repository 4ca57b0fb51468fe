#include "tiff_check.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <QFile>
#include <tiffio.h>

namespace {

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

// Room for one strip or tile, kept from page to page. Never cleared: only whether a page decodes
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

bool decodesPage(TIFF *tiff, ChunkBuffer &buffer)
{
    if (isFax(tiff)) {
        TIFFSetField(tiff, TIFFTAG_FAXFILLFUNC, &keepRunsOnly);
    }
    const bool tiled = TIFFIsTiled(tiff);
    const tmsize_t chunkSize = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    if (chunkSize <= 0 || chunks == 0) {
        return false;
    }
    unsigned char *data = buffer.room(chunkSize);
    for (uint32_t i = 0; i < chunks; ++i) {
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tiff, i, data, chunkSize)
                                   : TIFFReadEncodedStrip(tiff, i, data, chunkSize);
        if (got < 0) {
            return false;
        }
    }
    return true;
}

} // namespace

TiffCheck checkTiff(const QString &path)
{
    TiffCheck check;
    Complaints complaints;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, collectError, &complaints);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
#ifdef Q_OS_WIN
    std::unique_ptr<TIFF, TiffCloser> tiff(
        TIFFOpenWExt(reinterpret_cast<const wchar_t *>(path.utf16()), "rm", options));
#else
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpenExt(QFile::encodeName(path).constData(), "rm", options));
#endif
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        check.error = QStringLiteral("keine TIFF-Datei");
        return check;
    }
    bool allDecode = true;
    ChunkBuffer buffer;
    do {
        ++check.pages;
        allDecode = allDecode && decodesPage(tiff.get(), buffer);
    } while (allDecode && TIFFReadDirectory(tiff.get()));
    check.readable = allDecode && complaints.first.isEmpty();
    if (!check.readable) {
        check.error = complaints.first.isEmpty() ? QStringLiteral("Seite %1 nicht lesbar").arg(check.pages)
                                                 : complaints.first;
    }
    return check;
}
