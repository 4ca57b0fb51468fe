// The hourly schedule through the real main window: the switch, the countdown and the pass on the hour.

#include "app/form1.h"
#include "conversion/unattended/hourly_schedule.h"
#include "conversion/unattended/pass_log.h"
#include "pdf_fixtures.h"
#include "recording_launcher.h"
#include "recording_notifier.h"
#include "settings_fixture.h"
#include "widgets/colour_button.h"
#include "widgets/colours.h"
#include "window_fixture.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString kOffCaption = QStringLiteral("Konvertierung 1x pro Stunde ausführen");
const QString kOnCaption = QStringLiteral("Timer läuft... Zeitsteuerung auschalten");
const QString kDone = QStringLiteral("Zeit-Aktion ausgeführt");

// What the schedule's window is given: a launcher that records, a notifier that keeps its notices and
// a clock the test can move on. Made before the window, which takes them.
struct ScheduleServices
{
    Form1Services services()
    {
        Form1Services given = quietServices();
        given.processLauncher = recorder;
        given.notifier = notifier;
        given.maxConversions = 8; // every file of a pass starts at once, on any machine
        given.clock = [this] {
            return QDateTime::currentDateTimeUtc().addSecs(clockOffset);
        };
        return given;
    }

    std::shared_ptr<RecordingLauncher> recorder = std::make_shared<RecordingLauncher>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    qint64 clockOffset = 0;
};

struct ScheduleFixture : ScheduleServices, WindowFixture
{
    ScheduleFixture()
        : WindowFixture(services(), {QStringLiteral("other"), QStringLiteral("nogs")})
    {
        writeFakeGhostscript(folder("gs"), "exit 0");
    }

    void switchOn()
    {
        QTest::mouseClick(form->cmd_jedeStunde, Qt::LeftButton);
        form->Timer1->setInterval(1); // an hour of ticks need not take an hour
    }

    // Lets the next tick fill the hour and returns once it has been handled.
    void runTheHour()
    {
        form->Sekunden = 3599;
        QSignalSpy tick(form->Timer1, &QTimer::timeout);
        QVERIFY(tick.wait(5000));
    }

    // A good PDF written minutesAgo, optionally without its end-of-file marker.
    void addPdf(const QString &name, int minutesAgo, bool complete = true)
    {
        QByteArray content = readFile(kOnePage);
        if (!complete) {
            content.truncate(content.lastIndexOf("%%EOF"));
        }
        QVERIFY(writeFile(in(name), content));
        setModified(in(name), minutesAgo);
    }

    static void setModified(const QString &path, int minutesAgo)
    {
        ::setModified(path, QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo));
    }

    // The input files the launcher was asked to convert, in order.
    QStringList convertedInputs() const
    {
        QStringList names;
        for (const auto &call : recorder->calls) {
            names << QFileInfo(call.pdfRead).fileName();
        }
        return names;
    }
};

} // namespace

class TestSchedule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void switchTurnsTheScheduleOnAndOff()
    {
        ScheduleFixture bench;
        ColourButton *button = bench.form->cmd_jedeStunde;
        QCOMPARE(button->backColor(), Colours::Green);
        QCOMPARE(button->text(), kOffCaption);
        QVERIFY(!bench.form->Timer1->isActive());

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(bench.form->scheduleOn());
        QCOMPARE(button->backColor(), Colours::Red);
        QCOMPARE(button->text(), kOnCaption);
        QVERIFY(bench.form->Timer1->isActive());
        QCOMPARE(bench.form->Timer1->interval(), 1000);

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!bench.form->scheduleOn());
        QCOMPARE(button->backColor(), Colours::Green);
        QCOMPARE(button->text(), kOffCaption);
        QVERIFY(!bench.form->Timer1->isActive());
    }

    void countdownStartsAt3599AndRestartsAfterSwitchingOffAndOn()
    {
        ScheduleFixture bench;
        bench.switchOn();
        QSignalSpy tick(bench.form->Timer1, &QTimer::timeout);
        QVERIFY(tick.wait(5000));
        QCOMPARE(bench.form->lblStatus->text(), QStringLiteral("Countdown : 3599"));
        QTRY_VERIFY(bench.form->Sekunden >= 5);

        QTest::mouseClick(bench.form->cmd_jedeStunde, Qt::LeftButton); // off
        const QString lastCountdown = bench.form->lblStatus->text();
        QVERIFY(lastCountdown.startsWith(QStringLiteral("Countdown : 35")));
        QTest::qWait(20);
        QCOMPARE(bench.form->lblStatus->text(), lastCountdown); // switching off leaves the last count
        QCOMPARE(bench.form->Sekunden, 0);

        bench.switchOn();
        QVERIFY(tick.wait(5000));
        QCOMPARE(bench.form->lblStatus->text(), QStringLiteral("Countdown : 3599"));
    }

    void theHourRunsAScheduledPassOverTheFoldersOfThatMoment()
    {
        ScheduleFixture bench;
        bench.switchOn();
        bench.form->txtInDir->setText(bench.folder("other")); // changed after switching on
        QVERIFY(writeFile(bench.folder("other") + QStringLiteral("/spaet.pdf"), readFile(kOnePage)));
        ScheduleFixture::setModified(bench.folder("other") + QStringLiteral("/spaet.pdf"), 120);
        const QString ghostscriptFolder = bench.form->txtGhostscript->text();

        bench.runTheHour();
        QCOMPARE(bench.form->lblStatus->text(), kDone);
        QCOMPARE(bench.form->Sekunden, 0);
        QVERIFY(bench.form->Timer1->isActive());
        QSignalSpy tick(bench.form->Timer1, &QTimer::timeout);
        QVERIFY(tick.wait(5000));
        QCOMPARE(bench.form->lblStatus->text(), QStringLiteral("Countdown : 3599"));

        QTRY_COMPARE(bench.convertedInputs(), QStringList{QStringLiteral("spaet.pdf")});
        QCOMPARE(bench.form->txtGhostscript->text(), ghostscriptFolder);
    }

    // Files still being written wait for the next hour; up-to-date files are not converted again.
    void filesStillBeingWrittenWaitAndUpToDateFilesAreLeft()
    {
        ScheduleFixture bench;
        bench.addPdf(QStringLiteral("frisch.pdf"), 0);
        bench.addPdf(QStringLiteral("halb.pdf"), 0, false);
        bench.addPdf(QStringLiteral("alt.pdf"), 120);
        bench.addPdf(QStringLiteral("geaendert.pdf"), 120);
        QVERIFY(writeFile(bench.folder("out") + QStringLiteral("/alt.tif"), "old"));
        QVERIFY(writeFile(bench.folder("out") + QStringLiteral("/geaendert.tif"), "old"));
        ScheduleFixture::setModified(bench.folder("out") + QStringLiteral("/alt.tif"), 60);
        ScheduleFixture::setModified(bench.folder("out") + QStringLiteral("/geaendert.tif"), 60);
        ScheduleFixture::setModified(bench.in(QStringLiteral("geaendert.pdf")), 30); // newer than its TIFF

        bench.switchOn();
        bench.runTheHour();
        QTRY_COMPARE(bench.convertedInputs(), QStringList{QStringLiteral("geaendert.pdf")});
        bench.recorder->finishAll();
        QTRY_VERIFY(bench.form->lblStatus->toolTip().contains(QStringLiteral("halb.pdf")));
        const QString tooltip = bench.form->lblStatus->toolTip();
        QVERIFY2(tooltip.contains(QStringLiteral("frisch.pdf: wird noch geschrieben, nächste Stunde")),
                 qPrintable(tooltip));
        QVERIFY2(tooltip.contains(QStringLiteral("halb.pdf: wird noch geschrieben, nächste Stunde")),
                 qPrintable(tooltip));
        QVERIFY(!tooltip.contains(QStringLiteral("alt.pdf")));

        // An hour later both are complete and settled. geaendert.pdf failed (the recorder's run wrote
        // no TIFF) and is unchanged since: it is not tried again.
        bench.addPdf(QStringLiteral("halb.pdf"), 30);
        bench.clockOffset = 3600;
        bench.recorder->calls.clear();
        bench.runTheHour();
        QTRY_COMPARE(bench.convertedInputs(),
                     (QStringList{QStringLiteral("frisch.pdf"), QStringLiteral("halb.pdf")}));
        bench.recorder->finishAll();
        QTRY_VERIFY(
            bench.form->lblStatus->toolTip().contains(QStringLiteral("Schon gemeldet:\ngeaendert.pdf: ")));
    }

    // The window's passes, by hand and hourly, take the subfolders when the settings file says so,
    // and name their files relative to the input folder.
    void subfoldersWhenStored_data()
    {
        QTest::addColumn<bool>("hourly");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("converted");
        QTest::newRow("by hand, nothing stored") << false << QByteArray() << QStringList{"a.pdf"};
        QTest::newRow("by hand, stored")
            << false << QByteArray("Unterordner=1\n") << QStringList{"Abt/Sub/b.pdf", "a.pdf"};
        QTest::newRow("hourly, nothing stored") << true << QByteArray() << QStringList{"a.pdf"};
        QTest::newRow("hourly, stored")
            << true << QByteArray("Unterordner=1\n") << QStringList{"Abt/Sub/b.pdf", "a.pdf"};
    }
    void subfoldersWhenStored()
    {
        QFETCH(bool, hourly);
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, converted);
        QVERIFY(SettingsFixture::writeStoreText("[Optionen]\n" + stored));
        const auto cleared = qScopeGuard([] { SettingsFixture::clearStore(); });
        ScheduleFixture bench;
        bench.addPdf(QStringLiteral("a.pdf"), 120);
        QVERIFY(QDir().mkpath(bench.in(QStringLiteral("Abt/Sub"))));
        bench.addPdf(QStringLiteral("Abt/Sub/b.pdf"), 120);
        if (hourly) {
            bench.switchOn();
            bench.runTheHour();
        } else {
            bench.click();
        }
        QTRY_COMPARE(bench.recorder->calls.size(), size_t(converted.size()));
        QStringList inputs;
        for (const auto &call : bench.recorder->calls) {
            inputs.append(QDir(bench.folder("in")).relativeFilePath(call.pdfRead));
        }
        inputs.sort();
        QCOMPARE(inputs, converted);
        bench.form->Timer1->stop();
        bench.recorder->finishAll();
        QTRY_VERIFY(bench.form->conversionQueue()->isIdle());
        const QString toolTip = bench.form->lblStatus->toolTip();
        QCOMPARE(toolTip.contains(QStringLiteral("\nAbt/Sub/b.pdf: ")), converted.size() == 2);
        QCOMPARE(QFileInfo(bench.out(QStringLiteral("Abt/Sub"))).isDir(), converted.size() == 2);
    }

    // Faxseiten=1 in the settings file gives the window's black-and-white passes the fax form; a pass
    // in colour (farbig ticked) keeps its own.
    void faxPagesWhenStored_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::addColumn<bool>("faxForm");
        QTest::newRow("black and white") << false << true;
        QTest::newRow("colour") << true << false;
    }
    void faxPagesWhenStored()
    {
        QFETCH(bool, colour);
        QFETCH(bool, faxForm);
        QVERIFY(SettingsFixture::writeStoreText("[Optionen]\nFaxseiten=1\n"));
        const auto cleared = qScopeGuard([] { SettingsFixture::clearStore(); });
        ScheduleFixture bench;
        bench.addPdf(QStringLiteral("a.pdf"), 120);
        bench.form->Check1->setChecked(colour);
        bench.click();
        QTRY_COMPARE(bench.recorder->calls.size(), size_t(1));
        const QStringList &arguments = bench.recorder->calls.front().arguments;
        QCOMPARE(arguments.contains(QStringLiteral("-g1728x2291")), faxForm);
        QCOMPARE(arguments.contains(QStringLiteral("-r204x196")), faxForm);
        bench.recorder->finishAll();
        QTRY_VERIFY(bench.form->conversionQueue()->isIdle());
    }

    // An hour in which every TIFF is up to date leaves the schedule's text as it is.
    void anHourWithNothingNewLeavesTheScheduleText()
    {
        ScheduleFixture bench;
        bench.addPdf(QStringLiteral("alt.pdf"), 120);
        QVERIFY(writeFile(bench.folder("out") + QStringLiteral("/alt.tif"), "tif"));
        bench.switchOn();
        bench.runTheHour();
        bench.form->Timer1->setInterval(60000); // no further tick overwrites the text meanwhile
        QTRY_VERIFY(bench.form->conversionQueue()->isIdle());
        QTest::qWait(20);
        QCOMPARE(bench.form->lblStatus->text(), kDone);
        QVERIFY(bench.recorder->calls.empty());
    }

    // Nobody watches an hourly pass: one that fails on files tells the desktop, and every pass, by
    // hand or hourly, leaves a record in the log.
    void passesAreLoggedAndAFailedHourIsAnnounced()
    {
        QFile::remove(PassLog::defaultPath());
        ScheduleFixture bench;
        bench.addPdf(QStringLiteral("a.pdf"), 120);
        bench.addPdf(QStringLiteral("b.pdf"), 120);

        QTest::mouseClick(bench.form->Command1, Qt::LeftButton);
        bench.recorder->finish(0, 1); // fails
        bench.recorder->finish(1, 1);
        QTRY_VERIFY(bench.form->lblStatus->text().startsWith(QStringLiteral("fertig: 0 von 2")));
        QVERIFY(bench.notifier->sent.isEmpty()); // someone pressed the button and sees the outcome

        // Both written anew since: they fail again, and the hour says so.
        bench.addPdf(QStringLiteral("a.pdf"), 100);
        bench.addPdf(QStringLiteral("b.pdf"), 100);
        bench.recorder->calls.clear();
        bench.switchOn();
        bench.runTheHour();
        bench.recorder->finish(0, 1);
        bench.recorder->finish(1, 1);
        QTRY_COMPARE(bench.notifier->sent.size(), 1);
        QCOMPARE(bench.notifier->sent.constFirst().summary,
                 QStringLiteral("BLATTIX: 2 von 2 Dateien nicht konvertiert"));

        const QByteArray log = readFile(PassLog::defaultPath());
        QCOMPARE(log.count(QStringLiteral("Fenster, von Hand").toUtf8()), 1);
        QCOMPARE(log.count(QStringLiteral("Fenster, stündlich").toUtf8()), 1);
        QCOMPARE(log.count("Fehler:      a.pdf: "), 2);
    }

    // An hour in which a PDF that failed before is unchanged names it apart, as no new failure: it is not
    // tried again, and the notice names only what failed anew.
    void anUnchangedEarlierFailureIsShownApart()
    {
        QFile::remove(PassLog::defaultPath());
        ScheduleFixture bench;
        QVERIFY(writeFile(bench.in(QStringLiteral("kaputt.pdf")), "kein PDF"));
        ScheduleFixture::setModified(bench.in(QStringLiteral("kaputt.pdf")), 120);
        const QDateTime clicked = QDateTime::currentDateTime();
        QTest::mouseClick(bench.form->Command1, Qt::LeftButton);
        QTRY_COMPARE(bench.form->lblStatus->text(),
                     QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: kaputt.pdf"));

        QVERIFY(writeFile(bench.in(QStringLiteral("neu.pdf")), "auch kein PDF"));
        ScheduleFixture::setModified(bench.in(QStringLiteral("neu.pdf")), 120);
        bench.switchOn();
        bench.runTheHour();
        QTRY_COMPARE(bench.notifier->sent.size(), 1);
        QCOMPARE(bench.notifier->sent.constFirst().summary,
                 QStringLiteral("BLATTIX: 1 von 1 Datei nicht konvertiert"));
        QCOMPARE(bench.notifier->sent.constFirst().body, QStringLiteral("neu.pdf: keine PDF-Datei"));
        QTRY_VERIFY(bench.form->lblStatus->toolTip().startsWith(QStringLiteral("Zeit-Aktion ")));
        const QStringList lines = bench.form->lblStatus->toolTip().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0).section(QStringLiteral(" \u2013 "), 1),
                 QStringLiteral("fertig: 0 von 1 Datei konvertiert, 1 schon gemeldet, Fehler bei: neu.pdf"));
        QCOMPARE(lines.at(1), QStringLiteral("neu.pdf: keine PDF-Datei"));
        QCOMPARE(lines.at(2), QStringLiteral("Schon gemeldet:"));
        const QString since = QStringLiteral("kaputt.pdf: unverändert seit dem Fehler vom ");
        QVERIFY2(lines.at(3).startsWith(since) && lines.at(3).endsWith(QStringLiteral(": keine PDF-Datei")),
                 qPrintable(lines.at(3)));
        const QDateTime failed =
            QDateTime::fromString(lines.at(3).mid(since.size(), 19), QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        QVERIFY2(qAbs(failed.secsTo(clicked)) <= 5, qPrintable(lines.at(3)));
        QVERIFY(bench.recorder->calls.empty());

        const QByteArray log = readFile(PassLog::defaultPath());
        QVERIFY2(log.contains("Fehler 1, später 0, schon gemeldet 1\n"), log.constData());
        QVERIFY(log.contains(QStringLiteral("Gemeldet:    ").toUtf8() + lines.at(3).toUtf8() + '\n'));
    }

    // After an hourly pass the countdown takes the status line; its tooltip, which a screen reader reads
    // as the line's description, keeps the pass's outcome until the next pass, with the pass's time, so
    // that the next hour with the same outcome is seen to be new.
    void theOutcomeOfTheHourStaysReadable()
    {
        ScheduleFixture bench;
        QVERIFY(writeFile(bench.in(QStringLiteral("kaputt.pdf")), "kein PDF"));
        ScheduleFixture::setModified(bench.in(QStringLiteral("kaputt.pdf")), 120);
        bench.addPdf(QStringLiteral("alt.pdf"), 120);
        QVERIFY(writeFile(bench.folder("out") + QStringLiteral("/alt.tif"), "tif"));
        QLabel *status = bench.form->lblStatus;
        // Runs the hour and checks what the line says afterwards; tooltip gets the tooltip.
        const auto runAndCheckTheHour = [&bench, status](QString *tooltip) {
            const QDateTime hour = QDateTime::currentDateTimeUtc().addSecs(bench.clockOffset);
            bench.runTheHour();
            QTRY_VERIFY(bench.form->conversionQueue()->isIdle() && !status->toolTip().isEmpty());
            QTRY_VERIFY(status->text().startsWith(QStringLiteral("Countdown : ")));
            *tooltip = status->toolTip();
            const QStringList lines = tooltip->split(QLatin1Char('\n'));
            QCOMPARE(lines.size(), 2);
            const QString when = lines.first().section(QStringLiteral(" \u2013 "), 0, 0);
            QVERIFY2(when.startsWith(QStringLiteral("Zeit-Aktion ")), qPrintable(when));
            const QDateTime shown =
                QDateTime::fromString(when.mid(12), QStringLiteral("dd.MM.yyyy HH:mm:ss"));
            QVERIFY2(qAbs(shown.secsTo(hour)) <= 5, qPrintable(when));
            QCOMPARE(lines.first().section(QStringLiteral(" \u2013 "), 1),
                     QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: kaputt.pdf, "
                                    "1 Datei schon aktuell"));
            QCOMPARE(lines.at(1), QStringLiteral("kaputt.pdf: keine PDF-Datei"));
            QCOMPARE(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Description), *tooltip);
        };
        bench.switchOn();
        QString first;
        runAndCheckTheHour(&first);
        QVERIFY(!QTest::currentTestFailed());
        QTest::qWait(50); // many ticks of the countdown
        QVERIFY(status->text().startsWith(QStringLiteral("Countdown : ")));
        QCOMPARE(status->toolTip(), first);

        // Written anew, the same way: it fails again, with the same outcome.
        QVERIFY(writeFile(bench.in(QStringLiteral("kaputt.pdf")), "kein PDF"));
        ScheduleFixture::setModified(bench.in(QStringLiteral("kaputt.pdf")), 90);
        bench.clockOffset += 3600;
        QString second;
        runAndCheckTheHour(&second);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(second != first);
        QCOMPARE(second.section(QStringLiteral(" \u2013 "), 1), first.section(QStringLiteral(" \u2013 "), 1));
    }

    // An hour with nothing new says so in the tooltip, with its time.
    void anHourWithNothingNewIsSeenInTheTooltip()
    {
        ScheduleFixture bench;
        bench.addPdf(QStringLiteral("alt.pdf"), 120);
        QVERIFY(writeFile(bench.folder("out") + QStringLiteral("/alt.tif"), "tif"));
        bench.switchOn();
        bench.runTheHour();
        QTRY_VERIFY(bench.form->lblStatus->toolTip().startsWith(QStringLiteral("Zeit-Aktion ")));
        QVERIFY2(bench.form->lblStatus->toolTip().endsWith(
                     QStringLiteral(" \u2013 nichts Neues, 1 Datei schon aktuell")),
                 qPrintable(bench.form->lblStatus->toolTip()));
    }

    // A log that cannot be written is said in the tooltip of every pass, whether it converted or not.
    void aLogThatCannotBeWrittenIsSaidInTheTooltip()
    {
        ScheduleFixture bench;
        const QString blocker = bench.root.filePath(QStringLiteral("state"));
        QVERIFY(writeFile(blocker, "no folder"));
        const QByteArray stateBefore = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", blocker.toUtf8());
        const QString said = QStringLiteral("Protokoll nicht schreibbar: ") + blocker +
                             QStringLiteral("/Blattix: Not a directory");
        // kaputt.pdf's failure cannot be remembered either.
        const QString notRemembered = QStringLiteral("Fehlerspeicher nicht schreibbar: ") + blocker +
                                      QStringLiteral("/Blattix: Not a directory");

        QTest::mouseClick(bench.form->Command1, Qt::LeftButton); // no PDFs yet
        const QString nothing = bench.form->lblStatus->toolTip();
        QVERIFY(writeFile(bench.in(QStringLiteral("kaputt.pdf")), "kein PDF"));
        QTest::mouseClick(bench.form->Command1, Qt::LeftButton);
        QTRY_VERIFY(bench.form->lblStatus->text().startsWith(QStringLiteral("fertig: ")));
        const QString converted = bench.form->lblStatus->toolTip();
        qputenv("XDG_STATE_HOME", stateBefore);

        QCOMPARE(nothing, said);
        QCOMPARE(converted,
                 said + QLatin1Char('\n') + notRemembered + QStringLiteral("\nkaputt.pdf: keine PDF-Datei"));
    }

    // While the box about a missing Ghostscript is open, the countdown holds and no further pass starts.
    void countdownHoldsWhileTheBoxIsOpen()
    {
        ScheduleFixture bench;
        bench.form->txtGhostscript->setText(bench.folder("nogs"));
        bench.addPdf(QStringLiteral("a.pdf"), 120);
        bool heldWhileOpen = false;
        bench.whileBoxOpen = [&] {
            const QString statusAtOpen = bench.form->lblStatus->text();
            QTest::qWait(100); // a hundred ticks' time at the test's interval
            heldWhileOpen = bench.form->Sekunden == 3600 && bench.form->lblStatus->text() == statusAtOpen &&
                            !bench.form->Timer1->isActive();
        };
        bench.switchOn();
        bench.runTheHour();
        QCOMPARE(bench.boxes.size(), 1);
        QVERIFY(heldWhileOpen);
        QCOMPARE(bench.form->lblStatus->text(), kDone);
        QCOMPARE(bench.form->Sekunden, 0);
        QVERIFY(bench.form->Timer1->isActive());
        QVERIFY(bench.recorder->calls.empty());
    }

    // A file that has settled but is no PDF never becomes one: it fails now instead of waiting for ever.
    void aSettledFileThatIsNoPdfIsReportedNotLeftForLater()
    {
        ScheduleFixture bench;
        QVERIFY(writeFile(bench.in(QStringLiteral("kaputt.pdf")), "kein PDF"));
        ScheduleFixture::setModified(bench.in(QStringLiteral("kaputt.pdf")), 120);
        bench.switchOn();
        bench.runTheHour();
        QTRY_VERIFY(
            bench.form->lblStatus->toolTip().endsWith(QStringLiteral("\nkaputt.pdf: keine PDF-Datei")));
    }

    // The box of a pass by hand holds the countdown too; afterwards it goes on from where it was.
    void aPassByHandHoldsTheCountdownWhileItsBoxIsOpen()
    {
        ScheduleFixture bench;
        bench.form->txtGhostscript->setText(bench.folder("nogs"));
        bench.switchOn();
        bench.form->Sekunden = 3599;
        bool heldWhileOpen = false;
        bench.whileBoxOpen = [&] {
            QTest::qWait(100);
            heldWhileOpen = bench.form->Sekunden == 3599 && !bench.form->Timer1->isActive();
        };
        QTest::mouseClick(bench.form->Command1, Qt::LeftButton);
        QCOMPARE(bench.boxes.size(), 1);
        QVERIFY(heldWhileOpen);
        QVERIFY(bench.form->Timer1->isActive());
    }

    void closingTheWindowEndsTheSchedule()
    {
        ScheduleFixture bench;
        bench.form->show();
        bench.switchOn();
        bench.form->close();
        QVERIFY(!bench.form->Timer1->isActive());
    }

    void countdownText_data()
    {
        QTest::addColumn<double>("secondsLeft");
        QTest::addColumn<QString>("text");
        QTest::newRow("first tick") << 3599.0 << QStringLiteral("Countdown : 3599");
        QTest::newRow("the hour") << 0.0 << QStringLiteral("Countdown : 0");
        QTest::newRow("negative") << -1.0 << QStringLiteral("Countdown :-1");
    }

    void countdownText()
    {
        QFETCH(double, secondsLeft);
        QFETCH(QString, text);
        QCOMPARE(HourlySchedule::countdownText(secondsLeft), text);
    }
};

QTEST_MAIN(TestSchedule)
#include "test_schedule.moc"
