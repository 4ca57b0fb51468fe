// The TIFF options: what Ghostscript is told, how typed values are read, and what the real Ghostscript
// then writes into the TIFF's tags.

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/tiff/tiff_check.h"
#include "conversion/tiff/tiff_options.h"
#include "pdf_fixtures.h"
#include "settings/tiff_settings.h"
#include "settings_fixture.h"
#include "system_ghostscript.h"
#include "tiff_options_fixture.h"
#include "tiff_reading.h"

#include <algorithm>
#include <cmath>
#include <QPoint>
#include <QProcess>
#include <QSizeF>
#include <QTemporaryDir>
#include <QTest>
#include <tiffio.h>

namespace {

// The arguments between the device and the output file.
QStringList optionArguments(const GhostscriptCommand &command)
{
    const QStringList &arguments = command.arguments;
    // Gives the index of the first argument with this prefix, or the number of arguments when
    // there is none.
    const auto starting = [&](const char *prefix) {
        return std::find_if(
                   arguments.cbegin(), arguments.cend(),
                   [prefix](const QString &argument) { return argument.startsWith(QLatin1String(prefix)); }) -
               arguments.cbegin();
    };
    const qsizetype device = starting("-sDEVICE=");
    const qsizetype output = starting("-sOutputFile=");
    // With the device at index 3 and the output file at 6, this takes the two arguments at 4 and
    // 5. When they stand side by side the length is 0 and the list empty. It counts on the device
    // coming before the output file.
    return arguments.mid(device + 1, output - device - 1);
}

} // namespace

class TestTiffOptions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void arguments_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::addColumn<TiffOptions>("tiff");
        QTest::addColumn<QStringList>("expected");
        const auto none = ColourCompression::None;
        QTest::newRow("g4 defaults") << false << TiffOptions{} << QStringList{};
        QTest::newRow("colour defaults") << true << TiffOptions{} << QStringList{};
        QTest::newRow("g4 300 dpi") << false << tiffOptions(300) << QStringList{"-r300", "-dAdjustWidth=0"};
        QTest::newRow("colour 150 dpi") << true << tiffOptions(150, none) << QStringList{"-r150"};
        QTest::newRow("colour lzw") << true << tiffOptions(0, ColourCompression::Lzw)
                                    << QStringList{"-sCompression=lzw"};
        QTest::newRow("colour 200 dpi pack") << true << tiffOptions(200, ColourCompression::PackBits)
                                             << QStringList{"-r200", "-sCompression=pack"};
        // G4 is its own compression: a colour choice does not reach it.
        QTest::newRow("g4 ignores lzw") << false << tiffOptions(0, ColourCompression::Lzw) << QStringList{};
        // The fax form has its own resolution and page; colour is never in it.
        TiffOptions fax = tiffOptions(300);
        fax.faxPages = true;
        QTest::newRow("g4 fax pages")
            << false << fax << QStringList{"-r204x196", "-g1728x2291", "-dFIXEDMEDIA", "-dPDFFitPage"};
        QTest::newRow("colour without fax pages") << true << fax << QStringList{"-r300"};
    }
    void arguments()
    {
        QFETCH(bool, colour);
        QFETCH(TiffOptions, tiff);
        QFETCH(QStringList, expected);
        const GhostscriptCommand command =
            BuildCommandLine(QStringLiteral("/usr/bin"), QStringLiteral("/out/a.tif"),
                             QStringLiteral("/in/a.pdf"), colour, tiff);
        QCOMPARE(optionArguments(command), expected);
        if (!tiff.faxForm(colour)) {
            QCOMPARE(command.arguments.size(), 8 + expected.size());
            return;
        }
        // The page fitting is defined before the PDF, which -f names as a file again.
        const QStringList end = command.arguments.mid(4 + expected.size());
        QCOMPARE(end.size(), 7);
        QCOMPARE(end.at(1), QStringLiteral("-c"));
        QVERIFY(end.at(2).startsWith(QStringLiteral("/NewPDF_FitPage {")));
        QCOMPARE(end.mid(3), (QStringList{"-f", "/in/a.pdf", "-c", "quit"}));
    }

    void reading_data()
    {
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<QString>("compression");
        QTest::addColumn<TiffOptions>("expected");
        QTest::addColumn<QStringList>("namedInProblems");
        QTest::newRow("nothing given") << ""
                                       << "" << TiffOptions{} << QStringList{};
        QTest::newRow("both good") << "300"
                                   << "lzw" << tiffOptions(300, ColourCompression::Lzw) << QStringList{};
        QTest::newRow("blanks and case")
            << " 200 "
            << "PACK" << tiffOptions(200, ColourCompression::PackBits) << QStringList{};
        QTest::newRow("none") << ""
                              << "none" << TiffOptions{} << QStringList{};
        QTest::newRow("lowest") << "50"
                                << "" << tiffOptions(50) << QStringList{};
        QTest::newRow("highest") << "1200"
                                 << "" << tiffOptions(1200) << QStringList{};
        QTest::newRow("too low") << "49"
                                 << "" << TiffOptions{} << QStringList{"--resolution", "49"};
        QTest::newRow("too high") << "1201"
                                  << "" << TiffOptions{} << QStringList{"--resolution"};
        QTest::newRow("zero") << "0"
                              << "" << TiffOptions{} << QStringList{"--resolution"};
        QTest::newRow("not a number")
            << "300dpi"
            << "lzw" << tiffOptions(0, ColourCompression::Lzw) << QStringList{"--resolution", "300dpi"};
        QTest::newRow("two values") << "200x300"
                                    << "" << TiffOptions{} << QStringList{"--resolution"};
        QTest::newRow("unknown compression")
            << "300"
            << "zip" << tiffOptions(300) << QStringList{"--compression", "zip", "lzw, pack, none"};
        QTest::newRow("both bad") << "-1"
                                  << "g4" << TiffOptions{} << QStringList{"--resolution", "--compression"};
    }
    void reading()
    {
        QFETCH(QString, resolution);
        QFETCH(QString, compression);
        QFETCH(TiffOptions, expected);
        QFETCH(QStringList, namedInProblems);
        const TiffOptionsReading reading = readTiffOptions(resolution, QStringLiteral("--resolution"),
                                                           compression, QStringLiteral("--compression"));
        QCOMPARE(reading.options, expected);
        const QString problems = reading.problems.join(QLatin1Char('\n'));
        QCOMPARE(problems.isEmpty(), namedInProblems.isEmpty());
        for (const QString &name : namedInProblems) {
            QVERIFY2(problems.contains(name), qPrintable(problems));
        }
    }

    void storedOptionsNameTheFile()
    {
        QVERIFY(SettingsFixture::clearStore());
        QCOMPARE(storedTiffOptions().options, TiffOptions{});
        QVERIFY(storedTiffOptions().problems.isEmpty());
        QVERIFY(SettingsFixture::writeStoreText("[Optionen]\nAufloesung=300\nKompression=lzw\n"));
        QCOMPARE(storedTiffOptions().options, tiffOptions(300, ColourCompression::Lzw));
        QVERIFY(SettingsFixture::writeStoreText("[Optionen]\nAufloesung=hoch\n"));
        const TiffOptionsReading bad = storedTiffOptions();
        QCOMPARE(bad.options, TiffOptions{});
        QCOMPARE(bad.problems.size(), 1);
        QVERIFY(bad.problems.first().contains(QStringLiteral("Aufloesung")));
        QVERIFY(bad.problems.first().contains(settingsLocation()));
        QVERIFY(SettingsFixture::writeStoreText("[Optionen]\nFaxseiten=1\n"));
        QVERIFY(storedTiffOptions().options.faxPages);
        QVERIFY(SettingsFixture::writeStoreText("[Optionen]\nFaxseiten=ja\nAufloesung=300\n"));
        const TiffOptionsReading badSwitch = storedTiffOptions();
        QCOMPARE(badSwitch.options, tiffOptions(300));
        QCOMPARE(badSwitch.problems.size(), 1);
        QVERIFY(badSwitch.problems.first().startsWith(
            settingsLocation() + QStringLiteral(": Faxseiten \u201Eja\u201C ist ungültig")));
        QVERIFY(SettingsFixture::clearStore());
    }

    // What Ghostscript makes of the arguments: the tags of the TIFF it writes, and every page decodes.
    void realGhostscriptTags_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::addColumn<TiffOptions>("tiff");
        QTest::addColumn<float>("xResolution");
        QTest::addColumn<float>("yResolution");
        QTest::addColumn<int>("compression");
        QTest::addColumn<int>("width"); // of the A4 test page; 0: not compared
        QTest::newRow("g4 fax default")
            << false << TiffOptions{} << 204.f << 196.f << COMPRESSION_CCITTFAX4 << 1728;
        QTest::newRow("g4 200 dpi") << false << tiffOptions(200) << 200.f << 200.f << COMPRESSION_CCITTFAX4
                                    << 1653;
        // 210 dpi makes the page 1735 pixels wide, which the fax width would round to 1728.
        QTest::newRow("g4 210 dpi keeps its width")
            << false << tiffOptions(210) << 210.f << 210.f << COMPRESSION_CCITTFAX4 << 1735;
        QTest::newRow("colour default") << true << TiffOptions{} << 72.f << 72.f << COMPRESSION_NONE << 595;
        QTest::newRow("colour 150 lzw")
            << true << tiffOptions(150, ColourCompression::Lzw) << 150.f << 150.f << COMPRESSION_LZW << 1240;
        QTest::newRow("colour pack") << true << tiffOptions(0, ColourCompression::PackBits) << 72.f << 72.f
                                     << COMPRESSION_PACKBITS << 595;
    }
    void realGhostscriptTags()
    {
        QFETCH(bool, colour);
        QFETCH(TiffOptions, tiff);
        QFETCH(float, xResolution);
        QFETCH(float, yResolution);
        QFETCH(int, compression);
        QFETCH(int, width);
        QTemporaryDir folder;
        QVERIFY(QFile::copy(kOnePage, folder.filePath(QStringLiteral("a.pdf"))));
        const GhostscriptCommand command =
            BuildCommandLine(systemGhostscriptFolder(), folder.filePath(QStringLiteral("a.tif")),
                             folder.filePath(QStringLiteral("a.pdf")), colour, tiff);
        QProcess gs;
        gs.start(command.program, command.arguments);
        QVERIFY(gs.waitForFinished(120000));
        QCOMPARE(gs.exitCode(), 0);
        const QString tif = folder.filePath(QStringLiteral("a.tif"));
        const TiffFacts tags = tiffFacts(tif);
        QVERIFY(tags.opened);
        QCOMPARE(tags.xResolution, xResolution);
        QCOMPARE(tags.yResolution, yResolution);
        QCOMPARE(int(tags.compression), compression);
        QCOMPARE(int(tags.width), width);
        const TiffCheck check = checkTiff(tif);
        QVERIFY2(check.readable, qPrintable(check.error));
        QCOMPARE(check.pages, 1);
    }

    // Every page in the fax form whatever its size: portrait, 1728 pixels wide at 204 x 196 dpi and
    // 2291 rows, no longer than A4; a landscape page turned, a larger one made smaller, a smaller one
    // centred at its own size. The mark in each corner of the page is there: nothing was cut. A page
    // is taken as shown (its /Rotate applied): shown upright, it stays upright.
    void faxPages_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QList<QSizeF>>("pages"); // in points, as each page is shown
        const QSizeF a4(595, 842);
        const QSizeF landscape(842, 595);
        const QSizeF a3(842, 1191);
        const QSizeF a5(420, 595);
        const QSizeF letter(612, 792);
        const QSizeF legal(612, 1008);
        QTest::newRow("A4") << "a4.pdf" << QList<QSizeF>{a4};
        QTest::newRow("A4 landscape") << "a4-landscape.pdf" << QList<QSizeF>{landscape};
        QTest::newRow("A3") << "a3.pdf" << QList<QSizeF>{a3};
        QTest::newRow("A5") << "a5.pdf" << QList<QSizeF>{a5};
        QTest::newRow("Letter") << "letter.pdf" << QList<QSizeF>{letter};
        QTest::newRow("Legal") << "legal.pdf" << QList<QSizeF>{legal};
        // Then an A4 page shown turned (/Rotate 90), a landscape page whose media begins at 100 200,
        // landscape media shown upright (/Rotate 90, 270 and -90, the last with media beginning at
        // 50 70), and an A4 page shown upside down (/Rotate 180).
        QTest::newRow("mixed") << "mixed.pdf" << QList<QSizeF>{a4,        landscape, a3, a5, letter, legal,
                                                               landscape, landscape, a4, a4, a4,     a4};
    }
    void faxPages()
    {
        QFETCH(QString, file);
        QFETCH(QList<QSizeF>, pages);
        QTemporaryDir folder;
        QVERIFY(QFile::copy(QStringLiteral(BLATTIX_FIXTURES_DIR "/fax-pages/") + file,
                            folder.filePath(QStringLiteral("a.pdf"))));
        TiffOptions tiff;
        tiff.faxPages = true;
        const GhostscriptCommand command =
            BuildCommandLine(systemGhostscriptFolder(), folder.filePath(QStringLiteral("a.tif")),
                             folder.filePath(QStringLiteral("a.pdf")), false, tiff);
        QProcess gs;
        gs.start(command.program, command.arguments);
        QVERIFY(gs.waitForFinished(120000));
        QCOMPARE(gs.exitCode(), 0);
        const QString tif = folder.filePath(QStringLiteral("a.tif"));
        QVERIFY(checkTiff(tif).readable);
        const std::vector<BlackAndWhitePage> drawn = blackAndWhitePages(tif);
        QCOMPARE(qsizetype(drawn.size()), pages.size());
        for (qsizetype i = 0; i < pages.size(); ++i) {
            const BlackAndWhitePage &page = drawn.at(size_t(i));
            const QByteArray where = "page " + QByteArray::number(i + 1);
            QCOMPARE(page.width, uint32_t(kFaxPageWidth));
            QCOMPARE(page.rows, uint32_t(kFaxPageRows));
            QCOMPARE(page.xResolution, 204.f);
            QCOMPARE(page.yResolution, 196.f);
            QCOMPARE(page.compression, int(COMPRESSION_CCITTFAX4));
            verifyFaxFit(page, pages.at(i), where);
        }
    }

private:
    // page shows the PDF page of shown points turned upright, made smaller only to fit, and centred,
    // with the black square of each of its corners, and the square 40 pt in from its top left corner
    // where the page as shown has it: at the top left, or, for a landscape page turned to the left,
    // at the bottom left.
    static void verifyFaxFit(const BlackAndWhitePage &page, QSizeF shown, const QByteArray &where)
    {
        const bool turned = shown.width() > shown.height();
        if (turned) {
            shown.transpose();
        }
        const double wide = shown.width() / 72 * kFaxResolutionX;
        const double tall = shown.height() / 72 * kFaxResolutionY;
        const double scale = std::min({1.0, kFaxPageWidth / wide, kFaxPageRows / tall});
        const int inkWidth = page.inkRight - page.inkLeft + 1;
        const int inkRows = page.inkBottom - page.inkTop + 1;
        const QByteArray ink = where + ": ink " + QByteArray::number(page.inkLeft) + ".." +
                               QByteArray::number(page.inkRight) + " x " + QByteArray::number(page.inkTop) +
                               ".." + QByteArray::number(page.inkBottom);
        QVERIFY2(std::abs(inkWidth - scale * wide) <= 3, ink.constData());
        QVERIFY2(std::abs(inkRows - scale * tall) <= 3, ink.constData());
        QVERIFY2(std::abs(page.inkLeft - (kFaxPageWidth - 1 - page.inkRight)) <= 2, ink.constData());
        QVERIFY2(std::abs(page.inkTop - (kFaxPageRows - 1 - page.inkBottom)) <= 2, ink.constData());
        constexpr int kInside = 4;
        for (const int x : {page.inkLeft + kInside, page.inkRight - kInside}) {
            for (const int y : {page.inkTop + kInside, page.inkBottom - kInside}) {
                QVERIFY2(page.isBlack(x, y),
                         (ink + ": no mark at " + QByteArray::number(x) + "," + QByteArray::number(y))
                             .constData());
            }
        }
        // The centre of the top left square, 60 pt in from both edges of the page as shown, in each
        // corner of the drawn page: black in the one it belongs to alone.
        const int acrossPixels = int(scale * 60 / 72 * kFaxResolutionX);
        const int downPixels = int(scale * 60 / 72 * kFaxResolutionY);
        const int left = page.inkLeft + acrossPixels;
        const int right = page.inkRight - acrossPixels;
        const int top = page.inkTop + downPixels;
        const int bottom = page.inkBottom - downPixels;
        const QPoint expected(left, turned ? bottom : top);
        for (const QPoint corner :
             {QPoint(left, top), QPoint(right, top), QPoint(left, bottom), QPoint(right, bottom)}) {
            QVERIFY2(page.isBlack(corner.x(), corner.y()) == (corner == expected),
                     (ink + ": the top left square is not at " + QByteArray::number(expected.x()) + "," +
                      QByteArray::number(expected.y()))
                         .constData());
        }
    }
};

// A main without a GUI application, so the tests run on a machine without a display.
QTEST_GUILESS_MAIN(TestTiffOptions)
#include "test_tiff_options.moc"
