// The pure parts of a conversion: the Ghostscript call, the TIFF name, what Ghostscript's messages
// mean, the quick looks into a PDF, and the status texts.

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/ghostscript/ghostscript_messages.h"
#include "conversion/pass/pass_tally.h"
#include "conversion/pass/pass_texts.h"
#include "conversion/pdf/pdf_checks.h"
#include "conversion/pdf/pdf_readiness.h"
#include "files/path_probes.h"
#include "pdf_fixtures.h"

#include <QTemporaryDir>
#include <QTest>

// Runs the string and byte functions of a conversion over tables of inputs and compares each
// result with the exact expected words. Qt Test calls a `_data` slot once to fill the table, then
// calls the slot of the same name once per row, which fetches its columns by name, so a renamed
// column must be renamed in both. No state passes from one test to another. The PDF probes write a
// temporary file and the page counts read the corpus folder; the other tests touch no file of
// their own.
class TestConversionTexts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void commandLineOrderAndDevice_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::addColumn<QString>("device");
        // The colour flag may change only the device argument: tiffg4 writes one bit per pixel
        // with fax compression, tiff24nc writes 24-bit RGB.
        QTest::newRow("black and white") << false << QStringLiteral("-sDEVICE=tiffg4");
        QTest::newRow("farbig") << true << QStringLiteral("-sDEVICE=tiff24nc");
    }
    void commandLineOrderAndDevice()
    {
        QFETCH(bool, colour);
        QFETCH(QString, device);
        // The output path comes before the input path, as on the command line itself. Both are
        // plain strings, so swapping them would still compile; the comparison of the whole list
        // below catches it.
        const GhostscriptCommand command = BuildCommandLine(
            QStringLiteral("/opt/gs/bin"), QStringLiteral("/out/a.tif"), QStringLiteral("/in/a.pdf"), colour);
        QCOMPARE(command.program, QStringLiteral("/opt/gs/bin/gs"));
        // Ghostscript works through its arguments from left to right, so the options must stand
        // before the PDF to apply to it. NOPAUSE keeps it from waiting for a key after a page, and
        // the closing `-c quit` ends the interpreter, which would otherwise go on to its prompt
        // and wait for input.
        const QStringList expected = {QStringLiteral("-q"),
                                      QStringLiteral("-dSAFER"),
                                      QStringLiteral("-dNOPAUSE"),
                                      device,
                                      QStringLiteral("-sOutputFile=/out/a.tif"),
                                      QStringLiteral("/in/a.pdf"),
                                      QStringLiteral("-c"),
                                      QStringLiteral("quit")};
        QCOMPARE(command.arguments, expected);
    }

    // Every name stays one argument, exactly as it is, apart from '%' doubled in the output file.
    void namesStayWholeArguments_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pdfName");
        QTest::addColumn<QString>("outputArgument");
        QTest::addColumn<QString>("inputArgument");

        const QString out = QStringLiteral("-sOutputFile=/srv/out/");
        // Builds the rows whose folder is /srv, with the TIFF expected in /srv/out. The "percent"
        // row, for example, expects `-sOutputFile=/srv/out/Bericht 100%%.tif` but `/srv/Bericht
        // 100%.pdf`: the input argument takes the PDF name unchanged.
        auto row = [&](const char *tag, const QString &pdf, const QString &tif) {
            QTest::newRow(tag) << QStringLiteral("/srv") << pdf << out + tif << QStringLiteral("/srv/") + pdf;
        };
        row("blanks", QStringLiteral("Jahres bericht.pdf"), QStringLiteral("Jahres bericht.tif"));
        row("quote", QStringLiteral("Mc\"Neil's.pdf"), QStringLiteral("Mc\"Neil's.tif"));
        row("upper-case ending", QStringLiteral("Bericht.PDF"), QStringLiteral("Bericht.tif"));
        row("only the ending", QStringLiteral(".pdf"), QStringLiteral(".tif"));
        // Ghostscript reads '%' in OutputFile as the start of a page number format. Undoubled,
        // `a%d.tif` would become one file per page with the number in its name; `%%` stands for a
        // plain percent sign.
        row("percent", QStringLiteral("Bericht 100%.pdf"), QStringLiteral("Bericht 100%%.tif"));
        row("page format", QStringLiteral("a%d.pdf"), QStringLiteral("a%%d.tif"));
        // The folder in front keeps such a name from being read as an option, since the input
        // argument then starts with '/' and not with '-'.
        row("leading dash", QStringLiteral("-dNOSAFER.pdf"), QStringLiteral("-dNOSAFER.tif"));
        row("umlauts", QStringLiteral("Größenübersicht.pdf"), QStringLiteral("Größenübersicht.tif"));
        row("newline", QStringLiteral("zwei\nZeilen.pdf"), QStringLiteral("zwei\nZeilen.tif"));
        // No quoting or escaping is expected here: the arguments form a list, and a backslash or
        // quote added for a shell would become part of the file name.
        row("shell characters", QStringLiteral("$(rm -rf ~);|&.pdf"), QStringLiteral("$(rm -rf ~);|&.tif"));
        // Joining to "/" gives a double slash, which is the expected result and is not collapsed.
        QTest::newRow("root folders") << QStringLiteral("/") << QStringLiteral("a.pdf")
                                      << QStringLiteral("-sOutputFile=//a.tif") << QStringLiteral("//a.pdf");
        // The doubling covers the whole output path, folder included, while the same folder stays
        // as it is in the input argument.
        QTest::newRow("percent in the folder")
            << QStringLiteral("/srv/100%") << QStringLiteral("a.pdf")
            << QStringLiteral("-sOutputFile=/srv/100%%/a.tif") << QStringLiteral("/srv/100%/a.pdf");
    }
    void namesStayWholeArguments()
    {
        QFETCH(QString, folder);
        QFETCH(QString, pdfName);
        QFETCH(QString, outputArgument);
        QFETCH(QString, inputArgument);
        // Only the /srv rows write to a separate output folder; the last two rows put the TIFF
        // into the folder of the PDF.
        const QString outFolder = folder == QLatin1String("/srv") ? QStringLiteral("/srv/out") : folder;
        const GhostscriptCommand command =
            BuildCommandLine(QStringLiteral("/usr/bin"), joinPath(outFolder, tifNameFor(pdfName)),
                             joinPath(folder, pdfName), false);
        // A name split at a blank would give more than eight arguments. The size is also checked
        // first because at() must not be called with an index beyond the end; 4 is the output file
        // and 5 the input.
        QCOMPARE(command.arguments.size(), 8);
        QCOMPARE(command.arguments.at(4), outputArgument);
        QCOMPARE(command.arguments.at(5), inputArgument);
    }

    // The ending is cut by length and not by looking at it, so `.PDF` goes the same way as `.pdf`.
    // "Bericht.pdf" has 11 characters, keeps the first 7 and gets ".tif".
    void tifNameDropsTheLastFourCharacters_data()
    {
        QTest::addColumn<QString>("pdfName");
        QTest::addColumn<QString>("tifName");
        QTest::newRow("pdf") << QStringLiteral("Bericht.pdf") << QStringLiteral("Bericht.tif");
        QTest::newRow("PDF") << QStringLiteral("Bericht.PDF") << QStringLiteral("Bericht.tif");
        QTest::newRow("bare ending") << QStringLiteral(".pdf") << QStringLiteral(".tif");
        QTest::newRow("inner dots") << QStringLiteral("a.b.c.pdf") << QStringLiteral("a.b.c.tif");
        // With fewer than four characters nothing is left of the name, and the result is the bare
        // ending.
        QTest::newRow("short name") << QStringLiteral("ab") << QStringLiteral(".tif");
    }
    void tifNameDropsTheLastFourCharacters()
    {
        QFETCH(QString, pdfName);
        QFETCH(QString, tifName);
        QCOMPARE(tifNameFor(pdfName), tifName);
    }

    // Messages as Ghostscript 10 prints them for the problem files of the corpus.
    void ghostscriptMessages_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("password");
        QTest::addColumn<bool>("noPages");
        QTest::addColumn<bool>("outputFailed");
        QTest::addColumn<QString>("firstError");
        QTest::addColumn<QStringList>("warnings");

        QTest::newRow("silent") << QByteArray() << false << false << false << QString() << QStringList();
        // These lines carry no "****" prefix and still count as warnings; they leave firstError
        // empty.
        QTest::newRow("xref warnings")
            << QByteArray(
                   "Invalid xref entry, line terminator missing.\nInvalid xref entry, incorrect format.\n")
            << false << false << false << QString()
            << QStringList{QStringLiteral("Invalid xref entry, line terminator missing."),
                           QStringLiteral("Invalid xref entry, incorrect format.")};
        // The stars and the word "Error:" are stripped from the text, and the indented follow-up
        // line is neither an error nor a warning.
        QTest::newRow("page drawing error")
            << QByteArray(
                   "   **** Error: Page drawing error occurred.\n               Output may be incorrect.\n")
            << false << false << false << QStringLiteral("Page drawing error occurred.") << QStringList();
        // The password line wins as firstError because it comes before "Couldn't initialise
        // file.", although it lacks the word "Error:". The banner above it is passed over, and
        // noPages is set as well, so a caller that looks at both flags has to ask for the password
        // first to name the real cause.
        QTest::newRow("password")
            << QByteArray(
                   "GPL Ghostscript 10.00.0: \n   **** This file requires a password for access.\n"
                   "   **** Error: Couldn't initialise file.\n               Output may be incorrect.\n"
                   "   No pages will be processed (FirstPage > LastPage).\n")
            << true << true << false << QStringLiteral("This file requires a password for access.")
            << QStringList();
        // The line without any prefix becomes the error, while the one marked as a warning goes to
        // the warnings, even though it is printed first.
        QTest::newRow("no pages") << QByteArray("\n   **** Warning: PDF document has no pages.\n"
                                                "   No pages will be processed (FirstPage > LastPage).\n")
                                  << false << true << false
                                  << QStringLiteral("No pages will be processed (FirstPage > LastPage).")
                                  << QStringList{QStringLiteral("PDF document has no pages.")};
        QTest::newRow("catalog") << QByteArray("Catalog dictionary not located in file, unable to proceed\n"
                                               "   **** Error: Couldn't initialise file.\n")
                                 << false << false << false
                                 << QStringLiteral(
                                        "Catalog dictionary not located in file, unable to proceed")
                                 << QStringList();
        // Without the stars the "Error: " in front is kept, and nothing of the stack dump below it
        // may turn up as a warning.
        QTest::newRow("postscript error and its stack dump")
            << QByteArray("Error: /stackunderflow in --not--\nOperand stack:\n\nExecution stack:\n"
                          "   %interp_exit   .runexec2\nDictionary stack:\n   --dict:768/1123(ro)(G)--\n"
                          "Current allocation mode is local\n")
            << false << false << false << QStringLiteral("Error: /stackunderflow in --not--")
            << QStringList();
        // Ghostscript labels these as errors, yet they are expected as warnings: firstError must
        // stay empty, or a file with nothing worse than this would look like a failed one.
        QTest::newRow("page tree warnings only")
            << QByteArray("   **** Error: Couldn't get page info.\n               Output may be incorrect.\n"
                          "   **** Error: page not found.\n")
            << false << false << false << QString()
            << QStringList{QStringLiteral("Couldn't get page info."), QStringLiteral("page not found.")};
        // The banner and the message share one line here, so the message has to be found in the
        // middle of a line. It sets outputFailed without replacing the earlier firstError.
        QTest::newRow("output not writable, after the banner")
            << QByteArray("   **** Error: Page drawing error occurred.\n"
                          "GPL Ghostscript 10.00.0: **** Could not open the file /proc/x.tif .\n")
            << false << false << true << QStringLiteral("Page drawing error occurred.") << QStringList();
    }
    void ghostscriptMessages()
    {
        QFETCH(QByteArray, output);
        const GhostscriptMessages messages = readGhostscriptMessages(output);
        // QTEST compares with the named column of the current row, which is why only the input is
        // fetched above.
        QTEST(messages.passwordNeeded, "password");
        QTEST(messages.noPages, "noPages");
        QTEST(messages.outputFailed, "outputFailed");
        QTEST(messages.firstError, "firstError");
        QTEST(messages.warnings, "warnings");
    }

    void pdfProbes_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("header");
        QTest::addColumn<bool>("endMarker");
        // Long enough to push a marker at the start of the file out of the stretch at its end that
        // is searched, as the row "end marker too early" needs.
        const QByteArray body(4000, 'x');
        QTest::newRow("complete") << QByteArray("%PDF-1.4\n" + body + "\n%%EOF\n") << true << true;
        QTest::newRow("still being written") << QByteArray("%PDF-1.4\n" + body) << true << false;
        QTest::newRow("end marker too early") << QByteArray("%PDF-1.4\n%%EOF\n" + body) << true << false;
        // The header need not be the first thing in the file: at offset 1000 it still counts, at
        // offset 1020 in the next row it no longer does. The end marker is judged independently,
        // so that row still expects true for it.
        QTest::newRow("header after some junk") << QByteArray(1000, ' ') + "%PDF-1.7\n%%EOF" << true << true;
        QTest::newRow("header too late") << QByteArray(1020, 'x') + "%PDF-1.7\n%%EOF" << false << true;
        QTest::newRow("PostScript") << QByteArray("%!PS\n/x 1 def\n%%EOF\n") << false << true;
        QTest::newRow("empty") << QByteArray() << false << false;
    }
    void pdfProbes()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("probe.pdf"));
        QVERIFY(writeFile(path, content));
        // The head check gets bytes already cut to its limit, and left() returns the whole content
        // if that is shorter. The end marker check takes the path and looks into the file itself,
        // so the file must be written before.
        QTEST(isPdfHead(content.left(kPdfHeadBytes)), "header");
        QTEST(hasEndOfFileMarker(path), "endMarker");
    }

    void pageCount_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("pages"); // -1: cannot be told
        QTest::newRow("11 pages") << QStringLiteral("qpdf__11-pages.pdf") << 11;
        // Zero is a real answer and differs from -1, which stands for an empty optional.
        QTest::newRow("no pages") << QStringLiteral("qpdf__empty.pdf") << 0;
        QTest::newRow("truncated") << QStringLiteral("qpdf__11-pages-trunc50.pdf") << -1;
        // qpdf gives up on it; Ghostscript draws its one page.
        QTest::newRow("page tree that contains itself") << QStringLiteral("qpdf__pages-loop.pdf") << 1;
        QTest::newRow("user password") << QStringLiteral("pdfium__encrypted.pdf") << -1;
        QTest::newRow("not a PDF") << QStringLiteral("qpdf__extend-c-api-bad.pdf") << -1;
        QTest::newRow("empty file") << QStringLiteral("own__empty.pdf") << -1;
    }
    void pageCount()
    {
        QFETCH(QString, file);
        QFETCH(int, pages);
        // The corpus folder is joined to "/" as adjacent string literals, so the build must define
        // the macro as a quoted string.
        const std::optional<int> count = pdfPageCount(QStringLiteral(BLATTIX_CORPUS_DIR "/") + file);
        QCOMPARE(count.value_or(-1), pages);
    }

    void outcomeTexts_data()
    {
        QTest::addColumn<int>("converted");
        QTest::addColumn<int>("total");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<QString>("text");
        QTest::newRow("all") << 3 << 3 << QStringList() << QStringLiteral("fertig: 3 Dateien konvertiert");
        QTest::newRow("two failed") << 1 << 3 << QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}
                                    << QStringLiteral(
                                           "fertig: 1 von 3 Dateien konvertiert, Fehler bei: a.pdf, b.pdf");
        QTest::newRow("three failed")
            << 0 << 3
            << QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf"), QStringLiteral("c.pdf")}
            << QStringLiteral("fertig: 0 von 3 Dateien konvertiert, Fehler bei: a.pdf, b.pdf, c.pdf");
        // At most three names are listed and "…" stands for the rest. One converted and four
        // failed make up the total of 5.
        QTest::newRow("four failed, cut after three")
            << 1 << 5
            << QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf"), QStringLiteral("c.pdf"),
                           QStringLiteral("d.pdf")}
            << QStringLiteral("fertig: 1 von 5 Dateien konvertiert, Fehler bei: a.pdf, b.pdf, c.pdf, …");
        // Fewer converted than the total is enough for the "2 von 3" form; the part about failures
        // appears only with names to list.
        QTest::newRow("only left for later")
            << 2 << 3 << QStringList() << QStringLiteral("fertig: 2 von 3 Dateien konvertiert");
    }
    void outcomeTexts()
    {
        QFETCH(int, converted);
        QFETCH(int, total);
        QFETCH(QStringList, failed);
        QTEST(passOutcomeText({converted, total, failed}), "text");
        // Does not depend on the row, and is simply checked again with each one.
        QCOMPARE(passProgressText(2, 7), QStringLiteral("2 von 7 Dateien fertig"));
    }
    void upToDateInTheOutcome_data()
    {
        QTest::addColumn<int>("upToDate");
        QTest::addColumn<QString>("text");
        // Zero adds nothing to the text. The unchanged files are not part of the total: even with
        // seven of them the text keeps the singular "1 Datei konvertiert".
        QTest::newRow("none") << 0 << QStringLiteral("fertig: 1 Datei konvertiert");
        QTest::newRow("one") << 1 << QStringLiteral("fertig: 1 Datei konvertiert, 1 unverändert");
        QTest::newRow("seven") << 7 << QStringLiteral("fertig: 1 Datei konvertiert, 7 unverändert");
    }
    void upToDateInTheOutcome()
    {
        QFETCH(int, upToDate);
        QTEST(withUpToDate(passOutcomeText({.converted = 1, .total = 1}), upToDate), "text");
    }
    // A file that waits or failed before, unchanged since, is no failure: the status line names only the
    // new failures, and the tooltip lists the others under headings of their own, after the failures.
    void outcomeOfAPass_data()
    {
        QTest::addColumn<QList<FileNote>>("notConverted"); // in the pass's order, before one converted file
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("toolTip");
        const FileNote failed{QStringLiteral("a.pdf"), FileNote::Failed, QStringLiteral("keine PDF-Datei")};
        const FileNote left{QStringLiteral("b.pdf"), FileNote::LeftForLater,
                            QStringLiteral("wird noch geschrieben")};
        // The line break in the name checks that it is shown as the two characters `\n`, so that a
        // note keeps to one line of the tooltip.
        const FileNote before{QStringLiteral("d\n.pdf"), FileNote::FailedBefore,
                              unchangedSinceFailureText(QDateTime(QDate(2026, 12, 22), QTime(13, 0, 3)),
                                                        QStringLiteral("kennwortgeschützt"))};
        const QString noted = QStringLiteral("c.pdf: Hinweis: Dateiende fehlt");
        QTest::newRow("none") << QList<FileNote>{}
                              << QStringLiteral("fertig: 1 Datei konvertiert (1 mit Hinweis)") << noted;
        // A file left for later counts towards the total, so one converted file gives "1 von 2".
        QTest::newRow("left for later")
            << QList<FileNote>{left} << QStringLiteral("fertig: 1 von 2 Dateien konvertiert (1 mit Hinweis)")
            << noted + QStringLiteral("\nSpäter:\nb.pdf: wird noch geschrieben");
        // A file that failed before does not count towards the total: the text stays at "1 Datei
        // konvertiert" and the file gets a count of its own.
        QTest::newRow("failed before")
            << QList<FileNote>{before}
            << QStringLiteral("fertig: 1 Datei konvertiert (1 mit Hinweis), 1 schon gemeldet")
            << noted +
                   QStringLiteral("\nSchon gemeldet:\nd\\n.pdf: unverändert seit dem Fehler vom 22.12.2026 "
                                  "13:00:03: kennwortgeschützt");
        // Five files with the converted one, less the one that failed before, give "1 von 4". The
        // tooltip is sorted by kind and not by order of arrival: the failure, the converted file
        // with its note, then the two headings. The same file left twice is listed twice.
        QTest::newRow("all kinds, mixed")
            << QList<FileNote>{before, left, failed, left}
            << QStringLiteral(
                   "fertig: 1 von 4 Dateien konvertiert (1 mit Hinweis), 1 schon gemeldet, Fehler bei: a.pdf")
            << QStringLiteral("a.pdf: keine PDF-Datei\n") + noted +
                   QStringLiteral("\nSpäter:\nb.pdf: wird noch geschrieben\nb.pdf: wird noch geschrieben"
                                  "\nSchon gemeldet:\nd\\n.pdf: unverändert seit dem Fehler vom 22.12.2026 "
                                  "13:00:03: kennwortgeschützt");
    }
    void outcomeOfAPass()
    {
        QFETCH(QList<FileNote>, notConverted);
        PassTally tally;
        for (const FileNote &note : notConverted) {
            tally.addNotConverted(note);
        }
        ConversionResult converted;
        converted.pdfName = QStringLiteral("c.pdf");
        converted.converted = true;
        converted.warnings = QStringList{QStringLiteral("Dateiende fehlt")};
        // addFile() opens the place for a file under way and returns the key that record() needs
        // to close it. The files not converted need no such pair: addNotConverted() alone must
        // leave them ended, or allEnded() below would fail.
        tally.record(tally.addFile(), converted);
        QVERIFY(tally.allEnded());
        const PassReport outcome = tally.outcome();
        QTEST(outcome.status, "status");
        QTEST(outcome.toolTip, "toolTip");
    }

    void printableNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("Bericht März.pdf") << QStringLiteral("Bericht März.pdf");
        // Printed raw, the name would put a second line below the first that looks like a real
        // status message.
        QTest::newRow("a forged line") << QStringLiteral("a.pdf\nfertig: 9 Dateien konvertiert.pdf")
                                       << QStringLiteral("a.pdf\\nfertig: 9 Dateien konvertiert.pdf");
        // Escape has the short form `\e`; the bell character is shown by its number in two hex
        // digits.
        QTest::newRow("terminal escape")
            << QStringLiteral("\x1b[2J\x1b]0;x\x07.pdf") << QStringLiteral("\\e[2J\\e]0;x\\x07.pdf");
        QTest::newRow("carriage return and tab")
            << QStringLiteral("a\rb\tc.pdf") << QStringLiteral("a\\rb\\tc.pdf");
        // A backslash is doubled so that a name holding a backslash and an "n" cannot be mistaken
        // for one holding a line break.
        QTest::newRow("a backslash stays readable")
            << QStringLiteral("a\\n.pdf") << QStringLiteral("a\\\\n.pdf");
        // U+202E turns the direction of the text after it, so a display obeying it would show
        // "fdp.exe" as "exe.pdf". It is written with four hex digits, the control character 0x9b
        // with two.
        QTest::newRow("C1 control and bidi override")
            << (QStringLiteral("a") + QChar(0x9b) + QChar(0x202e) + QStringLiteral("fdp.exe"))
            << QStringLiteral("a\\x9b\\u202efdp.exe");
    }
    void printableNames()
    {
        QFETCH(QString, name);
        QTEST(printableName(name), "shown");
    }

    // A TIFF of a subfolder is named without its folder, as the line names its PDF with it already.
    void savedUnderOtherName()
    {
        // The first argument is the name actually used, the second the one that was taken; both
        // lose "Abt/".
        QCOMPARE(savedUnderOtherNameText(QStringLiteral("Abt/Scan (2).tif"), QStringLiteral("Abt/Scan.tif")),
                 QStringLiteral("gespeichert als Scan (2).tif, Scan.tif gehört zu einer früheren Datei"));
    }
};

// Starts a QCoreApplication without any GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestConversionTexts)
#include "test_conversion_texts.moc"
