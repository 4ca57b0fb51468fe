// Whether a PDF is converted now, still being written, or keeps its earlier TIFF: the decision on the
// injected clock, at the settle time's edge.

#include "conversion/pdf/pdf_readiness.h"

#include <QTest>

class PdfReadinessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decidesFromTheLookAndTheClock_data()
    {
        QTest::addColumn<PassMode>("mode");
        QTest::addColumn<bool>("endMarker");
        QTest::addColumn<int>("secondsSinceChange");
        QTest::addColumn<bool>("earlierTif");
        QTest::addColumn<QString>("reason");  // empty: converted now
        QTest::addColumn<QString>("warning"); // on the converted TIFF

        const QString hourlyWait = QStringLiteral("wird noch geschrieben, nächste Stunde");
        const QString byHandWait = QStringLiteral("wird noch geschrieben");
        const QString nextRunWait = QStringLiteral("wird noch geschrieben, nächster Lauf");
        const QString earlierKept = QStringLiteral("unvollständig (Dateiende fehlt), frühere TIF behalten");
        const QString cutOff = QStringLiteral("Dateiende fehlt, PDF vielleicht unvollständig");

        for (const bool earlierTif : {false, true}) {
            const char *tif = earlierTif ? ", earlier TIFF" : ", no TIFF";
            QTest::addRow("by hand, complete, 59 s%s", tif)
                << PassMode::ByHand << true << 59 << earlierTif << QString() << QString();
            QTest::addRow("by hand, complete, 61 s%s", tif)
                << PassMode::ByHand << true << 61 << earlierTif << QString() << QString();
            QTest::addRow("by hand, no end, 59 s%s", tif)
                << PassMode::ByHand << false << 59 << earlierTif << byHandWait << QString();
            // A watch takes a PDF still being written again at its next look: no "next hour".
            const std::pair<PassMode, const char *> unattended[] = {{PassMode::Hourly, "hourly"},
                                                                    {PassMode::NewOnly, "new only"},
                                                                    {PassMode::Watched, "watched"}};
            for (const auto &[mode, name] : unattended) {
                const QString wait = mode == PassMode::Hourly    ? hourlyWait
                                     : mode == PassMode::NewOnly ? nextRunWait
                                                                 : byHandWait;
                QTest::addRow("%s, complete, 59 s%s", name, tif)
                    << mode << true << 59 << earlierTif << wait << QString();
                QTest::addRow("%s, complete, 61 s%s", name, tif)
                    << mode << true << 61 << earlierTif << QString() << QString();
                QTest::addRow("%s, no end, 59 s%s", name, tif)
                    << mode << false << 59 << earlierTif << wait << QString();
            }
            // Cut off and closed, it never gets its end: as by hand, once it has settled.
            for (const PassMode mode :
                 {PassMode::ByHand, PassMode::Hourly, PassMode::NewOnly, PassMode::Watched}) {
                QTest::addRow("mode %d, no end, 61 s%s", int(mode), tif)
                    << mode << false << 61 << earlierTif << (earlierTif ? earlierKept : QString())
                    << (earlierTif ? QString() : cutOff);
            }
        }
    }

    void decidesFromTheLookAndTheClock()
    {
        QFETCH(PassMode, mode);
        QFETCH(bool, endMarker);
        QFETCH(int, secondsSinceChange);
        QFETCH(bool, earlierTif);
        QFETCH(QString, reason);
        QFETCH(QString, warning);

        const QDateTime modified(QDate(2026, 3, 2), QTime(9, 15), Qt::UTC);
        const QDateTime now = modified.addSecs(secondsSinceChange);
        PdfReadiness readiness([now] { return now; });
        PdfLook look;
        look.identity = {1, 2, 4096, modified.toMSecsSinceEpoch() * 1000000};
        look.hasEndMarker = endMarker;
        look.earlierTif = earlierTif;

        QCOMPARE(readiness.waitReason(QStringLiteral("/in/a.pdf"), look, mode).text(), reason);
        if (reason.isEmpty()) {
            QCOMPARE(readinessWarning(look), warning);
        }
    }

    // A watch that saw the writer close the file (or two looks find it unchanged) need not wait out
    // the settle time; the end marker it still needs.
    void aFileSeenSettledSkipsOnlyTheSettleTime_data()
    {
        QTest::addColumn<bool>("endMarker");
        QTest::addColumn<bool>("seenSettled");
        QTest::addColumn<QString>("reason");

        const QString hourlyWait = QStringLiteral("wird noch geschrieben, nächste Stunde");
        QTest::newRow("complete, seen settled") << true << true << QString();
        QTest::newRow("complete, not seen settled") << true << false << hourlyWait;
        QTest::newRow("no end, seen settled") << false << true << hourlyWait;
    }

    void aFileSeenSettledSkipsOnlyTheSettleTime()
    {
        QFETCH(bool, endMarker);
        QFETCH(bool, seenSettled);
        QFETCH(QString, reason);

        const QDateTime modified(QDate(2026, 3, 2), QTime(9, 15), Qt::UTC);
        const QDateTime now = modified.addSecs(1);
        PdfReadiness readiness([now] { return now; });
        PdfLook look;
        look.identity = {1, 2, 4096, modified.toMSecsSinceEpoch() * 1000000};
        look.hasEndMarker = endMarker;
        QCOMPARE(
            readiness.waitReason(QStringLiteral("/in/a.pdf"), look, PassMode::Hourly, seenSettled).text(),
            reason);
    }

    // What it knows of the PDFs gone from a folder's listing is forgotten, in that folder alone (and its
    // subfolders, where the listing took them): a PDF forgotten, grown with its time kept, is dated by
    // that time again, one remembered is known to have grown.
    void forgetsOnlyThePdfsGoneFromTheListedFolder_data()
    {
        QTest::addColumn<bool>("subfolders");
        QTest::addColumn<QStringList>("forgotten");
        QTest::newRow("the folder alone") << false << QStringList{"/in/gone.pdf"};
        QTest::newRow("with subfolders") << true << QStringList{"/in/gone.pdf", "/in/Abt/gone.pdf"};
    }
    void forgetsOnlyThePdfsGoneFromTheListedFolder()
    {
        QFETCH(bool, subfolders);
        QFETCH(QStringList, forgotten);
        const QDateTime modified(QDate(2026, 3, 2), QTime(9, 15), Qt::UTC);
        const QDateTime now = modified.addSecs(600);
        PdfReadiness readiness([now] { return now; });
        PdfLook look;
        look.identity = {1, 2, 4096, modified.toMSecsSinceEpoch() * 1000000};
        look.hasEndMarker = true;
        const QStringList seen{"/in/listed.pdf", "/in/gone.pdf", "/in/Abt/gone.pdf", "/input/gone.pdf",
                               "/other/gone.pdf"};
        for (const QString &pdf : seen) {
            QCOMPARE(readiness.waitReason(pdf, look, PassMode::Hourly).text(), QString());
        }
        readiness.forgetGoneFrom(QStringLiteral("/in"), {QStringLiteral("/in/listed.pdf")}, subfolders);
        look.identity.size = 8192;
        for (const QString &pdf : seen) {
            QCOMPARE(readiness.waitReason(pdf, look, PassMode::Hourly).text(),
                     forgotten.contains(pdf) ? QString()
                                             : QStringLiteral("wird noch geschrieben, nächste Stunde"));
        }
    }

    // The wait names when the PDF is taken again: the next click or look, the next hour, or the next run
    // of a pass started once by the hourly pass's rules.
    void theWaitSaysWhenThePdfIsTakenAgain_data()
    {
        QTest::addColumn<PassMode>("mode");
        QTest::addColumn<QString>("reason");

        const QString byHandWait = QStringLiteral("wird noch geschrieben");
        QTest::newRow("by hand") << PassMode::ByHand << byHandWait;
        QTest::newRow("watched") << PassMode::Watched << byHandWait;
        QTest::newRow("hourly") << PassMode::Hourly
                                << QStringLiteral("wird noch geschrieben, nächste Stunde");
        QTest::newRow("once, by the hourly rules")
            << PassMode::NewOnly << QStringLiteral("wird noch geschrieben, nächster Lauf");
    }

    void theWaitSaysWhenThePdfIsTakenAgain()
    {
        QFETCH(PassMode, mode);
        QFETCH(QString, reason);

        const QDateTime modified(QDate(2026, 3, 2), QTime(9, 15), Qt::UTC);
        const QDateTime now = modified.addSecs(1);
        PdfReadiness readiness([now] { return now; });
        PdfLook look;
        look.identity = {1, 2, 4096, modified.toMSecsSinceEpoch() * 1000000};
        // Cut off: by hand, too, it waits out the settle time.
        look.hasEndMarker = false;
        const FailureReason wait = readiness.waitReason(QStringLiteral("/in/a.pdf"), look, mode);
        QCOMPARE(wait.text(), reason);
        QVERIFY(waitsForALaterPass(wait.kind));
    }

    // Grown with its modification time kept (as some copy tools do): the settle time runs from the look
    // that saw it grow.
    void growthWithItsTimeKeptCountsFromWhenItIsSeen()
    {
        const QDateTime modified(QDate(2026, 3, 2), QTime(9, 15), Qt::UTC);
        QDateTime now = modified.addSecs(600);
        PdfReadiness readiness([&now] { return now; });
        PdfLook look;
        look.identity = {1, 2, 4096, modified.toMSecsSinceEpoch() * 1000000};
        look.hasEndMarker = true;
        const QString pdf = QStringLiteral("/in/a.pdf");
        QCOMPARE(readiness.waitReason(pdf, look, PassMode::Hourly).text(), QString());

        look.identity.size = 8192;
        QCOMPARE(readiness.waitReason(pdf, look, PassMode::Hourly).text(),
                 QStringLiteral("wird noch geschrieben, nächste Stunde"));
        now = now.addSecs(59);
        QCOMPARE(readiness.waitReason(pdf, look, PassMode::Hourly).text(),
                 QStringLiteral("wird noch geschrieben, nächste Stunde"));
        now = now.addSecs(2);
        QCOMPARE(readiness.waitReason(pdf, look, PassMode::Hourly).text(), QString());
    }
};

QTEST_GUILESS_MAIN(PdfReadinessTest)
#include "test_pdf_readiness.moc"
