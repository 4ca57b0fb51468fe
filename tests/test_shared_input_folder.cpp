// An input folder that others may write into (mode 0777), as a hot folder's is: another user (nobody)
// swaps names while passes run and plants links. Ghostscript reads only the file that was checked, a
// link reveals nothing its planter could not read, and a TIFF is readable by no more people than its PDF.

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/pass/conversion_queue.h"
#include "conversion/pass/run_conversion.h"
#include "pdf_fixtures.h"
#include "queue_fixture.h"
#include "second_user.h"
#include "system_ghostscript.h"
#include "tiff_reading.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <linux/fs.h>
#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kTenPages = QStringLiteral(BLATTIX_CORPUS_DIR "/own__good-10pages.pdf");
const QString kThreePagesPs = QStringLiteral(BLATTIX_FIXTURES_DIR "/three-pages.ps");

// A pass by hand or hourly with the real Ghostscript behind a "gs" that first notes the first bytes of
// the file it was given to read (the argument before "-c"), as Ghostscript then reads it.
struct SharedInput : QueueFixture
{
    SharedInput()
        : QueueFixture(systemProcessLauncher())
    {
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        ::chmod(QFile::encodeName(folder("in")).constData(), 0777);
        const QByteArray log = QFile::encodeName(readLog());
        writeFakeGhostscript(folder("gs"), "input=\nfor argument; do [ \"$argument\" = -c ] && break; "
                                           "input=$argument; done\n"
                                           "printf '%s\\n' \"$(head -c 4 \"$input\")\" >> '" +
                                               log + "'\nexec " + QFile::encodeName(systemGhostscript()) +
                                               " \"$@\"");
    }
    QString readLog() const { return root.filePath(QStringLiteral("read.log")); }
};

// Swaps two names in one step (renameat2 with RENAME_EXCHANGE) as the second user, over and over, until
// stop names a file or a minute has passed; returns how often.
std::optional<QByteArray> swapAsSecondUser(const QString &one, const QString &other, const QString &stop)
{
    const QByteArray a = QFile::encodeName(one);
    const QByteArray b = QFile::encodeName(other);
    const QByteArray halt = QFile::encodeName(stop);
    return asSecondUser(
        [a, b, halt] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            qint64 swaps = 0;
            for (qint64 round = 0;; ++round) {
                if (round % 64 == 0 &&
                    (::access(halt.constData(), F_OK) == 0 || std::chrono::steady_clock::now() > until)) {
                    break;
                }
                if (::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(),
                              RENAME_EXCHANGE) == 0) {
                    ++swaps;
                }
            }
            return QByteArray::number(swaps);
        },
        InheritedDescriptors::Closed);
}

} // namespace

class TestSharedInputFolder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { SKIP_WITHOUT_GHOSTSCRIPT(); }

    // nobody swaps x.pdf with a PostScript program while passes run: each look may find either, but
    // Ghostscript only ever reads what the look found to be a PDF, and a TIFF kept has its pages.
    void noPostScriptReachesGhostscriptWhileNamesAreSwapped_data()
    {
        QTest::addColumn<QString>("pdf");
        QTest::addColumn<int>("pages");
        QTest::addColumn<bool>("byHand");
        QTest::addColumn<bool>("inRanges");
        QTest::addColumn<int>("passes");
        QTest::newRow("by hand") << kOnePage << 1 << true << false << 20;
        QTest::newRow("hourly") << kOnePage << 1 << false << false << 20;
        QTest::newRow("page ranges") << kTenPages << 10 << true << true << 8;
    }
    void noPostScriptReachesGhostscriptWhileNamesAreSwapped()
    {
        if (!runsAsRoot()) {
            QSKIP("needs root to act as a second user");
        }
        QFETCH(QString, pdf);
        QFETCH(int, pages);
        QFETCH(bool, byHand);
        QFETCH(bool, inRanges);
        QFETCH(int, passes);
        SharedInput bench;
        RangeSplitting splitting;
        splitting.enabled = inRanges;
        splitting.leastPdfWork = 0;
        splitting.leastRangeWork = 0;
        splitting.startWork = 0;
        bench.queue.setRangeSplitting(splitting);
        const QString x = bench.in(QStringLiteral("x.pdf"));
        const QString swapped = bench.in(QStringLiteral(".swap"));
        QVERIFY(QFile::copy(pdf, x));
        QVERIFY(QFile::copy(kThreePagesPs, swapped));
        for (const QString &file : {x, swapped}) {
            setModified(file, bench.now.addSecs(-3600));
        }
        const QString stop = bench.root.filePath(QStringLiteral("stop"));
        std::optional<QByteArray> swaps;
        std::thread swapper([&] { swaps = swapAsSecondUser(x, swapped, stop); });
        const auto stopSwapping = [&] {
            if (swapper.joinable()) {
                writeFile(stop, "");
                swapper.join();
            }
        };
        const auto atEnd = qScopeGuard(stopSwapping);

        for (int pass = 0; pass < passes; ++pass) {
            QFile::remove(bench.out(QStringLiteral("x.tif"))); // the hourly pass leaves a newer TIFF
            QSignalSpy ended(&bench.queue, &ConversionQueue::conversionEnded);
            bench.run(byHand ? PassMode::ByHand : PassMode::Hourly);
            QVERIFY(QTest::qWaitFor([&] { return bench.queue.isIdle(); }, 120000));
            for (const QList<QVariant> &signal : std::as_const(ended)) {
                const auto result = signal.at(0).value<ConversionResult>();
                if (result.converted) {
                    QCOMPARE(tiffFacts(bench.out(QStringLiteral("x.tif"))).pages, pages);
                }
            }
        }
        stopSwapping();
        QVERIFY(swaps.has_value());
        QVERIFY(swaps->toLongLong() > 0);
        const QByteArrayList read = readFile(bench.readLog()).split('\n');
        QVERIFY(!read.isEmpty());
        QVERIFY2(!read.contains("%!PS"), readFile(bench.readLog()).constData());
    }

    // A link in the input folder is followed only where it belongs to us, to the folder's owner, or to
    // the owner of what it leads to; any other fails its PDF, nothing of the target is written, and the
    // link goes into the failed folder unfollowed.
    void aLinkIsFollowedOnlyWhereItsPlanterMayRead_data()
    {
        QTest::addColumn<bool>("linkByNobody");
        QTest::addColumn<bool>("targetOfNobody");
        QTest::addColumn<int>("targetMode");
        QTest::addColumn<bool>("followed");
        QTest::addColumn<QString>("subfolder"); // of nobody's own, in the input folder; empty: none
        QTest::addColumn<bool>("targetGone");   // removed once linked
        QTest::newRow("nobody's link to our closed file")
            << true << false << 0600 << false << QString() << false;
        QTest::newRow("nobody's link to our open file")
            << true << false << 0644 << false << QString() << false;
        QTest::newRow("nobody's link to their own file")
            << true << true << 0644 << true << QString() << false;
        QTest::newRow("our link to our closed file") << false << false << 0600 << true << QString() << false;
        // The owner of a subfolder is whoever made it, which anybody who may write here can.
        QTest::newRow("nobody's link in their own subfolder")
            << true << false << 0600 << false << QStringLiteral("Abt") << false;
        // Leading nowhere, it is nobody's link still: said once, and filed away.
        QTest::newRow("nobody's link to a file gone") << true << true << 0644 << false << QString() << true;
    }
    void aLinkIsFollowedOnlyWhereItsPlanterMayRead()
    {
        if (!runsAsRoot()) {
            QSKIP("needs root to act as a second user");
        }
        QFETCH(bool, linkByNobody);
        QFETCH(bool, targetOfNobody);
        QFETCH(int, targetMode);
        QFETCH(bool, followed);
        QFETCH(QString, subfolder);
        QFETCH(bool, targetGone);
        SharedInput bench;
        const QString name =
            subfolder.isEmpty() ? QStringLiteral("steal.pdf") : subfolder + QStringLiteral("/steal.pdf");
        if (!subfolder.isEmpty()) {
            bench.request.recursive = true;
            const QByteArray made = QFile::encodeName(bench.in(subfolder));
            QCOMPARE(asSecondUser([&] { return QByteArray::number(::mkdir(made.constData(), 0777)); }),
                     QByteArray("0"));
        }
        const QString closed = bench.root.filePath(QStringLiteral("closed"));
        QVERIFY(QDir().mkpath(closed));
        ::chmod(QFile::encodeName(closed).constData(), targetOfNobody ? 0755 : 0700);
        const QString target = closed + QStringLiteral("/geheim.pdf");
        QVERIFY(QFile::copy(kOnePage, target));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(targetMode)), 0);
        if (targetOfNobody) {
            QCOMPARE(::chown(QFile::encodeName(target).constData(), kSecondUser, kSecondUser), 0);
        }
        const QByteArray from = QFile::encodeName(target);
        const QByteArray at = QFile::encodeName(bench.in(name));
        const auto link = [&] {
            return QByteArray::number(::symlink(from.constData(), at.constData()));
        };
        QCOMPARE(linkByNobody ? asSecondUser(link) : std::optional<QByteArray>(link()), QByteArray("0"));
        if (targetGone) {
            QVERIFY(QFile::remove(target));
        }

        bench.request.failedFolder = bench.root.filePath(QStringLiteral("failed"));
        QVERIFY(QDir().mkpath(bench.request.failedFolder));
        const std::map<QString, ConversionResult> results = bench.convert();
        QCOMPARE(results.at(name).converted, followed);
        QCOMPARE(QFileInfo::exists(bench.out(tifNameFor(name))), followed);
        if (!followed) {
            QCOMPARE(bench.details,
                     name + QStringLiteral(": Verknüpfung eines anderen Benutzers, nicht gefolgt\n") + name +
                         QStringLiteral(": abgelegt in failed/") + name);
            QVERIFY(readFile(bench.readLog()).isEmpty()); // no Ghostscript started
            // Filed away as the link it is; what it leads to stays where it is.
            const QFileInfo filed(bench.request.failedFolder + QLatin1Char('/') + name);
            QVERIFY(filed.isSymLink());
            QCOMPARE(filed.symLinkTarget(), target);
            QVERIFY(QFileInfo::exists(filed.filePath() + QStringLiteral(".txt")));
            QCOMPARE(QFileInfo(target).isFile(), !targetGone);
            QVERIFY(!QFileInfo(bench.in(name)).isSymLink());
        }
    }

    // Without a failed folder, another user's link that leads nowhere stays where it is: an hourly pass
    // says it once, and the next one as said before.
    void aLinkLeadingNowhereIsSaidOnce()
    {
        if (!runsAsRoot()) {
            QSKIP("needs root to act as a second user");
        }
        SharedInput bench;
        const QByteArray at = QFile::encodeName(bench.in(QStringLiteral("weg.pdf")));
        QCOMPARE(asSecondUser(
                     [&] { return QByteArray::number(::symlink("/nonexistent/weg.pdf", at.constData())); }),
                 QByteArray("0"));
        bench.request.rememberFailures = true;
        bench.request.stateFolder = bench.folder("state");
        const QString said = QStringLiteral("weg.pdf: Verknüpfung eines anderen Benutzers, nicht gefolgt");
        for (const bool saidBefore : {false, true}) {
            QCOMPARE(bench.run(PassMode::Hourly), PassStart::Started);
            QVERIFY(QTest::qWaitFor([&] { return bench.queue.isIdle(); }, 60000));
            QVERIFY2(bench.details.startsWith(
                         saidBefore ? QStringLiteral("Schon gemeldet:\nweg.pdf: unverändert seit") : said),
                     qPrintable(bench.details));
        }
    }

    // The new TIFF takes the usual mode (the umask), without the read permissions its PDF lacks.
    void aTiffIsReadableByNoMoreThanItsPdf_data()
    {
        QTest::addColumn<int>("pdfMode");
        QTest::addColumn<int>("tifMode");
        QTest::newRow("open to all") << 0644 << 0644;
        QTest::newRow("for the group") << 0640 << 0640;
        QTest::newRow("for its owner") << 0600 << 0600;
        QTest::newRow("writable by all, read by its owner") << 0622 << 0600;
    }
    void aTiffIsReadableByNoMoreThanItsPdf()
    {
        QFETCH(int, pdfMode);
        QFETCH(int, tifMode);
        const mode_t mask = ::umask(022);
        const auto restore = qScopeGuard([mask] { ::umask(mask); });
        SharedInput bench;
        bench.addPdf(QStringLiteral("x.pdf"));
        QCOMPARE(::chmod(QFile::encodeName(bench.in(QStringLiteral("x.pdf"))).constData(), mode_t(pdfMode)),
                 0);
        QVERIFY(bench.convert().at(QStringLiteral("x.pdf")).converted);
        QCOMPARE(modeOf(bench.out(QStringLiteral("x.tif"))), mode_t(tifMode));
    }
};

QTEST_GUILESS_MAIN(TestSharedInputFolder)
#include "test_shared_input_folder.moc"
