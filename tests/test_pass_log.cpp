// The log of passes: what a record holds, that every pass gets one whole record, and the bound.

#include "conversion/unattended/pass_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Writes records through PassLog into a fresh temporary folder and reads the file back as plain
// text, so the wording, order and escaping of the lines are themselves what is checked. The
// helpers below supply a fixed request and report, which a test copies and alters in the one
// respect it is about; fileText() and records() then turn the file into something to compare.
// Where writing must fail, the tests look at the error text and at what was left on the disk. No
// test relies on another's log file.
Q_DECLARE_METATYPE(PassOrigin)

namespace {

// A file that cannot be opened reads as empty text, so a missing log shows up as a failed
// comparison in the calling test, not as an error here.
QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The records of a log file, each from its "===" line on.
QStringList records(const QString &path)
{
    const QString text = fileText(path);
    // The separator itself is dropped, so each part begins with the time stamp, and the empty
    // piece before the first record is skipped. The split is made wherever "=== " stands, not just
    // at the start of a line: a record that carries these characters in a name would come back as
    // two parts.
    QStringList parts = text.split(QStringLiteral("=== "), Qt::SkipEmptyParts);
    return parts;
}

// The start time is not set here. Tests that check the time stamp or the duration set it on their
// copy.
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

// The figures have to agree with each other: 2 converted, 2 failed and 1 left for later make the 5
// of total and ended, and the 3 already up to date come on top, which gives the 8 files the record
// is expected to name. The file with a note, e.pdf, is one of the 2 converted and is not counted
// again.
PassReport finishedReport()
{
    PassReport report;
    report.upToDate = 3;
    report.total = 5;
    report.ended = 5;
    report.finished = true;
    report.converted = 2;
    report.status = QStringLiteral("fertig: 2 von 5 Dateien konvertiert, Fehler bei: b.pdf, c.pdf");
    // The line break inside the first reason is deliberate: the record must put it on one line,
    // with " / " in its place.
    report.notes = {{QStringLiteral("b.pdf"), FileNote::Failed,
                     QStringLiteral("beschädigt (Error: /syntaxerror\nin --token--)")},
                    {QStringLiteral("c.pdf"), FileNote::Failed, QStringLiteral("kennwortgeschützt")},
                    {QStringLiteral("d.pdf"), FileNote::LeftForLater,
                     QStringLiteral("wird noch geschrieben, nächste Stunde")},
                    {QStringLiteral("e.pdf"), FileNote::Noted, QStringLiteral("Hinweis: Dateiende fehlt")}};
    return report;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name without that ending, which then runs once per row; the names and types in QFETCH
// must match the columns added there.
class TestPassLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void finishedPassRecord()
    {
        QTemporaryDir state;
        // The folder "sub" does not exist yet, so append has to create it before it can write.
        const PassLog log(state.filePath(QStringLiteral("sub/blattix.log")));
        ConversionRequest asked = request();
        // 75 seconds ago must read as "1 min 15 s", or 16 if the clock moves on before the record
        // is written.
        asked.started = QDateTime::currentDateTime().addSecs(-75);
        QVERIFY(log.append(finishedReport(), asked, PassOrigin::CommandLineNewOnly));
        const QStringList got = records(log.path());
        QCOMPARE(got.size(), 1);
        QStringList lines = got.first().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A second may pass while the record is written.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^Dauer:       1 min 1[56] s$")).match(lines.at(2)).hasMatch(),
            qPrintable(lines.at(2)));
        // The duration is the one line after the head whose text varies between runs. Once it is
        // checked and taken out, the others can be compared as one list; removed earlier,
        // lines.at(2) would be the Ghostscript line.
        lines.removeAt(2);
        // Three things differ here from what the report holds: the outcome gains "(1 mit
        // Hinweis)", which the status lacks; the line break in the reason for b.pdf becomes " / ";
        // and the note for e.pdf loses its own "Hinweis: ", since the label of the line already
        // says it.
        const QStringList expectedAfterHead = {
            QStringLiteral("Programm:    BLATTIX " BLATTIX_VERSION),
            QStringLiteral("Ghostscript: /usr/bin"),
            QStringLiteral("Eingabe:     /srv/scans ein"),
            QStringLiteral("Ausgabe:     /srv/tiff"),
            QStringLiteral("TIFF:        farbig (24 Bit), 150 dpi, LZW-komprimiert"),
            QStringLiteral(
                "Ergebnis:    fertig: 2 von 5 Dateien konvertiert (1 mit Hinweis), Fehler bei: b.pdf, c.pdf"),
            QStringLiteral(
                "Dateien:     8, konvertiert 2 (1 mit Hinweis), schon aktuell 3, Fehler 2, später 1"),
            QStringLiteral("Fehler:      b.pdf: beschädigt (Error: /syntaxerror / in --token--)"),
            QStringLiteral("Fehler:      c.pdf: kennwortgeschützt"),
            QStringLiteral("Später:      d.pdf: wird noch geschrieben, nächste Stunde"),
            QStringLiteral("Hinweis:     e.pdf: Dateiende fehlt"),
        };
        QCOMPARE(lines.mid(1), expectedAfterHead);
        // The start, to the second, in local time with the offset from UTC, and how it was started.
        const QString head = lines.first();
        const QString when = head.section(QLatin1Char(' '), 0, 0);
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"))
                .match(when)
                .hasMatch(),
            qPrintable(head));
        // The record keeps whole seconds, so the milliseconds are taken off the expected time: a
        // start at 12:00:07.480 is compared as 12:00:07.000.
        QCOMPARE(QDateTime::fromString(when, Qt::ISODate),
                 asked.started.addMSecs(-asked.started.time().msec()));
        QVERIFY(head.endsWith(QStringLiteral("Befehlszeile, nur neue (--convert --new-only)")));
    }

    // The status line names three failures and cuts the rest; the log has room for every one.
    void theOutcomeNamesEveryFailure()
    {
        QTemporaryDir state;
        const PassLog log(state.filePath(QStringLiteral("blattix.log")));
        PassTally tally;
        // Five names are two more than the status line shows. The fourth holds a line break and
        // falls behind the cut, so only the log has to write it out, as the two characters \n; a
        // real break would split the outcome line.
        const QStringList names = {QStringLiteral("a.pdf"), QStringLiteral("b.pdf"), QStringLiteral("c.pdf"),
                                   QStringLiteral("d\n.pdf"), QStringLiteral("e.pdf")};
        for (const QString &name : names) {
            tally.addNotConverted({name, FileNote::Failed, QStringLiteral("keine PDF-Datei")});
        }
        const PassReport report = tally.outcome();
        QCOMPARE(report.status,
                 QStringLiteral("fertig: 0 von 5 Dateien konvertiert, Fehler bei: a.pdf, b.pdf, c.pdf, …"));
        QVERIFY(log.append(report, request(), PassOrigin::CommandLine));
        const QStringList got = records(log.path());
        QCOMPARE(got.size(), 1);
        // The line breaks at both ends of the text searched for make it match a whole line, so
        // nothing may follow the last name.
        QVERIFY2(got.first().contains(QStringLiteral("\nErgebnis:    fertig: 0 von 5 Dateien konvertiert, "
                                                     "Fehler bei: a.pdf, b.pdf, c.pdf, d\\n.pdf, e.pdf\n")),
                 qPrintable(got.first()));
    }

    // The options in words, with what the device gives when none is chosen; no option names.
    void optionsInWords_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::addColumn<int>("resolution");
        // The compression travels as an int and is cast back in the test, so the enum needs no
        // metatype declaration of its own.
        QTest::addColumn<int>("compression");
        QTest::addColumn<QString>("line");
        // A resolution of 0 stands for none chosen. For G4 the line then gives both the horizontal
        // and the vertical figure and adds that pages keep their size; with 300 chosen that
        // addition goes. The compression is named in the colour rows only.
        QTest::newRow("G4 as the device gives it") << false << 0 << int(ColourCompression::None)
                                                   << "schwarzweiß (G4), 204×196 dpi, Seiten in ihrer Größe";
        QTest::newRow("G4 at 300 dpi")
            << false << 300 << int(ColourCompression::None) << "schwarzweiß (G4), 300 dpi";
        QTest::newRow("colour as the device gives it")
            << true << 0 << int(ColourCompression::None) << "farbig (24 Bit), 72 dpi, unkomprimiert";
        QTest::newRow("colour, PackBits") << true << 0 << int(ColourCompression::PackBits)
                                          << "farbig (24 Bit), 72 dpi, PackBits-komprimiert";
        QTest::newRow("colour, 200 dpi, LZW")
            << true << 200 << int(ColourCompression::Lzw) << "farbig (24 Bit), 200 dpi, LZW-komprimiert";
    }
    void optionsInWords()
    {
        QFETCH(bool, colour);
        QFETCH(int, resolution);
        QFETCH(int, compression);
        QFETCH(QString, line);
        QTemporaryDir state;
        const PassLog log(state.filePath(QStringLiteral("blattix.log")));
        ConversionRequest asked = request();
        asked.colour = colour;
        asked.tiff.resolution = resolution;
        asked.tiff.compression = ColourCompression(compression);
        // This form of append takes a bare message in place of a report, and the record must still
        // carry the options line.
        QVERIFY(log.append(QStringLiteral("keine Dateien"), asked, PassOrigin::WindowByHand));
        QVERIFY2(fileText(log.path()).contains(QStringLiteral("\nTIFF:        ") + line + QLatin1Char('\n')),
                 qPrintable(fileText(log.path())));
    }

    void duration_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("pattern");
        // The patterns leave room for the time the test itself takes: 42 seconds may read as 43.
        // The last row needs no such room, as hours are shown without seconds: 7630 seconds are 2
        // h 7 min 10 s, which leaves 50 seconds before the minute changes.
        QTest::newRow("at once") << 0 << "0,[0-9] s";
        QTest::newRow("seconds") << 42 << "4[23] s";
        QTest::newRow("minutes") << 3 * 60 + 5 << "3 min 0[56] s";
        QTest::newRow("hours") << 2 * 3600 + 7 * 60 + 10 << "2 h 07 min";
    }
    void duration()
    {
        QFETCH(int, secondsAgo);
        QFETCH(QString, pattern);
        QTemporaryDir state;
        const PassLog log(state.filePath(QStringLiteral("blattix.log")));
        ConversionRequest asked = request();
        // Only the start is handed over; the record's duration runs from there to the moment of
        // writing.
        asked.started = QDateTime::currentDateTime().addSecs(-secondsAgo);
        QVERIFY(log.append(finishedReport(), asked, PassOrigin::WindowHourly));
        const QString text = fileText(log.path());
        QVERIFY2(QRegularExpression(QStringLiteral("\nDauer:       ") + pattern + QStringLiteral("\n"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
    }

    // A planted name neither forges a line of the log nor carries an escape sequence into it.
    void namesAreWrittenEscaped()
    {
        QTemporaryDir state;
        const PassLog log(state.filePath(QStringLiteral("blattix.log")));
        PassReport report = finishedReport();
        // The name tries to end its own line and start a second failure line, and it carries an
        // ESC character that would colour a terminal showing the log.
        report.notes = {{QStringLiteral("a.pdf\nFehler:      b.pdf: \x1b[31mrot.pdf"), FileNote::Failed,
                         QStringLiteral("keine PDF-Datei")}};
        ConversionRequest asked = request();
        asked.inputFolder = QStringLiteral("/srv/ein\n=== 2000-01-01T00:00:00Z  Fenster, von Hand");
        QVERIFY(log.append(report, asked, PassOrigin::WindowByHand));
        // The raw text is searched here, not records(): that helper would also split at the
        // harmless, escaped "=== " within the folder name and report two records.
        const QString text = fileText(log.path());
        QCOMPARE(text.count(QStringLiteral("\n=== ")), 0); // one record: none begins after the first line
        QVERIFY(!text.contains(QChar(0x1b)));
        QVERIFY(text.contains(
            QStringLiteral("Eingabe:     /srv/ein\\n=== 2000-01-01T00:00:00Z  Fenster, von Hand\n")));
        QVERIFY(text.contains(
            QStringLiteral("Fehler:      a.pdf\\nFehler:      b.pdf: \\e[31mrot.pdf: keine PDF-Datei\n")));
        // Only the real failure line follows a line break. The "Fehler:" inside the name follows
        // the escaped one and does not count.
        QCOMPARE(text.count(QStringLiteral("\nFehler:")), 1);
    }

    // The remaining origin, CommandLineNewOnly, is checked by finishedPassRecord.
    void everyPassAddsOneRecord_data()
    {
        QTest::addColumn<PassOrigin>("origin");
        QTest::addColumn<QString>("named");
        QTest::newRow("window by hand") << PassOrigin::WindowByHand << QStringLiteral("Fenster, von Hand");
        QTest::newRow("window hourly") << PassOrigin::WindowHourly << QStringLiteral("Fenster, stündlich");
        QTest::newRow("command line")
            << PassOrigin::CommandLine << QStringLiteral("Befehlszeile (--convert)");
        QTest::newRow("watch") << PassOrigin::CommandLineWatch
                               << QStringLiteral("Befehlszeile, Ordner überwachen (--watch)");
    }
    void everyPassAddsOneRecord()
    {
        QFETCH(PassOrigin, origin);
        QFETCH(QString, named);
        QTemporaryDir state;
        const PassLog log(state.filePath(QStringLiteral("blattix.log")));
        // A finished pass, one that found no input folder and one without files each leave a
        // record, and all three heads must name the origin.
        QVERIFY(log.append(finishedReport(), request(), origin));
        QVERIFY(
            log.append(QStringLiteral("Eingabeordner nicht gefunden: /srv/scans ein"), request(), origin));
        QVERIFY(log.append(QStringLiteral("keine Dateien"), request(), origin));
        const QStringList got = records(log.path());
        QCOMPARE(got.size(), 3);
        for (const QString &record : got) {
            QVERIFY(record.section(QLatin1Char('\n'), 0, 0).endsWith(named));
        }
        // Without a report the outcome is the last line: no file counts or notes may follow it.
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
        // A record is over 100 bytes long, so 200 of them make more than 20000 bytes, over twice
        // what two files of 4096 can hold. Old records therefore have to be dropped on the way.
        constexpr int passes = 200;
        for (int i = 0; i < passes; ++i) {
            QVERIFY(log.append(QStringLiteral("Durchlauf %1").arg(i), request(), PassOrigin::CommandLine));
        }
        const QString older = log.path() + QStringLiteral(".1");
        QVERIFY(QFileInfo(log.path()).size() <= bound);
        QVERIFY(QFileInfo(older).size() <= bound);
        // A log moved aside well before it was full would leave a small older file and fail here.
        QVERIFY(QFileInfo(older).size() > bound / 2);
        // Hidden files are listed too, so neither a third generation nor a leftover helper file
        // may remain. The parentheses around the list keep the macro from taking its comma as the
        // start of another argument.
        QCOMPARE(QDir(state.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("blattix.log"), QStringLiteral("blattix.log.1")}));
        // The older file comes first, which puts the records in the order they were written.
        const QStringList kept = records(older) + records(log.path());
        QVERIFY(kept.size() < passes);
        // The newest records, in order, each whole.
        for (qsizetype i = 0; i < kept.size(); ++i) {
            // The last record kept must be pass 199. With 30 kept, index 0 is pass 170 and index
            // 29 pass 199, so a record lost or doubled in between shifts the numbers and fails.
            const int pass = passes - int(kept.size()) + int(i);
            QVERIFY(kept.at(i).endsWith(QStringLiteral("Ergebnis:    Durchlauf %1\n").arg(pass)));
        }
    }

    void placeFollowsXdgStateHome()
    {
        const QByteArray before = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", "/var/tmp/zustand");
        QCOMPARE(PassLog::defaultPath(), QStringLiteral("/var/tmp/zustand/Blattix/blattix.log"));
        // A relative value is treated as if the variable were not set: the path falls back to
        // .local/state in the home folder, the same as after qunsetenv below.
        qputenv("XDG_STATE_HOME", "relativ");
        QCOMPARE(PassLog::defaultPath(),
                 QDir::homePath() + QStringLiteral("/.local/state/Blattix/blattix.log"));
        qunsetenv("XDG_STATE_HOME");
        QCOMPARE(PassLog::defaultPath(),
                 QDir::homePath() + QStringLiteral("/.local/state/Blattix/blattix.log"));
        qputenv("XDG_STATE_HOME", before);
    }

    // The log cannot be written: append says why, with the system's message.
    void unwritablePlaceSaysWhy_data()
    {
        QTest::addColumn<QString>("blocked"); // what stands in the log's way
        QTest::addColumn<QString>("said");
        // Both obstacles are of the wrong file type, not a matter of permissions, so they stop
        // root as well and the test needs no particular user.
        QTest::newRow("a file in place of its folder") << "folder"
                                                       << ": Not a directory";
        QTest::newRow("a folder in place of the file") << "file"
                                                       << "/blattix.log: Is a directory";
    }
    void unwritablePlaceSaysWhy()
    {
        QFETCH(QString, blocked);
        QFETCH(QString, said);
        QTemporaryDir state;
        const QString logPath = state.filePath(QStringLiteral("Blattix/blattix.log"));
        if (blocked == QLatin1String("folder")) {
            QFile blocker(state.filePath(QStringLiteral("Blattix")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            // This makes a folder under the log's own name, together with its parent.
            QVERIFY(QDir().mkpath(logPath));
        }
        const PassLog log(logPath);
        QVERIFY(!log.append(QStringLiteral("keine Dateien"), request(), PassOrigin::CommandLine));
        QVERIFY2(log.error().startsWith(QStringLiteral("Protokoll nicht schreibbar: ") + state.path()),
                 qPrintable(log.error()));
        QVERIFY2(log.error().endsWith(said), qPrintable(log.error()));
    }

    // A link under the log's name (to a file of another's, or a big one) is neither appended to, nor
    // moved aside as a full log: the record is not written, and that is said.
    void aLinkInPlaceOfTheLogIsLeftAlone_data()
    {
        // The bound in the test is 1024 bytes. A target of 5 bytes would invite appending through
        // the link, one of 4096 would look like a full log to be moved aside; each row guards
        // against one of the two.
        QTest::addColumn<qint64>("targetBytes");
        QTest::newRow("small target") << qint64(5);
        QTest::newRow("target over the bound") << qint64(4096);
    }
    void aLinkInPlaceOfTheLogIsLeftAlone()
    {
        QFETCH(qint64, targetBytes);
        QTemporaryDir state;
        const QString target = state.filePath(QStringLiteral("fremd.txt"));
        const QByteArray contents(targetBytes, 'x');
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == targetBytes);
        file.close();
        const QString logPath = state.filePath(QStringLiteral("blattix.log"));
        QVERIFY(QFile::link(target, logPath));
        const PassLog log(logPath, 1024);
        QVERIFY(!log.append(QStringLiteral("keine Dateien"), request(), PassOrigin::CommandLine));
        QCOMPARE(log.error(), QStringLiteral("Protokoll ") + logPath +
                                  QStringLiteral(" ist eine Verknüpfung, nicht geschrieben"));
        // The refusal alone is not enough: the target must keep its bytes, the link must still
        // point to it, and no ".1" file may have appeared.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), contents);
        QCOMPARE(QFileInfo(logPath).symLinkTarget(), target);
        QVERIFY(!QFileInfo::exists(logPath + QStringLiteral(".1")));
    }
};

// The test needs no window system, so this main sets up a core application only. The moc output is
// included after it because the class with Q_OBJECT is declared in this source file, not in a
// header.
QTEST_GUILESS_MAIN(TestPassLog)
#include "test_pass_log.moc"
