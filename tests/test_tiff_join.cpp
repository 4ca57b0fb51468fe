// Joining the TIFFs of page ranges: what real Ghostscript writes for each range, joined, is what one run
// over all pages writes (pages, pixels, tags), and a part that is no such TIFF is refused.

#include "conversion/ghostscript_command.h"
#include "conversion/tiff_check.h"
#include "conversion/tiff_join.h"
#include "pdf_fixtures.h"
#include "system_ghostscript.h"
#include "tiff_comparing.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

// Feeds joinTiffs with parts made two ways: page ranges written by a real Ghostscript run, and
// short byte strings that break one rule each. The good parts are joined in page order, checked by
// checkTiff and then compared with a single run over the whole PDF. The broken ones must come back
// with joined false and an error that tells why. Each test works in its own temporary folder, so
// no state passes between tests. Declaring TiffOptions to the meta-type system lets it be a column
// of the data tables.
Q_DECLARE_METATYPE(TiffOptions)

namespace {

using Ranges = std::vector<std::pair<int, int>>;

// Converts pdf into tif and waits for the end. With first at 0 the whole PDF is converted and last
// is not looked at; otherwise pages first to last, both counted from 1 and both included.
bool runGhostscript(const QString &pdf, const QString &tif, bool colour, const TiffOptions &tiff,
                    int first = 0, int last = 0)
{
    GhostscriptCommand command = BuildCommandLine(systemGhostscriptFolder(), tif, pdf, colour, tiff);
    if (first > 0) {
        command = withPageRange(command, first, last);
    }
    QProcess gs;
    // Ghostscript's error output goes straight to the test's own, so a failed run explains itself
    // in the test log.
    gs.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gs.start(command.program, command.arguments);
    // The order matters: exit status and code mean something only after the process has ended, and
    // the code only after a normal exit. A program that cannot be started, or that needs more than
    // 60 seconds, gives false as well.
    return gs.waitForFinished(60000) && gs.exitStatus() == QProcess::NormalExit && gs.exitCode() == 0;
}

// A resolution of 0 means none is asked for, so a row can set the compression alone.
TiffOptions options(int resolution, ColourCompression compression = ColourCompression::None)
{
    TiffOptions tiff;
    tiff.resolution = resolution;
    tiff.compression = compression;
    return tiff;
}

} // namespace

class TestTiffJoin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A skip raised in initTestCase leaves out all tests of the class, not just one.
    void initTestCase() { SKIP_WITHOUT_GHOSTSCRIPT(); }

    // In each row the ranges start at page 1, follow one another without gap or overlap, and end
    // at the PDF's last page. The test relies on this: it takes the end of the last range as the
    // page count. New rows must keep to it.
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
        // Ten parts of one page each: every page but the first has to be linked to a page from
        // another file.
        QTest::newRow("g4 150 dpi, images, a range a page")
            << images << false << options(150)
            << Ranges{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}};
        QTest::newRow("colour, text, three ranges") << text << true << TiffOptions{} << three;
        QTest::newRow("colour lzw, images")
            << images << true << options(0, ColourCompression::Lzw) << Ranges{{1, 4}, {5, 10}};
        QTest::newRow("colour 100 dpi pack, text")
            << text << true << options(100, ColourCompression::PackBits) << Ranges{{1, 5}, {6, 11}};
    }
    void joinedAsOneRun()
    {
        QFETCH(QString, pdf);
        QFETCH(bool, colour);
        QFETCH(TiffOptions, tiff);
        QFETCH(Ranges, ranges);
        QTemporaryDir folder;
        const QString whole = folder.filePath(QStringLiteral("whole.tif"));
        // The reference is made with the same options as the parts, so a difference found later
        // comes from the splitting and joining.
        QVERIFY(runGhostscript(pdf, whole, colour, tiff));
        QStringList parts;
        for (const auto &[first, last] : ranges) {
            // The first page makes the name unique, since no two ranges start at the same page.
            parts << folder.filePath(QStringLiteral("part-%1.tif").arg(first));
            QVERIFY(runGhostscript(pdf, parts.last(), colour, tiff, first, last));
        }
        const QString joined = folder.filePath(QStringLiteral("joined.tif"));
        const TiffJoin join = joinTiffs(parts, joined);
        QVERIFY2(join.joined, qPrintable(join.error));
        // For {1, 3}, {4, 8}, {9, 11} this expects 11 pages.
        QCOMPARE(join.pages, ranges.back().second);
        // The joined file is checked by itself before the comparison, so a damaged one fails with
        // the checker's own message.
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
        // With JoinedParts::removed the parts must be gone before the joined file is opened below,
        // so it has to hold all of its data itself.
        for (const QString &part : parts) {
            QVERIFY(!QFileInfo::exists(part));
        }
        const TiffFile tiff = openTiff(joined);
        QVERIFY(tiff);
        QStringList numbers;
        // Opening a TIFF already stands on its first page, so the tag is read before moving on.
        // TIFFReadDirectory returns 0 after the last page, which ends the loop.
        do {
            numbers << tagText(tiff.get(), TIFFTAG_PAGENUMBER);
        } while (TIFFReadDirectory(tiff.get()));
        // The number before the slash counts from 0. The second part starts at page 3 of the PDF,
        // so its first page must read 2/0, not 0/0.
        QCOMPARE(numbers,
                 QStringList({"0/0", "1/0", "2/0", "3/0", "4/0", "5/0", "6/0", "7/0", "8/0", "9/0", "10/0"}));
    }

    // What no Ghostscript run left whole is refused, never read past its end.
    void refusesBrokenParts_data()
    {
        // Parts that contain zero bytes are given with their length, because a QByteArray made
        // from a plain C string would end at the first zero. Change the length together with the
        // bytes.
        QTest::addColumn<QByteArray>("secondPart");
        // A fragment of the German message is enough, as the test looks for it with contains. It
        // makes sure that the part is refused for the expected reason and not for some other one.
        QTest::addColumn<QString>("error");
        QTest::newRow("no TIFF") << QByteArray("%PDF-1.4 not a TIFF") << QStringLiteral("keine TIFF-Datei");
        QTest::newRow("BigTIFF") << QByteArray("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16)
                                 << QStringLiteral("keine klassische TIFF-Datei");
        QTest::newRow("no pages") << QByteArray("II*\0\0\0\0\0", 8) << QStringLiteral("Teil ohne Seiten");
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
        // Simply following these directories from one to the next would never end, so the join has
        // to notice the repetition.
        QTest::newRow("directory in a circle") << QByteArray("II*\0\x08\0\0\0"
                                                             "\x02\0"
                                                             "\x11\x01\x04\0\x01\0\0\0\x08\0\0\0"
                                                             "\x17\x01\x04\0\x01\0\0\0\x04\0\0\0"
                                                             "\x08\0\0\0",
                                                             38)
                                               << QStringLiteral("Seitenverzeichnisse im Kreis");
        // The message names the tag's number, which tells which entry stopped the join.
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
        // The first part is good, so the refusal can only come from the second, met when the join
        // already has a valid part in hand.
        QVERIFY(runGhostscript(kGoodPdf, first, false, {}));
        const QString second = folder.filePath(QStringLiteral("second.tif"));
        QVERIFY(writeFile(second, secondPart));
        const TiffJoin join = joinTiffs({first, second}, folder.filePath(QStringLiteral("joined.tif")));
        QVERIFY(!join.joined);
        // writeFailed tells trouble with the output from a bad part. Here the input is at fault,
        // so it must stay false; in neverWritesOverAFile it must be true.
        QVERIFY(!join.writeFailed);
        QVERIFY2(join.error.contains(error), qPrintable(join.error));
    }

    // The output is a new file: a name already there is not written through.
    void neverWritesOverAFile()
    {
        QTemporaryDir folder;
        const QString part = folder.filePath(QStringLiteral("part.tif"));
        QVERIFY(runGhostscript(kGoodPdf, part, false, {}));
        const QString taken = folder.filePath(QStringLiteral("taken"));
        QVERIFY(writeFile(taken, "mine"));
        const QString link = folder.filePath(QStringLiteral("joined.tif"));
        // The output name is a link to an existing file. Opening it for writing in the usual way
        // would follow the link and empty the file behind it.
        QVERIFY(QFile::link(taken, link));
        const TiffJoin join = joinTiffs({part}, link);
        QVERIFY(!join.joined);
        QVERIFY(join.writeFailed);
        // A refusal alone is not enough: the file behind the link must still hold its old bytes.
        QCOMPARE(readFile(taken), QByteArray("mine"));
    }
};

QTEST_GUILESS_MAIN(TestTiffJoin)
#include "test_tiff_join.moc"
