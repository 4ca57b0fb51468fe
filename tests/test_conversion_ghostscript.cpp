// Conversions with the real Ghostscript on real PDFs: the TIFFs are opened with libtiff.

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/pass/conversion_queue.h"
#include "pdf_fixtures.h"
#include "queue_fixture.h"
#include "system_ghostscript.h"
#include "tiff_reading.h"

#include <map>
#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>

namespace {

// Set at program start. GhostscriptFixture is used without it; the test that builds a QueueFixture
// itself has to put it into the request, since the pass looks for gs in that folder.
const QString kSystemGhostscript = systemGhostscriptFolder();
const QString kThreePages = QStringLiteral(BLATTIX_FIXTURES_DIR "/three-pages.pdf");

// Whether a new file is readable by others, as this process's umask says.
bool newFilesReadableByOthers()
{
    // umask() can only be read by setting it, so the mask is set to 0 and put back at once. The
    // mask belongs to the whole process: a file created by another thread between the two calls
    // would get wider permissions, so call this only once the conversion has ended.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022 the bit for others to read (04) is not masked and this gives true; with
    // 027 it is masked and this gives false.
    return !(mask & S_IROTH);
}

struct CorpusExpectation
{
    bool converted;
    // Compared with both the reported count and the pages libtiff finds, but only when converted
    // is true; the 0 of a failure is never looked at.
    int pages;
    const char *reason; // what the reason starts with when not converted
};

// What each file of the corpus must give (black and white).
const std::map<QString, CorpusExpectation> &corpusExpectations()
{
    // The map sorts by name, and a file's place in that order is the index that decides whether it
    // gets an earlier TIFF. qpdf__11-pages-trunc50.pdf is at index 18, even, so it has one, as its
    // expected reason needs. Adding one name that sorts before it would move it to 19 and take
    // that TIFF away.
    static const std::map<QString, CorpusExpectation> expectations = {
        {QStringLiteral("qpdf__bad-xref.pdf"), {true, 1, ""}},
        {QStringLiteral("qpdf__bad2.pdf"), {true, 1, ""}},
        {QStringLiteral("qpdf__11-pages.pdf"), {true, 11, ""}},
        // No end marker, and an earlier TIFF of it is there: that one stays.
        {QStringLiteral("qpdf__11-pages-trunc50.pdf"),
         {false, 0, "unvollständig (Dateiende fehlt), frühere TIF behalten"}},
        {QStringLiteral("qpdf__damaged-stream.pdf"), {true, 1, ""}},
        {QStringLiteral("qpdf__empty.pdf"), {false, 0, "keine Seiten"}},
        {QStringLiteral("qpdf__enc-R3-V2-U_view-O_master.pdf"), {false, 0, "kennwortgeschützt"}},
        {QStringLiteral("qpdf__enc-R3-V2-O_master.pdf"), {true, 30, ""}},
        {QStringLiteral("qpdf__enc-XI-R6-V5-O_master.pdf"), {true, 30, ""}},
        {QStringLiteral("qpdf__extend-c-api-bad.pdf"), {false, 0, "keine PDF-Datei"}},
        {QStringLiteral("qpdf__form-filled-by-acrobat.pdf"), {true, 3, ""}},
        {QStringLiteral("qpdf__pages-loop.pdf"), {true, 1, ""}},
        {QStringLiteral("pdfium__encrypted.pdf"), {false, 0, "kennwortgeschützt"}},
        {QStringLiteral("pdfium__js.pdf"), {true, 1, ""}},
        {QStringLiteral("pdfium__launch_action.pdf"), {true, 1, ""}},
        {QStringLiteral("pdfium__page_tree_empty_node.pdf"), {false, 0, "keine Seiten"}},
        {QStringLiteral("pdfium__trailer_unterminated.pdf"), {false, 0, "beschädigt: Catalog dictionary"}},
        {QStringLiteral("pdfium__bug_552046.pdf"), {false, 0, "keine Seiten"}},
        {QStringLiteral("pdfjs__bitmap-symbol.pdf"), {true, 1, ""}},
        {QStringLiteral("pdfjs__bitmap-mmr.pdf"), {true, 1, ""}},
        {QStringLiteral("pdfjs__ccitt_EndOfBlock_false.pdf"), {true, 1, ""}},
        {QStringLiteral("pdfjs__bug1671312_ArialNarrow.pdf"), {true, 1, ""}},
        {QStringLiteral("pdfjs__poppler-85140-0.pdf"), {false, 0, "beschädigt: Error: /undefined"}},
        {QStringLiteral("pdfjs__js-buttons.pdf"), {true, 1, ""}},
        {QStringLiteral("pdfjs__bug1020226.pdf"), {false, 0, "beschädigt: Catalog dictionary"}},
        {QStringLiteral("own__good-1page.pdf"), {true, 1, ""}},
        {QStringLiteral("own__good-10pages.pdf"), {true, 10, ""}},
        {QStringLiteral("own__big-page-200in.pdf"), {true, 1, ""}},
        {QStringLiteral("own__empty.pdf"), {false, 0, "keine PDF-Datei"}},
        {QStringLiteral("own__fatal-page3-of-5.pdf"), {false, 0, "beschädigt: Error: /undefined"}},
    };
    return expectations;
}

// Every other file of the corpus gets an earlier TIFF that a failure must leave alone.
QByteArray earlierTiffFor(int index)
{
    // An empty array means that no earlier TIFF is written. Index 18 gives "earlier TIFF 18",
    // index 19 gives nothing. The number in the content also shows up a TIFF that ended under
    // another file's name.
    return index % 2 == 0 ? QByteArray("earlier TIFF ") + QByteArray::number(index) : QByteArray();
}

// The real launcher, keeping the arguments of every start.
class ArgumentsKept final : public ProcessLauncher
{
public:
    // Only the arguments are kept on the way through; the timeout, the context and the callback go
    // on to the real launcher, so the queue sees true process results.
    QObject *start(const ProcessRequest &request, std::chrono::milliseconds timeout, QObject *context,
                   ProcessDone done) override
    {
        calls.append(request.arguments);
        return m_real->start(request, timeout, context, std::move(done));
    }
    // In order of starting, so with a single PDF entry 0 is the conversion and entry 1 the run
    // without output that may follow it.
    QList<QStringList> calls;

private:
    std::shared_ptr<ProcessLauncher> m_real = systemProcessLauncher();
};

} // namespace

// Qt Test runs the private slots in the order they stand here, and a slot whose name ends in _data
// fills the rows of the slot it is named after. The tests have fixtures of their own, except the
// two on the corpus: these share m_corpus, and whichever runs first fills it, so each also works
// when started alone.
class TestConversionGhostscript : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before the first test, and a skip in here skips all tests of the class.
    void initTestCase() { SKIP_WITHOUT_GHOSTSCRIPT(); }

    void threePagesGiveAThreePageTiff_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::addColumn<int>("compression");
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("bits");
        QTest::newRow("black and white: G4") << false << int(COMPRESSION_CCITTFAX4) << 1 << 1;
        QTest::newRow("farbig: 24-bit RGB, uncompressed") << true << int(COMPRESSION_NONE) << 3 << 8;
    }
    void threePagesGiveAThreePageTiff()
    {
        QFETCH(bool, colour);
        GhostscriptFixture fixture;
        fixture.request.colour = colour;
        fixture.addPdf(QStringLiteral("Bericht.PDF"), kThreePages);
        // This text is no TIFF, so if the conversion failed to replace it, the check that libtiff
        // opened the file would fail.
        QVERIFY(writeFile(fixture.out(QStringLiteral("Bericht.tif")), "earlier"));
        const auto results = fixture.convert();
        QCOMPARE(results.size(), size_t(1));
        const ConversionResult &result = results.begin()->second;
        QVERIFY2(result.converted, qPrintable(result.reason.text()));
        QCOMPARE(result.pages, 3);

        const TiffFacts facts = tiffFacts(fixture.out(QStringLiteral("Bericht.tif")));
        QVERIFY(facts.opened);
        QCOMPARE(facts.pages, 3);
        // QTEST compares with the named column of the current row, which is why compression,
        // samples and bits are not fetched above.
        QTEST(facts.compression, "compression");
        QTEST(facts.samplesPerPixel, "samples");
        QTEST(facts.bitsPerSample, "bits");
        QCOMPARE(fixture.status, QStringLiteral("fertig: 1 Datei konvertiert"));
        QCOMPARE(fixture.details, QString());
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
        // Readable like any new file, not only by us as the temporary file was.
        QCOMPARE(
            QFileInfo(fixture.out(QStringLiteral("Bericht.tif"))).permissions().testFlag(QFile::ReadOther),
            newFilesReadableByOthers());
    }

    void corpus_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("index");
        int index = 0;
        // Counts through the same sorted map as runCorpus() does; the two indexes must agree, or a
        // row would look for an earlier TIFF that its file never got.
        for (const auto &[file, expectation] : corpusExpectations()) {
            QTest::newRow(qPrintable(file)) << file << index++;
        }
    }
    // One pass over the whole corpus, as a user would start it; each row checks one file.
    void corpus()
    {
        QFETCH(QString, file);
        QFETCH(int, index);
        // The first row pays for the whole conversion, the later ones only read what it stored.
        if (m_corpus.results.empty()) {
            runCorpus();
        }
        const CorpusExpectation &expected = corpusExpectations().at(file);
        QVERIFY2(m_corpus.results.count(file), "no result");
        const ConversionResult &result = m_corpus.results.at(file);
        const QString tif = m_corpus.fixture->out(tifNameFor(file));
        QCOMPARE(result.converted, expected.converted);
        if (expected.converted) {
            QCOMPARE(result.pages, expected.pages);
            const TiffFacts facts = tiffFacts(tif);
            QCOMPARE(facts.pages, expected.pages);
            QCOMPARE(facts.compression, int(COMPRESSION_CCITTFAX4));
        } else {
            // Only the start is compared, so what Ghostscript or qpdf adds after it may differ.
            // The whole text is shown when the check fails.
            QVERIFY2(result.reason.text().startsWith(QString::fromUtf8(expected.reason)),
                     qPrintable(result.reason.text()));
            const QByteArray earlier = earlierTiffFor(index);
            if (earlier.isEmpty()) {
                QVERIFY(!QFile::exists(tif));
            } else {
                QCOMPARE(readFile(tif), earlier);
            }
            // The tooltip is searched and not the status line, because with this many failures the
            // status line breaks off its list of names.
            QVERIFY(m_corpus.toolTip.contains(file + QStringLiteral(": ") + result.reason.text()));
        }
    }
    void corpusLeavesNoTemporaryFiles()
    {
        if (m_corpus.results.empty()) {
            runCorpus();
        }
        QCOMPARE(leftovers(m_corpus.fixture->folder("out")), QStringList());
        QCOMPARE(int(m_corpus.results.size()), int(corpusExpectations().size()));
        // These numbers follow from corpusExpectations(): 18 of its 30 entries have converted set
        // to true. A file added there changes this text too.
        QVERIFY2(m_corpus.status.startsWith(
                     QLatin1String("fertig: 18 von 30 Dateien konvertiert (2 mit Hinweis), Fehler bei: ")),
                 qPrintable(m_corpus.status));
        // The 12 failures are more names than the status line takes, so it must end with the sign
        // for names left out.
        QVERIFY(m_corpus.status.endsWith(QStringLiteral(", …")));
        // The warnings of kept TIFFs go into the tooltip too.
        QVERIFY2(m_corpus.toolTip.contains(QStringLiteral(
                     "qpdf__bad-xref.pdf: Hinweis: Invalid xref entry, line terminator missing.")),
                 qPrintable(m_corpus.toolTip));
    }

    // Cut in half: Ghostscript says "Page drawing error", as it does when the disk is full, and ends with
    // 0. Its run without output (as safe as the conversion) says the same: the PDF is to blame.
    void aPdfThatCannotBeDrawnIsDamagedNotADiskFull()
    {
        // Held by the test as well as given to the queue, so that the kept arguments can be read
        // after the pass.
        auto launcher = std::make_shared<ArgumentsKept>();
        QueueFixture fixture(launcher);
        fixture.request.ghostscriptFolder = kSystemGhostscript;
        fixture.addPdf(QStringLiteral("x.pdf"),
                       QStringLiteral(BLATTIX_CORPUS_DIR "/qpdf__11-pages-trunc50.pdf"));
        // Ten minutes old on the queue's clock: a PDF without its end marker that changed less
        // than a minute ago would be left for later, and Ghostscript would never see it.
        setModified(fixture.in(QStringLiteral("x.pdf")), fixture.now.addSecs(-600));
        QCOMPARE(fixture.run(), PassStart::Started);
        // The final report and the idle queue are both awaited, since the checks below read the
        // text of the one and the launcher's finished list of starts. Two minutes leave room for
        // two real Ghostscript runs.
        QVERIFY(QTest::qWaitFor([&] { return !fixture.finished.empty() && fixture.queue.isIdle(); }, 120000));
        // Unlike the same PDF in the corpus, this one has no earlier TIFF to keep, so it is tried
        // in spite of the missing end marker.
        QCOMPARE(fixture.status, QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: x.pdf"));
        QCOMPARE(fixture.details, QStringLiteral("x.pdf: beschädigt: Page drawing error occurred."));
        QCOMPARE(launcher->calls.size(), 2);
        const QStringList &drawCheck = launcher->calls.at(1);
        // The nullpage device draws the pages but writes no file, so an error it reports cannot
        // come from the disk.
        QVERIFY2(drawCheck.contains(QStringLiteral("-sDEVICE=nullpage")), qPrintable(drawCheck.join(' ')));
        QVERIFY2(drawCheck.contains(QStringLiteral("-dSAFER")), qPrintable(drawCheck.join(' ')));
        QVERIFY(!QFileInfo::exists(fixture.out(QStringLiteral("x.tif"))));
        QCOMPARE(leftovers(fixture.folder("out")), QStringList());
    }

    // Fitting a page into the fax form does not hide a page too large for any PDF: such a PDF is
    // damaged as it is without the fax form, and the page of the largest size a PDF allows still fits.
    void faxPagesOfAbsurdSize_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("converted");
        QTest::newRow("page 3 of 5 is 2147483647 pt high") << "own__fatal-page3-of-5.pdf" << false;
        QTest::newRow("one page 2147483647 pt high") << "pdfjs__poppler-85140-0.pdf" << false;
        // 200 inches are 200 × 72 = 14400 pt.
        QTest::newRow("200 inches, the largest") << "own__big-page-200in.pdf" << true;
    }
    void faxPagesOfAbsurdSize()
    {
        QFETCH(QString, file);
        QFETCH(bool, converted);
        GhostscriptFixture fixture;
        fixture.request.tiff.faxPages = true;
        fixture.addPdf(QStringLiteral("a.pdf"), QStringLiteral(BLATTIX_CORPUS_DIR "/") + file);
        const auto results = fixture.convert();
        QCOMPARE(results.size(), size_t(1));
        const ConversionResult &result = results.begin()->second;
        QCOMPARE(result.converted, converted);
        if (!converted) {
            QVERIFY2(result.reason.text().startsWith(QStringLiteral("beschädigt: ")),
                     qPrintable(result.reason.text()));
            QVERIFY(!QFileInfo::exists(fixture.out(QStringLiteral("a.tif"))));
        } else {
            // The width shows that the big page was really fitted into the fax form and not
            // written at its own size.
            QCOMPARE(tiffFacts(fixture.out(QStringLiteral("a.tif"))).width, uint32_t(kFaxPageWidth));
        }
    }

    void namesEndToEnd_data()
    {
        QTest::addColumn<QString>("pdfName");
        QTest::addColumn<QString>("tifName");
        QTest::newRow("blanks and umlauts")
            << QStringLiteral("Jahres übersicht.pdf") << QStringLiteral("Jahres übersicht.tif");
        QTest::newRow("percent") << QStringLiteral("Bericht 100%.pdf") << QStringLiteral("Bericht 100%.tif");
        // Ghostscript puts the page number in place of %d in an output name, so a name passed on
        // as it stands would give another file than a%d.tif.
        QTest::newRow("page format") << QStringLiteral("a%d.pdf") << QStringLiteral("a%d.tif");
        // Taken as a word of its own on the command line, this name would be read as an option.
        QTest::newRow("leading dash") << QStringLiteral("-dNOSAFER.pdf") << QStringLiteral("-dNOSAFER.tif");
        QTest::newRow("quote and newline")
            << QStringLiteral("O'Neil\n\"2\".pdf") << QStringLiteral("O'Neil\n\"2\".tif");
    }
    void namesEndToEnd()
    {
        QFETCH(QString, pdfName);
        QFETCH(QString, tifName);
        GhostscriptFixture fixture;
        fixture.addPdf(pdfName);
        const auto results = fixture.convert();
        QCOMPARE(results.size(), size_t(1));
        QVERIFY2(results.begin()->second.converted, qPrintable(results.begin()->second.reason.text()));
        // The full list, hidden files included, must be this one name: a wrongly named TIFF or a
        // temporary file left behind would both show here.
        QCOMPARE(QDir(fixture.folder("out")).entryList(QDir::Files | QDir::Hidden), QStringList{tifName});
        QCOMPARE(tiffFacts(fixture.out(tifName)).pages, 1);
    }

    // Output and input folder names with '%' and blanks work too.
    void oddFolderNames()
    {
        GhostscriptFixture fixture;
        const QString in = fixture.root.filePath(QStringLiteral("Eingang 50%"));
        const QString out = fixture.root.filePath(QStringLiteral("Ausgang %d %s"));
        QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
        // Copied by hand, as the request is pointed at the two folders made here instead of the
        // fixture's own.
        QVERIFY(QFile::copy(kThreePages, in + QStringLiteral("/drei.pdf")));
        fixture.request.inputFolder = in;
        fixture.request.outputFolder = out;
        const auto results = fixture.convert();
        QVERIFY(results.at(QStringLiteral("drei.pdf")).converted);
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("drei.tif")});
        QCOMPARE(tiffFacts(out + QStringLiteral("/drei.tif")).pages, 3);
    }

private:
    // Converts all files in one pass and keeps what the tests read later. A failing QVERIFY in
    // here returns only from this function, before the conversion; the results then stay empty,
    // and the caller fails on its own checks.
    void runCorpus()
    {
        // Kept in the member and not on the stack, because the rows open the TIFFs in its output
        // folder long after this function has returned.
        m_corpus.fixture = std::make_unique<GhostscriptFixture>();
        GhostscriptFixture &fixture = *m_corpus.fixture;
        int index = 0;
        for (const auto &[file, expectation] : corpusExpectations()) {
            fixture.addPdf(file, QStringLiteral(BLATTIX_CORPUS_DIR "/") + file);
            // A folder of PDFs that have lain there a while: none is still being written.
            setModified(fixture.in(file), QDateTime::currentDateTimeUtc().addSecs(-120));
            // The index moves on for every file, also for those that get no earlier TIFF;
            // otherwise it would no longer match the one in corpus_data().
            const QByteArray earlier = earlierTiffFor(index++);
            if (!earlier.isEmpty()) {
                QVERIFY(writeFile(fixture.out(tifNameFor(file)), earlier));
            }
        }
        m_corpus.results = fixture.convert();
        m_corpus.status = fixture.status;
        m_corpus.toolTip = fixture.details;
    }

    struct
    {
        std::unique_ptr<GhostscriptFixture> fixture;
        // By PDF name. Empty means that the corpus has not been converted yet.
        std::map<QString, ConversionResult> results;
        QString status;
        QString toolTip;
    } m_corpus;
};

// Runs with a QCoreApplication: the event loop that the queue and its processes need is there, but
// no display is required.
QTEST_GUILESS_MAIN(TestConversionGhostscript)
#include "test_conversion_ghostscript.moc"
