// `blattix --profile NAME` with the real binary and Ghostscript: each profile of the settings file
// converts its own folders with its own options, once or as a watch, two at once; profiles that share a
// folder are refused; `--profiles` lists them; the window's [Optionen] stays its own.

#include "command_line_fixture.h"
#include "settings/profiles.h"
#include "settings/switch_setting.h"
#include "settings_fixture.h"
#include "system_ghostscript.h"
#include "tiff_reading.h"

#include <csignal>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Generous: the machine may be busy with other tests. Never a measure of speed.
constexpr int kDeadlineMs = 20000;

// Ghostscript cannot convert this one without its password, so it stands for a PDF that fails each
// time and that a watch has to remember.
const QString kEncrypted = QStringLiteral(BLATTIX_CORPUS_DIR "/pdfium__encrypted.pdf");
// A page wider than tall, to show that the fax form turns it.
const QString kLandscape = QStringLiteral(BLATTIX_FIXTURES_DIR "/fax-pages/a4-landscape.pdf");

// A folder of the test's own, made on first use.
struct Folders
{
    // Asking for a folder creates it, parents included, and asking again gives the same path. A
    // test can therefore not use this call to check that a folder is missing, only what lies in
    // it.
    QString operator()(const QString &name) const
    {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // Deleted with its contents when the object goes. Declare Folders before a ProfileWatch:
    // locals are destroyed in reverse order, so the watch is ended before its folders vanish.
    QTemporaryDir root;
};

// One profile's lines of the settings file.
QByteArray profile(const QString &name, const QString &input, const QString &output,
                   const QByteArray &more = {})
{
    // The extra lines land in the same section, after the three folder keys, and need no line
    // break at their end. The blank line that closes the section lets several profiles be joined
    // with a plus.
    return "[Profil " + name.toUtf8() + "]\ntxtGhostscript=" + systemGhostscriptFolder().toUtf8() +
           "\ntxtInDir=" + input.toUtf8() + "\ntxtOutDir=" + output.toUtf8() + "\n" + more + "\n";
}

// Waits until the file reads as a TIFF of exactly one page, not merely until it exists, since a
// watch may still be writing it. Only fit for one-page PDFs.
bool waitForTiff(const QString &tif)
{
    QDeadlineTimer deadline(kDeadlineMs);
    while (pagesOf(tif) != 1 && !deadline.hasExpired()) {
        QTest::qWait(50);
    }
    // Read once more after the loop, so a TIFF finished just as the time ran out still counts.
    return pagesOf(tif) == 1;
}

// A file that cannot be opened gives an empty string, so the caller's search for a text fails with
// a message.
QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A running `blattix --watch --profile NAME`.
struct ProfileWatch
{
    // The result of the start is not looked at here: if the program does not start, said() sees a
    // process that is not running and returns false at once.
    explicit ProfileWatch(const QString &name)
    {
        process.setProcessEnvironment(headless());
        process.start(kProgram, {QStringLiteral("--watch"), QStringLiteral("--profile"), name,
                                 QStringLiteral("--poll"), QStringLiteral("1")});
        process.waitForStarted();
    }
    ~ProfileWatch()
    {
        // Still running when a check failed and the test function returned before stop(). Killed
        // and waited for, so that it does not go on writing into the settings, the log and the
        // folders of the next test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Waits until standard output holds text.
    bool said(const QString &text)
    {
        // A new deadline for each call, not one for the whole life of the watch.
        QDeadlineTimer deadline(kDeadlineMs);
        // The search covers all output since the start, so a text that came while waiting for
        // another is still found. For the same reason it cannot tell a second occurrence from the
        // first. A process that has ended stops the loop early.
        while (!printed.contains(text) && !deadline.hasExpired() && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            // Read after each wait, even one that ended because the process did, so its last words
            // are not lost.
            printed += QString::fromUtf8(process.readAllStandardOutput());
        }
        return printed.contains(text);
    }
    // Asks the watch to end as a service manager would, and returns its exit status, or -1 if it
    // has not ended within five seconds. No exit status is negative, so the two cannot be
    // confused.
    int stop()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        return process.waitForFinished(5000) ? process.exitCode() : -1;
    }
    QProcess process;
    // All standard output read so far; said() adds to it and never empties it.
    QString printed;
};

} // namespace

// Most tests write a settings file, run the program as a child process and judge it by exit
// status, output, TIFFs and log. Settings and log are shared by all tests, so the tests must not
// run side by side.
class TestProfiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A skip in initTestCase leaves out every test of the class, also those that only list
    // profiles.
    void initTestCase() { SKIP_WITHOUT_GHOSTSCRIPT(); }

    // Qt Test calls this before each test function and before each data row, so no row sees the
    // profiles or log records of the one before. The tests that count records or expect none rely
    // on it.
    void init()
    {
        QVERIFY(SettingsFixture::clearStore());
        clearLog();
    }

    // Each profile its folders, subfolders, done folder and TIFF options; without --profile the window's
    // [Optionen], which has no colour key of its own.
    void eachProfileConvertsWithItsOwnOptions()
    {
        Folders folder;
        QVERIFY(QFile::copy(kOnePage, folder("window") + QStringLiteral("/w.pdf")));
        QVERIFY(QFile::copy(kOnePage, folder("fax/in") + QStringLiteral("/a.pdf")));
        // Found only because the profile sets Unterordner=1; its TIFF and its finished PDF are
        // expected under the same subfolder name, Abt.
        QVERIFY(QFile::copy(kOnePage, folder("fax/in/Abt") + QStringLiteral("/b.pdf")));
        QVERIFY(QFile::copy(kLandscape, folder("fax/in") + QStringLiteral("/quer.pdf")));
        QVERIFY(QFile::copy(kOnePage, folder("farbe/in") + QStringLiteral("/c.pdf")));
        // Farbig=1 is put into [Optionen] on purpose: the run without a profile further down must
        // still come out in black and white.
        const QByteArray window = "[Optionen]\ntxtInDir=" + folder("window").toUtf8() +
                                  "\ntxtOutDir=" + folder("window-out").toUtf8() + "\nFarbig=1\n\n";
        QVERIFY(SettingsFixture::writeStoreText(
            window +
            profile(QStringLiteral("Fax"), folder("fax/in"), folder("fax/out"),
                    "Unterordner=1\nFaxseiten=1\nErledigt=" + folder("fax/erledigt").toUtf8()) +
            profile(QStringLiteral("Farbe"), folder("farbe/in"), folder("farbe/out"),
                    "Farbig=1\nAufloesung=100\nKompression=lzw")));

        const Finished fax =
            blattix({QStringLiteral("--convert"), QStringLiteral("--profile"), QStringLiteral("Fax")});
        QVERIFY(fax.ended);
        QCOMPARE(fax.exitCode, 0);
        // Three files: a.pdf, Abt/b.pdf and quer.pdf. The count would be two if the subfolder were
        // left out.
        QVERIFY2(
            fax.out.startsWith(QStringLiteral("fertig: 3 Dateien konvertiert nach ") + folder("fax/out")),
            qPrintable(fax.out + fax.err));
        for (const QString &tif : {folder("fax/out") + QStringLiteral("/a.tif"),
                                   folder("fax/out") + QStringLiteral("/Abt/b.tif")}) {
            const TiffFacts facts = tiffFacts(tif);
            QVERIFY2(facts.opened, qPrintable(tif));
            QCOMPARE(facts.compression, COMPRESSION_CCITTFAX4);
            QCOMPARE(facts.yResolution, 196.f);
        }
        // The profile's fax form: a landscape page turned, 1728 pixels wide and no longer than A4.
        const std::vector<BlackAndWhitePage> turned =
            blackAndWhitePages(folder("fax/out") + QStringLiteral("/quer.tif"));
        // Must come before front(), which is undefined on an empty vector; a failed QCOMPARE
        // leaves the test function.
        QCOMPARE(turned.size(), size_t(1));
        QCOMPARE(turned.front().width, 1728u);
        // More rows than the 1728 columns means the page stands upright. The upper bound is A4's
        // 297 mm at 196 lines per inch: 297 / 25.4 * 196 = 2291.8, rounded down.
        QVERIFY2(turned.front().rows <= 2291 && turned.front().rows > 1728,
                 qPrintable(QString::number(turned.front().rows)));
        QVERIFY(QFile::exists(folder("fax/erledigt") + QStringLiteral("/a.pdf")));
        QVERIFY(QFile::exists(folder("fax/erledigt") + QStringLiteral("/Abt/b.pdf")));

        const Finished farbe =
            blattix({QStringLiteral("--convert"), QStringLiteral("--profile"), QStringLiteral("Farbe")});
        QVERIFY(farbe.ended);
        QCOMPARE(farbe.exitCode, 0);
        const TiffFacts colour = tiffFacts(folder("farbe/out") + QStringLiteral("/c.tif"));
        QVERIFY(colour.opened);
        QCOMPARE(colour.compression, COMPRESSION_LZW);
        // Three samples per pixel are colour; the black and white TIFFs have one.
        QCOMPARE(colour.samplesPerPixel, 3);
        QCOMPARE(colour.xResolution, 100.f);
        QVERIFY(QFile::exists(folder("farbe/in") + QStringLiteral("/c.pdf"))); // no done folder of its own

        // The command line still overrides for one run, against the profile's colour.
        const Finished packed =
            blattix({QStringLiteral("--convert"), QStringLiteral("--profile"), QStringLiteral("Farbe"),
                     QStringLiteral("--compression"), QStringLiteral("pack")});
        QCOMPARE(packed.exitCode, 0);
        // The same c.pdf converted again over the earlier c.tif: its compression goes from LZW to
        // PackBits, so the option won over the profile's Kompression=lzw.
        QCOMPARE(tiffFacts(folder("farbe/out") + QStringLiteral("/c.tif")).compression, COMPRESSION_PACKBITS);
        const Finished notColour =
            blattix({QStringLiteral("--convert"), QStringLiteral("--profile"), QStringLiteral("Fax"),
                     QStringLiteral("--compression"), QStringLiteral("lzw")});
        // LZW is for colour here, and the profile Fax has none. The run is refused as a usage
        // error, and the message names the key that would allow it.
        QCOMPARE(notColour.exitCode, 64);
        QVERIFY2(notColour.err.contains(QLatin1String("Farbig=1")), qPrintable(notColour.err));
        const Finished notFax = blattix({QStringLiteral("--convert"), QStringLiteral("--profile"),
                                         QStringLiteral("Farbe"), QStringLiteral("--fax-pages")});
        // The reverse case: fax pages are black and white, the profile Farbe is in colour.
        QCOMPARE(notFax.exitCode, 64);
        QVERIFY2(notFax.err.contains(QLatin1String("--fax-pages")), qPrintable(notFax.err));

        // Without a profile: [Optionen], in black and white (the window's colour box is not stored).
        const Finished own = blattix({QStringLiteral("--convert")});
        QCOMPARE(own.exitCode, 0);
        QCOMPARE(tiffFacts(folder("window-out") + QStringLiteral("/w.tif")).compression,
                 COMPRESSION_CCITTFAX4);
        // The PDFs of a profile must not end up in the window's output folder.
        QVERIFY(!QFile::exists(folder("window-out") + QStringLiteral("/c.tif")));

        // The log names the profile of each pass.
        const QStringList records = logRecords();
        // One record for each pass that ran, in this order: Fax, Farbe, Farbe with PackBits, then
        // the window's own. The two refused runs in between leave none.
        QCOMPARE(records.size(), 4);
        QVERIFY2(records.at(0).contains(QLatin1String("\nProfil:      Fax\n")), qPrintable(records.at(0)));
        QVERIFY2(records.at(1).contains(QLatin1String("\nProfil:      Farbe\n")), qPrintable(records.at(1)));
        QVERIFY2(!records.at(3).contains(QLatin1String("Profil:")), qPrintable(records.at(3)));
    }

    // Two watches at once, one per profile: each converts its folder with its options, and neither
    // loses what the other remembers of its failures.
    void twoWatchesAtOnce()
    {
        Folders folder;
        QVERIFY(SettingsFixture::writeStoreText(
            profile(QStringLiteral("Fax"), folder("fax/in"), folder("fax/out")) +
            profile(QStringLiteral("Farbe"), folder("farbe/in"), folder("farbe/out"), "Farbig=1")));
        // Both start on empty input folders and share one settings file, one log and one memory of
        // failures.
        ProfileWatch fax(QStringLiteral("Fax"));
        ProfileWatch farbe(QStringLiteral("Farbe"));
        // Waiting for the first empty pass of each makes sure that the PDFs copied next are found
        // by a watch already running, not by its first look.
        QVERIFY2(fax.said(QStringLiteral("keine Dateien")), qPrintable(fax.process.readAllStandardError()));
        QVERIFY2(farbe.said(QStringLiteral("keine Dateien")),
                 qPrintable(farbe.process.readAllStandardError()));

        QVERIFY(QFile::copy(kOnePage, folder("fax/in") + QStringLiteral("/a.pdf")));
        QVERIFY(QFile::copy(kOnePage, folder("farbe/in") + QStringLiteral("/b.pdf")));
        // One failing PDF per watch, with different names, so that the shared memory of failures
        // shows whose entry is there.
        QVERIFY(QFile::copy(kEncrypted, folder("fax/in") + QStringLiteral("/geheim-fax.pdf")));
        QVERIFY(QFile::copy(kEncrypted, folder("farbe/in") + QStringLiteral("/geheim-farbe.pdf")));
        QVERIFY(waitForTiff(folder("fax/out") + QStringLiteral("/a.tif")));
        QVERIFY(waitForTiff(folder("farbe/out") + QStringLiteral("/b.tif")));
        QVERIFY(fax.said(QStringLiteral("geheim-fax.pdf: kennwortgeschützt")));
        QVERIFY(farbe.said(QStringLiteral("geheim-farbe.pdf: kennwortgeschützt")));
        // 128 + 15, the customary status for an end by SIGTERM. It comes as an exit code, so it
        // also tells a requested end from the -1 of a watch that did not stop.
        QCOMPARE(fax.stop(), 143);
        QCOMPARE(farbe.stop(), 143);

        QCOMPARE(tiffFacts(folder("fax/out") + QStringLiteral("/a.tif")).compression, COMPRESSION_CCITTFAX4);
        QCOMPARE(tiffFacts(folder("farbe/out") + QStringLiteral("/b.tif")).samplesPerPixel, 3);
        QVERIFY(!QFile::exists(folder("fax/out") + QStringLiteral("/b.tif")));
        QVERIFY(!QFile::exists(folder("farbe/out") + QStringLiteral("/a.tif")));
        // Read only after both watches have ended. A watch that wrote back just its own list would
        // have wiped the other's name from the file.
        const QString remembered =
            fileText(QFileInfo(PassLog::defaultPath()).path() + QStringLiteral("/failures.json"));
        QVERIFY2(remembered.contains(QLatin1String("geheim-fax.pdf")), qPrintable(remembered));
        QVERIFY2(remembered.contains(QLatin1String("geheim-farbe.pdf")), qPrintable(remembered));
        // Which watch logs first is not fixed, so the records are searched as one text instead of
        // by position.
        const QString log = logRecords().join(QString());
        QVERIFY(log.contains(QLatin1String("\nProfil:      Fax\n")));
        QVERIFY(log.contains(QLatin1String("\nProfil:      Farbe\n")));
    }

    // Profiles that share a folder: refused before anything is converted, naming both profiles, for a
    // watch and a pass alike; and listed as such.
    void sharedFoldersAreRefused_data()
    {
        QTest::addColumn<QString>("faxIn");
        QTest::addColumn<QString>("faxOut");
        QTest::addColumn<QByteArray>("faxMore");
        QTest::addColumn<QString>("otherIn");
        QTest::addColumn<QString>("otherOut");
        QTest::addColumn<QByteArray>("otherMore");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("said"); // empty: no clash
        // Qt Test stores a bare string literal as a QString, so the QByteArray columns need their
        // type spelled out, even when empty.
        QTest::newRow("same input") << "in"
                                    << "out" << QByteArray() << "in"
                                    << "out2" << QByteArray() << "--convert"
                                    << "denselben Eingabeordner";
        // The same folder by another path: comparing the settings as text would miss it.
        QTest::newRow("same input, written otherwise") << "in"
                                                       << "out" << QByteArray() << "in/../in/"
                                                       << "out2" << QByteArray() << "--watch"
                                                       << "denselben Eingabeordner";
        QTest::newRow("same output") << "in"
                                     << "out" << QByteArray() << "in2"
                                     << "out" << QByteArray() << "--watch"
                                     << "denselben Ausgabeordner";
        // Andere takes subfolders as well, so each PDF in in/fax would belong to both profiles.
        QTest::newRow("inside another's, with its subfolders")
            << "in/fax"
            << "out" << QByteArray() << "in"
            << "out2" << QByteArray("Unterordner=1") << "--convert"
            << "liegt im Eingabeordner";
        // The same clash seen from the other side: here the profile that is started is the one
        // that reaches into the other's folder.
        QTest::newRow("holding another's, with its own subfolders")
            << "in"
            << "out" << QByteArray("Unterordner=1") << "in/fax"
            << "out2" << QByteArray() << "--convert"
            << "liegt im Eingabeordner";
        // Without Unterordner, Andere takes only what lies directly in its folder, so no PDF
        // belongs to both and the run goes ahead.
        QTest::newRow("inside another's, without subfolders")
            << "in/fax"
            << "out" << QByteArray() << "in"
            << "out2" << QByteArray() << "--convert" << QString();
    }
    void sharedFoldersAreRefused()
    {
        QFETCH(QString, faxIn);
        QFETCH(QString, faxOut);
        QFETCH(QByteArray, faxMore);
        QFETCH(QString, otherIn);
        QFETCH(QString, otherOut);
        QFETCH(QByteArray, otherMore);
        QFETCH(QString, mode);
        QFETCH(QString, said);
        Folders folder;
        // With a PDF waiting, an empty output folder later proves the refusal, not just a lack of
        // work.
        QVERIFY(QFile::copy(kOnePage, folder(faxIn) + QStringLiteral("/a.pdf")));
        // Every row's otherIn begins with "in"; the rest is appended as written. So "in/../in/"
        // reaches the settings file with its dots, and "in2" becomes the folder beside "in".
        const QString otherInput = folder(QStringLiteral("in")) + otherIn.mid(2);
        // Called only to create the folder; the path for the settings was built above.
        folder(otherIn);
        QVERIFY(SettingsFixture::writeStoreText(
            profile(QStringLiteral("Fax"), folder(faxIn), folder(faxOut), faxMore) +
            profile(QStringLiteral("Andere"), otherInput, folder(otherOut), otherMore)));
        QStringList arguments = {mode, QStringLiteral("--profile"), QStringLiteral("Fax")};
        // The row without a clash: the pass converts, and the list has nothing to complain about
        // either.
        if (said.isEmpty()) {
            const Finished finished = blattix(arguments);
            QCOMPARE(finished.exitCode, 0);
            QVERIFY(QFile::exists(folder(faxOut) + QStringLiteral("/a.tif")));
            QCOMPARE(blattix({QStringLiteral("--profiles")}).exitCode, 0);
            return;
        }
        const Finished finished = blattix(arguments);
        // Matters most for the --watch rows: a watch that was not refused would keep running.
        QVERIFY(finished.ended);
        QCOMPARE(finished.exitCode, 64);
        QVERIFY2(finished.out.isEmpty(), qPrintable(finished.out));
        for (const QString &text : {said, QStringLiteral("„Fax“"), QStringLiteral("„Andere“")}) {
            QVERIFY2(finished.err.contains(text), qPrintable(finished.err));
        }
        QVERIFY(QDir(folder(faxOut)).isEmpty());
        QVERIFY(logRecords().isEmpty());

        // The list is still printed in full on standard output; the clash goes to standard error
        // and sets the exit status.
        const Finished listed = blattix({QStringLiteral("--profiles")});
        QCOMPARE(listed.exitCode, 64);
        QVERIFY2(listed.out.contains(QStringLiteral("Fax: Eingabe ") + folder(faxIn)),
                 qPrintable(listed.out));
        QVERIFY2(listed.out.contains(QStringLiteral("Andere: Eingabe ")), qPrintable(listed.out));
        QVERIFY2(listed.err.contains(said), qPrintable(listed.err));
    }

    // What is wrong with a profile is said with its name and what to write, exit status 64.
    void aProfileThatCannotRun_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("said");
        // Has no output folder on purpose, for the second row. The other rows must fail on their
        // arguments, with a different message.
        const QByteArray fax = "[Profil Fax]\ntxtInDir=/srv/fax\n";
        QTest::newRow("no such profile") << fax << QStringList{"--convert", "--profile", "Farbe"}
                                         << QStringList{"Kein Profil „Farbe“", "vorhanden: Fax"};
        QTest::newRow("no output folder")
            << fax << QStringList{"--watch", "--profile", "Fax"}
            << QStringList{"Kein Ausgabeordner", "Profil „Fax“", "txtOutDir=ORDNER in [Profil Fax]"};
        // An empty name is an error of its own; taken as no profile, it would convert the window's
        // folders instead.
        QTest::newRow("empty name") << fax << QStringList{"--convert", "--profile", ""}
                                    << QStringList{"Leerer Wert für --profile"};
        QTest::newRow("without a conversion") << fax << QStringList{"--profile", "Fax"}
                                              << QStringList{"--profile gilt nur zusammen mit --convert"};
        QTest::newRow("profiles with more")
            << fax << QStringList{"--profiles", "--convert"} << QStringList{"--profiles steht allein"};
    }
    void aProfileThatCannotRun()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, said);
        QVERIFY(SettingsFixture::writeStoreText(settings));
        const Finished finished = blattix(arguments);
        QVERIFY(finished.ended);
        QCOMPARE(finished.exitCode, 64);
        // Pieces of the message are looked for one by one, so the wording between them may change.
        for (const QString &text : said) {
            QVERIFY2(finished.err.contains(text), qPrintable(finished.err));
        }
    }

    // A bad value in a profile names the profile, and the default applies, as in [Optionen].
    void aBadValueNamesItsProfile()
    {
        Folders folder;
        QVERIFY(QFile::copy(kOnePage, folder("in") + QStringLiteral("/a.pdf")));
        QVERIFY(SettingsFixture::writeStoreText(
            profile(QStringLiteral("Fax"), folder("in"), folder("out"), "Aufloesung=viel\nFarbig=ja")));
        const Finished finished =
            blattix({QStringLiteral("--convert"), QStringLiteral("--profile"), QStringLiteral("Fax")});
        // A bad value is only a warning: the pass still runs and succeeds.
        QCOMPARE(finished.exitCode, 0);
        QVERIFY2(finished.err.contains(QStringLiteral("[Profil Fax] Aufloesung „viel“")),
                 qPrintable(finished.err));
        QVERIFY2(finished.err.contains(QStringLiteral("[Profil Fax] Farbig „ja“")), qPrintable(finished.err));
        const TiffFacts facts = tiffFacts(folder("out") + QStringLiteral("/a.tif"));
        // Group 4 holds black and white only, so "ja" did not switch colour on; 204 is the default
        // that replaced "viel".
        QCOMPARE(facts.compression, COMPRESSION_CCITTFAX4);
        QCOMPARE(facts.xResolution, 204.f);
    }

    // The window rewrites the file when it stores its folders: the profiles stay as they were.
    void theWindowsStoreKeepsTheProfiles()
    {
        // Runs in the test's own process, without the program. The profile's name holds a space,
        // which must survive the rewriting too.
        QVERIFY(SettingsFixture::writeStoreText("; written by hand\n[Optionen]\ntxtInDir=/srv/fenster\n\n" +
                                                profile(QStringLiteral("Farbe Scan"),
                                                        QStringLiteral("/srv/farbe"),
                                                        QStringLiteral("/srv/tif"), "Farbig=1")));
        QVERIFY(WriteSetting(SettingsKeys::kInputFolder, QStringLiteral("/srv/anders")));
        QCOMPARE(storedProfiles(), QStringList{QStringLiteral("Farbe Scan")});
        const ProfileFolders folders = storedProfileFolders(QStringLiteral("Farbe Scan"));
        QCOMPARE(folders.input, QStringLiteral("/srv/farbe"));
        QCOMPARE(folders.output, QStringLiteral("/srv/tif"));
        QVERIFY(storedSwitch(SettingsKeys::kColour, profileGroup(QStringLiteral("Farbe Scan"))).on);
        // The new folder went to [Optionen] alone: the profile has a key of the same name, and the
        // check above found it unchanged.
        QCOMPARE(ReadSetting(SettingsKeys::kInputFolder, {}), QStringLiteral("/srv/anders"));
    }

    void profilesAreListed()
    {
        // init() has emptied the settings, and having no profiles is not an error.
        const Finished none = blattix({QStringLiteral("--profiles")});
        QCOMPARE(none.exitCode, 0);
        QVERIFY2(none.out.startsWith(QLatin1String("Keine Profile in ")), qPrintable(none.out));
        // The two output folders begin alike, /srv/tif and /srv/tif-farbe, but neither is the
        // other, so no clash may be reported.
        QVERIFY(SettingsFixture::writeStoreText(
            "[Optionen]\ntxtInDir=/srv/fenster\n\n" +
            profile(QStringLiteral("Fax"), QStringLiteral("/srv/fax"), QStringLiteral("/srv/tif"),
                    "Unterordner=1\nFaxseiten=1") +
            profile(QStringLiteral("Farbe Scan"), QStringLiteral("/srv/farbe"),
                    QStringLiteral("/srv/tif-farbe"), "Farbig=1")));
        const Finished listed = blattix({QStringLiteral("--profiles")});
        QCOMPARE(listed.exitCode, 0);
        QVERIFY2(listed.err.isEmpty(), qPrintable(listed.err));
        QStringList lines = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The order of the list is not part of the test; sorted, "Farbe Scan" comes before "Fax".
        // Two lines in all, so [Optionen] is not listed as a profile.
        lines.sort();
        QCOMPARE(lines,
                 (QStringList{
                     "Farbe Scan: Eingabe /srv/farbe, Ausgabe /srv/tif-farbe, farbig",
                     "Fax: Eingabe /srv/fax (mit Unterordnern), Ausgabe /srv/tif, schwarzweiß als Faxseiten",
                 }));
    }
};

// No display is needed: the test has only a core application, and the program runs as a process of
// its own.
QTEST_GUILESS_MAIN(TestProfiles)
#include "test_profiles.moc"
