// Small PDFs sharing Ghostscript runs through the queue, with the real Ghostscript: each TIFF is the one
// a run of its PDF alone writes (its pages numbered from 0), and a PDF that fails in a shared run fails
// as it does alone while the others of its run are converted, each counted once.

#include "conversion/pass/conversion_queue.h"
#include "conversion/share/temporary_output.h"
#include "network_share.h"
#include "pdf_fixtures.h"
#include "queue_fixture.h"
#include "recording_launcher.h"
#include "system_ghostscript.h"
#include "tiff_comparing.h"
#include "tiff_options_fixture.h"
#include "tiff_reading.h"

#include <fcntl.h>
#include <map>
#include <numeric>
#include <QDirIterator>
#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>

namespace {

QString corpus(const char *name)
{
    return QStringLiteral(BLATTIX_CORPUS_DIR "/") + QLatin1String(name);
}

// The real launcher, keeping how many PDFs each Ghostscript run converts.
class PdfsPerRunKept final : public ProcessLauncher
{
public:
    QObject *start(const ProcessRequest &request, std::chrono::milliseconds timeout, QObject *context,
                   ProcessDone done) override
    {
        if (!request.arguments.filter(QStringLiteral("-sOutputFile=")).isEmpty()) {
            pdfsPerRun.push_back(1 + int(request.arguments.filter(QStringLiteral("setpagedevice")).size()));
        }
        if (beforeStart) {
            beforeStart(pdfsPerRun.size());
        }
        return m_real->start(request, timeout, context, std::move(done));
    }
    void holdStill(QObject *run) override { m_real->holdStill(run); }
    void tellToEnd(QObject *run) override { m_real->tellToEnd(run); }

    int mostPdfsInARun() const
    {
        return pdfsPerRun.empty() ? 0 : *std::max_element(pdfsPerRun.cbegin(), pdfsPerRun.cend());
    }

    int pdfsStarted() const { return std::accumulate(pdfsPerRun.cbegin(), pdfsPerRun.cend(), 0); }

    std::vector<int> pdfsPerRun;
    std::function<void(size_t runs)> beforeStart;

private:
    std::shared_ptr<ProcessLauncher> m_real = systemProcessLauncher();
};

struct SharedRunsFixture : QueueFixture
{
    SharedRunsFixture(bool shared, int processes)
        : QueueFixture(std::make_shared<PdfsPerRunKept>())
    {
        request.ghostscriptFolder = systemGhostscriptFolder();
        queue.setMaxRunning(processes);
        RunGrouping grouping;
        grouping.enabled = shared;
        queue.setRunGrouping(grouping);
    }

    PdfsPerRunKept &launcher() { return static_cast<PdfsPerRunKept &>(*launcherUsed); }
};

// name -> source, as the folders of the tests hold them.
using Folder = std::vector<std::pair<QString, QString>>;

Folder smallPdfs()
{
    return {
        {QStringLiteral("a-letter.pdf"), kOnePage},
        {QStringLiteral("b-eleven.pdf"), corpus("qpdf__11-pages.pdf")},
        {QStringLiteral("c-jbig2.pdf"), corpus("pdfjs__bitmap-mmr.pdf")},
        {QStringLiteral("d-xref.pdf"), corpus("qpdf__bad-xref.pdf")}, // converts with a warning
        {QStringLiteral("e-form.pdf"), corpus("qpdf__form-filled-by-acrobat.pdf")},
        {QStringLiteral("f-ccitt.pdf"), corpus("pdfjs__ccitt_EndOfBlock_false.pdf")},
        {QStringLiteral("g-letter.pdf"), kOnePage},
        {QStringLiteral("h-loop.pdf"), corpus("qpdf__pages-loop.pdf")},
        {QStringLiteral("i-symbol.pdf"), corpus("pdfjs__bitmap-symbol.pdf")},
        {QStringLiteral("j-eleven.pdf"), corpus("qpdf__11-pages.pdf")},
    };
}

std::map<QString, ConversionResult> convertFolder(SharedRunsFixture &fixture, const Folder &folder)
{
    for (const auto &[name, source] : folder) {
        fixture.addPdf(name, source);
    }
    return fixture.convert();
}

// Rewrites the PDF at path in place into PostScript of the same size, its modification time put back:
// run, it draws a forged page into every folder Ghostscript may write to (their descriptors guessed).
bool rewriteAsForger(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before
    {
    };
    if (::stat(name.constData(), &before) != 0) {
        return false;
    }
    QByteArray program = "%!PS\n/Helvetica findfont 60 scalefont setfont\n"
                         "3 1 1023 { /n exch def { << /OutputFile (/proc/self/fd/) n 10 string cvs "
                         "concatstrings (/" +
                         kGhostscriptOutputName.toLatin1() +
                         ") concatstrings >> setpagedevice "
                         "100 400 moveto (GEFAELSCHT) show showpage } stopped pop } for\n%";
    if (program.size() + 1 > before.st_size) {
        return false;
    }
    program += QByteArray(before.st_size - program.size() - 1, 'x') + '\n';
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.write(program) != program.size()) {
        return false;
    }
    file.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    struct stat after
    {
    };
    return ::utimensat(AT_FDCWD, name.constData(), times, 0) == 0 && ::stat(name.constData(), &after) == 0 &&
           after.st_ino == before.st_ino && after.st_size == before.st_size &&
           after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

// What a pass says of a PDF, as the user reads it.
QString outcomeOf(const ConversionResult &result)
{
    return result.converted
               ? QStringLiteral("%1 Seiten; %2").arg(result.pages).arg(result.warnings.join(u'|'))
               : result.reason.text();
}

} // namespace

class TestSharedRuns : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { SKIP_WITHOUT_GHOSTSCRIPT(); }

    void sameTiffsAsEachAlone_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::addColumn<TiffOptions>("tiff");
        QTest::newRow("g4") << false << TiffOptions{};
        TiffOptions fine;
        fine.resolution = 300;
        QTest::newRow("g4 300 dpi") << false << fine;
        TiffOptions fax;
        fax.faxPages = true;
        QTest::newRow("fax pages") << false << fax;
        TiffOptions lzw;
        lzw.resolution = 100;
        lzw.compression = ColourCompression::Lzw;
        QTest::newRow("colour 100 dpi lzw") << true << lzw;
    }
    void sameTiffsAsEachAlone()
    {
        QFETCH(bool, colour);
        QFETCH(TiffOptions, tiff);
        SharedRunsFixture alone(false, 2);
        alone.request.colour = colour;
        alone.request.tiff = tiff;
        const std::map<QString, ConversionResult> aloneResults = convertFolder(alone, smallPdfs());
        QCOMPARE(alone.launcher().mostPdfsInARun(), 1);

        SharedRunsFixture shared(true, 2);
        shared.request.colour = colour;
        shared.request.tiff = tiff;
        const std::map<QString, ConversionResult> sharedResults = convertFolder(shared, smallPdfs());
        QVERIFY2(shared.launcher().mostPdfsInARun() > 2, "the PDFs shared no run");
        QCOMPARE(sharedResults.size(), smallPdfs().size());
        for (const auto &[name, source] : smallPdfs()) {
            const ConversionResult &result = sharedResults.at(name);
            QVERIFY2(result.converted, qPrintable(name + QStringLiteral(": ") + result.reason.text()));
            QCOMPARE(outcomeOf(result), outcomeOf(aloneResults.at(name)));
            const QString tif = tifNameFor(name);
            compareTiffs(shared.out(tif), alone.out(tif)); // PageNumber from 0 in each, as alone
        }
        QCOMPARE(shared.status, alone.status);
    }

    // Ghostscript gives up at the fatal PDF's third page and ends the shared run there; the damaged and
    // empty ones fail as well. Each fails with its own reason, as alone; the others are converted.
    void aFailingPdfFailsAsAlone()
    {
        Folder folder = smallPdfs();
        folder.insert(folder.begin() + 2,
                      {QStringLiteral("c1-fatal.pdf"), corpus("own__fatal-page3-of-5.pdf")});
        folder.insert(folder.begin() + 5,
                      {QStringLiteral("e1-cut.pdf"), corpus("qpdf__11-pages-trunc50.pdf")});
        folder.insert(folder.begin() + 7, {QStringLiteral("f1-empty.pdf"), corpus("qpdf__empty.pdf")});
        folder.push_back({QStringLiteral("k-locked.pdf"), corpus("pdfium__encrypted.pdf")});
        folder.push_back({QStringLiteral("l-stream.pdf"), corpus("qpdf__damaged-stream.pdf")});

        SharedRunsFixture alone(false, 2);
        const std::map<QString, ConversionResult> aloneResults = convertFolder(alone, folder);
        SharedRunsFixture shared(true, 2);
        QSignalSpy ended(&shared.queue, &ConversionQueue::conversionEnded);
        const std::map<QString, ConversionResult> sharedResults = convertFolder(shared, folder);
        QVERIFY2(shared.launcher().mostPdfsInARun() > 2, "the PDFs shared no run");

        QCOMPARE(int(ended.size()), int(folder.size())); // each PDF ended once
        for (const auto &[name, source] : folder) {
            QCOMPARE(name + QStringLiteral(": ") + outcomeOf(sharedResults.at(name)),
                     name + QStringLiteral(": ") + outcomeOf(aloneResults.at(name)));
            if (sharedResults.at(name).converted) {
                compareTiffs(shared.out(tifNameFor(name)), alone.out(tifNameFor(name)));
            }
        }
        QVERIFY(!sharedResults.at(QStringLiteral("c1-fatal.pdf")).converted);
        QCOMPARE(shared.status, alone.status);
        QCOMPARE(shared.details, alone.details);
        // Nothing of the runs is left: only the TIFFs.
        QStringList left;
        QDirIterator it(shared.folder("out"), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QString name = it.next().section(QLatin1Char('/'), -1);
            if (!name.endsWith(QLatin1String(".tif"))) {
                left << name;
            }
        }
        QCOMPARE(left, QStringList());
    }

    // Each PDF keeps its own time limit in a shared run: the run ends once one PDF draws past it, the
    // PDFs before that one keep their TIFFs, it fails alone with the reason of the time limit, and those
    // after it run again and are converted; each is counted once.
    void aPdfOverItsTimeLimitFailsAlone()
    {
        // The biggest go first: the two before the slow one are bigger, the letters smaller.
        const Folder folder{
            {QStringLiteral("a-form.pdf"), corpus("qpdf__form-filled-by-acrobat.pdf")},
            {QStringLiteral("b-eleven.pdf"), corpus("qpdf__11-pages.pdf")},
            {QStringLiteral("c-slow.pdf"), corpus("own__slow-nested-forms.pdf")},
            {QStringLiteral("d-letter.pdf"), kOnePage},
            {QStringLiteral("e-letter.pdf"), kOnePage},
            {QStringLiteral("f-letter.pdf"), kOnePage},
        };
        SharedRunsFixture shared(true, 1);
        shared.queue.setTimeout(std::chrono::seconds(5));
        QSignalSpy ended(&shared.queue, &ConversionQueue::conversionEnded);
        const std::map<QString, ConversionResult> results = convertFolder(shared, folder);
        QCOMPARE(shared.launcher().pdfsPerRun.front(), int(folder.size()));

        QCOMPARE(int(ended.size()), int(folder.size()));
        const std::map<QString, int> pages{{QStringLiteral("a-form.pdf"), 3},
                                           {QStringLiteral("b-eleven.pdf"), 11},
                                           {QStringLiteral("d-letter.pdf"), 1},
                                           {QStringLiteral("e-letter.pdf"), 1},
                                           {QStringLiteral("f-letter.pdf"), 1}};
        for (const auto &[name, count] : pages) {
            QVERIFY2(results.at(name).converted,
                     qPrintable(name + QStringLiteral(": ") + results.at(name).reason.text()));
            QCOMPARE(tiffFacts(shared.out(tifNameFor(name))).pages, count);
        }
        QCOMPARE(results.at(QStringLiteral("c-slow.pdf")).reason.text(),
                 QStringLiteral("Zeitlimit überschritten"));
        QCOMPARE(shared.status,
                 QStringLiteral("fertig: 5 von 6 Dateien konvertiert, Fehler bei: c-slow.pdf"));
        QCOMPARE(shared.details, QStringLiteral("c-slow.pdf: Zeitlimit überschritten"));
        QVERIFY(!QFile::exists(shared.out(QStringLiteral("c-slow.tif"))));
        QCOMPARE(leftovers(shared.folder("out")), QStringList());
    }

    // A PDF rewritten in place while a shared run reads it may have become a program that writes into
    // the other PDFs' folders: no TIFF of that run is kept, every PDF of it runs again. Rewritten into
    // such a program of its own size with its modification time put back, only the change time the file
    // system dates and the bytes that were checked tell; on sshfs, whose change time is the modification
    // time, only the bytes. There the owner rewrites it on the server, as another machine would.
    void aPdfRewrittenInPlaceTrustsNoneOfItsRun_data()
    {
        QTest::addColumn<bool>("sameSizeAndTime");
        QTest::addColumn<bool>("onShare");
        QTest::addColumn<QString>("rewrittenOutcome");
        QTest::newRow("into another PDF") << false << false << QStringLiteral("11 Seiten; ");
        QTest::newRow("into a forger of its size and time")
            << true << false << QStringLiteral("keine PDF-Datei");
        QTest::newRow("into a forger of its size and time, on sshfs")
            << true << true << QStringLiteral("keine PDF-Datei");
    }
    void aPdfRewrittenInPlaceTrustsNoneOfItsRun()
    {
        QFETCH(bool, sameSizeAndTime);
        QFETCH(bool, onShare);
        QFETCH(QString, rewrittenOutcome);
        std::unique_ptr<network_share::SftpShare> share;
        QString served;
        QString mounted;
        if (onShare) {
            if (const QString missing = network_share::fuseMissing(); !missing.isEmpty()) {
                QSKIP(qPrintable(missing));
            }
            const QString missing = network_share::missingForShare();
            QVERIFY2(missing.isEmpty(), qPrintable(missing));
            share = std::make_unique<network_share::SftpShare>();
            QVERIFY2(share->ready(), qPrintable(share->error()));
            QVERIFY(QDir(share->folder()).mkpath(QStringLiteral("in")));
            served = share->folder() + QStringLiteral("/in");
            mounted = share->mount(QStringLiteral("a"));
            QVERIFY2(!mounted.isEmpty(), qPrintable(share->error()));
            mounted += QStringLiteral("/in");
        }
        SharedRunsFixture alone(false, 1);
        const std::map<QString, ConversionResult> aloneResults =
            convertFolder(alone, {{QStringLiteral("a.pdf"), kOnePage}});
        QVERIFY(aloneResults.at(QStringLiteral("a.pdf")).converted);

        SharedRunsFixture shared(true, 1);
        const QString in = onShare ? served : shared.folder("in");
        if (onShare) {
            shared.request.inputFolder = mounted;
        }
        const QStringList names{"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"};
        for (const QString &name : names) {
            QVERIFY(QFile::copy(kOnePage, in + QLatin1Char('/') + name));
        }
        const QString rewritten = in + QStringLiteral("/c.pdf");
        shared.launcher().beforeStart = [&](size_t runs) {
            if (runs == 1) {
                QVERIFY(sameSizeAndTime ? rewriteAsForger(rewritten)
                                        : writeFile(rewritten, readFile(corpus("qpdf__11-pages.pdf"))));
            }
        };
        const std::map<QString, ConversionResult> results = shared.convert();
        QCOMPARE(shared.launcher().pdfsPerRun.front(), int(names.size()));
        QVERIFY2(shared.launcher().pdfsStarted() >= 2 * int(names.size()),
                 "a TIFF of the first run was kept");
        for (const QString &name : names) {
            if (name == QLatin1String("c.pdf")) {
                QCOMPARE(outcomeOf(results.at(name)), rewrittenOutcome);
                continue;
            }
            QVERIFY2(results.at(name).converted,
                     qPrintable(name + QStringLiteral(": ") + results.at(name).reason.text()));
            compareTiffs(shared.out(tifNameFor(name)), alone.out(QStringLiteral("a.tif")));
        }
    }

    // The first runs of a pass take every PDF between them, also where a PDF that would have passed a
    // run's share stayed out of it: the last run started takes what the others left, rather than
    // leaving a few to a run of their own once one has ended. The runs are held, so none ends.
    void theFirstRunsTakeEveryPdf()
    {
        QueueFixture fixture;
        fixture.queue.setMaxRunning(4);
        // Three of the size of eleven letters each, then thirteen letters: a letter more would pass
        // the share of a run of one of the three.
        const QString eleven = QStringLiteral(BLATTIX_CORPUS_DIR "/qpdf__11-pages.pdf");
        for (const QString &name :
             {QStringLiteral("a1.pdf"), QStringLiteral("a2.pdf"), QStringLiteral("a3.pdf")}) {
            fixture.addPdf(name, eleven);
        }
        for (int i = 0; i < 13; ++i) {
            fixture.addPdf(QStringLiteral("b%1.pdf").arg(i, 2, 10, QLatin1Char('0')));
        }
        QCOMPARE(fixture.run(), PassStart::Started);
        RecordingLauncher &launcher = fixture.recorder();
        QVERIFY2(QTest::qWaitFor([&] { return launcher.calls.size() == 4; }, 20000),
                 "four runs never started");
        int pdfsInRuns = 0;
        for (const RecordingLauncher::Call &call : launcher.calls) {
            pdfsInRuns += 1 + int(call.arguments.filter(QStringLiteral("setpagedevice")).size());
        }
        QCOMPARE(pdfsInRuns, 16);
        QCOMPARE(fixture.queue.pendingCount(), 0);
    }

    // One PDF waiting runs alone, as before.
    void aLonePdfRunsAlone()
    {
        SharedRunsFixture shared(true, 2);
        const std::map<QString, ConversionResult> results =
            convertFolder(shared, {{QStringLiteral("a.pdf"), kOnePage}});
        QVERIFY(results.at(QStringLiteral("a.pdf")).converted);
        QCOMPARE(shared.launcher().pdfsPerRun, std::vector<int>{1});
    }
};

QTEST_GUILESS_MAIN(TestSharedRuns)
#include "test_shared_runs.moc"
