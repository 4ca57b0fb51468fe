// PDFs in subfolders of the input folder (--recursive, Unterordner=1): the real binary and the real
// Ghostscript, with others' names planted in both folders.

#include "command_line_fixture.h"
#include "conversion/share/output_lock.h"
#include "files/system_message.h"
#include "queue_fixture.h"
#include "second_user.h"
#include "settings_fixture.h"
#include "system_ghostscript.h"

#include <cerrno>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTest>
#include <QThread>
#include <sys/stat.h>

namespace {

// Runs the converter over folder trees and compares its exact output text, exit code, log and the
// resulting tree of TIFFs. Most tests build input and output folders with CommandLineFixture,
// plant files or links in them, start the real program and look at what it left on disk. Two tests
// use QueueFixture to run a pass inside the test process instead, because they set fields of the
// request directly or change the folders while the pass is under way. The settings store and the
// log are shared between runs, so they are emptied before each test.
const QString kRecursive = QStringLiteral("--recursive");

// The folder has to exist before the file is added, hence the order around &&. For a plain name
// such as "a.pdf" the path is the input folder itself, and mkpath also succeeds for a folder that
// is already there.
bool addAt(const CommandLineFixture &folders, const QString &source, const QString &name)
{
    return QDir().mkpath(QFileInfo(folders.in(name)).path()) && folders.add(source, name);
}

// Every name below folder, relative, folders with a trailing '/', hidden ones included.
QStringList everythingIn(const QString &folder)
{
    QStringList names;
    // Without the FollowSymlinks flag the iterator names a link to a folder but does not go into
    // it, so a loop of links cannot keep it running. Hidden is needed to see names such as
    // ".blattix-abcdef", and System to see links that are broken or lead to a device.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // isDir() looks through a link, so the second test is needed to keep the '/' off links to
        // folders. tiffsIn then reports such a link as left over instead of passing it by as a
        // folder.
        names.append(QDir(folder).relativeFilePath(info.filePath()) +
                     (info.isDir() && !info.isSymLink() ? QStringLiteral("/") : QString()));
    }
    // The iterator promises no order, so the names are sorted to make exact comparisons possible.
    // The sort goes by character code: "Abt/Sub/Tief/d.tif" comes before "Abt/Sub/c.tif", since
    // 'T' is below 'c', and capitals come before small letters.
    names.sort();
    return names;
}

// The TIFFs below folder with their page counts, "Abt/b.tif:1"; anything else is named as left over.
QStringList tiffsIn(const QString &folder)
{
    QStringList found;
    for (const QString &name : everythingIn(folder)) {
        // Folders are passed by, so an empty folder made by mistake does not show in this list; a
        // test that cares has to look for it itself.
        if (name.endsWith(QLatin1Char('/'))) {
            continue;
        }
        // The comparison respects case and looks at the very end of the name: "b.TIF" or
        // ".x.tif.blattix-lock" counts as left over. Comparing the whole list therefore also
        // proves that no claim or working folder's file was left behind.
        found.append(name.endsWith(QLatin1String(".tif"))
                         ? name + QLatin1Char(':') +
                               QString::number(pagesOf(folder + QLatin1Char('/') + name))
                         : QStringLiteral("left over: ") + name);
    }
    return found;
}

// Takes a full path where addAt takes a name in the input folder, and writes the given bytes, so
// it can also plant files in the output folder or elsewhere.
bool writeFileAt(const QString &path, const QByteArray &contents)
{
    return QDir().mkpath(QFileInfo(path).path()) && writeFile(path, contents);
}

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills the table for the slot of
// the same name without that ending, which then runs once per row. Renaming one of a pair means
// renaming the other.
class TestSubfolders : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before every test function and before every data row. Without it a stored
    // Unterordner=1 from one row would reach the next, and logRecords().first() could be the
    // record of an earlier run.
    void init()
    {
        QVERIFY(SettingsFixture::clearStore());
        clearLog();
    }

    // Three levels below the input folder: each PDF into the same place below the output folder, its
    // name relative in every line and in the log; hidden folders are left out.
    void nestedSubfolders()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        CommandLineFixture folders;
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("a.pdf")));
        QVERIFY(addAt(folders, kTenPages, QStringLiteral("Abt/b.pdf")));
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("Abt/Sub/c.PDF")));
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("Abt/Sub/Tief/d.pdf")));
        QVERIFY(addAt(folders, kNotPdf, QStringLiteral("Abt/Sub/Tief/kaputt.pdf")));
        // Hidden folders are tried at the top and below an ordinary folder. Neither PDF may be
        // counted: the total of 5 is a.pdf, b.pdf, c.PDF, d.pdf and kaputt.pdf, of which 4 are
        // converted.
        QVERIFY(addAt(folders, kOnePage, QStringLiteral(".versteckt/e.pdf")));
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("Abt/.blattix-abc123/f.pdf")));
        QVERIFY(QDir().mkpath(folders.in(QStringLiteral("Leer/Leerer"))));
        const Finished finished = blattix(folders.arguments() << kRecursive);
        QVERIFY(finished.ended);
        // One failed file is enough for exit code 1, although the other four are converted, d.pdf
        // in the same folder among them.
        QCOMPARE(finished.exitCode, 1);
        QCOMPARE(finished.out, QStringLiteral("fertig: 4 von 5 Dateien konvertiert, Fehler bei: "
                                              "Abt/Sub/Tief/kaputt.pdf\n"
                                              "Abt/Sub/Tief/kaputt.pdf: keine PDF-Datei\n"));
        // "c.PDF" becomes "c.tif", so the ending is recognised in either case and replaced, not
        // added to. The ten pages of b.tif show that it came from its own source and not from one
        // of the one-page files.
        QCOMPARE(tiffsIn(folders.out()),
                 (QStringList{"Abt/Sub/Tief/d.tif:1", "Abt/Sub/c.tif:1", "Abt/b.tif:10", "a.tif:1"}));
        // No folder is made for a PDF that fails before its conversion, nor for a folder without PDFs.
        QVERIFY(!QFileInfo::exists(folders.out(QStringLiteral("Leer"))));
        const QStringList records = logRecords();
        // The whole tree makes one log record, not one for each subfolder.
        QCOMPARE(records.size(), 1);
        QVERIFY(records.first().contains(QStringLiteral("Eingabe:     ") + folders.in() +
                                         QStringLiteral(" (mit Unterordnern)\n")));
        QVERIFY2(records.first().contains(
                     QStringLiteral("Fehler:      Abt/Sub/Tief/kaputt.pdf: keine PDF-Datei\n")),
                 qPrintable(records.first()));

        // Once more by hand: the subfolders are there now, and the same TIFFs are made again.
        QVERIFY(QFile::remove(folders.in(QStringLiteral("Abt/Sub/Tief/kaputt.pdf"))));
        const Finished again = blattix(folders.arguments() << kRecursive);
        QCOMPARE(again.exitCode, 0);
        // Without --new-only the TIFFs already there do not count as done, so all four are
        // converted again and none is reported as "unverändert".
        QCOMPARE(again.out, QStringLiteral("fertig: 4 Dateien konvertiert\n"));
        // Leftovers would be listed too, so a size of 4 also means that the second run left no
        // extra file.
        QCOMPARE(tiffsIn(folders.out()).size(), 4);
    }

    // Off unless asked for: the command line's option first, else the stored key.
    void onlyWhenAskedFor_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("given");
        QTest::addColumn<bool>("subfolders");
        QTest::addColumn<QString>("said");
        QTest::newRow("nothing") << QByteArray() << false << false << QString();
        QTest::newRow("stored 0") << QByteArray("0") << false << false << QString();
        QTest::newRow("stored 1") << QByteArray("1") << false << true << QString();
        QTest::newRow("stored true") << QByteArray("true") << false << true << QString();
        QTest::newRow("given") << QByteArray() << true << true << QString();
        QTest::newRow("given, stored 0") << QByteArray("0") << true << true << QString();
        // A value that cannot be understood counts as off and is reported on the error output, but
        // the run itself still ends with exit code 0.
        QTest::newRow("stored badly") << QByteArray("ja") << false << false
                                      << "Unterordner \u201Eja\u201C ist ungültig (erlaubt: 0, 1)";
    }
    void onlyWhenAskedFor()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, given);
        QFETCH(bool, subfolders);
        QFETCH(QString, said);
        SKIP_WITHOUT_GHOSTSCRIPT();
        CommandLineFixture folders;
        // One PDF at the top and one below make the outcome readable from the count alone: 1 when
        // subfolders are off, 2 when they are on.
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("a.pdf")));
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("Abt/b.pdf")));
        QByteArray settings = "[Optionen]\n";
        // An empty value stands for "no such key". The section heading is written in any case, so
        // there is always a text to compare the store with after the run.
        if (!stored.isEmpty()) {
            settings += "Unterordner=" + stored + "\n";
        }
        QVERIFY(SettingsFixture::writeStoreText(settings));
        QStringList arguments = folders.arguments();
        if (given) {
            arguments << kRecursive;
        }
        const Finished finished = blattix(arguments);
        QCOMPARE(finished.exitCode, 0);
        const QStringList expected =
            subfolders ? QStringList{"Abt/b.tif:1", "a.tif:1"} : QStringList{"a.tif:1"};
        QCOMPARE(tiffsIn(folders.out()), expected);
        QCOMPARE(finished.out, subfolders ? QStringLiteral("fertig: 2 Dateien konvertiert\n")
                                          : QStringLiteral("fertig: 1 Datei konvertiert\n"));
        // Rows without a message demand an empty error output, so an unexpected warning fails
        // them. The row with a message only looks for its text within whatever is written.
        if (said.isEmpty()) {
            QCOMPARE(finished.err, QString());
        } else {
            QVERIFY2(finished.err.contains(said), qPrintable(finished.err));
        }
        QCOMPARE(SettingsFixture::storeText(), settings); // the option is not stored
        // The log follows the setting in effect, not the option: the row "stored 1" must be marked
        // as well, though --recursive is not given there.
        QCOMPARE(logRecords().first().contains(QStringLiteral(" (mit Unterordnern)")), subfolders);
    }

    // A link in the input folder to a folder, outside or inside, or round in a loop, is not followed:
    // each is named once, nothing behind it is converted, and the pass ends.
    void linksToFoldersAreNotFollowed()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        CommandLineFixture folders;
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("Abt/b.pdf")));
        const QString outside = folders.root.filePath(QStringLiteral("aussen"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QFile::copy(kOnePage, outside + QStringLiteral("/geheim.pdf")));
        QVERIFY(QFile::link(outside, folders.in(QStringLiteral("Aussen"))));
        // The target ".." is resolved from the folder that holds the link, so Abt/Schleife leads
        // back to the input folder. Following it would reach Abt/b.pdf again as
        // Abt/Schleife/Abt/b.pdf, and so on without end.
        QVERIFY(QFile::link(QStringLiteral(".."), folders.in(QStringLiteral("Abt/Schleife"))));
        // Following this link would convert the same PDF a second time, as Zweitname/b.tif, and
        // raise the count to 2.
        QVERIFY(QFile::link(folders.in(QStringLiteral("Abt")), folders.in(QStringLiteral("Zweitname"))));
        const Finished finished = blattix(folders.arguments() << kRecursive);
        QVERIFY(finished.ended);
        QCOMPARE(finished.exitCode, 0);
        // Links that are not followed are no failures: the exit code stays 0 and they are not part
        // of the count. Their lines come in sorted order.
        QCOMPARE(finished.out, QStringLiteral("fertig: 1 Datei konvertiert\n"
                                              "Link auf einen Ordner nicht verfolgt: Abt/Schleife\n"
                                              "Link auf einen Ordner nicht verfolgt: Aussen\n"
                                              "Link auf einen Ordner nicht verfolgt: Zweitname\n"));
        QCOMPARE(tiffsIn(folders.out()), QStringList{"Abt/b.tif:1"});
        QCOMPARE(everythingIn(outside), QStringList{"geheim.pdf"});
    }

    // Someone put a link (or a file) in the output folder where a subfolder belongs: nothing is written
    // through it, not even the clean-up of what looks like a killed run's leftovers behind it; the PDFs
    // for it fail, the rest is converted.
    void plantedNameInTheOutputFolder_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("asLink");
        // The rows put the obstacle at different depths. In the second one Abt is a real folder
        // and only Sub is a link, so checking the first level alone would not be enough.
        QTest::newRow("link for a subfolder") << "Abt" << true;
        QTest::newRow("link for a folder below") << "Abt/Sub" << true;
        QTest::newRow("file for a subfolder") << "Abt" << false;
    }
    void plantedNameInTheOutputFolder()
    {
        QFETCH(QString, planted);
        QFETCH(bool, asLink);
        SKIP_WITHOUT_GHOSTSCRIPT();
        CommandLineFixture folders;
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("Abt/Sub/x.pdf")));
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("Andere/y.pdf")));
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("z.pdf")));
        const QString elsewhere = folders.root.filePath(QStringLiteral("woanders"));
        const QString stale = QStringLiteral("Sub/.x.tif.blattix-lock");
        // leftoversInSubfoldersGo shows that a pass removes a claim with just these contents from
        // a real output subfolder. That it survives here therefore tells that the link was not
        // crossed.
        QVERIFY(writeFileAt(elsewhere + QLatin1Char('/') + stale,
                            "1\nblattix\n" + QSysInfo::machineHostName().toUtf8() + "\n"));
        QVERIFY(QDir().mkpath(elsewhere + QStringLiteral("/.blattix-abcdef")));
        QVERIFY(QDir().mkpath(elsewhere + QStringLiteral("/Sub/.blattix-abcdef")));
        const QStringList before = everythingIn(elsewhere);
        // For "Abt" this makes the output folder itself, for "Abt/Sub" a real folder Abt in it, so
        // that only the last part of the planted name is the obstacle.
        QVERIFY(QDir().mkpath(QFileInfo(folders.out(planted)).path()));
        if (asLink) {
            // The lower link leads to woanders/Sub and the upper one to woanders. In both rows the
            // planted claim thus lies at the same path, Abt/Sub/.x.tif.blattix-lock, when seen
            // from the output folder.
            QVERIFY(QFile::link(planted.contains(QLatin1Char('/')) ? elsewhere + QStringLiteral("/Sub")
                                                                   : elsewhere,
                                folders.out(planted)));
        } else {
            QVERIFY(writeFileAt(folders.out(planted), "kein Ordner"));
        }
        const Finished finished = blattix(folders.arguments() << kRecursive);
        QVERIFY(finished.ended);
        QCOMPARE(finished.exitCode, 1);
        // The message names the PDF's whole output subfolder, Abt/Sub, even in the rows where the
        // obstacle is Abt above it. The same text therefore holds for all rows.
        QCOMPARE(finished.out,
                 QStringLiteral("fertig: 2 von 3 Dateien konvertiert, Fehler bei: Abt/Sub/x.pdf\n"
                                "Abt/Sub/x.pdf: Ausgabeordner ist kein normaler Ordner: Abt/Sub\n"));
        QCOMPARE(everythingIn(elsewhere), before);
        QCOMPARE(pagesOf(folders.out(QStringLiteral("Andere/y.tif"))), 1);
        QCOMPARE(pagesOf(folders.out(QStringLiteral("z.tif"))), 1);
        // In the link rows the link has to be there still: the pass may not replace it with a real
        // folder to get its work done.
        QVERIFY(QFileInfo(folders.out(planted)).isSymLink() == asLink);
    }

    // A subfolder the user may not read is named once; the rest is converted.
    void unreadableSubfolder()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        // Only root can start a process as another user. Running the program as root itself would
        // prove nothing, since root may read a folder whatever its mode says.
        if (!runsAsRoot()) {
            QSKIP("needs root to act as a second user");
        }
        CommandLineFixture folders;
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("Abt/b.pdf")));
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("Abt/Geheim/g.pdf")));
        QVERIFY(openToSecondUser(folders.root.path()));
        // The modes are set outright instead of relying on the umask: the second user must be able
        // to list the input folder and Abt, or the run would fail before it gets to Abt/Geheim.
        for (const QString &folder : {folders.in(), folders.in(QStringLiteral("Abt"))}) {
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        }
        // The second user has to create Abt in the output folder, which belongs to root, so
        // everyone gets the right to write there.
        QVERIFY(::chmod(QFile::encodeName(folders.out()).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(folders.in(QStringLiteral("Abt/Geheim"))).constData(), 0700) == 0);
        const Finished finished = blattixAsSecondUser(folders.arguments() << kRecursive);
        QVERIFY(finished.ended);
        // An unreadable subfolder is reported but does not count as a failed file, so the exit
        // code stays 0 and g.pdf is missing from the count.
        QCOMPARE(finished.exitCode, 0);
        QCOMPARE(finished.out, QStringLiteral("fertig: 1 Datei konvertiert\n"
                                              "Unterordner nicht lesbar (") +
                                   systemMessage(EACCES) + QStringLiteral("): Abt/Geheim\n"));
        QCOMPARE(tiffsIn(folders.out()), QStringList{"Abt/b.tif:1"});
    }

    // Control characters in a subfolder's name reach the terminal escaped once, in every kind of line.
    void folderNamesReachTheTerminalEscaped()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        CommandLineFixture folders;
        QVERIFY(addAt(folders, kNotPdf, QStringLiteral("A\tB/x.pdf")));
        // A hex escape takes in every hex digit that follows. The Q ends it after 1b; a letter
        // from A to F in its place would become part of the number.
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("P\x1bQ/y.pdf")));
        QVERIFY(QFile::link(folders.root.path(), folders.in(QStringLiteral("L\nX"))));
        // This link makes y.pdf fail over its output folder, so that the escaped name is also seen
        // in that message. The tab goes through the line for a broken PDF, the newline through the
        // one for a link.
        QVERIFY(QFile::link(folders.root.path(), folders.out(QStringLiteral("P\x1bQ"))));
        const Finished finished = blattix(folders.arguments() << kRecursive);
        QCOMPARE(finished.exitCode, 1);
        // Each "\\t" here is one backslash and a t. A name escaped twice would show two
        // backslashes and fail the comparison, and a raw newline in a name would split its line.
        QCOMPARE(finished.out,
                 QStringLiteral("fertig: 0 von 2 Dateien konvertiert, Fehler bei: A\\tB/x.pdf, "
                                "P\\eQ/y.pdf\n"
                                "Link auf einen Ordner nicht verfolgt: L\\nX\n"
                                "A\\tB/x.pdf: keine PDF-Datei\n"
                                "P\\eQ/y.pdf: Ausgabeordner ist kein normaler Ordner: P\\eQ\n"));
    }

    // The output folder inside the input folder is never taken for input, by whatever path it is given.
    void outputFolderInsideTheInputFolder_data()
    {
        QTest::addColumn<bool>("throughALink");
        QTest::newRow("as it is") << false;
        QTest::newRow("through a link") << true;
    }
    void outputFolderInsideTheInputFolder()
    {
        QFETCH(bool, throughALink);
        SKIP_WITHOUT_GHOSTSCRIPT();
        CommandLineFixture folders;
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("a.pdf")));
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("Abt/b.pdf")));
        // A PDF lying in the output folder gives a mistake away: taken for input, it would raise
        // the count to 3 and make a TIFF of its own.
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("TIFF/verirrt.pdf")));
        QString output = folders.in(QStringLiteral("TIFF"));
        if (throughALink) {
            // The link lies outside the input folder, so the output path as given does not begin
            // with the input path. Comparing the two as text would not find that one is inside the
            // other.
            QVERIFY(QFile::link(output, folders.root.filePath(QStringLiteral("zum-tiff"))));
            output = folders.root.filePath(QStringLiteral("zum-tiff"));
        }
        const QStringList arguments{QStringLiteral("--convert"),
                                    QStringLiteral("--input"),
                                    folders.in(),
                                    QStringLiteral("--output"),
                                    output,
                                    kRecursive};
        // The second pass meets the output folder filled by the first, with TIFF/Abt now in it,
        // and must still find the same two PDFs.
        for (int pass = 0; pass < 2; ++pass) {
            const Finished finished = blattix(arguments);
            QCOMPARE(finished.exitCode, 0);
            QCOMPARE(finished.out, QStringLiteral("fertig: 2 Dateien konvertiert\n"));
        }
        QCOMPARE(tiffsIn(folders.in(QStringLiteral("TIFF"))),
                 (QStringList{"Abt/b.tif:1", "a.tif:1", "left over: verirrt.pdf"}));
    }

    // Report.pdf and Report.PDF give one TIFF name in their own folder only.
    void sameTifNamePerFolder()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        CommandLineFixture folders;
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("Bericht.pdf")));
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("Abt/Bericht.pdf")));
        // The ten pages tell the two rivals apart: Abt/Bericht.tif with 10 pages comes from
        // Bericht.PDF, which sorts before Bericht.pdf and so keeps the name.
        QVERIFY(addAt(folders, kTenPages, QStringLiteral("Abt/Bericht.PDF")));
        // "abt" and "Abt" are two folders here, which takes a file system that respects case. On
        // one that does not, this PDF would land beside the other two.
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("abt/Bericht.pdf")));
        const Finished finished = blattix(folders.arguments() << kRecursive);
        QCOMPARE(finished.exitCode, 1);
        QCOMPARE(finished.out,
                 QStringLiteral("fertig: 3 von 4 Dateien konvertiert, Fehler bei: Abt/Bericht.pdf\n"
                                "Abt/Bericht.pdf: gleicher TIF-Name wie Abt/Bericht.PDF\n"));
        QCOMPARE(tiffsIn(folders.out()),
                 (QStringList{"Abt/Bericht.tif:10", "Bericht.tif:1", "abt/Bericht.tif:1"}));
    }

    // --new-only looks for a newer TIFF in the PDF's own subfolder of the output folder.
    void newOnlyPerSubfolder()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        CommandLineFixture folders;
        for (const QString &name :
             {QStringLiteral("alt.pdf"), QStringLiteral("Abt/alt.pdf"), QStringLiteral("Neu/alt.pdf")}) {
            // The sources have ten pages and the TIFFs planted below have one, so the page count
            // shows which files were converted and which were left as they were. The PDFs are
            // dated back so that those TIFFs are the newer ones.
            QVERIFY(addAt(folders, kTenPages, name));
            makeOld(folders.in(name));
        }
        // Neu gets no TIFF. A search in the output folder itself or in Abt would find an alt.tif
        // and wrongly leave out Neu/alt.pdf.
        for (const QString &name : {QStringLiteral("alt.tif"), QStringLiteral("Abt/alt.tif")}) {
            QVERIFY(QDir().mkpath(QFileInfo(folders.out(name)).path()));
            QVERIFY(QFile::copy(kEarlierTiff, folders.out(name)));
        }
        const Finished finished = blattix(folders.arguments() << kRecursive << QStringLiteral("--new-only"));
        QCOMPARE(finished.exitCode, 0);
        QCOMPARE(finished.out, QStringLiteral("fertig: 1 Datei konvertiert, 2 unverändert\n"));
        QCOMPARE(tiffsIn(folders.out()), (QStringList{"Abt/alt.tif:1", "Neu/alt.tif:10", "alt.tif:1"}));
        // The numbers have to add up: 3 files are 1 converted, 2 already up to date, none failed
        // and none put off.
        QVERIFY(logRecords().first().contains(
            QStringLiteral("Dateien:     3, konvertiert 1, schon aktuell 2, Fehler 0, später 0\n")));
    }

    // What killed runs left in the output subfolders a pass uses goes at its start; a claim's name that
    // holds something else is named with its folder and left.
    void leftoversInSubfoldersGo()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        CommandLineFixture folders;
        // This PDF is what makes the pass use Abt/Sub in the output folder; the leftovers are
        // planted in that same folder.
        QVERIFY(addAt(folders, kOnePage, QStringLiteral("Abt/Sub/b.pdf")));
        const QByteArray ours = "1\nblattix\n" + QSysInfo::machineHostName().toUtf8() + "\n";
        QVERIFY(writeFileAt(folders.out(QStringLiteral("Abt/Sub/.alt.tif.blattix-lock")), ours));
        // The leftover folder holds a folder as well as files, so removing it takes more than a
        // single rmdir.
        QVERIFY(QDir().mkpath(folders.out(QStringLiteral("Abt/Sub/.blattix-abcdef/tmp"))));
        QVERIFY(writeFileAt(folders.out(QStringLiteral("Abt/Sub/.blattix-abcdef/output.tif")), "halb"));
        QVERIFY(writeFileAt(folders.out(QStringLiteral("Abt/Sub/.blattix-abcdef/owner")), ours));
        // The name is that of a claim, but behind it is a device and not an ordinary file. The
        // pass reports it and leaves it in place, and the exit code stays 0.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"),
                            folders.out(QStringLiteral("Abt/Sub/.x.tif.blattix-lock"))));
        const Finished finished = blattix(folders.arguments() << kRecursive);
        QCOMPARE(finished.exitCode, 0);
        QCOMPARE(finished.out,
                 QStringLiteral("fertig: 1 Datei konvertiert\n"
                                "Sperrdatei ist keine normale Datei: Abt/Sub/.x.tif.blattix-lock\n"));
        QCOMPARE(everythingIn(folders.out(QStringLiteral("Abt/Sub"))),
                 (QStringList{".x.tif.blattix-lock", "b.tif"}));
    }

    // The output subfolder is renamed away and a link put in its place after the pass has begun: the
    // claim, the run's folder and the TIFF still go into the folder the pass entered, none through the
    // link.
    void subfolderSwappedForALinkDuringThePass_data()
    {
        QTest::addColumn<bool>("madeByThePass");
        QTest::newRow("there before") << false;
        QTest::newRow("made by the pass") << true;
    }
    void subfolderSwappedForALinkDuringThePass()
    {
        QFETCH(bool, madeByThePass);
        SKIP_WITHOUT_GHOSTSCRIPT();
        // The pass runs in this process so that the test can act between its start and its end,
        // which a run of the separate program would not allow at a known moment.
        QueueFixture pass(systemProcessLauncher());
        pass.request.ghostscriptFolder = systemGhostscriptFolder();
        pass.request.recursive = true;
        QVERIFY(QDir().mkpath(pass.in(QStringLiteral("Abt"))));
        pass.addPdf(QStringLiteral("Abt/b.pdf"), kOnePage);
        // The pass comes by the output subfolder in two ways, by finding it or by making it, and
        // has to hold on to it in both.
        if (!madeByThePass) {
            QVERIFY(QDir().mkpath(pass.out(QStringLiteral("Abt"))));
        }
        const QString elsewhere = pass.folder("woanders");
        QVERIFY(QDir().mkpath(elsewhere));
        QCOMPARE(pass.run(), PassStart::Started);
        // A rename leaves the folder itself as it is, so a descriptor opened on it stays good,
        // while the path Abt leads elsewhere from the next line on. In the row "made by the pass"
        // the rename can only succeed if run() has already made the folder.
        QVERIFY(QDir().rename(pass.out(QStringLiteral("Abt")), pass.out(QStringLiteral("Abt-alt"))));
        QVERIFY(QFile::link(elsewhere, pass.out(QStringLiteral("Abt"))));
        // The wait turns the event loop, which the pass needs to go on, for at most two minutes.
        // Both conditions have to hold before the folders are looked at: a result reported and the
        // queue at rest.
        QVERIFY(QTest::qWaitFor([&] { return !pass.finished.empty() && pass.queue.isIdle(); }, 120000));
        QCOMPARE(pass.finished.back().status, QStringLiteral("fertig: 1 Datei konvertiert"));
        QCOMPARE(everythingIn(elsewhere), QStringList{});
        // The only file in the renamed folder may be the finished TIFF. A claim or a working file
        // still there would be listed as left over.
        QCOMPARE(tiffsIn(pass.out(QStringLiteral("Abt-alt"))), QStringList{"b.tif:1"});
    }

    // With few descriptors allowed, the subfolders beyond what the pass may hold open are left for the
    // next pass, which takes them: the program never runs out of descriptors.
    void moreSubfoldersThanDescriptors()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        CommandLineFixture folders;
        for (const QString &name :
             {QStringLiteral("a.pdf"), QStringLiteral("A/x.pdf"), QStringLiteral("B/x.pdf"),
              QStringLiteral("C/x.pdf"), QStringLiteral("D/x.pdf")}) {
            QVERIFY(addAt(folders, kOnePage, name));
            // Together with --new-only the old dates make the second pass leave alone what the
            // first one converted, so that it has only the postponed folders to do.
            makeOld(folders.in(name));
        }
        // Room for two subfolders besides what the program and its Ghostscript runs keep.
        const int limit = 256 + 8 * QThread::idealThreadCount() + 2;
        const QStringList arguments =
            QStringList{QStringLiteral("-c"), QStringLiteral("ulimit -n %1 && exec \"$0\" \"$@\"").arg(limit),
                        kProgram} +
            folders.arguments() + QStringList{kRecursive, QStringLiteral("--new-only")};
        QProcess first;
        first.setProcessEnvironment(headless());
        first.start(QStringLiteral("bash"), arguments);
        const Finished firstPass = collect(first);
        // Files put off until the next pass are no failures, so the exit code is 0.
        QCOMPARE(firstPass.exitCode, 0);
        QVERIFY2(firstPass.out.endsWith(
                     QStringLiteral("später: C/x.pdf: zu viele Unterordner in einem Lauf, nächster Lauf\n"
                                    "später: D/x.pdf: zu viele Unterordner in einem Lauf, nächster Lauf\n")),
                 qPrintable(firstPass.out));
        // A and B, the first two in order, take up the room. The PDF directly in the input folder
        // is converted besides them, as it needs no subfolder.
        QCOMPARE(tiffsIn(folders.out()), (QStringList{"A/x.tif:1", "B/x.tif:1", "a.tif:1"}));
        QProcess second;
        second.setProcessEnvironment(headless());
        second.start(QStringLiteral("bash"), arguments);
        const Finished secondPass = collect(second);
        QCOMPARE(secondPass.exitCode, 0);
        // The same arguments now give C and D their turn: 2 converted and 3 unchanged make up the
        // five PDFs. Without --new-only A and B would be taken first again.
        QCOMPARE(secondPass.out, QStringLiteral("fertig: 2 Dateien konvertiert, 3 unverändert\n"));
        QCOMPARE(tiffsIn(folders.out()),
                 (QStringList{"A/x.tif:1", "B/x.tif:1", "C/x.tif:1", "D/x.tif:1", "a.tif:1"}));
    }

    // With fewer descriptors allowed than the program keeps for itself, each pass still takes one
    // subfolder: the tree is converted a folder a pass.
    void aSubfolderAPassUnderAVeryLowLimit()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        CommandLineFixture folders;
        for (const QString &name :
             {QStringLiteral("a.pdf"), QStringLiteral("A/x.pdf"), QStringLiteral("B/x.pdf")}) {
            QVERIFY(addAt(folders, kOnePage, name));
            makeOld(folders.in(name));
        }
        const QStringList arguments =
            QStringList{QStringLiteral("-c"), QStringLiteral("ulimit -n 64 && exec \"$0\" \"$@\""),
                        kProgram} +
            folders.arguments() + QStringList{kRecursive, QStringLiteral("--new-only")};
        QProcess first;
        first.setProcessEnvironment(headless());
        first.start(QStringLiteral("bash"), arguments);
        const Finished firstPass = collect(first);
        QCOMPARE(firstPass.exitCode, 0);
        // "2 von 3" comes without a list of failures, because the third file is only put off and
        // is named in its own line.
        QCOMPARE(firstPass.out,
                 QStringLiteral("fertig: 2 von 3 Dateien konvertiert\n"
                                "später: B/x.pdf: zu viele Unterordner in einem Lauf, nächster Lauf\n"));
        QCOMPARE(tiffsIn(folders.out()), (QStringList{"A/x.tif:1", "a.tif:1"}));
        QProcess second;
        second.setProcessEnvironment(headless());
        second.start(QStringLiteral("bash"), arguments);
        const Finished secondPass = collect(second);
        QCOMPARE(secondPass.exitCode, 0);
        QCOMPARE(secondPass.out, QStringLiteral("fertig: 1 Datei konvertiert, 2 unverändert\n"));
        QCOMPARE(tiffsIn(folders.out()), (QStringList{"A/x.tif:1", "B/x.tif:1", "a.tif:1"}));
    }

    // skippedFolders of a request: those folders and all below them are never listed as input.
    void skippedFolders()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        QueueFixture pass(systemProcessLauncher());
        pass.request.ghostscriptFolder = systemGhostscriptFolder();
        pass.request.recursive = true;
        for (const QString &name :
             {QStringLiteral("a.pdf"), QStringLiteral("Erledigt/b.pdf"), QStringLiteral("Erledigt/Alt/c.pdf"),
              QStringLiteral("Abt/Fehler/d.pdf"), QStringLiteral("Abt/e.pdf")}) {
            QVERIFY(QDir().mkpath(QFileInfo(pass.in(name)).path()));
            pass.addPdf(name, kOnePage);
        }
        pass.request.skippedFolders = {pass.in(QStringLiteral("Erledigt")),
                                       pass.in(QStringLiteral("Abt/Fehler"))};
        QCOMPARE(pass.run(), PassStart::Started);
        QVERIFY(QTest::qWaitFor([&] { return !pass.finished.empty() && pass.queue.isIdle(); }, 120000));
        // The three PDFs in skipped folders do not appear in the count at all, neither as failed
        // nor as put off: the result speaks of 2 files, not of 2 out of 5.
        QCOMPARE(pass.finished.back().status, QStringLiteral("fertig: 2 Dateien konvertiert"));
        QCOMPARE(tiffsIn(pass.folder("out")), (QStringList{"Abt/e.tif:1", "a.tif:1"}));
    }
};

// Gives the tests a QCoreApplication, whose event loop the passes inside this process need,
// without asking for a display. The moc file is included below because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSubfolders)
#include "test_subfolders.moc"
