// Which files reach Ghostscript: exactly those it reads as a PDF. Each probe is run through the real
// Ghostscript as well, so that the table says what the installed one does, not what we think it does.
// And the page count a TIFF is held against after the run.

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/pass/conversion_queue.h"
#include "conversion/pdf/pdf_checks.h"
#include "descriptor_shortage.h"
#include "files/system_message.h"
#include "pdf_fixtures.h"
#include "queue_fixture.h"
#include "system_ghostscript.h"
#include "tiff_reading.h"

#include <cerrno>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>

namespace {

// What a probe prints when Ghostscript runs it as a PostScript program.
constexpr char kMarker[] = "RAN-AS-POSTSCRIPT";
const QByteArray kMarkerProgram = QByteArray("(") + kMarker + "\\n) print flush\n";

// Starts programs for real and records each start.
class RecordingSystemLauncher final : public ProcessLauncher
{
public:
    QObject *start(const ProcessRequest &request, std::chrono::milliseconds timeout, QObject *context,
                   ProcessDone done) override
    {
        starts.append(request.program + QLatin1Char(' ') + request.arguments.join(QLatin1Char(' ')));
        return m_system->start(request, timeout, context, std::move(done));
    }

    QStringList starts;

private:
    std::shared_ptr<ProcessLauncher> m_system = systemProcessLauncher();
};

// A DOS EPS: a binary header that points at the PostScript section it holds.
QByteArray dosEps(const QByteArray &gap, const QByteArray &postScript)
{
    QByteArray header("\xC5\xD0\xD3\xC6", 4);
    auto append32 = [&header](quint32 value) {
        for (int shift = 0; shift < 32; shift += 8) {
            header.append(char((value >> shift) & 0xff));
        }
    };
    append32(quint32(30 + gap.size()));
    append32(quint32(postScript.size()));
    for (int i = 0; i < 4; ++i) {
        append32(0);
    }
    header.append("\xff\xff", 2);
    return header + gap + postScript;
}

// The output of the real Ghostscript run with the program's own arguments on a file.
QByteArray ghostscriptOutputOn(const QString &pdfPath, const QString &outputFolder)
{
    const GhostscriptCommand command = BuildCommandLine(
        systemGhostscriptFolder(), outputFolder + QStringLiteral("/probe.tif"), pdfPath, false);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(command.program, command.arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    return process.readAll();
}

// A PDF of blank pages behind an unused stream of paddingBytes: its page tree comes after them.
QByteArray paddedPdf(int pages, qsizetype paddingBytes)
{
    QByteArray pdf("%PDF-1.4\n");
    QList<qsizetype> offsets;
    auto object = [&](const QByteArray &body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Length " + QByteArray::number(paddingBytes) + " >>\nstream\n" +
           QByteArray(paddingBytes, 'x') + "\nendstream");
    object("<< /Type /Catalog /Pages 3 0 R >>");
    QByteArray kids;
    for (int page = 0; page < pages; ++page) {
        kids += QByteArray::number(4 + page) + " 0 R ";
    }
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    for (int page = 0; page < pages; ++page) {
        object("<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] >>");
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 2 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

class TestPdfChecks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { SKIP_WITHOUT_GHOSTSCRIPT(); }

    // Observed with Ghostscript 10.00.0 (Debian 12). "pdf": Ghostscript reads it as a PDF and never
    // runs it as PostScript; "pages": what a pass makes of it (0: it fails, as the PDF interpreter
    // finds no PDF there).
    void headers_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<int>("pages");

        const QByteArray pdf = readFile(kOnePage);
        QVERIFY(pdf.startsWith("%PDF-1."));
        const QByteArray afterHeader = pdf.mid(pdf.indexOf('\n') + 1);
        const QByteArray marker = kMarkerProgram;
        // Junk that runs the marker as PostScript and is garbage before "%PDF-" to the PDF look.
        auto junk = [&marker](qsizetype size) {
            return marker + '%' + QByteArray(size - marker.size() - 1, 'x');
        };

        QTest::newRow("plain PDF") << pdf << true << 1;
        QTest::newRow("a line of garbage before it") << "garbage line\n" + pdf << true << 1;
        QTest::newRow("mail header lines before it") << "From: scanner\r\n\r\n" + pdf << true << 1;
        QTest::newRow("blanks, tabs and line ends before it") << " \t\r\n\f\v" + pdf << true << 1;
        QTest::newRow("NUL bytes before it") << QByteArray(16, '\0') + pdf << true << 1;
        QTest::newRow("control characters before it") << "\x1b\x01\x1f" + pdf << true << 1;
        QTest::newRow("UTF-8 byte order mark") << "\xEF\xBB\xBF" + pdf << true << 1;
        QTest::newRow("printer job header")
            << "\x1b%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE=PDF\r\n" + pdf << true << 1;
        QTest::newRow("%PDF- ends at byte 1023") << junk(1018) + pdf << true << 1;
        QTest::newRow("%PDF- ends at byte 1023 after the blanks")
            << QByteArray(500, ' ') + junk(1018) + pdf << true << 1;
        QTest::newRow("4000 blanks before it") << QByteArray(4000, ' ') + pdf << true << 1;
        QTest::newRow("%PDF- without a version") << "%PDF-" + pdf.mid(8) << true << 1;
        QTest::newRow("%!PS after %PDF-") << "%PDF-1.4\n%!PS\n" + afterHeader << true << 1;
        QTest::newRow("PostScript program after a %PDF- in garbage")
            << "x %PDF-1.4\n" + marker + "showpage\n%%EOF\n"
            << true << 0;

        QTest::newRow("%!PS program with a % %PDF-1.4 line") << "%!PS\n% %PDF-1.4\n" + marker << false << 0;
        QTest::newRow("%!PS-Adobe-3.0 with a %PDF- comment")
            << "%!PS-Adobe-3.0\n% %PDF-1.4\n" + marker << false << 0;
        QTest::newRow("EPS with a %PDF- comment")
            << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n% %PDF-1.4\n" + marker << false << 0;
        QTest::newRow("%! and %PDF- on one line") << "%!%PDF-1.4\n" + marker + afterHeader << false << 0;
        QTest::newRow("%% before %PDF-") << "%%PDF-1.4\n" + marker + afterHeader << false << 0;
        QTest::newRow("a DSC comment first") << "%%Title: x\n%PDF-1.4\n" + marker << false << 0;
        QTest::newRow("blanks before %!PS") << " \n\t%!PS\n% %PDF-1.4\n" + marker << false << 0;
        QTest::newRow("NUL bytes before %!PS")
            << QByteArray(2, '\0') + "%!PS\n% %PDF-1.4\n" + marker << false << 0;
        QTest::newRow("%!PS in the garbage before %PDF-") << marker + "%!PS\n" + pdf << false << 0;
        QTest::newRow("%PDF- ends at byte 1024") << junk(1019) + pdf << false << 0;
        QTest::newRow("%PDF- ends at byte 1024 after the blanks")
            << QByteArray(500, ' ') + junk(1019) + pdf << false << 0;
        QTest::newRow("lower-case %pdf-") << marker + "%pdf-1.4\n" + afterHeader << false << 0;
        QTest::newRow("no %PDF- at all") << marker + "showpage\n" << false << 0;
        QTest::newRow("printer job header before PostScript")
            << "\x1b%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n%!PS\n% %PDF-1.4\n" + marker
            << false << 0;
        QTest::newRow("DOS EPS header")
            << dosEps({}, "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n% %PDF-1.4\n" + marker) << false
            << 0;
        QTest::newRow("DOS EPS header, %PDF- in the bytes it skips")
            << dosEps("%PDF-1.4\n" + QByteArray(1100, 'x'), "%!PS-Adobe-3.0 EPSF-3.0\n" + marker) << false
            << 0;
    }
    // What the look lets through is what Ghostscript reads as a PDF; the rest it runs as PostScript.
    void headers()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, pdf);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("probe.pdf"));
        QVERIFY(writeFile(path, content));
        QCOMPARE(isPdfHead(content.left(kPdfHeadBytes)), pdf);

        const QByteArray output = ghostscriptOutputOn(path, dir.path());
        QVERIFY2(output.contains(kMarker) != pdf, output.constData());
    }

    // A pass hands Ghostscript the PDFs and nothing else: a PostScript probe is refused unstarted,
    // whatever its name.
    void aPassStartsGhostscriptOnlyForPdfs_data() { headers_data(); }
    void aPassStartsGhostscriptOnlyForPdfs()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, pdf);
        QFETCH(int, pages);
        auto launcher = std::make_shared<RecordingSystemLauncher>();
        QueueFixture fixture(launcher);
        fixture.request.ghostscriptFolder = systemGhostscriptFolder();
        QVERIFY(writeFile(fixture.in(QStringLiteral("Bericht.pdf")), content));
        QSignalSpy ended(&fixture.queue, &ConversionQueue::conversionEnded);
        fixture.run();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.queue.isIdle() && ended.size() == 1, 60000);
        const auto result = ended.at(0).at(0).value<ConversionResult>();

        if (!pdf) {
            QCOMPARE(result.reason.text(), QStringLiteral("keine PDF-Datei"));
            QCOMPARE(launcher->starts, QStringList());
        } else {
            QVERIFY(!launcher->starts.isEmpty());
            QCOMPARE(result.converted, pages > 0);
            const QString tif = fixture.out(QStringLiteral("Bericht.tif"));
            QCOMPARE(QFile::exists(tif), pages > 0);
            if (pages > 0) {
                QCOMPARE(tiffFacts(tif).pages, pages);
            }
        }
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
    }

    // The TIFF is held against the PDF's page count: qpdf's, or where qpdf cannot read the PDF (cut
    // off before its page tree), the real Ghostscript's. The conversion itself draws "drawn" with the
    // real Ghostscript, so that its TIFF has as many pages as that file.
    void theTiffHasThePagesOfThePdf_data()
    {
        QTest::addColumn<QString>("pdf");
        QTest::addColumn<QString>("drawn");
        QTest::addColumn<QString>("reason"); // empty: converted

        const QString threePages = QStringLiteral(BLATTIX_FIXTURES_DIR "/three-pages.pdf");
        const QString fragment = QStringLiteral(BLATTIX_CORPUS_DIR "/pdfjs__bug1020226.pdf");
        QTest::newRow("more pages than the PDF")
            << kOnePage << threePages << QStringLiteral("beschädigt: 3 von 1 Seiten geschrieben");
        QTest::newRow("cut off, as many pages as Ghostscript counts") << QString() << threePages << QString();
        QTest::newRow("cut off, fewer pages than Ghostscript counts")
            << QString() << kOnePage << QStringLiteral("beschädigt: 1 von 3 Seiten geschrieben");
        QTest::newRow("pages that neither qpdf nor Ghostscript can count")
            << fragment << kOnePage << QStringLiteral("beschädigt: Seitenzahl nicht lesbar");
    }
    void theTiffHasThePagesOfThePdf()
    {
        QFETCH(QString, pdf);
        QFETCH(QString, drawn);
        QFETCH(QString, reason);
        // Each has lain there a while: one without an end marker is converted, not waited for.
        QueueFixture fixture(systemProcessLauncher());
        const QString input = fixture.in(QStringLiteral("a.pdf"));
        if (pdf.isEmpty()) {
            // The first half of three pages: no page tree and no end marker.
            const QByteArray whole = readFile(QStringLiteral(BLATTIX_FIXTURES_DIR "/three-pages.pdf"));
            QVERIFY(writeFile(input, whole.left(whole.size() / 2)));
            QVERIFY(!pdfPageCount(input));
        } else {
            fixture.addPdf(QStringLiteral("a.pdf"), pdf);
        }
        setModified(input, QDateTime::currentDateTimeUtc().addSecs(-120));
        const QByteArray gs = QFile::encodeName(systemGhostscript());
        QVERIFY(writeFakeGhostscript(fixture.folder("gs"),
                                     "case \" $* \" in *\" -dNODISPLAY \"*) exec '" + gs +
                                         "' \"$@\";; esac\n"
                                         "for a; do case $a in -sOutputFile=*) out=$a;; esac; done\n"
                                         "exec '" +
                                         gs + "' -q -dSAFER -dNOPAUSE -sDEVICE=tiffg4 \"$out\" '" +
                                         QFile::encodeName(drawn) + "' -c quit"));
        QSignalSpy ended(&fixture.queue, &ConversionQueue::conversionEnded);
        fixture.run();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.queue.isIdle() && ended.size() == 1, 60000);
        const auto result = ended.at(0).at(0).value<ConversionResult>();
        QCOMPARE(result.reason.text(), reason);
        QCOMPARE(QFile::exists(fixture.out(QStringLiteral("a.tif"))), reason.isEmpty());
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
    }

    // The page tree of a big PDF lies past its first 64 KiB, or past what is read into memory.
    void pageCountOfABigPdf_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<qsizetype>("paddingBytes");
        QTest::newRow("200 KiB") << 4 << qsizetype(200 * 1024);
        QTest::newRow("17 MiB") << 3 << qsizetype(17 * 1024 * 1024);
    }
    void pageCountOfABigPdf()
    {
        QFETCH(int, pages);
        QFETCH(qsizetype, paddingBytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.pdf"));
        QVERIFY(writeFile(path, paddedPdf(pages, paddingBytes)));
        QCOMPARE(pdfPageCount(path), std::optional<int>(pages));
        QCOMPARE(ghostscriptPageCount(systemGhostscript(), path), std::optional<int>(pages));
    }

    // Ghostscript's count that cannot open the PDF or start for want of descriptors says so: the
    // PDF is not taken for one whose pages cannot be counted.
    void aCountWithoutDescriptorsSaysSo_data()
    {
        QTest::addColumn<int>("free");
        QTest::newRow("none for the PDF") << 0;
        QTest::newRow("none for Ghostscript") << 1;
    }
    void aCountWithoutDescriptorsSaysSo()
    {
        QFETCH(int, free);
        int error = 0;
        DescriptorShortage shortage(free);
        QVERIFY(shortage.filled());
        const std::optional<int> pages = ghostscriptPageCount(systemGhostscript(), kOnePage, &error);
        shortage.release();
        QCOMPARE(pages, std::nullopt);
        QCOMPARE(systemMessage(error), systemMessage(EMFILE));
        QCOMPARE(ghostscriptPageCount(systemGhostscript(), kOnePage, &error), std::optional<int>(1));
        QCOMPARE(error, 0);
    }

    // A FIFO put under the PDF's name after its look has no pages to count, and holds the check up
    // for no writer (opening it for reading would wait for one).
    void aFifoIsNoPdfToCount()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.pdf"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QCOMPARE(pdfPageCount(path), std::nullopt);
        QCOMPARE(ghostscriptPageCount(systemGhostscript(), path), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestPdfChecks)
#include "test_pdf_checks.moc"
