// The check of a finished TIFF: on Ghostscript's own G4 output, every page must decode, and damage
// anywhere in a page's data makes the file unreadable. At either depth, a file cut anywhere, a block
// of zeros inside a page, a damaged end of a strip and a format no device of ours writes are refused.

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/pass/conversion_result.h"
#include "conversion/share/temporary_output.h"
#include "conversion/tiff/tiff_check.h"
#include "descriptor_shortage.h"
#include "files/file_identity.h"
#include "files/system_message.h"
#include "pdf_fixtures.h"
#include "system_ghostscript.h"

#include <cerrno>
#include <optional>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <tiffio.h>
#include <utility>
#include <vector>

namespace {

// Runs Ghostscript once, before the tests, to turn two corpus PDFs into five TIFFs in one
// temporary folder, and every test then works from those. A test either checks such a TIFF as it
// is or writes a cut, garbled or joined version under a scratch name in the same folder. It passes
// the path to checkTiff with one of two decode depths and compares readability, page count or
// error text. The five TIFFs are only read after they are made, so no test depends on what another
// did. Strip positions read with libtiff let the damage land inside a chosen page.
const QString kCorpus = QStringLiteral(BLATTIX_CORPUS_DIR);

// Pages of text (sparse rows) and pages with a grey image (dense halftone rows).
const QString kTextPdf = QStringLiteral("qpdf__11-pages.pdf");
// The data tables expect 10 pages from this PDF and 11 from the text PDF, so exchanging either
// corpus file means changing those numbers too.
const QString kImagePdf = QStringLiteral("own__good-10pages.pdf");

// Damage placed by file size alone, with no regard to where pages or strips lie; PageDamage is the
// kind aimed at one page.
enum class Damage
{
    None,
    Garbled,   // bytes in the middle of the file replaced
    Truncated, // the last third cut off
};

// Works on its own copy, so the caller's bytes stay as they were. Garbled needs at least 127
// bytes, or the 64 bytes written from the middle on would run past the end.
QByteArray damaged(QByteArray data, Damage damage)
{
    switch (damage) {
    case Damage::None:
        break;
    case Damage::Garbled:
        for (int i = 0; i < 64; ++i) {
            // Gives 13, 110, 207, 48 and so on. As 97 is odd, the 64 values all differ, and they
            // are the same on every run, so a failure can be repeated.
            data[data.size() / 2 + i] = char((i * 97 + 13) & 0xff);
        }
        break;
    case Damage::Truncated:
        // Multiplied before dividing, so that only the final result is rounded down: 1000 bytes
        // become 666.
        data.truncate(data.size() * 2 / 3);
        break;
    }
    return data;
}

// Made from the text PDF in colour: uncompressed as the program writes it, and with LZW.
const QString kColourTif = QStringLiteral("colour.tif");
const QString kColourLzwTif = QStringLiteral("colour-lzw.tif");
// Also made from the text PDF. It is an intact file, so the test that uses it can only see it
// refused for its format.
const QString kGreyTif = QStringLiteral("grey.tif");

// Offset counted from the start of the file. Both values stay 0 when the file or page could not be
// read, so callers check the byte count before they use the offset.
struct Strip
{
    qint64 offset = 0;
    qint64 bytes = 0;
};

// Where the data of a page's last strip lies, read with libtiff.
Strip lastStripOf(const QString &path, int page)
{
    Strip strip;
    // This setting holds for the whole process, not just for this file, and is not put back
    // afterwards. Error messages from libtiff still appear.
    TIFFSetWarningHandler(nullptr);
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    // Pages count from 1 here and directories from 0 in libtiff: page 6 is directory 5.
    if (tiff && TIFFSetDirectory(tiff, tdir_t(page - 1))) {
        const uint32_t last = TIFFNumberOfStrips(tiff) - 1;
        strip.offset = qint64(TIFFGetStrileOffset(tiff, last));
        strip.bytes = qint64(TIFFGetStrileByteCount(tiff, last));
    }
    if (tiff) {
        TIFFClose(tiff);
    }
    return strip;
}

// Writes the given pages (file, page from 1) into one TIFF, each page's strips copied as they are.
bool joinPages(const QString &path, const std::vector<std::pair<QString, int>> &pages)
{
    TIFFSetWarningHandler(nullptr);
    TIFF *out = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!out) {
        return false;
    }
    bool joined = true;
    for (const auto &[source, page] : pages) {
        TIFF *in = TIFFOpen(QFile::encodeName(source).constData(), "r");
        // Overwrites the result of the previous page, which loses nothing: the loop is left as
        // soon as one page fails.
        joined = in && TIFFSetDirectory(in, tdir_t(page - 1));
        if (joined) {
            // Set to zero first, because TIFFGetField leaves its target untouched when the tag is
            // absent.
            uint32_t width = 0;
            uint32_t length = 0;
            uint32_t rowsPerStrip = 0;
            uint16_t compression = 0;
            uint16_t bits = 0;
            uint16_t samples = 0;
            uint16_t photometric = 0;
            uint16_t fillOrder = 0;
            uint16_t planar = 0;
            uint16_t unit = 0;
            float xResolution = 0;
            float yResolution = 0;
            TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(in, TIFFTAG_IMAGELENGTH, &length);
            // The Defaulted calls fill in the TIFF default where a tag is not stored, so that the
            // copy states outright what the source only implies.
            TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
            TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
            TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
            TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
            TIFFGetFieldDefaulted(in, TIFFTAG_FILLORDER, &fillOrder);
            TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
            TIFFGetFieldDefaulted(in, TIFFTAG_RESOLUTIONUNIT, &unit);
            TIFFGetField(in, TIFFTAG_XRESOLUTION, &xResolution);
            TIFFGetField(in, TIFFTAG_YRESOLUTION, &yResolution);
            // All tags have to be set before the first strip is written, since libtiff lays out
            // its strip table from the dimensions and rows per strip. Compression, bit depth and
            // fill order must match the source, because the strip data is copied without being
            // decoded.
            TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, length);
            TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
            TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
            TIFFSetField(out, TIFFTAG_FILLORDER, fillOrder);
            TIFFSetField(out, TIFFTAG_PLANARCONFIG, planar);
            TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, unit);
            TIFFSetField(out, TIFFTAG_XRESOLUTION, xResolution);
            TIFFSetField(out, TIFFTAG_YRESOLUTION, yResolution);
            for (uint32_t strip = 0; joined && strip < TIFFNumberOfStrips(in); ++strip) {
                const tmsize_t bytes = tmsize_t(TIFFGetStrileByteCount(in, strip));
                QByteArray data(bytes, Qt::Uninitialized);
                // Both calls return the number of bytes handled, or -1 on an error, so comparing
                // with the expected size catches failures and short transfers alike. Nothing is
                // written if the read failed.
                joined = TIFFReadRawStrip(in, strip, data.data(), bytes) == bytes &&
                         TIFFWriteRawStrip(out, strip, data.data(), bytes) == bytes;
            }
            // Ends this page and lets the next tags start a new one; without it the second page's
            // tags would land in the first page's directory.
            joined = joined && TIFFWriteDirectory(out);
        }
        // Closed before the loop can be left, so a failed page does not leave its source open.
        if (in) {
            TIFFClose(in);
        }
        if (!joined) {
            break;
        }
    }
    TIFFClose(out);
    return joined;
}

uint32_t littleEndian(const QByteArray &data, qint64 at, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | uint8_t(data.at(at + i));
    }
    return value;
}

// The little-endian TIFF (as Ghostscript writes it) with the byte count of page's first strip set to 0,
// its offset and the file's length as they were; empty when the page is not found.
QByteArray firstStripEmptied(QByteArray data, int page)
{
    constexpr uint16_t kStripByteCounts = 279;
    qint64 directory = littleEndian(data, 4, 4);
    for (int at = 1; at < page && directory != 0; ++at) {
        directory = littleEndian(data, directory + 2 + 12 * littleEndian(data, directory, 2), 4);
    }
    const qint64 entries = directory != 0 ? littleEndian(data, directory, 2) : 0;
    for (qint64 index = 0; index < entries; ++index) {
        const qint64 entry = directory + 2 + 12 * index;
        if (littleEndian(data, entry, 2) != kStripByteCounts) {
            continue;
        }
        const int size = littleEndian(data, entry + 2, 2) == 3 ? 2 : 4; // SHORT or LONG
        const uint32_t count = littleEndian(data, entry + 4, 4);
        const qint64 values = count * size <= 4 ? entry + 8 : littleEndian(data, entry + 8, 4);
        data.replace(values, size, QByteArray(size, '\0'));
        return data;
    }
    return {};
}

// Both kinds overwrite bytes in place, so the file size and every offset in its directories still
// fit. Only looking at the strip's data can show the damage, unlike with a cut.
enum class PageDamage
{
    ZeroedBlock, // 64 bytes in the middle of the page never written
    EndGarbled,  // the last two bytes of the page's data changed
};

} // namespace

// Lets these types be columns of test data. The macro specialises a Qt template and therefore has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(PageDamage)
Q_DECLARE_METATYPE(TiffDecode)

class TestTiffCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        for (const QString &pdf : {kTextPdf, kImagePdf}) {
            const GhostscriptCommand command =
                BuildCommandLine(systemGhostscriptFolder(), m_folder.filePath(tifNameFor(pdf)),
                                 kCorpus + QLatin1Char('/') + pdf, false);
            QProcess gs;
            gs.start(command.program, command.arguments);
            QVERIFY2(gs.waitForFinished(120000), qPrintable(pdf));
            QCOMPARE(gs.exitCode(), 0);
        }
        makeTiff(kColourTif, QStringLiteral("tiff24nc"));
        makeTiff(kColourLzwTif, QStringLiteral("tiff24nc"), {QStringLiteral("-sCompression=lzw")});
        makeTiff(kGreyTif, QStringLiteral("tiffgray"));
    }

    // The same rows as for the cuts below: each file must pass whole, or its refusal when cut
    // would prove nothing.
    void intactFilesPass_data() { depthsAndFiles(); }
    void intactFilesPass()
    {
        QFETCH(QString, tif);
        QFETCH(TiffDecode, decode);
        QFETCH(int, pages);
        const TiffCheck check = checkTiff(m_folder.filePath(tif), decode);
        QVERIFY2(check.readable, qPrintable(check.error));
        QCOMPARE(check.pages, pages);
    }

    // What a failed Ghostscript or a full disk leaves: the file cut at every tenth of its length,
    // and inside the last strip.
    void everyCutIsRefused_data() { depthsAndFiles(); }
    void everyCutIsRefused()
    {
        QFETCH(QString, tif);
        QFETCH(TiffDecode, decode);
        QFETCH(int, pages);
        const QByteArray whole = readFile(m_folder.filePath(tif));
        const Strip last = lastStripOf(m_folder.filePath(tif), pages);
        QVERIFY(last.bytes > 2);
        QList<qint64> cuts;
        for (int tenth = 1; tenth < 10; ++tenth) {
            cuts << whole.size() * tenth / 10;
        }
        cuts << last.offset + 1 << last.offset + last.bytes / 2 << last.offset + last.bytes - 1;
        const QString path = m_folder.filePath(QStringLiteral("cut.tif"));
        for (const qint64 cut : std::as_const(cuts)) {
            QVERIFY(writeFile(path, whole.left(cut)));
            const TiffCheck check = checkTiff(path, decode);
            QVERIFY2(!check.readable,
                     qPrintable(QStringLiteral("cut at %1 of %2").arg(cut).arg(whole.size())));
            QVERIFY(!check.error.isEmpty());
        }
    }

    // Damage to a page in the middle of the file that leaves every length as it was.
    void damageInsideAPageIsRefused_data()
    {
        QTest::addColumn<QString>("tif");
        QTest::addColumn<TiffDecode>("decode");
        QTest::addColumn<int>("page");
        QTest::addColumn<PageDamage>("damage");
        for (const auto &[depth, decode] : {std::pair{"every strip", TiffDecode::everyStrip},
                                            std::pair{"strip ends", TiffDecode::stripEnds}}) {
            for (const auto &[name, damage] : {std::pair{"zeroed block", PageDamage::ZeroedBlock},
                                               std::pair{"end garbled", PageDamage::EndGarbled}}) {
                QTest::addRow("text, %s, %s", name, depth) << tifNameFor(kTextPdf) << decode << 6 << damage;
                QTest::addRow("image, %s, %s", name, depth) << tifNameFor(kImagePdf) << decode << 5 << damage;
            }
        }
    }
    void damageInsideAPageIsRefused()
    {
        QFETCH(QString, tif);
        QFETCH(TiffDecode, decode);
        QFETCH(int, page);
        QFETCH(PageDamage, damage);
        QByteArray data = readFile(m_folder.filePath(tif));
        const Strip strip = lastStripOf(m_folder.filePath(tif), page);
        QVERIFY(strip.bytes > 200);
        if (damage == PageDamage::ZeroedBlock) {
            data.replace(strip.offset + strip.bytes / 2, 64, QByteArray(64, '\0'));
        } else {
            data.replace(strip.offset + strip.bytes - 2, 2, QByteArray(2, '\x55'));
        }
        const QString path = m_folder.filePath(QStringLiteral("damaged.tif"));
        QVERIFY(writeFile(path, data));
        const TiffCheck check = checkTiff(path, decode);
        QVERIFY(!check.readable);
        QVERIFY(check.error.contains(QStringLiteral("Seite %1").arg(page)));
    }

    // A strip of no bytes is one Ghostscript never wrote, whatever its page's other strips hold (a
    // page of one strip libtiff reads as far as the file goes).
    void aStripOfNoBytesIsRefused_data() { depthsAndFiles(); }
    void aStripOfNoBytesIsRefused()
    {
        QFETCH(QString, tif);
        QFETCH(TiffDecode, decode);
        const QByteArray data = firstStripEmptied(readFile(m_folder.filePath(tif)), 3);
        QVERIFY(!data.isEmpty());
        const QString path = m_folder.filePath(QStringLiteral("empty-strip.tif"));
        QVERIFY(writeFile(path, data));
        const TiffCheck check = checkTiff(path, decode);
        QVERIFY(!check.readable);
        QVERIFY2(check.error.contains(QStringLiteral("Seite 3")), qPrintable(check.error));
    }

    // 8-bit grey pages come from no device the program starts.
    void aFormatNoDeviceWritesIsRefused_data()
    {
        QTest::addColumn<TiffDecode>("decode");
        QTest::newRow("every strip") << TiffDecode::everyStrip;
        QTest::newRow("strip ends") << TiffDecode::stripEnds;
    }
    void aFormatNoDeviceWritesIsRefused()
    {
        QFETCH(TiffDecode, decode);
        const TiffCheck check = checkTiff(m_folder.filePath(kGreyTif), decode);
        QVERIFY(!check.readable);
        QVERIFY2(check.error.contains(QLatin1String("Format")), qPrintable(check.error));
    }

    // Pages that each come from a device of ours, put together: a TIFF whose page 2 is stored otherwise
    // than page 1 is no output of one run.
    void pagesOfAnotherFormatAreRefused_data()
    {
        QTest::addColumn<QString>("second"); // the file page 2 comes from
        QTest::addColumn<TiffDecode>("decode");
        QTest::addColumn<bool>("readable");
        for (const auto &[depth, decode] : {std::pair{"every strip", TiffDecode::everyStrip},
                                            std::pair{"strip ends", TiffDecode::stripEnds}}) {
            // The control row: joined in the same way from matching pages, the file must pass,
            // which shows that joinPages itself does not cause the refusals.
            QTest::addRow("G4, then G4, %s", depth) << tifNameFor(kTextPdf) << decode << true;
            QTest::addRow("G4, then colour, %s", depth) << kColourTif << decode << false;
            QTest::addRow("G4, then colour LZW, %s", depth) << kColourLzwTif << decode << false;
        }
    }
    void pagesOfAnotherFormatAreRefused()
    {
        QFETCH(QString, second);
        QFETCH(TiffDecode, decode);
        QFETCH(bool, readable);
        const QString joined = m_folder.filePath(QStringLiteral("joined.tif"));
        QVERIFY(joinPages(joined,
                          {{m_folder.filePath(tifNameFor(kTextPdf)), 1}, {m_folder.filePath(second), 2}}));
        const TiffCheck check = checkTiff(joined, decode);
        QCOMPARE(check.readable, readable);
        if (readable) {
            QCOMPARE(check.pages, 2);
        } else {
            QCOMPARE(check.error, QStringLiteral("Seite 2: anderes Format als Seite 1"));
        }
        // The other way round, colour first, as well.
        if (!readable) {
            // Writes over the first joined file. Page 1 now sets the other format, so the refusal
            // must not hinge on G4 coming first.
            QVERIFY(joinPages(
                joined, {{m_folder.filePath(second), 1}, {m_folder.filePath(tifNameFor(kTextPdf)), 2}}));
            QCOMPARE(checkTiff(joined, decode).error, QStringLiteral("Seite 2: anderes Format als Seite 1"));
        }
    }

    void damageMakesAPageUnreadable_data()
    {
        QTest::addColumn<QString>("pdf");
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("pages");
        QTest::newRow("text, intact") << kTextPdf << Damage::None << true << 11;
        QTest::newRow("image, intact") << kImagePdf << Damage::None << true << 10;
        // The -1 is a filler: the page count is compared only for readable files.
        QTest::newRow("text, garbled") << kTextPdf << Damage::Garbled << false << -1;
        QTest::newRow("image, garbled") << kImagePdf << Damage::Garbled << false << -1;
        QTest::newRow("text, truncated") << kTextPdf << Damage::Truncated << false << -1;
        QTest::newRow("image, truncated") << kImagePdf << Damage::Truncated << false << -1;
    }

    void damageMakesAPageUnreadable()
    {
        QFETCH(QString, pdf);
        QFETCH(Damage, damage);
        QFETCH(bool, readable);
        QFETCH(int, pages);

        QFile source(m_folder.filePath(tifNameFor(pdf)));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QString path = m_folder.filePath(QStringLiteral("checked.tif"));
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        copy.write(damaged(source.readAll(), damage));
        // Closed before the check, since bytes still in QFile's buffer would be missing from the
        // file and make it look cut.
        copy.close();

        // Bytes garbled in the middle of a page are found only by decoding it all; the program's own
        // check looks where a cut or a failed write leaves its marks.
        const TiffCheck check =
            checkTiff(path, damage == Damage::Garbled ? TiffDecode::everyStrip : TiffDecode::stripEnds);
        QCOMPARE(check.readable, readable);
        if (readable) {
            QCOMPARE(check.pages, pages);
            QVERIFY(check.error.isEmpty());
        } else {
            QVERIFY(!check.error.isEmpty());
        }
    }

    // A run's TIFF that cannot be opened for want of descriptors, by the run's folder or by the check,
    // fails its PDF with that reason: never as a damaged PDF, which is remembered and filed as one.
    void aTiffUnopenedForWantOfDescriptorsIsNoDamagedPdf_data()
    {
        QTest::addColumn<int>("free"); // -1: as many as the process may hold
        QTest::addColumn<QString>("reason");
        const QString lacking = FailureReason{FailureKind::OutputNotWritable, systemMessage(EMFILE)}.text();
        QTest::newRow("enough") << -1 << QString();
        QTest::newRow("none for the run's folder") << 0 << lacking;
        QTest::newRow("none for the check") << 1 << lacking;
    }
    void aTiffUnopenedForWantOfDescriptorsIsNoDamagedPdf()
    {
        QFETCH(int, free);
        QFETCH(QString, reason);
        QTemporaryDir in;
        QTemporaryDir out;
        FinishedRun run;
        int error = 0;
        run.folder = newRunFolder(out.path(), &error);
        QVERIFY(run.folder);
        QVERIFY(QFile::copy(QStringLiteral(BLATTIX_FIXTURES_DIR "/one-page.tif"),
                            ghostscriptOutputPath(*run.folder)));
        run.pdfName = QStringLiteral("a.pdf");
        run.pdfPath = in.filePath(run.pdfName);
        QVERIFY(QFile::copy(kOnePage, run.pdfPath));
        run.look.identity = *identityOf(run.pdfPath);
        run.tifName = QStringLiteral("a.tif");
        run.tifPath = out.filePath(run.tifName);
        run.process.started = true;
        run.process.normalExit = true;
        run.process.exitCode = 0;
        run.pagesCounted = true;
        run.pdfPages = 1;
        std::optional<DescriptorShortage> shortage;
        if (free >= 0) {
            shortage.emplace(free);
            QVERIFY(shortage->filled());
        }
        const ConversionResult result = settleRun(run);
        shortage.reset();
        QCOMPARE(result.reason.text(), reason);
        QCOMPARE(result.converted, reason.isEmpty());
        QCOMPARE(QFile::exists(run.tifPath), reason.isEmpty());
    }

private:
    void makeTiff(const QString &tif, const QString &device, const QStringList &extra = {})
    {
        GhostscriptCommand command = BuildCommandLine(systemGhostscriptFolder(), m_folder.filePath(tif),
                                                      kCorpus + QLatin1Char('/') + kTextPdf, false);
        command.arguments.replaceInStrings(QStringLiteral("-sDEVICE=tiffg4"),
                                           QStringLiteral("-sDEVICE=") + device);
        for (const QString &argument : extra) {
            command.arguments.prepend(argument);
        }
        QProcess gs;
        gs.start(command.program, command.arguments);
        QVERIFY2(gs.waitForFinished(120000), qPrintable(tif));
        QCOMPARE(gs.exitCode(), 0);
    }

    // Gives eight rows, four files at two depths. The colour files have 11 pages because makeTiff
    // always converts the text PDF.
    static void depthsAndFiles()
    {
        QTest::addColumn<QString>("tif");
        QTest::addColumn<TiffDecode>("decode");
        QTest::addColumn<int>("pages");
        for (const auto &[depth, decode] : {std::pair{"every strip", TiffDecode::everyStrip},
                                            std::pair{"strip ends", TiffDecode::stripEnds}}) {
            QTest::addRow("text G4, %s", depth) << tifNameFor(kTextPdf) << decode << 11;
            QTest::addRow("image G4, %s", depth) << tifNameFor(kImagePdf) << decode << 10;
            QTest::addRow("colour, %s", depth) << kColourTif << decode << 11;
            QTest::addRow("colour LZW, %s", depth) << kColourLzwTif << decode << 11;
        }
    }

    // Holds the five TIFFs and the scratch files, and deletes them all when the test object goes.
    QTemporaryDir m_folder;
};

// Starts a QCoreApplication without a GUI, so this test needs no display.
QTEST_GUILESS_MAIN(TestTiffCheck)
#include "test_tiff_check.moc"
