// `blattix` with arguments, as a shell or a systemd timer runs it: the real binary, without a display,
// the real Ghostscript, and the TIFFs it leaves opened with libtiff.

#include "command_line_fixture.h"
#include "conversion/tiff/tiff_check.h"
#include "conversion/unattended/pass_log.h"
#include "files/system_message.h"
#include "notification_service.h"
#include "pdf_fixtures.h"
#include "second_user.h"
#include "settings_fixture.h"

#include <cerrno>
#include <csignal>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>

// Runs the blattix program as a child process and judges each run by its exit code, its two output
// streams, the TIFFs in the output folder and the records in its log. Most tests set up a
// CommandLineFixture with an input and an output folder, pass its arguments() to blattix() and
// check the Finished that comes back. A test that must prepare the process or act on it while it
// runs uses startBlattix() and collect() on a QProcess of its own. A test with a _data() partner
// runs once per row. The settings store and the log outlive a single run, so init() empties both
// first; the tests that count log records or rely on an empty store depend on that.
class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. Without it a
    // folder or option stored by one row would change the next one, and the counts of log records
    // would include earlier runs.
    void init()
    {
        QVERIFY(SettingsFixture::clearStore());
        clearLog();
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QString>("help");
        QTest::addColumn<QString>("version");
        QTest::newRow("long") << "--help"
                              << "--version";
        QTest::newRow("short") << "-h"
                               << "-v";
    }
    void helpAndVersion()
    {
        QFETCH(QString, help);
        QFETCH(QString, version);
        const Finished helped = blattix({help});
        QVERIFY(helped.ended);
        QCOMPARE(helped.exitCode, 0);
        // Help that was asked for is an answer, so it goes to standard output with exit 0. In
        // badUsage() the same hint at help goes to standard error with exit 64.
        QVERIFY(helped.err.isEmpty());
        for (const char *word :
             {"Aufruf:", "Optionen:", "-h, --help", "-v, --version", "--convert", "--colour",
              "--input <Ordner>", "--output <Ordner>", "--gs-dir <Ordner>", "--new-only",
              "--resolution <dpi>", "--compression <lzw|pack|none>", "--recursive", "blattix.log"}) {
            // The word doubles as the failure message, so a failing run names the option that the
            // help text lacks.
            QVERIFY2(helped.out.contains(QLatin1String(word)), word);
        }
        // Qt's options for a window do not apply: any argument means the command line.
        QVERIFY(!helped.out.contains(QLatin1String("--help-all")));
        const Finished versioned = blattix({version});
        QCOMPARE(versioned.exitCode, 0);
        // The whole output is compared, so the version has to stand alone on one line. The macro
        // is joined to its neighbours by the compiler and therefore has to be a string literal.
        QCOMPARE(versioned.out, QStringLiteral("BLATTIX " BLATTIX_VERSION "\n"));
        QVERIFY(versioned.err.isEmpty());
    }

    // Bad usage: a message on standard error, exit 64, nothing converted and no window.
    void badUsage_data()
    {
        // Each row pairs the arguments with a piece of the expected message. badUsage() searches
        // with contains(), so a row may give as little as the option's name or as much as the full
        // sentence with its allowed range.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        // A path to an ordinary file. Given as a folder it is bad usage and ends with 64, while a
        // folder path that does not exist ends with exit 2 in notStarted().
        const QString aFile = QStringLiteral(BLATTIX_CORPUS_DIR "/own__good-1page.pdf");
        QTest::newRow("unknown option") << QStringList{"--farbe"} << "Unbekannte Option \u201Efarbe\u201C";
        QTest::newRow("single dash") << QStringList{"-x"} << "Unbekannte Option";
        QTest::newRow("missing value")
            << QStringList{"--convert", "--input"} << "Wert fehlt nach \u201E--input\u201C";
        QTest::newRow("missing resolution") << QStringList{"--convert", "--resolution"} << "--resolution";
        // The option is known but takes no value, so the text after the equals sign is refused
        // instead of being ignored.
        QTest::newRow("value for a switch") << QStringList{"--convert", "--colour=ja"} << "Unerwarteter Wert";
        QTest::newRow("empty folder name")
            << QStringList{"--convert", "--output", ""} << "Leerer Wert für --output";
        QTest::newRow("input is a file") << QStringList{"--convert", "--input", aFile} << "kein Ordner";
        QTest::newRow("output is a file") << QStringList{"--convert", "--output", aFile} << "kein Ordner";
        QTest::newRow("gs-dir is a file")
            << QStringList{"--convert", "--gs-dir", "/usr/bin/gs"} << "kein Ordner";
        // A TIFF option of this run is taken as given or refused, never replaced by the default.
        QTest::newRow("resolution not a number")
            << QStringList{"--convert", "--resolution", "30O"}
            << "--resolution \u201E30O\u201C ist ungültig (erlaubt: 50 bis 1200 dpi).";
        // A proper number, but above the upper bound of 1200. The message is the same as for text
        // that is no number: it quotes what was given and names the range.
        QTest::newRow("resolution too fine")
            << QStringList{"--convert", "--resolution", "2400"}
            << "--resolution \u201E2400\u201C ist ungültig (erlaubt: 50 bis 1200 dpi).";
        // A single blank counts as empty: the message is the one for a missing value, not the one
        // that quotes an invalid value.
        QTest::newRow("resolution empty") << QStringList{"--convert", "--resolution", " "}
                                          << "Leerer Wert für --resolution (erlaubt: 50 bis 1200 dpi).";
        QTest::newRow("compression unknown")
            << QStringList{"--convert", "--colour", "--compression", "zip"}
            << "--compression \u201Ezip\u201C ist ungültig (erlaubt: lzw, pack, none).";
        // The equals sign with nothing after it is an empty value too, and must not fall back to
        // the default compression.
        QTest::newRow("compression empty") << QStringList{"--convert", "--colour", "--compression="}
                                           << "Leerer Wert für --compression (erlaubt: lzw, pack, none).";
        // lzw is a valid value, so what is refused here is the combination: without --colour the
        // pages are written black and white as G4, as convertsAFolder() shows in the log.
        QTest::newRow("compression without colour") << QStringList{"--convert", "--compression", "lzw"}
                                                    << "--compression gilt nur zusammen mit --colour";
        QTest::newRow("fax pages in colour")
            << QStringList{"--convert", "--colour", "--fax-pages"} << "--fax-pages gilt nur für schwarzweiß";
        QTest::newRow("fax pages at another resolution")
            << QStringList{"--convert", "--fax-pages", "--resolution", "300"}
            << "--fax-pages und --resolution schließen einander aus";
        QTest::newRow("fax pages without --convert")
            << QStringList{"--fax-pages"} << "--fax-pages gilt nur zusammen mit --convert";
        QTest::newRow("option without --convert") << QStringList{"--colour"} << "nur zusammen mit --convert";
        QTest::newRow("poll without --watch")
            << QStringList{"--convert", "--poll", "5"} << "--poll gilt nur zusammen mit --watch";
        // Zero is a number but lies below the lower bound of one second.
        QTest::newRow("poll of no seconds")
            << QStringList{"--watch", "--poll", "0"}
            << "--poll \u201E0\u201C ist ungültig (erlaubt: 1 bis 86400 Sekunden).";
        // Digits followed by a unit are refused as a whole. A parser that stopped at the first
        // letter would quietly take this as 30.
        QTest::newRow("poll not a number")
            << QStringList{"--watch", "--poll", "30s"} << "--poll \u201E30s\u201C ist ungültig";
        QTest::newRow("watch and convert") << QStringList{"--watch", "--convert"} << "schließen einander aus";
        QTest::newRow("--recursive without --convert")
            << QStringList{"--recursive"} << "--recursive gilt nur zusammen mit --convert";
        QTest::newRow("stray argument") << QStringList{"--convert", "ordner"} << "Unerwartetes Argument";
    }
    void badUsage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        const Finished finished = blattix(arguments);
        QVERIFY(finished.ended);
        // The same code for each kind of bad usage keeps it apart from 1, a pass with failed
        // files, and 2, a pass that could not start.
        QCOMPARE(finished.exitCode, 64);
        QVERIFY2(finished.err.contains(said), qPrintable(finished.err));
        QVERIFY(finished.err.contains(QStringLiteral("blattix --help")));
        QVERIFY(finished.out.isEmpty());
        // Arguments are refused before a pass begins, so the log stays empty. A pass that was
        // accepted but could not start does leave a record, see notStarted().
        QVERIFY(logRecords().isEmpty());
    }

    void convertsAFolder()
    {
        CommandLineFixture folders;
        QVERIFY(folders.add(kOnePage, QStringLiteral("eins.pdf")));
        // The suffix in capitals checks that PDFs are found whatever the case of their suffix, and
        // that the TIFF is still named with a plain .tif.
        QVERIFY(folders.add(kTenPages, QStringLiteral("zehn.PDF")));
        QVERIFY(folders.add(kNotPdf, QStringLiteral("kaputt.pdf")));
        const Finished some = blattix(folders.arguments());
        QVERIFY(some.ended);
        QCOMPARE(some.exitCode, 1);
        // One broken file does not stop the pass: the other two are converted, the outcome line
        // counts 2 of 3, and exit 1 reports the failure. The reason follows on a line of its own.
        QCOMPARE(some.out, QStringLiteral("fertig: 2 von 3 Dateien konvertiert, Fehler bei: kaputt.pdf\n"
                                          "kaputt.pdf: keine PDF-Datei\n"));
        QVERIFY2(some.err.isEmpty(), qPrintable(some.err)); // not a terminal: no progress
        QCOMPARE(pagesOf(folders.out(QStringLiteral("eins.tif"))), 1);
        QCOMPARE(pagesOf(folders.out(QStringLiteral("zehn.tif"))), 10);
        QCOMPARE(damage(folders.out()), QString());

        // With the broken file gone nothing fails, so the second pass ends with 0 and the outcome
        // line takes its short form without "von".
        QVERIFY(QFile::remove(folders.in(QStringLiteral("kaputt.pdf"))));
        // Both TIFFs already exist and are converted again all the same, since a pass without
        // --new-only does not skip what is up to date.
        const Finished all = blattix(folders.arguments() << QStringLiteral("--colour"));
        QCOMPARE(all.exitCode, 0);
        QCOMPARE(all.out, QStringLiteral("fertig: 2 Dateien konvertiert\n"));

        // Each pass appends one record, so index 0 is the black and white pass and index 1 the one
        // in colour.
        const QStringList records = logRecords();
        QCOMPARE(records.size(), 2);
        QVERIFY(records.at(0).contains(QStringLiteral("Befehlszeile (--convert)")));
        QVERIFY(records.at(0).contains(QStringLiteral("Eingabe:     ") + folders.in() + QLatin1Char('\n')));
        // The four counts add up to the total: 2 converted, 0 up to date, 1 failed and 0 put off
        // make 3.
        QVERIFY(records.at(0).contains(
            QStringLiteral("Dateien:     3, konvertiert 2, schon aktuell 0, Fehler 1, später 0\n")));
        QVERIFY(records.at(0).contains(QStringLiteral("Programm:    BLATTIX " BLATTIX_VERSION "\n")));
        QVERIFY(records.at(0).contains(QStringLiteral("Fehler:      kaputt.pdf: keine PDF-Datei\n")));
        QVERIFY(records.at(0).contains(
            QStringLiteral("TIFF:        schwarzweiß (G4), 204×196 dpi, Seiten in ihrer Größe\n")));
        QVERIFY(
            records.at(1).contains(QStringLiteral("TIFF:        farbig (24 Bit), 72 dpi, unkomprimiert\n")));
    }

    // Under a low open-file limit (ulimit -n) the pass holds fewer files open at once and converts
    // every PDF, however slowly: none fails for want of descriptors.
    void aLowOpenFileLimitConvertsEveryPdf_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("64") << 64;
        QTest::newRow("48, one Ghostscript at a time") << 48;
    }
    void aLowOpenFileLimitConvertsEveryPdf()
    {
        QFETCH(int, limit);
        CommandLineFixture folders;
        // Forty PDFs against a limit of 64 or 48: keeping two descriptors open for each of them at
        // once would take 80, so the pass gets through only by taking turns.
        constexpr int kPdfs = 40;
        for (int i = 0; i < kPdfs; ++i) {
            // The number is padded to two digits with zeros, which gives p00.pdf to p39.pdf.
            QVERIFY(folders.add(kOnePage, QStringLiteral("p%1.pdf").arg(i, 2, 10, QLatin1Char('0'))));
        }
        QProcess process;
        // The modifier runs in the child between fork and exec, so the limit holds for blattix and
        // the processes it starts, while the test itself keeps its own. Code placed here should do
        // no more than plain system calls.
        process.setChildProcessModifier([limit] {
            // The hard limit is lowered along with the soft one. With the soft one alone the
            // program could raise its limit again and the test would prove nothing.
            const struct rlimit lowered = {rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_NOFILE, &lowered);
        });
        startBlattix(process, folders.arguments());
        const Finished pass = collect(process);
        QVERIFY(pass.ended);
        QCOMPARE(pass.out, QStringLiteral("fertig: %1 Dateien konvertiert\n").arg(kPdfs));
        QCOMPARE(pass.exitCode, 0);
        // The outcome line is only what the program says of itself; counting the TIFFs and
        // checking them for damage confirms it.
        QCOMPARE(QDir(folders.out()).entryList({QStringLiteral("*.tif")}).size(), kPdfs);
        QCOMPARE(damage(folders.out()), QString());
    }

    void relativeFolders()
    {
        CommandLineFixture folders;
        QVERIFY(folders.add(kOnePage, QStringLiteral("a.pdf")));
        QProcess process;
        // The folders "in" and "out" lie in the fixture's root, so with this working directory the
        // bare names must resolve to the same places that folders.in() and folders.out() give.
        process.setWorkingDirectory(folders.root.path());
        startBlattix(process, {QStringLiteral("--convert"), QStringLiteral("--input"), QStringLiteral("in"),
                               QStringLiteral("--output"), QStringLiteral("out")});
        QCOMPARE(collect(process).exitCode, 0);
        QCOMPARE(pagesOf(folders.out(QStringLiteral("a.tif"))), 1);
    }

    // Nothing can start: exit 2 and the reason on standard error; an empty folder is no failure.
    void notStarted_data()
    {
        // The first column names what notStarted() spoils before the run. The expected text is
        // looked for on standard output when the exit code is 0 and on standard error otherwise.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("input missing") << "input" << 2 << "Eingabeordner nicht gefunden: ";
        QTest::newRow("output missing") << "output" << 2 << "Ausgabeordner nicht gefunden: ";
        QTest::newRow("no gs there") << "gs" << 2 << "/gs muss vorhanden sein";
        QTest::newRow("no PDFs") << "empty" << 0 << "keine Dateien";
    }
    void notStarted()
    {
        QFETCH(QString, change);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        CommandLineFixture folders;
        QVERIFY(folders.add(kOnePage, QStringLiteral("a.pdf")));
        QStringList arguments = folders.arguments();
        const QString gone = folders.root.filePath(QStringLiteral("weg"));
        // The assignments rely on the order in which arguments() lists its parts: index 2 is the
        // input folder and index 4 the output folder. A change to that order has to be followed
        // here and in namesReachTheTerminalEscaped().
        if (change == QLatin1String("input")) {
            arguments[2] = gone;
        } else if (change == QLatin1String("output")) {
            arguments[4] = gone;
        } else if (change == QLatin1String("gs")) {
            // This folder exists but holds no gs, so the argument passes the usage check and the
            // run fails only when Ghostscript is looked for.
            arguments << QStringLiteral("--gs-dir") << folders.path("empty", {});
        } else {
            arguments[2] = folders.path("empty", {});
        }
        const Finished finished = blattix(arguments);
        QVERIFY(finished.ended);
        QCOMPARE(finished.exitCode, exitCode);
        QVERIFY2((exitCode == 0 ? finished.out : finished.err).contains(said),
                 qPrintable(finished.out + finished.err));
        // Hidden files are listed too, so a run that could not start may not leave even a dot file
        // behind. The fixture's own output folder is checked also where the run was pointed at
        // another one.
        QCOMPARE(QDir(folders.out()).entryList(QDir::Files | QDir::Hidden), QStringList{});
        const QStringList records = logRecords();
        // Unlike bad usage, a run that could not start is logged, with the same reason that was
        // printed. The empty folder, which is no failure, gets its record as well.
        QCOMPARE(records.size(), 1);
        QVERIFY(records.first().contains(QStringLiteral("Ergebnis:    ")));
        QVERIFY(records.first().contains(said));
    }

    // An input folder the user may not read is a failure to start, not an empty folder.
    void unreadableInputFolder_data()
    {
        QTest::addColumn<int>("mode");
        // The second user is neither owner nor group here, so the last octal digit decides: 0
        // gives no access at all. With 0444 that user may list the names but not enter the folder,
        // so the PDFs cannot be opened although a listing would succeed.
        QTest::newRow("another user's own") << 0700;
        QTest::newRow("no rights at all") << 0000;
        QTest::newRow("names readable, not enterable") << 0444;
    }
    void unreadableInputFolder()
    {
        QFETCH(int, mode);
        if (!runsAsRoot()) {
            // Running the pass as root itself would be no substitute: root reads a folder whatever
            // its mode bits say, so the failure could not be produced.
            QSKIP("needs root to act as a second user");
        }
        CommandLineFixture folders;
        // The folders above must let the second user through, or the refusal would come from them
        // and not from the input folder under test.
        QVERIFY(openToSecondUser(folders.root.path()));
        // The output folder is opened to others as well, so that the input folder is left as the
        // one obstacle.
        QVERIFY(QFile::setPermissions(folders.out(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                         QFile::ReadOther | QFile::WriteOther |
                                                         QFile::ExeOther));
        QVERIFY(folders.add(kOnePage, QStringLiteral("a.pdf")));
        QVERIFY(::chmod(QFile::encodeName(folders.in()).constData(), mode_t(mode)) == 0);
        const Finished finished = blattixAsSecondUser(folders.arguments());
        // The mode is restored before any result is checked, because a failing QVERIFY returns at
        // once and would leave the folder locked.
        QVERIFY(::chmod(QFile::encodeName(folders.in()).constData(), 0700) == 0);
        QVERIFY(finished.ended);
        QCOMPARE(finished.exitCode, 2);
        // The expected reason is built from EACCES, so a run that reports the folder as missing,
        // or as empty, fails the row.
        QVERIFY2(finished.err.contains(QStringLiteral("blattix: Eingabeordner nicht lesbar: ") +
                                       systemMessage(EACCES) + QLatin1Char('\n')),
                 qPrintable(finished.err));
        QCOMPARE(finished.out, QString());
        QCOMPARE(QDir(folders.out()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A name with a newline or an escape character reaches the terminal escaped: it forges no line and
    // sends no escape sequence.
    void namesReachTheTerminalEscaped_data()
    {
        // In the expected texts a doubled backslash stands for a visible backslash in the output,
        // while a single one before n is a real line end. The %1 is replaced by the fixture's root
        // folder in the test.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("a file that failed")
            << "file" << 1
            << "fertig: 1 von 2 Dateien konvertiert, Fehler bei: x\\nfertig: 2 Dateien "
               "konvertiert\\e[2J.pdf\n"
               "x\\nfertig: 2 Dateien konvertiert\\e[2J.pdf: keine PDF-Datei\n"
            << "";
        // Three control characters, three forms: the newline appears as \\n, the escape character
        // as \\e and the bell as \\x07.
        QTest::newRow("a missing input folder")
            << "input" << 2 << ""
            << "blattix: Eingabeordner nicht gefunden: %1/weg\\nfertig: 0 Dateien\\e]0;x\\x07\n";
        QTest::newRow("a file given as the output folder")
            << "output" << 64 << ""
            << "blattix: --output %1/in/a\\n\\e[31m.pdf ist kein Ordner.\nHilfe: blattix --help\n";
    }
    void namesReachTheTerminalEscaped()
    {
        QFETCH(QString, kind);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        CommandLineFixture folders;
        QStringList arguments = folders.arguments();
        QVERIFY(folders.add(kOnePage, QStringLiteral("gut.pdf")));
        if (kind == QLatin1String("file")) {
            // The raw name holds a newline followed by what reads like a successful outcome line,
            // then the sequence that clears a terminal. Printed as it is, it would look like a
            // second, better result.
            QVERIFY(folders.add(kNotPdf, QStringLiteral("x\nfertig: 2 Dateien konvertiert\x1b[2J.pdf")));
        } else if (kind == QLatin1String("input")) {
            // The escape sequence in this name would set the title of a terminal window if it got
            // through.
            arguments[2] = folders.root.filePath(QStringLiteral("weg\nfertig: 0 Dateien\x1b]0;x\x07"));
        } else {
            QVERIFY(folders.add(kNotPdf, QStringLiteral("a\n\x1b[31m.pdf")));
            // The path leads to an existing file, so this row ends as bad usage with 64 and shows
            // that usage messages are escaped as well.
            arguments[4] = folders.in(QStringLiteral("a\n\x1b[31m.pdf"));
        }
        const Finished finished = blattix(arguments);
        QVERIFY(finished.ended);
        QCOMPARE(finished.exitCode, exitCode);
        QCOMPARE(finished.out, out);
        // The root folder differs from run to run, so it is filled into the expected text only
        // here. An empty expected text stays empty.
        QCOMPARE(finished.err, err.replace(QStringLiteral("%1"), folders.root.path()));
        // Holds whatever the rows say: even if an expected text were changed by mistake, no raw
        // escape character may appear on either stream.
        QVERIFY(!(finished.out + finished.err).contains(QChar(0x1b)));
    }

    // Neither given nor stored: no folder is guessed (the home folder would be converted into itself).
    void noFolderGivenNorStored_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        const QString noInput =
            QStringLiteral("blattix: Kein Eingabeordner angegeben und keiner gespeichert: --input ORDNER\n");
        const QString noOutput =
            QStringLiteral("blattix: Kein Ausgabeordner angegeben und keiner gespeichert: --output ORDNER\n");
        // Both missing folders are reported in one run, the input first, so the user need not mend
        // one to learn of the other.
        QTest::newRow("nothing stored") << QByteArray() << QStringList{"--convert"} << noInput + noOutput;
        // A key that is present with an empty value counts as not stored, and gives the same
        // messages as no key at all.
        QTest::newRow("stored empty")
            << QByteArray("txtInDir=\ntxtOutDir=\n") << QStringList{"--convert"} << noInput + noOutput;
        QTest::newRow("only the input given")
            << QByteArray() << QStringList{"--convert", "--input", "%1"} << noOutput;
        // A stored folder fills only its own place; the output folder is not taken for the input
        // as well.
        QTest::newRow("only the output stored, nothing given")
            << QByteArray("txtOutDir=%1\n") << QStringList{"--convert", "--new-only"} << noInput;
    }
    void noFolderGivenNorStored()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        // The home folder of this run is a temporary one with a PDF in it. Were home used as a
        // fallback, the PDF would be found and a TIFF would appear beside it.
        QTemporaryDir home;
        QVERIFY(QFile::copy(kOnePage, home.filePath(QStringLiteral("a.pdf"))));
        QVERIFY(SettingsFixture::writeStoreText("[Optionen]\n" + stored.replace("%1", home.path().toUtf8())));
        arguments.replaceInStrings(QStringLiteral("%1"), home.path());
        QProcessEnvironment environment = headless();
        environment.insert(QStringLiteral("HOME"), home.path());
        const Finished finished = blattix(arguments, environment);
        QVERIFY(finished.ended);
        QCOMPARE(finished.exitCode, 64);
        QCOMPARE(finished.err, said + QStringLiteral("Hilfe: blattix --help\n"));
        QCOMPARE(finished.out, QString());
        // Exactly the one PDF may be there afterwards, hidden files counted, which proves that
        // nothing was converted into the home folder.
        QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.pdf"});
        QVERIFY(logRecords().isEmpty());
    }

    // The folders the window stored are used, and folders given on the command line are not stored.
    // The outcome line names a stored output folder, which the command line did not show.
    void storedFolders()
    {
        CommandLineFixture folders;
        QVERIFY(folders.add(kOnePage, QStringLiteral("a.pdf")));
        const QByteArray stored = "[Optionen]\ntxtGhostscript=/usr/bin\ntxtInDir=" + folders.in().toUtf8() +
                                  "\ntxtOutDir=" + folders.out().toUtf8() + "\n";
        QVERIFY(SettingsFixture::writeStoreText(stored));
        // Input, output and Ghostscript folder all come from the store here, since the command
        // line gives none of them.
        const Finished fromStore = blattix({QStringLiteral("--convert")});
        QCOMPARE(fromStore.exitCode, 0);
        QCOMPARE(pagesOf(folders.out(QStringLiteral("a.tif"))), 1);
        // The folder is named after "nach" because it came from the store. The second run below
        // gives its output folder itself and gets the line without it.
        QCOMPARE(fromStore.out,
                 QStringLiteral("fertig: 1 Datei konvertiert nach ") + folders.out() + QLatin1Char('\n'));

        QTemporaryDir other;
        // Each folder is settled by itself: --output takes precedence over the stored one, while
        // the input still comes from the store.
        const Finished given =
            blattix({QStringLiteral("--convert"), QStringLiteral("--output"), other.path()});
        QCOMPARE(given.exitCode, 0);
        QCOMPARE(pagesOf(other.filePath(QStringLiteral("a.tif"))), 1);
        QCOMPARE(given.out, QStringLiteral("fertig: 1 Datei konvertiert\n"));
        // The store must be the same byte for byte, so neither run may write to it, not even the
        // values it already holds.
        QCOMPARE(SettingsFixture::storeText(), stored);
    }

    // --new-only: what has a newer TIFF is left alone, a PDF still being written waits.
    void newOnly()
    {
        CommandLineFixture folders;
        QVERIFY(folders.add(kOnePage, QStringLiteral("alt.pdf")));
        QVERIFY(folders.add(kOnePage, QStringLiteral("frisch.pdf")));
        // This is all that sets the two PDFs apart. A file written just now counts as still being
        // written under --new-only and is put off, while the same kind of file is converted at
        // once by hand, as in convertsAFolder().
        makeOld(folders.in(QStringLiteral("alt.pdf")));
        const QStringList arguments = folders.arguments() << QStringLiteral("--new-only");
        const Finished first = blattix(arguments);
        QVERIFY(first.ended);
        QCOMPARE(first.exitCode, 0);
        QCOMPARE(pagesOf(folders.out(QStringLiteral("alt.tif"))), 1);
        QVERIFY(!QFile::exists(folders.out(QStringLiteral("frisch.tif"))));
        // Left for the next run, said as such (no hourly pass: whenever that run comes), and no failure.
        QCOMPARE(first.out, QStringLiteral("fertig: 1 von 2 Dateien konvertiert\n"
                                           "später: frisch.pdf: wird noch geschrieben, nächster Lauf\n"));

        // The time is kept so that the later runs can be shown to have left alt.tif alone: equal
        // times mean that it was not written again.
        const QDateTime converted = QFileInfo(folders.out(QStringLiteral("alt.tif"))).lastModified();
        // Once its date lies back far enough, frisch.pdf no longer waits, so the second run
        // converts 1 file and finds 1 unchanged.
        makeOld(folders.in(QStringLiteral("frisch.pdf")));
        const Finished second = blattix(arguments);
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.out, QStringLiteral("fertig: 1 Datei konvertiert, 1 unverändert\n"));
        QCOMPARE(pagesOf(folders.out(QStringLiteral("frisch.tif"))), 1);
        QCOMPARE(QFileInfo(folders.out(QStringLiteral("alt.tif"))).lastModified(), converted);

        // An hour later nothing is new: the run converts nothing and ends all the same.
        const Finished third = blattix(arguments);
        QVERIFY(third.ended);
        QCOMPARE(third.exitCode, 0);
        QCOMPARE(third.out, QStringLiteral("fertig: 0 Dateien konvertiert, 2 unverändert\n"));
        QCOMPARE(QFileInfo(folders.out(QStringLiteral("alt.tif"))).lastModified(), converted);

        const QStringList records = logRecords();
        // Each of the three runs is logged, also the last one, which had nothing to convert.
        QCOMPARE(records.size(), 3);
        QVERIFY(records.at(0).contains(QStringLiteral("Befehlszeile, nur neue")));
        QVERIFY(records.at(0).contains(QStringLiteral("Später:      frisch.pdf: ")));
        QVERIFY2(records.at(2).contains(
                     QStringLiteral("Dateien:     2, konvertiert 0, schon aktuell 2, Fehler 0, später 0\n")),
                 qPrintable(records.at(2)));
    }

    // Whether a TIFF is newer than its PDF goes by when the PDF changed, not by the time it claims: a PDF
    // replaced by an older-dated one (cp -p, a scanner's slow clock) is converted again, one dated ahead
    // only once.
    void newOnlyGoesByTheChangeNotByTheDate()
    {
        CommandLineFixture folders;
        QVERIFY(folders.add(kOnePage, QStringLiteral("alt.pdf")));
        makeOld(folders.in(QStringLiteral("alt.pdf")));
        const QStringList arguments = folders.arguments() << QStringLiteral("--new-only");
        QCOMPARE(blattix(arguments).out, QStringLiteral("fertig: 1 Datei konvertiert\n"));

        // Dated an hour back, then moved over the converted one.
        const QString replacement = folders.in(QStringLiteral(".neu"));
        // The replacement is prepared in the same folder, so the move stays within one file
        // system, and under a name without the .pdf suffix, so it is no input of its own.
        QVERIFY(QFile::copy(kTenPages, replacement));
        // An hour back is earlier than the TIFF made a moment ago. Comparing modification times
        // alone would call that TIFF up to date and miss the new PDF.
        setModified(replacement, QDateTime::currentDateTimeUtc().addSecs(-3600));
        // The system's rename() replaces an existing target, which QFile::rename() refuses to do.
        QVERIFY(::rename(QFile::encodeName(replacement).constData(),
                         QFile::encodeName(folders.in(QStringLiteral("alt.pdf"))).constData()) == 0);
        const Finished replaced = blattix(arguments);
        QCOMPARE(replaced.out, QStringLiteral("fertig: 1 Datei konvertiert\n"));
        // Ten pages in place of one prove that the TIFF was made from the replacement.
        QCOMPARE(pagesOf(folders.out(QStringLiteral("alt.tif"))), 10);

        QVERIFY(folders.add(kOnePage, QStringLiteral("zukunft.pdf")));
        // By its date this PDF would stay newer than each TIFF made within the next hour, and a
        // comparison of dates would convert it again at each run.
        setModified(folders.in(QStringLiteral("zukunft.pdf")), QDateTime::currentDateTimeUtc().addSecs(3600));
        // A pass by hand converts both PDFs whatever their dates, so both TIFFs are now later than
        // the last change to their PDFs.
        QCOMPARE(blattix(folders.arguments()).exitCode, 0);
        const Finished ahead = blattix(arguments);
        QCOMPARE(ahead.exitCode, 0);
        QCOMPARE(ahead.out, QStringLiteral("fertig: 0 Dateien konvertiert, 2 unverändert\n"));
    }

    // By hand too, a PDF still being written waits: said as such, and no failure.
    void byHandAPdfStillBeingWrittenWaits()
    {
        CommandLineFixture folders;
        QFile whole(kOnePage);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray pdf = whole.readAll();
        QFile half(folders.in(QStringLiteral("halb.pdf")));
        QVERIFY(half.open(QIODevice::WriteOnly));
        // The first half has the PDF header but lacks the end of the file. That sets it apart from
        // kaputt.pdf, which is no PDF at all and fails for good.
        QCOMPARE(half.write(pdf.left(pdf.size() / 2)), pdf.size() / 2);
        // Closing writes out what QFile still buffers; the run has to see the full half, not less.
        half.close();
        QVERIFY(folders.add(kNotPdf, QStringLiteral("kaputt.pdf")));
        QVERIFY(folders.add(kOnePage, QStringLiteral("gut.pdf")));

        const Finished some = blattix(folders.arguments());
        QCOMPARE(some.exitCode, 1);
        // The waiting file counts in the total of 3 but is not listed under the failures; exit 1
        // is due to kaputt.pdf alone. The next run, without that file, ends with 0.
        QCOMPARE(some.out, QStringLiteral("fertig: 1 von 3 Dateien konvertiert, Fehler bei: kaputt.pdf\n"
                                          "kaputt.pdf: keine PDF-Datei\n"
                                          "später: halb.pdf: wird noch geschrieben\n"));
        QVERIFY(QFile::remove(folders.in(QStringLiteral("kaputt.pdf"))));
        const Finished waiting = blattix(folders.arguments());
        QCOMPARE(waiting.exitCode, 0);
        // Without --new-only the line ends here, with no mention of a next run, since none is
        // scheduled after a pass by hand. newOnly() shows the longer form.
        QCOMPARE(waiting.out, QStringLiteral("fertig: 1 von 2 Dateien konvertiert\n"
                                             "später: halb.pdf: wird noch geschrieben\n"));
        QVERIFY(!QFile::exists(folders.out(QStringLiteral("halb.tif"))));
        const QStringList records = logRecords();
        QCOMPARE(records.size(), 2);
        QVERIFY2(records.at(1).contains(QStringLiteral("Fehler 0, später 1\n")), qPrintable(records.at(1)));
        QVERIFY(records.at(1).contains(QStringLiteral("Später:      halb.pdf: wird noch geschrieben\n")));
    }

    // A PDF that failed for a fault of its own is not tried again by a --new-only run while it is
    // unchanged and the run asks for the same; any change tries it again, and so does a pass by hand.
    void eachFailureSaidOnce_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("options"); // of the second run
        QTest::addColumn<int>("exitCode");
        const QStringList newOnly{QStringLiteral("--new-only")};
        // The exit code tells what the second run did: 1 means that the PDF was tried again and
        // failed again, 0 that it was passed over.
        QTest::newRow("unchanged") << QString() << newOnly << 0;
        QTest::newRow("modification time") << QStringLiteral("time") << newOnly << 1;
        QTest::newRow("size") << QStringLiteral("size") << newOnly << 1;
        QTest::newRow("inode") << QStringLiteral("inode") << newOnly << 1;
        // The file is untouched here; the different resolution alone makes the earlier failure not
        // count.
        QTest::newRow("another resolution")
            << QString() << (newOnly + QStringList{QStringLiteral("--resolution"), QStringLiteral("300")})
            << 1;
        QTest::newRow("by hand") << QString() << QStringList() << 1;
    }
    void eachFailureSaidOnce()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        CommandLineFixture folders;
        const QString pdf = folders.in(QStringLiteral("kaputt.pdf"));
        // A PDF Ghostscript cannot open ("Couldn't initialise"), which qpdf cannot read either: damaged,
        // a fault of its own, and not one without pages.
        QVERIFY(writeFile(pdf, "%PDF-1.4\nnichts weiter\n%%EOF\n"));
        // Without this the first --new-only run would put the PDF off as still being written, and
        // no failure would be remembered.
        makeOld(pdf);
        QVERIFY(folders.add(kOnePage, QStringLiteral("gut.pdf")));
        makeOld(folders.in(QStringLiteral("gut.pdf")));
        const QDateTime started = QDateTime::currentDateTime();
        const Finished first = blattix(folders.arguments() << QStringLiteral("--new-only"));
        QCOMPARE(first.exitCode, 1);
        QVERIFY2(first.out.startsWith(
                     QStringLiteral("fertig: 1 von 2 Dateien konvertiert, Fehler bei: kaputt.pdf\n"
                                    "kaputt.pdf: beschädigt: Couldn't initialise file.\n")),
                 qPrintable(first.out));
        // Field 1 is the second line, and cutting it after the first colon and blank drops the
        // name. From "kaputt.pdf: beschädigt: Couldn't initialise file." this leaves "beschädigt:
        // Couldn't initialise file.", which the second run must repeat.
        const QString reason = first.out.section(QLatin1Char('\n'), 1, 1).section(QStringLiteral(": "), 1);

        const QDateTime modified = QFileInfo(pdf).lastModified();
        if (change == QLatin1String("time")) {
            // One second back is enough: a date that differs counts as a change even if it is
            // earlier than before.
            setModified(pdf, modified.addSecs(-1));
        } else if (change == QLatin1String("size")) {
            QVERIFY(writeFile(pdf, "%PDF-1.4\nnichts weiter, doch mehr\n%%EOF\n"));
            // The old modification time is put back after the longer text is written, so the date
            // cannot be what gives the change away.
            setModified(pdf, modified);
        } else if (change == QLatin1String("inode")) {
            // The copy is made while the original still exists, so the two must have different
            // inodes. Content and modification time are the same, which leaves the inode to tell
            // them apart.
            const QString copy = folders.in(QStringLiteral(".kopie"));
            QVERIFY(QFile::copy(pdf, copy));
            setModified(copy, modified);
            // QFile::rename() does not overwrite, so the original has to go first.
            QVERIFY(QFile::remove(pdf));
            QVERIFY(QFile::rename(copy, pdf));
        }
        const Finished second = blattix(folders.arguments() << options);
        QCOMPARE(second.exitCode, exitCode);
        const QStringList records = logRecords();
        QCOMPARE(records.size(), 2);
        if (exitCode == 1) {
            // The same failure said anew; by hand the up-to-date gut.pdf is converted again as well.
            QVERIFY2(second.out.section(QLatin1Char('\n'), 0, 0)
                         .contains(QStringLiteral(", Fehler bei: kaputt.pdf")),
                     qPrintable(second.out));
            // Everything after the outcome line is compared, so the failure may appear once and
            // nothing else may follow it.
            QCOMPARE(second.out.section(QLatin1Char('\n'), 1),
                     QStringLiteral("kaputt.pdf: beschädigt: Couldn't initialise file.\n"));
            QVERIFY(!second.out.contains(QStringLiteral("schon gemeldet")));
            return;
        }
        const QString since = QStringLiteral("schon gemeldet: kaputt.pdf: unverändert seit dem Fehler vom ");
        // Not tried again is no failure: the outcome line says it apart from the conversions.
        QVERIFY2(
            second.out.startsWith(
                QStringLiteral("fertig: 0 Dateien konvertiert, 1 schon gemeldet, 1 unverändert\n") + since),
            qPrintable(second.out));
        // The run did not open the PDF again, so the reason it prints has to be the one remembered
        // from the first failure.
        QVERIFY2(second.out.endsWith(QStringLiteral(": ") + reason + QLatin1Char('\n')),
                 qPrintable(second.out));
        // The time stands directly after the fixed text and takes 19 characters: 10 for the date,
        // 1 blank and 8 for the time of day.
        const QString when = second.out.section(QLatin1Char('\n'), 1, 1).mid(since.size(), 19);
        // The time printed is compared with the start of the first run. A few seconds are allowed,
        // because the failure came some way into that run.
        QVERIFY2(qAbs(QDateTime::fromString(when, QStringLiteral("dd.MM.yyyy HH:mm:ss")).secsTo(started)) <=
                     5,
                 qPrintable(when));
        QVERIFY2(records.at(1).contains(QStringLiteral("Fehler 0, später 0, schon gemeldet 1\n")),
                 qPrintable(records.at(1)));
        QVERIFY(records.at(1).contains(
            QStringLiteral("Gemeldet:    kaputt.pdf: unverändert seit dem Fehler vom ")));
    }

    // A state folder that cannot be written is said once per run on standard error; the run goes on.
    void aFailureThatCannotBeRemembered()
    {
        CommandLineFixture folders;
        QVERIFY(folders.add(kNotPdf, QStringLiteral("kaputt.pdf")));
        QVERIFY(folders.add(kOnePage, QStringLiteral("gut.pdf")));
        makeOld(folders.in(QStringLiteral("kaputt.pdf")));
        makeOld(folders.in(QStringLiteral("gut.pdf")));
        // A plain file stands where the state folder should be, so nothing can be created beneath
        // it. This fails for root too, whom a folder without write permission would not stop.
        QFile blocker(folders.root.filePath(QStringLiteral("state")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        QProcessEnvironment environment = headless();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), blocker.fileName());
        const QString said = QStringLiteral("blattix: Fehlerspeicher nicht schreibbar: ") +
                             blocker.fileName() + QStringLiteral("/Blattix: Not a directory\n");
        // Each run says it once, and converts what it can.
        for (int run = 0; run < 2; ++run) {
            // The failure cannot be remembered, so kaputt.pdf is tried and fails again in the
            // second run; both runs end with 1.
            const Finished finished =
                blattix(folders.arguments() << QStringLiteral("--new-only"), environment);
            QCOMPARE(finished.exitCode, 1);
            // Occurrences are counted instead of comparing the whole stream, because the log lies
            // under the same blocked folder and is complained of as well, see unwritableLog().
            QCOMPARE(finished.err.count(said), 1);
            QCOMPARE(pagesOf(folders.out(QStringLiteral("gut.tif"))), 1);
            // Removing the TIFF gives the next --new-only run something to convert. Otherwise it
            // would find the file up to date and the page check would prove nothing new.
            QVERIFY(QFile::remove(folders.out(QStringLiteral("gut.tif"))));
        }
    }

    // Without a session bus the notice is left out without a word; the log still has the failure.
    void failureWithoutASessionBus()
    {
        CommandLineFixture folders;
        QVERIFY(folders.add(kNotPdf, QStringLiteral("kaputt.pdf")));
        makeOld(folders.in(QStringLiteral("kaputt.pdf")));
        // --new-only matters here: a pass by hand sends no notice, so it could not show what
        // happens when the bus is missing.
        const Finished finished = blattix(folders.arguments() << QStringLiteral("--new-only"));
        QVERIFY(finished.ended);
        QCOMPARE(finished.exitCode, 1);
        QVERIFY2(finished.err.isEmpty(), qPrintable(finished.err));
        QCOMPARE(logRecords().size(), 1);
        QVERIFY(logRecords().first().contains(QStringLiteral("Fehler:      kaputt.pdf: keine PDF-Datei")));
    }

    // A log that cannot be written is said once on standard error; the pass is not the worse for it.
    void unwritableLog()
    {
        CommandLineFixture folders;
        QVERIFY(folders.add(kOnePage, QStringLiteral("a.pdf")));
        // The same obstacle as in aFailureThatCannotBeRemembered(). This run succeeds, so the log
        // is the only thing to complain of and standard error can be compared whole.
        QFile blocker(folders.root.filePath(QStringLiteral("state")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        QProcessEnvironment environment = headless();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), blocker.fileName());
        const Finished finished = blattix(folders.arguments(), environment);
        QCOMPARE(finished.exitCode, 0);
        QCOMPARE(finished.out, QStringLiteral("fertig: 1 Datei konvertiert\n"));
        QCOMPARE(finished.err, QStringLiteral("blattix: Protokoll nicht schreibbar: ") + blocker.fileName() +
                                   QStringLiteral("/Blattix: Not a directory\n"));
        QCOMPARE(pagesOf(folders.out(QStringLiteral("a.tif"))), 1);
    }

    void tiffOptions_data()
    {
        // An empty complaint means that standard error has to stay empty. The resolution column is
        // the horizontal one: black and white pages have 204 dpi across and 196 down by default.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<float>("resolution");
        QTest::addColumn<int>("compression");
        QTest::addColumn<QString>("complaint");
        QTest::addColumn<bool>("faxForm"); // 1728 x 2291 pixels, and said so in the log
        QTest::newRow("defaults") << QByteArray() << QStringList{} << 204.f << COMPRESSION_CCITTFAX4
                                  << QString() << false;
        QTest::newRow("fax pages stored") << QByteArray("Faxseiten=1\n") << QStringList{} << 204.f
                                          << COMPRESSION_CCITTFAX4 << QString() << true;
        QTest::newRow("fax pages given") << QByteArray() << QStringList{"--fax-pages"} << 204.f
                                         << COMPRESSION_CCITTFAX4 << QString() << true;
        // Fax pages are black and white; a colour pass stays as it was, and so does a pass at a
        // resolution chosen for it.
        QTest::newRow("stored fax pages, in colour") << QByteArray("Faxseiten=1\n") << QStringList{"--colour"}
                                                     << 72.f << COMPRESSION_NONE << QString() << false;
        QTest::newRow("resolution given over stored fax pages")
            << QByteArray("Faxseiten=1\n") << QStringList{"--resolution", "120"} << 120.f
            << COMPRESSION_CCITTFAX4 << QString() << false;
        QTest::newRow("bad stored fax pages")
            << QByteArray("Faxseiten=ja\n") << QStringList{} << 204.f << COMPRESSION_CCITTFAX4
            << "Blattix.conf: Faxseiten \u201Eja\u201C ist ungültig" << false;
        QTest::newRow("given") << QByteArray()
                               << QStringList{"--colour", "--resolution", "150", "--compression", "lzw"}
                               << 150.f << COMPRESSION_LZW << QString() << false;
        // Both stored values take effect in a colour pass: 100 dpi and PackBits in place of 72 dpi
        // without compression.
        QTest::newRow("stored") << QByteArray("Aufloesung=100\nKompression=pack\n") << QStringList{"--colour"}
                                << 100.f << COMPRESSION_PACKBITS << QString() << false;
        QTest::newRow("given over stored")
            << QByteArray("Aufloesung=100\n") << QStringList{"--resolution", "120"} << 120.f
            << COMPRESSION_CCITTFAX4 << QString() << false;
        QTest::newRow("bad stored resolution")
            << QByteArray("Aufloesung=hoch\n") << QStringList{} << 204.f << COMPRESSION_CCITTFAX4
            << "Blattix.conf: Aufloesung \u201Ehoch\u201C ist ungültig" << false;
        // A bad stored value is reported and the default used, with exit 0, while the same word
        // given with --compression ends the run with 64 in badUsage(). The row needs --colour
        // because the compression applies to colour pages.
        QTest::newRow("bad stored compression")
            << QByteArray("Kompression=zip\n") << QStringList{"--colour"} << 72.f << COMPRESSION_NONE
            << "Blattix.conf: Kompression \u201Ezip\u201C ist ungültig" << false;
    }
    void tiffOptions()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, arguments);
        QFETCH(float, resolution);
        QFETCH(int, compression);
        QFETCH(QString, complaint);
        QFETCH(bool, faxForm);
        QVERIFY(SettingsFixture::writeStoreText("[Optionen]\n" + stored));
        CommandLineFixture folders;
        QVERIFY(folders.add(kOnePage, QStringLiteral("a.pdf")));
        const Finished finished = blattix(folders.arguments() + arguments);
        QCOMPARE(finished.exitCode, 0);
        // This comparison is what guards the rows without a complaint, since contains() is true
        // for an empty text whatever was printed.
        QCOMPARE(finished.err.isEmpty(), complaint.isEmpty());
        QVERIFY2(finished.err.contains(complaint), qPrintable(finished.err));

        // Keeps libtiff's warnings out of the test output. The setting is global to this process
        // and stays in force for later reads.
        TIFFSetWarningHandler(nullptr);
        TIFF *tiff = TIFFOpen(QFile::encodeName(folders.out(QStringLiteral("a.tif"))).constData(), "r");
        QVERIFY(tiff);
        float xResolution = 0;
        uint16_t scheme = 0;
        uint32_t width = 0;
        uint32_t rows = 0;
        // TIFFGetField() takes variable arguments, so the compiler cannot check the pointers. Each
        // variable must have the type libtiff writes for its tag: float for the resolution, 16
        // bits for the compression, 32 bits for the sizes.
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &scheme);
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &rows);
        // Closed before the comparisons, since a failing QCOMPARE returns from the function and
        // would leave the file open.
        TIFFClose(tiff);
        QCOMPARE(xResolution, resolution);
        QCOMPARE(int(scheme), compression);
        // Ghostscript's own A4 page has 2292 rows, one more than a fax page may have.
        QCOMPARE(rows == 2291 && width == 1728, faxForm);
        const QString record = logRecords().constLast();
        // The log must agree with the file both ways: it names fax pages when the TIFF has that
        // form, and does not when it has another.
        QCOMPARE(record.contains(QStringLiteral("\nTIFF:        schwarzweiß (G4), 204×196 dpi, Faxseiten (")),
                 faxForm);
    }

    // A signal in the middle of a pass: Ghostscript ends, its temporary files go, every TIFF left is
    // whole (finished ones, and the earlier one of a file not yet converted again).
    void signalInTheMiddle_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("exitCode");
        // The codes follow the shell's convention of 128 plus the signal number: SIGTERM is 15 and
        // gives 143, SIGINT is 2 and gives 130.
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
        QTest::newRow("SIGINT") << int(SIGINT) << 130;
    }
    void signalInTheMiddle()
    {
        QFETCH(int, signalNumber);
        QFETCH(int, exitCode);
        CommandLineFixture folders;
        // Four files per core, so that work is left when the signal comes even on a machine with
        // many cores. With 8 cores this makes 32 files, d000.pdf to d031.pdf.
        const int files = 4 * QThread::idealThreadCount();
        for (int i = 0; i < files; ++i) {
            QVERIFY(folders.add(kTenPages, QStringLiteral("d%1.pdf").arg(i, 3, 10, QLatin1Char('0'))));
        }
        // The TIFF of the last file exists before the run, so the test can tell whether stopping
        // the pass harms a result from an earlier one.
        const QString earlier =
            folders.out(QStringLiteral("d%1.tif").arg(files - 1, 3, 10, QLatin1Char('0')));
        QVERIFY(QFile::copy(kEarlierTiff, earlier));
        QProcess process;
        // Slow pages, so that the signal finds Ghostscript at work.
        startBlattix(process, folders.arguments() << QStringLiteral("--resolution") << QStringLiteral("600"));
        // The hidden .blattix-* folder appears once a conversion is under way. A signal sent
        // before that might hit a program that has nothing to clean up yet.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(folders.out())
                                      .entryList({QStringLiteral(".blattix-*")}, QDir::Dirs | QDir::Hidden)
                                      .isEmpty(),
                                 60000);
        ::kill(pid_t(process.processId()), signalNumber);
        const Finished finished = collect(process);
        QVERIFY(finished.ended);
        QCOMPARE(finished.exitCode, exitCode);
        // One line, and no complaint of Qt's about processes still running.
        QVERIFY2(finished.err.startsWith(QStringLiteral("blattix: abgebrochen")), qPrintable(finished.err));
        QCOMPARE(finished.err.count(QLatin1Char('\n')), 1);

        QCOMPARE(damage(folders.out()), QString());
        // One page means that the earlier TIFF is still in place, ten that the new one has fully
        // replaced it. Both are right, depending on how far the pass got; another count means a
        // TIFF cut short.
        const int pages = pagesOf(earlier);
        QVERIFY2(pages == 1 || pages == 10, qPrintable(QString::number(pages)));
        // Shows that the signal did cut the pass short; with a TIFF for each file the checks above
        // would have tested an ordinary finish.
        QVERIFY(QDir(folders.out()).entryList({QStringLiteral("*.tif")}, QDir::Files).size() < files);
        // Ghostscript is a process of its own and could outlive blattix, so the test looks for
        // leftovers by the input folder in their command lines.
        QCOMPARE(processesMentioning(folders.in()), 0);
        const QStringList records = logRecords();
        QCOMPARE(records.size(), 1);
        QVERIFY(records.first().contains(QStringLiteral("Ergebnis:    abgebrochen")));
    }

    // The notice goes to the desktop's notification service for a --new-only pass with failures only.
    void noticeOfAFailedNewOnlyPass()
    {
        START_NOTICE_BUS(bus);
        NotificationService &service = bus.service;
        // Only runs given this environment can reach the test's bus; the plain headless() one is
        // for runs without a session bus.
        const QProcessEnvironment environment = bus.with(headless());

        CommandLineFixture folders;
        QVERIFY(folders.add(kOnePage, QStringLiteral("gut.pdf")));
        QVERIFY(folders.add(kNotPdf, QStringLiteral("kaputt.pdf")));
        makeOld(folders.in(QStringLiteral("gut.pdf")));
        makeOld(folders.in(QStringLiteral("kaputt.pdf")));
        // Starts the program and keeps handling events until it has ended or two minutes are up,
        // then lets collect() gather the result. Waiting without events would leave the program's
        // notice unanswered.
        const auto runWhileServing = [&](const QStringList &arguments) {
            QProcess process;
            startBlattix(process, arguments, environment);
            // The service answers from this event loop while the program waits for it.
            QDeadlineTimer deadline(std::chrono::minutes(2));
            while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
                QTest::qWait(20);
            }
            return collect(process);
        };
        QCOMPARE(runWhileServing(folders.arguments()).exitCode, 1); // by hand: no notice
        // Changed since that failure, so it is a new one.
        {
            QFile kaputt(folders.in(QStringLiteral("kaputt.pdf")));
            QVERIFY(kaputt.open(QIODevice::ReadWrite));
            // The date is moved to a different one that is still 15 minutes old. The PDF thus
            // counts as changed since the failure by hand, yet not as still being written.
            QVERIFY(kaputt.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-900),
                                       QFileDevice::FileModificationTime));
        }
        // Without its TIFF gut.pdf is converted again, which makes it one of the 2 files the
        // notice counts.
        QVERIFY(QFile::remove(folders.out(QStringLiteral("gut.tif"))));
        const QStringList newOnly = folders.arguments() << QStringLiteral("--new-only");
        QCOMPARE(runWhileServing(newOnly).exitCode, 1);
        QCOMPARE(service.received.size(), 1);
        QCOMPARE(service.received.first().summary,
                 QStringLiteral("BLATTIX: 1 von 2 Dateien nicht konvertiert"));
        QCOMPARE(service.received.first().body, QStringLiteral("kaputt.pdf: keine PDF-Datei"));

        // kaputt.pdf is unchanged: said once is enough; by hand it is tried, and said, again.
        QVERIFY(QFile::remove(folders.out(QStringLiteral("gut.tif"))));
        // Exit 0 although kaputt.pdf is still broken: it is unchanged since the last failure, so
        // it is not tried and is no failure of this run.
        QCOMPARE(runWhileServing(newOnly).exitCode, 0);
        QCOMPARE(runWhileServing(folders.arguments()).exitCode, 1);
        // Neither run added a notice: the first had no new failure, and the second was by hand.
        QCOMPARE(service.received.size(), 1);

        // A new failure beside it: the notice names the new one alone.
        QVERIFY(folders.add(kNotPdf, QStringLiteral("neu.pdf")));
        makeOld(folders.in(QStringLiteral("neu.pdf")));
        QVERIFY(QFile::remove(folders.out(QStringLiteral("gut.tif"))));
        QCOMPARE(runWhileServing(newOnly).exitCode, 1);
        QCOMPARE(service.received.size(), 2);
        // Three PDFs lie in the folder, but the notice says 2: kaputt.pdf, already reported, is
        // left out of the total as well as out of the names.
        QCOMPARE(service.received.last().summary,
                 QStringLiteral("BLATTIX: 1 von 2 Dateien nicht konvertiert"));
        QCOMPARE(service.received.last().body, QStringLiteral("neu.pdf: keine PDF-Datei"));

        QVERIFY(QFile::remove(folders.in(QStringLiteral("kaputt.pdf"))));
        QVERIFY(QFile::remove(folders.in(QStringLiteral("neu.pdf"))));
        QVERIFY(QFile::remove(folders.out(QStringLiteral("gut.tif"))));
        // With both broken PDFs gone the run has no failure, and the count of notices stays at 2:
        // success is not announced.
        QCOMPARE(runWhileServing(newOnly).exitCode, 0);
        QCOMPARE(service.received.size(), 2);
    }
};

// Runs the tests with a QCoreApplication, which gives the event loop the notification service
// needs but requires no display. The .moc file is included after it because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
