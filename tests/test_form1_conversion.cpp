// The conversion pass through the real main window: a click on "Konvertierung jetzt starten".

#include "app/form1.h"
#include "conversion/pass/conversion_queue.h"
#include "pdf_fixtures.h"
#include "recording_launcher.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "system_ghostscript.h"
#include "tiff_reading.h"
#include "widgets/colour_button.h"
#include "widgets/dir_list.h"
#include "widgets/file_list.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>

namespace {

// The main window with a stand-in Ghostscript whose runs are recorded and held, or the real one.
struct ConversionFixture : WindowFixture
{
    // The launcher is made here and passed on because the base class is built before the recorder
    // member, and both need the same object.
    explicit ConversionFixture(bool realGhostscript = false)
        : ConversionFixture(realGhostscript, std::make_shared<RecordingLauncher>())
    {
    }
    // WindowFixture takes its services before recorder exists, so launcher is copied for the base
    // first and moved into the member after it; the language fixes that order. With the real
    // Ghostscript the base gets a null launcher instead, and the recorder stays valid but records
    // nothing.
    ConversionFixture(bool realGhostscript, std::shared_ptr<RecordingLauncher> launcher)
        : WindowFixture(launchedBy(realGhostscript ? nullptr : launcher), {QStringLiteral("elsewhere")})
        , recorder(std::move(launcher))
    {
        // A click is refused when the folder named holds no gs, so a file of that name has to lie
        // there even though the recorder takes the runs.
        writeFakeGhostscript(folder("gs"), "exit 0");
        if (realGhostscript) {
            form->txtGhostscript->setText(systemGhostscriptFolder());
        }
        // A known text to start from: a test that finds it unchanged after a click knows that no
        // pass touched the status line.
        form->lblStatus->setText(QStringLiteral("Status"));
    }

    // Static, since it runs while the base class is still to be built. A null launcher leaves the
    // one that quietServices() chose.
    static Form1Services launchedBy(std::shared_ptr<ProcessLauncher> launcher)
    {
        Form1Services services = quietServices();
        if (launcher) {
            services.processLauncher = std::move(launcher);
        }
        return services;
    }

    std::shared_ptr<RecordingLauncher> recorder;
};

} // namespace

// Every test builds its own fixture, so folders, queue and status text start fresh each time.
// Stored settings are not part of the fixture, so a test that writes them has to reset them
// itself.
class TestForm1Conversion : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void clickWithoutGhostscriptShowsTheBox()
    {
        ConversionFixture bench;
        QVERIFY(QFile::copy(kOnePage, bench.folder("in") + QStringLiteral("/a.pdf")));
        // This folder exists but holds no gs, so the check must look for the program and not just
        // for its folder.
        bench.form->txtGhostscript->setText(bench.folder("elsewhere"));
        bench.click();
        QCOMPARE(bench.boxes,
                 (QStringList{QStringLiteral("BLATTIX | ") + bench.folder("elsewhere") +
                              QStringLiteral("/gs muss vorhanden sein. Ansonsten kann dieses Programm nicht "
                                             "funktionieren !")}));
        QCOMPARE(bench.form->lblStatus->text(), QStringLiteral("Status"));
        QVERIFY(bench.recorder->calls.empty());
    }

    // The click queues and returns: the window goes on while Ghostscript runs.
    void clickQueuesTheFilesOfTheInputFolderText()
    {
        ConversionFixture bench;
        QVERIFY(QFile::copy(kOnePage, bench.folder("in") + QStringLiteral("/a.pdf")));
        QVERIFY(QFile::copy(kOnePage, bench.folder("elsewhere") + QStringLiteral("/other.pdf")));
        // The input list shows another folder than the text says; the text decides.
        bench.form->Dir2->setPath(bench.folder("elsewhere"));
        // Makes sure that the list really has moved to the other folder; otherwise the check of
        // pdfRead below would prove nothing.
        QCOMPARE(bench.form->File2->entries(), QStringList{QStringLiteral("other.pdf")});

        bench.click();
        // The click only queues, so the run may begin after it returns; waiting here lets the
        // event loop start it.
        QTRY_COMPARE(bench.recorder->calls.size(), size_t(1));
        QCOMPARE(bench.recorder->calls[0].pdfRead, bench.folder("in") + QStringLiteral("/a.pdf"));
        QCOMPARE(bench.form->lblStatus->text(), bench.form->txtGhostscript->text());
        QCOMPARE(bench.form->conversionQueue()->runningCount(), 1);

        // The held run ends without a TIFF having been written, so the file counts as an error: 0
        // of 1.
        bench.recorder->finishAll();
        QTRY_COMPARE(bench.form->lblStatus->text(),
                     QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: a.pdf"));
    }

    // A planted name forges no line of the tooltip and shows no control character in the status line.
    void namesWithControlCharactersAreShownEscaped()
    {
        ConversionFixture bench;
        // Shown raw, the line break would split this name in two, and its second half, "b.pdf:
        // keine Seiten.pdf", would read like a report on another file.
        QVERIFY(QFile::copy(kOnePage, bench.folder("in") + QStringLiteral("/a\nb.pdf: keine Seiten.pdf")));
        QVERIFY(writeFile(bench.folder("in") + QStringLiteral("/c\x1b[2J\r.pdf"), "kein PDF"));
        bench.click();
        bench.recorder->finish(0);
        QTRY_COMPARE(bench.form->lblStatus->text(),
                     QStringLiteral("fertig: 0 von 2 Dateien konvertiert, Fehler bei: a\\nb.pdf: keine "
                                    "Seiten.pdf, c\\e[2J\\r.pdf"));
        // Two files give two lines; a raw line break in either name would make it three.
        const QStringList lines = bench.form->lblStatus->toolTip().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("a\\nb.pdf: keine Seiten.pdf: beschädigt")),
                 qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("c\\e[2J\\r.pdf: keine PDF-Datei"));
    }

    void clickConvertsWithGhostscript()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        ConversionFixture bench(true);
        QVERIFY(QFile::copy(QStringLiteral(BLATTIX_FIXTURES_DIR "/three-pages.pdf"),
                            bench.folder("in") + QStringLiteral("/drei Seiten.pdf")));
        QVERIFY(writeFile(bench.folder("in") + QStringLiteral("/kaputt.pdf"), "kein PDF"));
        bench.form->Check1->setChecked(true);
        bench.click();
        // A real Ghostscript run can outlast the five seconds that QTRY_COMPARE waits by default.
        QTRY_COMPARE_WITH_TIMEOUT(
            bench.form->lblStatus->text(),
            QStringLiteral("fertig: 1 von 2 Dateien konvertiert, Fehler bei: kaputt.pdf"), 60000);
        QCOMPARE(bench.form->lblStatus->toolTip(), QStringLiteral("kaputt.pdf: keine PDF-Datei"));
        const TiffFacts facts = tiffFacts(bench.folder("out") + QStringLiteral("/drei Seiten.tif"));
        QCOMPARE(facts.pages, 3);
        // Three samples per pixel mean a colour image; grey or black and white would have one.
        QCOMPARE(facts.samplesPerPixel, 3);
        QCOMPARE(leftovers(bench.folder("out")), QStringList());
    }

    // The window's passes file the PDFs into the done and failed folders of the settings file.
    void theStoredDoneAndFailedFoldersAreUsed()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        ConversionFixture bench(true);
        const QString done = bench.root.filePath(QStringLiteral("Erledigt"));
        const QString failed = bench.root.filePath(QStringLiteral("Fehler"));
        QVERIFY(QDir().mkpath(done));
        QVERIFY(QDir().mkpath(failed));
        // Stored after the window was built, so the test passes only if the folders are read later
        // than that.
        QVERIFY(WriteSetting(SettingsKeys::kDoneFolder, done));
        QVERIFY(WriteSetting(SettingsKeys::kFailedFolder, failed));
        // A failed QVERIFY returns from the test at once; the guard still runs then, so later
        // tests don't inherit folders that vanish with this fixture.
        const auto forget = qScopeGuard([] {
            WriteSetting(SettingsKeys::kDoneFolder, QString());
            WriteSetting(SettingsKeys::kFailedFolder, QString());
        });
        QVERIFY(QFile::copy(QStringLiteral(BLATTIX_FIXTURES_DIR "/three-pages.pdf"),
                            bench.in(QStringLiteral("drei.pdf"))));
        QVERIFY(writeFile(bench.in(QStringLiteral("kaputt.pdf")), "kein PDF"));
        bench.click();
        QTRY_COMPARE_WITH_TIMEOUT(
            bench.form->lblStatus->text(),
            QStringLiteral("fertig: 1 von 2 Dateien konvertiert, Fehler bei: kaputt.pdf"), 60000);
        // What went wrong comes first, then where each PDF was filed, named by its last folder and
        // not by its full path.
        QCOMPARE(bench.form->lblStatus->toolTip(),
                 QStringLiteral("kaputt.pdf: keine PDF-Datei\ndrei.pdf: abgelegt in Erledigt/drei.pdf\n"
                                "kaputt.pdf: abgelegt in Fehler/kaputt.pdf"));
        QVERIFY(QFileInfo::exists(done + QStringLiteral("/drei.pdf")));
        QVERIFY(QFileInfo::exists(failed + QStringLiteral("/kaputt.pdf.txt")));
        // Empty, hidden files included: both PDFs were moved out, not copied, and nothing
        // temporary stayed behind.
        QCOMPARE(QDir(bench.folder("in")).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(tiffFacts(bench.out(QStringLiteral("drei.tif"))).pages, 3);
    }

    // Ghostscript renders what it can of a cut-off PDF and says nothing: the TIFF is kept, with a word.
    void aCutOffPdfIsConvertedWithANote()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        ConversionFixture bench(true);
        const QByteArray whole =
            readFile(QStringLiteral(BLATTIX_CORPUS_DIR "/qpdf__form-filled-by-acrobat.pdf"));
        QVERIFY(writeFile(bench.folder("in") + QStringLiteral("/abgeschnitten.pdf"),
                          whole.left(whole.size() * 3 / 10)));
        // It has lain there a while: no longer being written, and there is no earlier TIFF to keep.
        setModified(bench.folder("in") + QStringLiteral("/abgeschnitten.pdf"),
                    QDateTime::currentDateTimeUtc().addSecs(-120));
        bench.click();
        // With no failure the text drops the "0 von 1" form and counts the note in brackets
        // instead.
        QTRY_COMPARE_WITH_TIMEOUT(bench.form->lblStatus->text(),
                                  QStringLiteral("fertig: 1 Datei konvertiert (1 mit Hinweis)"), 60000);
        QVERIFY2(bench.form->lblStatus->toolTip().contains(
                     QStringLiteral("abgeschnitten.pdf: Hinweis: Dateiende fehlt")),
                 qPrintable(bench.form->lblStatus->toolTip()));
    }
};

// Widgets need a QApplication, which this macro creates; the guiless variant would not do.
QTEST_MAIN(TestForm1Conversion)
#include "test_form1_conversion.moc"
