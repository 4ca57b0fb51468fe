#pragma once

// Two TIFFs held against each other page by page with libtiff: every tag but the date, and the decoded
// pixels, as one Ghostscript run over all pages writes them.

#include <memory>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>
#include <tiffio.h>

struct TiffCloser
{
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

inline TiffFile openTiff(const QString &path)
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr); // a tag a page lacks is no error here
    return TiffFile(TIFFOpen(QFile::encodeName(path).constData(), "rm"));
}

// The tag's value as text, whatever its kind, or "-" when the page has none.
inline QString tagText(TIFF *tiff, uint32_t tag)
{
    switch (tag) {
    case TIFFTAG_XRESOLUTION:
    case TIFFTAG_YRESOLUTION: {
        float value = 0;
        return TIFFGetField(tiff, tag, &value) ? QString::number(value) : QStringLiteral("-");
    }
    case TIFFTAG_PAGENUMBER: {
        uint16_t page = 0;
        uint16_t pages = 0;
        return TIFFGetField(tiff, tag, &page, &pages) ? QStringLiteral("%1/%2").arg(page).arg(pages)
                                                      : QStringLiteral("-");
    }
    case TIFFTAG_SOFTWARE:
    case TIFFTAG_DATETIME: {
        const char *text = nullptr;
        return TIFFGetField(tiff, tag, &text) ? QString::fromLatin1(text) : QStringLiteral("-");
    }
    case TIFFTAG_ICCPROFILE: {
        uint32_t bytes = 0;
        const void *data = nullptr;
        return TIFFGetField(tiff, tag, &bytes, &data)
                   ? QString::fromLatin1(QByteArray(static_cast<const char *>(data), bytes).toHex())
                   : QStringLiteral("-");
    }
    case TIFFTAG_SUBFILETYPE:
    case TIFFTAG_IMAGEWIDTH:
    case TIFFTAG_IMAGELENGTH:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_GROUP4OPTIONS: {
        uint32_t value = 0;
        return TIFFGetField(tiff, tag, &value) ? QString::number(value) : QStringLiteral("-");
    }
    default: {
        uint16_t value = 0;
        return TIFFGetField(tiff, tag, &value) ? QString::number(value) : QStringLiteral("-");
    }
    }
}

inline const uint32_t kTags[] = {TIFFTAG_SUBFILETYPE,   TIFFTAG_IMAGEWIDTH,     TIFFTAG_IMAGELENGTH,
                                 TIFFTAG_BITSPERSAMPLE, TIFFTAG_COMPRESSION,    TIFFTAG_PHOTOMETRIC,
                                 TIFFTAG_FILLORDER,     TIFFTAG_ORIENTATION,    TIFFTAG_SAMPLESPERPIXEL,
                                 TIFFTAG_ROWSPERSTRIP,  TIFFTAG_XRESOLUTION,    TIFFTAG_YRESOLUTION,
                                 TIFFTAG_PLANARCONFIG,  TIFFTAG_RESOLUTIONUNIT, TIFFTAG_PAGENUMBER,
                                 TIFFTAG_SOFTWARE,      TIFFTAG_GROUP4OPTIONS,  TIFFTAG_ICCPROFILE};

// Every tag of the page but its date, and how many there are.
inline QStringList pageTags(TIFF *tiff)
{
    QStringList tags;
    for (const uint32_t tag : kTags) {
        tags << QStringLiteral("%1=%2").arg(tag).arg(tagText(tiff, tag));
    }
    tags << QStringLiteral("date %1").arg(tagText(tiff, TIFFTAG_DATETIME) == QStringLiteral("-"));
    return tags;
}

inline QByteArray pagePixels(TIFF *tiff)
{
    QByteArray pixels;
    const tmsize_t stripSize = TIFFStripSize(tiff);
    QByteArray strip(qsizetype(stripSize), '\0');
    for (uint32_t i = 0; i < TIFFNumberOfStrips(tiff); ++i) {
        const tmsize_t got = TIFFReadEncodedStrip(tiff, i, strip.data(), stripSize);
        if (got < 0) {
            return "undecodable";
        }
        pixels += strip.left(qsizetype(got));
    }
    return pixels;
}

// Page after page, the tags (but the date) and the decoded pixels of both files agree.
inline void compareTiffs(const QString &joined, const QString &whole)
{
    const TiffFile a = openTiff(joined);
    const TiffFile b = openTiff(whole);
    QVERIFY(a && b);
    int page = 0;
    while (true) {
        ++page;
        QCOMPARE(pageTags(a.get()), pageTags(b.get()));
        QVERIFY2(pagePixels(a.get()) == pagePixels(b.get()), qPrintable(QStringLiteral("page %1").arg(page)));
        const bool moreA = TIFFReadDirectory(a.get());
        const bool moreB = TIFFReadDirectory(b.get());
        QCOMPARE(moreA, moreB);
        if (!moreA) {
            break;
        }
    }
}
