// The log of passes: what a record holds, that every pass gets one whole record, and the bound.

#include "conversion/pass_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(PassOrigin)

namespace {

QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The records of a log file, each from its "===" line on.
QStringList records(const QString &path)
{
    const QString text = fileText(path);
    QStringList parts = text.split(QStringLiteral("=== "), Qt::SkipEmptyParts);
    return parts;
}

ConversionRequest request()
{
    ConversionRequest request;
    request.ghostscriptFolder = QStringLiteral("/usr/bin");
    request.inputFolder = QStringLiteral("/srv/scans ein");
    request.outputFolder = QStringLiteral("/srv/tiff");
    request.colour = true;
    request.tiff.resolution = 150;
    request.tiff.compression = ColourCompression::Lzw;
    return request;
}

PassReport finishedReport()
{
    PassReport report;
    report.total = 5;
    report.ended = 5;
    report.finished = true;
    report.converted = 2;
    report.status = QStringLiteral("fertig: 2 von 5 Dateien konvertiert, Fehler bei: b.pdf, c.pdf");
    report.notes = {{QStringLiteral("b.pdf"), FileNote::Failed,
                     QStringLiteral("beschädigt (Error: /syntaxerror\nin --token--)")},
                    {QStringLiteral("c.pdf"), FileNote::Failed, QStringLiteral("kennwortgeschützt")},
                    {QStringLiteral("d.pdf"), FileNote::LeftForLater,
                     QStringLiteral("wird noch geschrieben, nächste Stunde")},
                    {QStringLiteral("e.pdf"), FileNote::Noted, QStringLiteral("Hinweis: Dateiende fehlt")}};
    return report;
}

} // namespace

class TestPassLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void finishedPassRecord()
    {
        QTemporaryDir state;
        const PassLog log(state.filePath(QStringLiteral("sub/blattix.log")));
        QVERIFY(log.append(finishedReport(), request(), PassOrigin::CommandLineNewOnly));
        const QStringList got = records(log.path());
        QCOMPARE(got.size(), 1);
        const QStringList lines = got.first().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList expectedAfterHead = {
            QStringLiteral("Ghostscript: /usr/bin"),
            QStringLiteral("Eingabe:     /srv/scans ein"),
            QStringLiteral("Ausgabe:     /srv/tiff"),
            QStringLiteral("TIFF:        farbig, 150 dpi, Kompression lzw"),
            QStringLiteral("Ergebnis:    fertig: 2 von 5 Dateien konvertiert, Fehler bei: b.pdf, c.pdf"),
            QStringLiteral("Dateien:     5, konvertiert 2, Fehler 2, später 1, mit Hinweis 1"),
            QStringLiteral("Fehler:      b.pdf: beschädigt (Error: /syntaxerror / in --token--)"),
            QStringLiteral("Fehler:      c.pdf: kennwortgeschützt"),
            QStringLiteral("Später:      d.pdf: wird noch geschrieben, nächste Stunde"),
            QStringLiteral("Hinweis:     e.pdf: Dateiende fehlt"),
        };
        QCOMPARE(lines.mid(1), expectedAfterHead);
        // When, to the second and with the offset from UTC, and how it was started.
        const QString head = lines.first();
        const QDateTime when = QDateTime::fromString(head.section(QLatin1Char(' '), 0, 0), Qt::ISODate);
        QVERIFY2(when.isValid(), qPrintable(head));
        QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTime())) < 600);
        QVERIFY(head.endsWith(QStringLiteral("Befehlszeile, nur neue (--convert --new-only)")));
    }

    void everyPassAddsOneRecord_data()
    {
        QTest::addColumn<PassOrigin>("origin");
        QTest::addColumn<QString>("named");
        QTest::newRow("window by hand") << PassOrigin::WindowByHand << QStringLiteral("Fenster, von Hand");
        QTest::newRow("window hourly") << PassOrigin::WindowHourly << QStringLiteral("Fenster, stündlich");
        QTest::newRow("command line")
            << PassOrigin::CommandLine << QStringLiteral("Befehlszeile (--convert)");
    }
    void everyPassAddsOneRecord()
    {
        QFETCH(PassOrigin, origin);
        QFETCH(QString, named);
        QTemporaryDir state;
        const PassLog log(state.filePath(QStringLiteral("blattix.log")));
        QVERIFY(log.append(finishedReport(), request(), origin));
        QVERIFY(
            log.append(QStringLiteral("Eingabeordner nicht gefunden: /srv/scans ein"), request(), origin));
        QVERIFY(log.append(QStringLiteral("keine Dateien"), request(), origin));
        const QStringList got = records(log.path());
        QCOMPARE(got.size(), 3);
        for (const QString &record : got) {
            QVERIFY(record.section(QLatin1Char('\n'), 0, 0).endsWith(named));
        }
        QVERIFY(got.at(1).endsWith(
            QStringLiteral("Ergebnis:    Eingabeordner nicht gefunden: /srv/scans ein\n")));
        QVERIFY(got.at(2).endsWith(QStringLiteral("Ergebnis:    keine Dateien\n")));
    }

    // Old records rotate out: the two files stay near their bound, and records stay whole.
    void boundedInSize()
    {
        QTemporaryDir state;
        constexpr qint64 bound = 4096;
        const PassLog log(state.filePath(QStringLiteral("blattix.log")), bound);
        constexpr int passes = 200;
        for (int i = 0; i < passes; ++i) {
            QVERIFY(log.append(QStringLiteral("Durchlauf %1").arg(i), request(), PassOrigin::CommandLine));
        }
        const QString older = log.path() + QStringLiteral(".1");
        QVERIFY(QFileInfo(log.path()).size() <= bound);
        QVERIFY(QFileInfo(older).size() <= bound);
        QVERIFY(QFileInfo(older).size() > bound / 2);
        QCOMPARE(QDir(state.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("blattix.log"), QStringLiteral("blattix.log.1")}));
        const QStringList kept = records(older) + records(log.path());
        QVERIFY(kept.size() < passes);
        // The newest records, in order, each whole.
        for (qsizetype i = 0; i < kept.size(); ++i) {
            const int pass = passes - int(kept.size()) + int(i);
            QVERIFY(kept.at(i).endsWith(QStringLiteral("Ergebnis:    Durchlauf %1\n").arg(pass)));
        }
    }

    void placeFollowsXdgStateHome()
    {
        const QByteArray before = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", "/var/tmp/zustand");
        QCOMPARE(PassLog::defaultPath(), QStringLiteral("/var/tmp/zustand/Blattix/blattix.log"));
        qputenv("XDG_STATE_HOME", "relativ");
        QCOMPARE(PassLog::defaultPath(),
                 QDir::homePath() + QStringLiteral("/.local/state/Blattix/blattix.log"));
        qunsetenv("XDG_STATE_HOME");
        QCOMPARE(PassLog::defaultPath(),
                 QDir::homePath() + QStringLiteral("/.local/state/Blattix/blattix.log"));
        qputenv("XDG_STATE_HOME", before);
    }

    void unwritablePlaceFailsQuietly()
    {
        QTemporaryDir state;
        QFile blocker(state.filePath(QStringLiteral("Blattix")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const PassLog log(state.filePath(QStringLiteral("Blattix/blattix.log")));
        QVERIFY(!log.append(QStringLiteral("keine Dateien"), request(), PassOrigin::CommandLine));
    }
};

QTEST_GUILESS_MAIN(TestPassLog)
#include "test_pass_log.moc"
