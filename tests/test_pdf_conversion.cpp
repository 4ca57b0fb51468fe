// One PDF's conversion without the queue: what follows a settled run, its page ranges as the queue
// starts them, how it ends before a run, and how it tells a PDF changed since its look.

#include "conversion/pass/pdf_conversion.h"
#include "conversion/share/output_lock.h"
#include "pdf_fixtures.h"

#include <cstdio>
#include <fcntl.h>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

Q_DECLARE_METATYPE(AfterSettling)

namespace {

const QString kTextPdf = QStringLiteral(BLATTIX_CORPUS_DIR "/qpdf__11-pages.pdf");

// An input and an output folder, and the conversion of in/a.pdf into out/a.tif, looked at.
struct ConversionFixture
{
    ConversionFixture()
    {
        QDir(root.path()).mkpath(QStringLiteral("in"));
        QDir(root.path()).mkpath(QStringLiteral("out"));
        job.ghostscriptFolder = root.filePath(QStringLiteral("gs"));
        job.pdfPath = root.filePath(QStringLiteral("in/a.pdf"));
        job.tifPath = root.filePath(QStringLiteral("out/a.tif"));
        job.outputFolder = root.filePath(QStringLiteral("out"));
        job.pdfName = QStringLiteral("a.pdf");
        job.tifName = QStringLiteral("a.tif");
    }

    // A PDF written an hour ago, long settled.
    void addPdf(const QString &source = kTextPdf)
    {
        QVERIFY(QFile::copy(source, job.pdfPath));
        setModified(job.pdfPath, QDateTime::currentDateTimeUtc().addSecs(-3600));
    }

    // The conversion with its look ended.
    std::unique_ptr<PdfConversion> looked()
    {
        auto conversion = std::make_unique<PdfConversion>(job);
        QSignalSpy looked(conversion.get(), &PdfConversion::looked);
        conversion->startLook();
        if (!looked.wait(10000)) {
            return nullptr;
        }
        return conversion;
    }

    // Checked and claimed, as the queue does before its run.
    bool readyToRun(PdfConversion &conversion)
    {
        return conversion.check(readiness) && conversion.takePreparation(prepareRun(job));
    }

    QTemporaryDir root;
    ConversionJob job;
    PdfReadiness readiness;
};

ProcessOutcome exited(int code, const QByteArray &output = {})
{
    ProcessOutcome outcome;
    outcome.started = true;
    outcome.normalExit = true;
    outcome.exitCode = code;
    outcome.output = output;
    return outcome;
}

QString argumentAfter(const ProcessRequest &request, const QString &prefix)
{
    for (const QString &argument : request.arguments) {
        if (argument.startsWith(prefix)) {
            return argument.mid(prefix.size());
        }
    }
    return {};
}

} // namespace

class TestPdfConversion : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void afterSettling_data()
    {
        QTest::addColumn<bool>("converted");
        QTest::addColumn<bool>("pdfChanged");
        QTest::addColumn<bool>("worthDrawCheck");
        QTest::addColumn<bool>("leftForLater");
        QTest::addColumn<bool>("retried");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<AfterSettling>("next");
        const auto row = [](const char *tag, bool converted, bool changed, bool drawCheck, bool later,
                            bool retried, bool shared, AfterSettling next) {
            QTest::newRow(tag) << converted << changed << drawCheck << later << retried << shared << next;
        };
        row("converted", true, false, false, false, false, false, AfterSettling::End);
        row("failed alone", false, false, false, false, false, false, AfterSettling::End);
        row("changed: once more", false, true, false, false, false, false, AfterSettling::RunOnceMore);
        row("changed in a shared run: once more", false, true, false, false, false, true,
            AfterSettling::RunOnceMore);
        // The second run's result stands, or it would run for as long as the PDF is written to.
        row("changed again", false, true, false, false, true, false, AfterSettling::End);
        row("failed in a shared run", false, false, false, false, false, true, AfterSettling::RunAlone);
        row("left for later in a shared run", false, false, false, true, false, true, AfterSettling::End);
        row("converted in a shared run", true, false, false, false, false, true, AfterSettling::End);
        row("pages not drawn", false, false, true, false, false, false, AfterSettling::DrawCheck);
        // Alone first: the shared run may be why its pages were not drawn.
        row("pages not drawn in a shared run", false, false, true, false, false, true,
            AfterSettling::RunAlone);
    }
    void afterSettling()
    {
        QFETCH(bool, converted);
        QFETCH(bool, pdfChanged);
        QFETCH(bool, worthDrawCheck);
        QFETCH(bool, leftForLater);
        QFETCH(bool, retried);
        QFETCH(bool, shared);
        QFETCH(AfterSettling, next);
        ConversionResult result;
        result.converted = converted;
        result.pdfChanged = pdfChanged;
        result.worthDrawCheck = worthDrawCheck;
        result.leftForLater = leftForLater;
        QCOMPARE(::afterSettling(result, retried, shared), next);
    }

    // A failed range starts no more ranges, and the PDF settles once the ranges started have ended,
    // with the failed one's pages.
    void failedRangeStopsTheRest()
    {
        ConversionFixture fixture;
        fixture.addPdf();
        const std::unique_ptr<PdfConversion> conversion = fixture.looked();
        QVERIFY(conversion);
        QVERIFY(fixture.readyToRun(*conversion));
        QVERIFY(conversion->splitIntoRanges(3, std::chrono::minutes(10)));
        QCOMPARE(conversion->rangeCount(), size_t(3));
        const std::optional<PdfConversion::RangeRun> first = conversion->nextRange();
        const std::optional<PdfConversion::RangeRun> second = conversion->nextRange();
        QVERIFY(first && second);
        QCOMPARE(argumentAfter(first->request, QStringLiteral("-dFirstPage=")), QStringLiteral("1"));
        QCOMPARE(argumentAfter(second->request, QStringLiteral("-dFirstPage=")), QStringLiteral("5"));
        QSignalSpy ended(conversion.get(), &PdfConversion::ended);

        conversion->rangeEnded(second->index, exited(1, "Error: /rangecheck in --run--"));
        QVERIFY(!conversion->hasRangesToStart());
        QVERIFY(!conversion->nextRange());
        QVERIFY(conversion->rangesRunning());

        conversion->rangeEnded(first->index, exited(0));
        QVERIFY(!conversion->rangesRunning());
        QVERIFY(ended.wait(10000));
        const auto result = ended.at(0).at(0).value<ConversionResult>();
        QVERIFY(!result.converted);
        QVERIFY2(result.reason.text().endsWith(QStringLiteral(" (Seiten 5\u20138)")),
                 qPrintable(result.reason.text()));
    }

    // The ranges share the time limit of one run: one started late gets what is left of it, and never
    // none at all, which would be no limit.
    void rangesShareOneTimeLimit_data()
    {
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<int>("leastMs");
        QTest::addColumn<int>("mostMs");
        QTest::newRow("ten minutes") << 600000 << 540000 << 600000;
        QTest::newRow("run out") << 0 << 1 << 1;
    }
    void rangesShareOneTimeLimit()
    {
        QFETCH(int, limitMs);
        QFETCH(int, leastMs);
        QFETCH(int, mostMs);
        ConversionFixture fixture;
        fixture.addPdf();
        const std::unique_ptr<PdfConversion> conversion = fixture.looked();
        QVERIFY(conversion);
        QVERIFY(fixture.readyToRun(*conversion));
        QVERIFY(conversion->splitIntoRanges(2, std::chrono::milliseconds(limitMs)));
        for (int i = 0; i < 2; ++i) {
            const std::optional<PdfConversion::RangeRun> range = conversion->nextRange();
            QVERIFY(range);
            QVERIFY2(range->timeLeft.count() >= leastMs && range->timeLeft.count() <= mostMs,
                     qPrintable(QString::number(range->timeLeft.count())));
        }
    }

    // A conversion that ends before its run says so from the event loop, never from inside the call
    // that found it: the queue is still placing it then.
    void endsWithoutRunFromTheEventLoop_data()
    {
        QTest::addColumn<bool>("pdfThere");
        QTest::addColumn<bool>("tiffClaimedElsewhere");
        QTest::addColumn<QString>("reason");
        QTest::newRow("PDF gone") << false << false << QStringLiteral("nicht mehr vorhanden");
        QTest::newRow("TIFF claimed by another run") << true << true << QStringLiteral("wird gerade von ");
    }
    void endsWithoutRunFromTheEventLoop()
    {
        QFETCH(bool, pdfThere);
        QFETCH(bool, tiffClaimedElsewhere);
        QFETCH(QString, reason);
        ConversionFixture fixture;
        if (pdfThere) {
            fixture.addPdf();
        }
        TiffLock otherRun(fixture.job.outputFolder, fixture.job.tifName);
        if (tiffClaimedElsewhere) {
            QVERIFY(otherRun.tryLock());
        }
        const std::unique_ptr<PdfConversion> conversion = fixture.looked();
        QVERIFY(conversion);
        QSignalSpy ended(conversion.get(), &PdfConversion::ended);
        QVERIFY(!fixture.readyToRun(*conversion));
        QCOMPARE(ended.size(), 0);
        QVERIFY(ended.wait(10000));
        const auto result = ended.at(0).at(0).value<ConversionResult>();
        QVERIFY(!result.converted);
        QVERIFY(result.leftForLater);
        QVERIFY2(result.reason.text().contains(reason), qPrintable(result.reason.text()));
        QCOMPARE(conversion->runFolder(), nullptr);
    }

    // A PDF replaced under its name is not the one the run reads; one rewritten in place is read as it
    // is now, and a shared run that read it may have read a program. Rewritten with its size and time
    // put back, its name still leads to what looks like the file looked at, but not its bytes.
    void changesSinceTheLook_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("stillAsLooked");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("none") << QString() << true << false;
        QTest::newRow("replaced") << QStringLiteral("replaced") << false << false;
        QTest::newRow("rewritten in place") << QStringLiteral("in place") << false << true;
        QTest::newRow("rewritten in place, size and time put back")
            << QStringLiteral("same size and time") << true << true;
    }
    void changesSinceTheLook()
    {
        QFETCH(QString, change);
        QFETCH(bool, stillAsLooked);
        QFETCH(bool, rewritten);
        ConversionFixture fixture;
        fixture.addPdf();
        const std::unique_ptr<PdfConversion> conversion = fixture.looked();
        QVERIFY(conversion);
        if (change == QStringLiteral("replaced")) {
            const QString other = fixture.root.filePath(QStringLiteral("in/b.pdf"));
            QVERIFY(QFile::copy(kTextPdf, other));
            QVERIFY(std::rename(QFile::encodeName(other).constData(),
                                QFile::encodeName(fixture.job.pdfPath).constData()) == 0);
        } else if (change == QStringLiteral("in place")) {
            QFile pdf(fixture.job.pdfPath);
            QVERIFY(pdf.open(QIODevice::Append));
            QVERIFY(pdf.write("% more\n") > 0);
        } else if (change == QStringLiteral("same size and time")) {
            const QByteArray name = QFile::encodeName(fixture.job.pdfPath);
            struct stat before
            {
            };
            QVERIFY(::stat(name.constData(), &before) == 0);
            QFile pdf(fixture.job.pdfPath);
            QVERIFY(pdf.open(QIODevice::ReadWrite));
            QVERIFY(pdf.write("%!PS") == 4);
            pdf.close();
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            QVERIFY(::utimensat(AT_FDCWD, name.constData(), times, 0) == 0);
        }
        QCOMPARE(conversion->stillAsLooked(), stillAsLooked);
        QCOMPARE(conversion->rewrittenSinceLook(), rewritten);
    }
};

QTEST_GUILESS_MAIN(TestPdfConversion)
#include "test_pdf_conversion.moc"
