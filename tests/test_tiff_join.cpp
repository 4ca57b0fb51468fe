// Joining the TIFFs of page ranges: what real Ghostscript writes for each range, joined, is what one run
// over all pages writes (pages, pixels, tags), and a part that is no such TIFF is refused.

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/tiff/tiff_check.h"
#include "conversion/tiff/tiff_join.h"
#include "pdf_fixtures.h"
#include "system_ghostscript.h"
#include "tiff_comparing.h"
#include "tiff_options_fixture.h"

#include <algorithm>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

namespace {

using Ranges = std::vector<std::pair<int, int>>;

// Pages count from 1, so first = 0 stands for the whole document and last is then ignored. False
// covers a program that did not start, one still running after 60 seconds, a crash and an exit
// code other than 0. Ghostscript's error output goes to the test's own, where a failed run can be
// looked up.
bool runGhostscript(const QString &pdf, const QString &tif, bool colour, const TiffOptions &tiff,
                    int first = 0, int last = 0)
{
    GhostscriptCommand command = BuildCommandLine(systemGhostscriptFolder(), tif, pdf, colour, tiff);
    if (first > 0) {
        command = withPageRange(command, first, last);
    }
    QProcess gs;
    gs.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gs.start(command.program, command.arguments);
    return gs.waitForFinished(60000) && gs.exitStatus() == QProcess::NormalExit && gs.exitCode() == 0;
}

// The classic TIFF in the other byte order, as libtiff on a machine of that order writes it: the header,
// every page's directory and the values it points to turned round. The image data, samples of one or
// eight bits, stays as it is.
QByteArray inOtherByteOrder(QByteArray tiff)
{
    // Kept as a value, so get() goes on reading in the old order while the file is being turned.
    // Each number must therefore be read before turn() reaches it.
    const bool big = tiff.startsWith("MM");
    // Puts the number together from its most significant byte down: forwards through a big-endian
    // file, backwards through a little-endian one. The bytes 08 00 00 00 of a little-endian file
    // are taken as 00, 00, 00, 08 and give 8. The result has 32 bits, so bytes may be 4 at most.
    const auto get = [&tiff, big](qint64 at, int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = value << 8 | uint8_t(tiff.at(big ? at + i : at + bytes - 1 - i));
        }
        return value;
    };
    const auto turn = [&tiff](qint64 at, int bytes) {
        std::reverse(tiff.begin() + at, tiff.begin() + at + bytes);
    };
    // The width of the unit to turn, not of the whole type: a RATIONAL has 8 bytes, but its two
    // LONGs are turned each for itself, or numerator and denominator would change places. Types of
    // single bytes, such as ASCII, fall to 1 and have no order to turn.
    const auto elementBytes = [](uint32_t type) {
        switch (type) {
        case 3: // SHORT
        case 8: // SSHORT
            return 2;
        case 4:  // LONG
        case 5:  // RATIONAL, two LONGs
        case 9:  // SLONG
        case 10: // SRATIONAL
        case 11: // FLOAT
            return 4;
        case 12: // DOUBLE
            return 8;
        default:
            return 1;
        }
    };
    qint64 directory = get(4, 4);
    turn(2, 2);
    turn(4, 4);
    // Follows the chain of directories until an offset of 0 ends it. Offsets are not checked
    // against the file's size, so this is for whole files only, such as those Ghostscript has just
    // written.
    while (directory != 0) {
        const uint32_t entries = get(directory, 2);
        turn(directory, 2);
        for (uint32_t index = 0; index < entries; ++index) {
            // A directory is a count of 2 bytes, then entries of 12: tag (2), type (2), number of
            // values (4), and the value or its offset (4). In a directory at 8 the second entry
            // begins at 8 + 2 + 12 = 22.
            const qint64 entry = directory + 2 + 12 * qint64(index);
            const uint32_t type = get(entry + 2, 2);
            const int size = elementBytes(type);
            // Counted in units of elementBytes: one RATIONAL makes 2 elements of 4 bytes, 8 in
            // all, and so lies outside the entry.
            const qint64 elements = qint64(get(entry + 4, 4)) * (type == 5 || type == 10 ? 2 : 1);
            // Up to 4 bytes stand in the entry itself, more stand where its last field points. One
            // SHORT (2 bytes) is inline, three SHORTs (6 bytes) are not.
            const bool inline_ = elements * size <= 4;
            const qint64 values = inline_ ? entry + 8 : get(entry + 8, 4);
            turn(entry, 2);
            turn(entry + 2, 2);
            turn(entry + 4, 4);
            if (!inline_) {
                turn(entry + 8, 4);
            }
            // An inline SHORT is turned within its own 2 bytes and stays at the front of the
            // field, where a reader of either order looks for it. Turning the whole field of 4
            // would move it to the back.
            for (qint64 element = 0; size > 1 && element < elements; ++element) {
                turn(values + element * size, size);
            }
        }
        // The offset of the next directory follows the last entry. entries was read before its
        // bytes were turned, so it still holds here.
        const qint64 next = directory + 2 + 12 * qint64(entries);
        directory = get(next, 4);
        turn(next, 4);
    }
    tiff.replace(0, 2, big ? "II" : "MM");
    return tiff;
}

} // namespace

// Each test makes its parts with Ghostscript in a temporary folder of its own, so no test depends
// on files another has left. Where a test has a _data slot, Qt runs it once for each row given
// there.
class TestTiffJoin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { SKIP_WITHOUT_GHOSTSCRIPT(); }

    // The ranges of a row must follow on from each other, begin at page 1 and end at the PDF's
    // last page: the joined file is compared with a run over the whole PDF, and the end of the
    // last range is taken as the number of pages.
    void joinedAsOneRun_data()
    {
        QTest::addColumn<QString>("pdf");
        QTest::addColumn<bool>("colour");
        QTest::addColumn<TiffOptions>("tiff");
        QTest::addColumn<Ranges>("ranges");
        const QString text = QStringLiteral(BLATTIX_CORPUS_DIR "/qpdf__11-pages.pdf");
        const QString images = QStringLiteral(BLATTIX_CORPUS_DIR "/own__good-10pages.pdf");
        const Ranges three = {{1, 3}, {4, 8}, {9, 11}};
        QTest::newRow("g4, text, three ranges") << text << false << TiffOptions{} << three;
        QTest::newRow("g4, images, one page then the rest")
            << images << false << TiffOptions{} << Ranges{{1, 1}, {2, 10}};
        QTest::newRow("g4 150 dpi, images, a range a page")
            << images << false << tiffOptions(150)
            << Ranges{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}};
        QTest::newRow("colour, text, three ranges") << text << true << TiffOptions{} << three;
        QTest::newRow("colour lzw, images")
            << images << true << tiffOptions(0, ColourCompression::Lzw) << Ranges{{1, 4}, {5, 10}};
        QTest::newRow("colour 100 dpi pack, text")
            << text << true << tiffOptions(100, ColourCompression::PackBits) << Ranges{{1, 5}, {6, 11}};
    }
    void joinedAsOneRun()
    {
        QFETCH(QString, pdf);
        QFETCH(bool, colour);
        QFETCH(TiffOptions, tiff);
        QFETCH(Ranges, ranges);
        QTemporaryDir folder;
        const QString whole = folder.filePath(QStringLiteral("whole.tif"));
        QVERIFY(runGhostscript(pdf, whole, colour, tiff));
        QStringList parts;
        for (const auto &[first, last] : ranges) {
            // Named after the first page of its range, which no other range shares: part-1, part-4
            // and part-9 for the three ranges.
            parts << folder.filePath(QStringLiteral("part-%1.tif").arg(first));
            QVERIFY(runGhostscript(pdf, parts.last(), colour, tiff, first, last));
        }
        const QString joined = folder.filePath(QStringLiteral("joined.tif"));
        const TiffJoin join = joinTiffs(parts, joined);
        QVERIFY2(join.joined, qPrintable(join.error));
        QCOMPARE(join.pages, ranges.back().second);
        // The joined file is read afresh, so the number of pages does not rest on the join's own
        // count alone.
        const TiffCheck check = checkTiff(joined, TiffDecode::everyStrip);
        QVERIFY2(check.readable, qPrintable(check.error));
        QCOMPARE(check.pages, ranges.back().second);
        compareTiffs(joined, whole);
    }

    // Pages count through the whole file, not from each part's start; each part goes once it is copied.
    void pageNumbersCountThrough()
    {
        QTemporaryDir folder;
        const QString pdf = QStringLiteral(BLATTIX_CORPUS_DIR "/qpdf__11-pages.pdf");
        QStringList parts;
        for (const auto &[first, last] : Ranges{{1, 2}, {3, 7}, {8, 11}}) {
            parts << folder.filePath(QStringLiteral("part-%1.tif").arg(first));
            QVERIFY(runGhostscript(pdf, parts.last(), false, {}, first, last));
        }
        const QString joined = folder.filePath(QStringLiteral("joined.tif"));
        QVERIFY(joinTiffs(parts, joined, JoinedParts::removed).joined);
        for (const QString &part : parts) {
            QVERIFY(!QFileInfo::exists(part));
        }
        const TiffFile tiff = openTiff(joined);
        QVERIFY(tiff);
        QStringList numbers;
        // The first page is already current after opening, so its tag is noted before moving on.
        // TIFFReadDirectory returns 0 after the last page, which ends the loop.
        do {
            numbers << tagText(tiff.get(), TIFFTAG_PAGENUMBER);
        } while (TIFFReadDirectory(tiff.get()));
        // The first number counts from 0: page 3 of the PDF, the first page of the second part,
        // must read 2/0.
        QCOMPARE(numbers,
                 QStringList({"0/0", "1/0", "2/0", "3/0", "4/0", "5/0", "6/0", "7/0", "8/0", "9/0", "10/0"}));
    }

    // Parts of the other byte order (written on a machine of that order) join in theirs, as one run
    // there would have written them; parts of both orders are no output of one run.
    void joinsEitherByteOrder_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::addColumn<bool>("secondAsWritten");
        QTest::newRow("g4, both big-endian") << false << false;
        QTest::newRow("colour, both big-endian") << true << false;
        QTest::newRow("g4, big-endian then little-endian") << false << true;
    }
    void joinsEitherByteOrder()
    {
        QFETCH(bool, colour);
        QFETCH(bool, secondAsWritten);
        QTemporaryDir folder;
        const QString pdf = QStringLiteral(BLATTIX_CORPUS_DIR "/qpdf__11-pages.pdf");
        const QString whole = folder.filePath(QStringLiteral("whole.tif"));
        QVERIFY(runGhostscript(pdf, whole, colour, tiffOptions(50)));
        QStringList parts;
        for (const auto &[first, last] : Ranges{{1, 4}, {5, 11}}) {
            parts << folder.filePath(QStringLiteral("part-%1.tif").arg(first));
            QVERIFY(runGhostscript(pdf, parts.last(), colour, tiffOptions(50), first, last));
            // The first part is turned in each row, the second only where both are to be
            // big-endian. With secondAsWritten it keeps the order Ghostscript gave it.
            if (first == 1 || !secondAsWritten) {
                QVERIFY(writeFile(parts.last(), inOtherByteOrder(readFile(parts.last()))));
                // Holds only if Ghostscript wrote little-endian here. Otherwise the turned part
                // would begin with II, and the rows would not test what their names say.
                QVERIFY(readFile(parts.last()).startsWith("MM"));
            }
        }
        const QString joined = folder.filePath(QStringLiteral("joined.tif"));
        const TiffJoin join = joinTiffs(parts, joined);
        if (secondAsWritten) {
            QVERIFY(!join.joined);
            // Tells a part that was refused from an output that could not be written.
            QVERIFY(!join.writeFailed);
            QCOMPARE(join.error, QStringLiteral("Teile in verschiedener Bytefolge"));
            return;
        }
        QVERIFY2(join.joined, qPrintable(join.error));
        QVERIFY(readFile(joined).startsWith("MM"));
        const TiffCheck check = checkTiff(joined, TiffDecode::everyStrip);
        QVERIFY2(check.readable, qPrintable(check.error));
        QCOMPARE(check.pages, 11);
        // whole is still in the order Ghostscript wrote, so the bytes of the two files differ and
        // only what is read from them can agree.
        compareTiffs(joined, whole);
    }

    // What no Ghostscript run left whole is refused, never read past its end.
    void refusesBrokenParts_data()
    {
        QTest::addColumn<QByteArray>("secondPart");
        QTest::addColumn<QString>("error");
        QTest::newRow("no TIFF") << QByteArray("%PDF-1.4 not a TIFF") << QStringLiteral("keine TIFF-Datei");
        // The length is given because the bytes contain zeros, and without it the array would end
        // at the first. The version here is 43 (+) instead of the classic 42 (*).
        QTest::newRow("BigTIFF") << QByteArray("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16)
                                 << QStringLiteral("keine klassische TIFF-Datei");
        // A whole header of 8 bytes whose first directory offset is 0, so the chain ends before it
        // begins.
        QTest::newRow("no pages") << QByteArray("II*\0\0\0\0\0", 8) << QStringLiteral("Teil ohne Seiten");
        // The offset bytes 00 10 00 00 read 0x1000, which is 4096 in a file of 8 bytes.
        QTest::newRow("directory past the end")
            << QByteArray("II*\0\x00\x10\0\0", 8) << QStringLiteral("Seitenverzeichnis außerhalb der Datei");
        // One entry, a strip offset pointing far beyond the file.
        QTest::newRow("strip past the end") << QByteArray("II*\0\x08\0\0\0"
                                                          "\x02\0"
                                                          "\x11\x01\x04\0\x01\0\0\0\0\0\x01\0"
                                                          "\x17\x01\x04\0\x01\0\0\0\x10\0\0\0"
                                                          "\0\0\0\0",
                                                          38)
                                            << QStringLiteral("Bilddaten reichen über das Dateiende");
        // The strip, 4 bytes at offset 8, lies within the 38 bytes, so the offsets are at fault
        // only in the last field: it names 8, the directory it belongs to, as the next.
        QTest::newRow("directory in a circle") << QByteArray("II*\0\x08\0\0\0"
                                                             "\x02\0"
                                                             "\x11\x01\x04\0\x01\0\0\0\x08\0\0\0"
                                                             "\x17\x01\x04\0\x01\0\0\0\x04\0\0\0"
                                                             "\x08\0\0\0",
                                                             38)
                                               << QStringLiteral("Seitenverzeichnisse im Kreis");
        // Tag 0x8769 is 34665, the Exif directory. Its LONG is a place in the file, which would no
        // longer be right once the page is copied to another place.
        QTest::newRow("a pointer it cannot move") << QByteArray("II*\0\x08\0\0\0"
                                                                "\x01\0"
                                                                "\x69\x87\x04\0\x01\0\0\0\x08\0\0\0"
                                                                "\0\0\0\0",
                                                                26)
                                                  << QStringLiteral("Eintrag 34665 nicht übertragbar");
    }
    void refusesBrokenParts()
    {
        QFETCH(QByteArray, secondPart);
        QFETCH(QString, error);
        QTemporaryDir folder;
        const QString first = folder.filePath(QStringLiteral("first.tif"));
        QVERIFY(runGhostscript(kOnePage, first, false, {}));
        const QString second = folder.filePath(QStringLiteral("second.tif"));
        QVERIFY(writeFile(second, secondPart));
        // The first part is a good one, so the refusal must come from the second, after a valid
        // part has gone before.
        const TiffJoin join = joinTiffs({first, second}, folder.filePath(QStringLiteral("joined.tif")));
        QVERIFY(!join.joined);
        QVERIFY(!join.writeFailed);
        QVERIFY2(join.error.contains(error), qPrintable(join.error));
    }

    // The output is a new file: a name already there is not written through.
    void neverWritesOverAFile()
    {
        QTemporaryDir folder;
        const QString part = folder.filePath(QStringLiteral("part.tif"));
        QVERIFY(runGhostscript(kOnePage, part, false, {}));
        const QString taken = folder.filePath(QStringLiteral("taken"));
        QVERIFY(writeFile(taken, "mine"));
        const QString link = folder.filePath(QStringLiteral("joined.tif"));
        // The output name exists but is a link, so opening it for writing in the ordinary way
        // would empty the file it points to.
        QVERIFY(QFile::link(taken, link));
        const TiffJoin join = joinTiffs({part}, link);
        QVERIFY(!join.joined);
        // Unlike a refused part, this counts as a failure to write, since the part itself is good.
        QVERIFY(join.writeFailed);
        QCOMPARE(readFile(taken), QByteArray("mine"));
    }
};

// Needs no display: a QCoreApplication is enough for QProcess and the files.
QTEST_GUILESS_MAIN(TestTiffJoin)
#include "test_tiff_join.moc"
