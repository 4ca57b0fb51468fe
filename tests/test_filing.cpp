// The done and failed folders: every PDF moved away after its conversion, under a free name, never
// lost, whatever others planted in those folders and whenever the program is killed.

#include "command_line_fixture.h"
#include "conversion/pass/run_conversion.h"
#include "conversion/share/output_lock.h"
#include "conversion/share/pdf_filing.h"
#include "files/file_identity.h"
#include "files/private_files.h"
#include "pdf_fixtures.h"
#include "queue_fixture.h"
#include "settings_fixture.h"
#include "system_call_kill.h"
#include "tmpfs_mount.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kDamaged = QStringLiteral(BLATTIX_CORPUS_DIR "/pdfium__bug_552046.pdf");
const QByteArray kOutsideBytes = "a file outside the folders of the pass\n";

// The file is streamed through the hash, so a large PDF is not held in memory at once. A file that
// cannot be opened gives an empty array, while a real digest has 64 hex characters. Two unreadable
// files would therefore compare equal, so a checksum taken before a move must come from a PDF
// known to be there.
QByteArray checksumOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Uses lstat, so a planted link is described itself and not its target. The struct starts zeroed
// and the result of the call is not checked: a path that does not exist gives inode, mode and size
// 0. A comparison before and after then still holds when the name was free both times.
struct stat lookAt(const QString &path)
{
    struct stat info
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// Every name in folder, hidden ones included, with the names in its subfolders ("Abt/x.pdf").
QStringList namesIn(const QString &folder)
{
    QStringList names;
    // System is needed besides Hidden for FIFOs and for links to nothing, which QDir otherwise
    // leaves out. Without it a test that plants one would not see it in the list.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        names.append(entry.fileName());
        // isDir() follows links, hence the second condition. A planted link to a folder is listed
        // as a name, but what lies behind it is not counted as content of this folder. The names
        // inside a real folder come right after the folder's own name.
        if (entry.isDir() && !entry.isSymLink()) {
            for (const QString &inner : namesIn(entry.filePath())) {
                names.append(entry.fileName() + QLatin1Char('/') + inner);
            }
        }
    }
    return names;
}

// The names begin with a dot, so the Hidden filter is needed on top of the pattern. Folders and
// links of that name are found too, so a test sees leftovers of other types as well.
QStringList hiddenCopiesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".blattix-ablage-*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}

// What a sync put on the disk, and whether the PDF was still in the input folder then, and its copy
// already under its name in the done folder.
struct SeenSync
{
    // Device and inode together tell which file or folder was synced. An inode number alone can
    // occur on two file systems, and these tests work with two of them.
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    bool originalThere = false;
    bool filedThere = false;
};

// Records every sync of a filing while it runs, and still puts everything on the disk.
class SyncRecorder
{
public:
    // The state is static because the sync call is replaced by a plain function that gets a
    // descriptor and no object. So there can be one recorder at a time. What it saw stays readable
    // through synced() after its end, until the next recorder clears the list.
    SyncRecorder(const QString &original, const QString &filed)
    {
        s_original = QFile::encodeName(original);
        s_filed = QFile::encodeName(filed);
        s_seen.clear();
        // Comes last: from here on record() may be called, and it needs both paths and an empty
        // list. The call replaced is kept, both for passing syncs on and for the destructor to put
        // back.
        s_before = replaceSyncCall(record);
    }
    ~SyncRecorder() { replaceSyncCall(s_before); }

    // Whether path (its file or folder, as it is now) was synced at a moment when what the original
    // and the copy were then satisfies when.
    static bool synced(const QString &path, const std::function<bool(const SeenSync &)> &when)
    {
        // The path is looked up now, after the filing, and matched by inode. A rename within a
        // file system keeps the inode, so a sync of the copy made while it still had its hidden
        // name is found under its final name.
        const struct stat info = lookAt(path);
        return std::any_of(s_seen.cbegin(), s_seen.cend(), [&](const SeenSync &seen) {
            return seen.device == info.st_dev && seen.inode == info.st_ino && when(seen);
        });
    }

private:
    static int record(int descriptor)
    {
        struct stat info
        {
        };
        struct stat named
        {
        };
        ::fstat(descriptor, &info);
        // The two flags are taken before the sync is passed on, so they describe the folders at
        // the moment the sync was asked for. lstat also counts a link as being there.
        s_seen.append({info.st_dev, info.st_ino, qint64(info.st_size),
                       ::lstat(s_original.constData(), &named) == 0,
                       ::lstat(s_filed.constData(), &named) == 0});
        // The earlier call's result goes back to the filing code, so a sync that really fails is
        // still seen there.
        return s_before(descriptor);
    }

    static inline QByteArray s_original;
    static inline QByteArray s_filed;
    static inline QList<SeenSync> s_seen;
    static inline SyncCall s_before = nullptr;
};

// The command-line fixture with a done and a failed folder.
struct FilingFixture : CommandLineFixture
{
    FilingFixture()
    {
        // Both folders are made up front. The test of a missing done folder removes it again
        // itself.
        QDir(root.path()).mkpath(QStringLiteral("done"));
        QDir(root.path()).mkpath(QStringLiteral("failed"));
    }
    QString done(const QString &name = {}) const { return path("done", name); }
    QString failed(const QString &name = {}) const { return path("failed", name); }
    // The fixture's own arguments plus both filing folders. Tests that want one folder, or the
    // stored ones, start from arguments() instead.
    QStringList filingArguments() const
    {
        return arguments() +
               QStringList{QStringLiteral("--done"), done(), QStringLiteral("--failed"), failed()};
    }
};

// A file of size bytes, different in every part, so that a copy cut short or mixed up shows.
bool writeBigFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    // done grows by a whole block each time and the last write is cut to what is left. With 4 MiB
    // + 4321 bytes, four rounds write 1 MiB each and the fifth writes 4321 bytes.
    for (qint64 done = 0; done < size; done += block.size()) {
        // The block is filled afresh in each round, so no two blocks are alike. Its size of
        // 1048576 bytes is a multiple of 4, so the 262144 random numbers cover it to the last byte
        // and nothing uninitialised is written.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                              block.size() / sizeof(quint32));
        if (file.write(block.left(qsizetype(std::min<qint64>(block.size(), size - done)))) < 0) {
            return false;
        }
    }
    return true;
}

// The identity is read at the time of this call. A test that changes the PDF must do so after
// building the request, and a test that puts a new file under the same name needs a new request.
// If the PDF is not there, the request carries an empty identity.
FilingRequest requestFor(const QString &inputFolder, const QString &pdfName, const QString &targetFolder)
{
    FilingRequest request;
    request.inputFolder = inputFolder;
    request.pdfName = pdfName;
    request.identity = identityOf(inputFolder + QLatin1Char('/') + pdfName).value_or(FileIdentity{});
    request.targetFolder = targetFolder;
    return request;
}

} // namespace

// Two ways lead into the code under test. Most tests start the program through blattix() and judge
// it by its exit code, its output, the log and the folders. Others call filePdf(),
// tifNameOfItsOwn() or the folder handles directly, where the moment between two steps matters.
// Tests that mount a file system are skipped where the machine does not allow it.
class TestFiling : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt calls this before each row of each test. Stored done and failed folders of an earlier
    // test would otherwise take effect in runs that give no option, and the tests that count log
    // records or take the first one rely on an empty log.
    void init()
    {
        QVERIFY(SettingsFixture::clearStore());
        clearLog();
    }

    // A converted PDF goes into the done folder, one that failed in itself into the failed folder with
    // its report; the texts and the log say where each went.
    void convertedAndFailedPdfsAreFiled()
    {
        FilingFixture folders;
        QVERIFY(folders.add(kOnePage, QStringLiteral("Bericht.pdf")));
        QVERIFY(folders.add(kNotPdf, QStringLiteral("leer.pdf")));
        QVERIFY(folders.add(kDamaged, QStringLiteral("kaputt.pdf")));
        const QByteArray converted = checksumOf(folders.in(QStringLiteral("Bericht.pdf")));
        const QByteArray damaged = checksumOf(folders.in(QStringLiteral("kaputt.pdf")));
        // A mode given on purpose, so that the report's mode checked below must come from the PDF
        // and cannot be just what a new file gets here.
        QCOMPARE(::chmod(QFile::encodeName(folders.in(QStringLiteral("kaputt.pdf"))).constData(), 0640), 0);

        const Finished run = blattix(folders.filingArguments());
        QVERIFY(run.ended);
        // One PDF is converted and two fail: a single failure is enough for exit code 1, and the
        // converted one is still filed as done.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(namesIn(folders.in()), QStringList());
        QCOMPARE(pagesOf(folders.out(QStringLiteral("Bericht.tif"))), 1);
        QCOMPARE(namesIn(folders.done()), QStringList{QStringLiteral("Bericht.pdf")});
        QCOMPARE(checksumOf(folders.done(QStringLiteral("Bericht.pdf"))), converted);
        // The report takes the PDF's whole name with .txt added, not in place of .pdf. Sorted by
        // name it comes right after its PDF. The done folder above holds no report.
        QCOMPARE(namesIn(folders.failed()),
                 (QStringList{QStringLiteral("kaputt.pdf"), QStringLiteral("kaputt.pdf.txt"),
                              QStringLiteral("leer.pdf"), QStringLiteral("leer.pdf.txt")}));
        QCOMPARE(checksumOf(folders.failed(QStringLiteral("kaputt.pdf"))), damaged);
        // The report is as readable as its PDF.
        QCOMPARE(lookAt(folders.failed(QStringLiteral("kaputt.pdf.txt"))).st_mode & 07777, mode_t(0640));

        const QString report = QString::fromUtf8(readFile(folders.failed(QStringLiteral("kaputt.pdf.txt"))));
        QVERIFY2(report.contains(QStringLiteral("Grund:        keine Seiten")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("Letzte Zeilen von Ghostscript:\n    ")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("No pages will be processed")), qPrintable(report));
        // The day alone is compared, since the time of the run is not known to the test.
        QVERIFY(report.contains(QStringLiteral("Datum:        ") +
                                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd"))));
        QVERIFY(QString::fromUtf8(readFile(folders.failed(QStringLiteral("leer.pdf.txt"))))
                    .contains(QStringLiteral("Grund:        keine PDF-Datei")));

        QVERIFY2(run.out.contains(QStringLiteral("Bericht.pdf: abgelegt in done/Bericht.pdf\n")),
                 qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("kaputt.pdf: abgelegt in failed/kaputt.pdf\n")),
                 qPrintable(run.out));
        const QStringList records = logRecords();
        QCOMPARE(records.size(), 1);
        QVERIFY2(records.first().contains(QStringLiteral("Abgelegt:    Bericht.pdf: done/Bericht.pdf\n")),
                 qPrintable(records.first()));
        QVERIFY(records.first().contains(QStringLiteral("Abgelegt:    leer.pdf: failed/leer.pdf\n")));
        QVERIFY(records.first().contains(
            QStringLiteral("Erledigt:    %1\nFehlerhaft:  %2\n").arg(folders.done(), folders.failed())));
    }

    // A scanner reuses a name: the second Scan.pdf is another document, and gets a TIFF name of its own
    // beside the first one's, said on its line and in the log; also on an output folder whose file system
    // keeps no notes with the TIFFs.
    void aReusedNameKeepsBothTiffs_data()
    {
        QTest::addColumn<bool>("withoutNotes");
        QTest::newRow("notes kept") << false;
        QTest::newRow("no notes kept") << true;
    }
    void aReusedNameKeepsBothTiffs()
    {
        QFETCH(bool, withoutNotes);
        FilingFixture folders;
        // Declared after folders and so destroyed before it, while the folder it was mounted on
        // still exists.
        std::optional<RamfsMount> mount;
        if (withoutNotes) {
            mount.emplace(folders.out());
            if (!mount->mounted()) {
                QSKIP("a file system without extended attributes needs root to be mounted");
            }
            // Checks the row's own condition. Were notes kept here after all, this row would only
            // repeat the other one.
            QVERIFY(!keepsFileNotes(folders.out()));
        }
        QVERIFY(folders.add(kOnePage, QStringLiteral("Scan.pdf")));
        QVERIFY(blattix(folders.filingArguments()).ended);
        QCOMPARE(namesIn(folders.done()), QStringList{QStringLiteral("Scan.pdf")});
        QCOMPARE(pagesOf(folders.out(QStringLiteral("Scan.tif"))), 1);

        // The first Scan.pdf has left the input folder by now, so the name is free there again.
        // One page against ten tells later which document a TIFF came from.
        QVERIFY(folders.add(kTenPages, QStringLiteral("Scan.pdf")));
        const Finished second = blattix(folders.filingArguments());
        QVERIFY(second.ended);
        // A TIFF saved under another name is a remark on a conversion that succeeded, so the exit
        // code stays 0 and the file counts as converted.
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(pagesOf(folders.out(QStringLiteral("Scan.tif"))), 1);
        QCOMPARE(pagesOf(folders.out(QStringLiteral("Scan (2).tif"))), 10);
        // The filed PDF takes the next number in the done folder just as its TIFF does in the
        // output folder. The numbered name sorts first because a space comes before a dot.
        QCOMPARE(namesIn(folders.done()),
                 (QStringList{QStringLiteral("Scan (2).pdf"), QStringLiteral("Scan.pdf")}));
        QVERIFY2(second.out.startsWith(
                     QStringLiteral("fertig: 1 Datei konvertiert (1 mit Hinweis)\nScan.pdf: Hinweis: "
                                    "gespeichert als Scan (2).tif, Scan.tif gehört zu einer "
                                    "früheren Datei\n")),
                 qPrintable(second.out));
        // The log holds a record for each of the two runs, and the remark belongs to the last.
        const QString record = logRecords().constLast();
        QVERIFY2(record.contains(QStringLiteral("Scan.pdf: gespeichert als Scan (2).tif, Scan.tif gehört zu "
                                                "einer früheren Datei")),
                 qPrintable(record));
    }

    // Which TIFF name a PDF gets where PDFs are filed away, from the notes the TIFFs there carry.
    void aTiffNameOfItsOwn_data()
    {
        QTest::addColumn<QStringList>("present"); // "name:source:filed", source or filed may be empty
        QTest::addColumn<QString>("taken");       // by another PDF of the pass
        QTest::addColumn<QString>("given");
        QTest::newRow("free") << QStringList() << QString() << "Scan.tif";
        QTest::newRow("its own, still in the input folder")
            << QStringList{"Scan.tif:Scan.pdf:"} << QString() << "Scan.tif";
        // A TIFF under the plain name that carries no notes counts as the PDF's own and is written
        // again. Under a numbered name it does not, as the row with Scan (3).tif shows.
        QTest::newRow("one of earlier versions, without notes")
            << QStringList{"Scan.tif::"} << QString() << "Scan.tif";
        QTest::newRow("of a PDF filed away")
            << QStringList{"Scan.tif:Scan.pdf:1"} << QString() << "Scan (2).tif";
        QTest::newRow("of another PDF")
            << QStringList{"Scan.tif:Anderes.pdf:"} << QString() << "Scan (2).tif";
        // Scan.tif belongs to a PDF already filed, so the search goes on to Scan (2).tif. That one
        // names Scan.pdf as its source and is not marked as filed, so it is this PDF's own from an
        // earlier conversion and no third name is used.
        QTest::newRow("its own numbered one")
            << QStringList{"Scan.tif:Scan.pdf:1", "Scan (2).tif:Scan.pdf:"} << QString() << "Scan (2).tif";
        QTest::newRow("a numbered one without notes")
            << QStringList{"Scan.tif:Scan.pdf:1", "Scan (2).tif::"} << QString() << "Scan (3).tif";
        // No Scan (2).tif is on the disk yet, but another PDF of the same pass has been promised
        // it. A look at the folder alone would give the name out twice.
        QTest::newRow("given to another PDF of the pass")
            << QStringList{"Scan.tif:Scan.pdf:1"} << QStringLiteral("Scan (2).tif") << "Scan (3).tif";
    }
    void aTiffNameOfItsOwn()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, taken);
        QFETCH(QString, given);
        QTemporaryDir out;
        for (const QString &tif : std::as_const(present)) {
            // Splitting keeps empty parts, so there are three of them in each row. "Scan.tif::"
            // gives the name and two empty strings, and then neither note is set.
            const QStringList parts = tif.split(QLatin1Char(':'));
            const QString path = out.filePath(parts.at(0));
            QVERIFY(writeFile(path, "II*"));
            if (!parts.at(1).isEmpty()) {
                QVERIFY(setFileNote(path, kTiffSourceNote, parts.at(1).toUtf8()));
            }
            // The third part only says whether the filed note is there. Its value is written as 1
            // in any case.
            if (!parts.at(2).isEmpty()) {
                QVERIFY(setFileNote(path, kTiffFiledNote, "1"));
            }
        }
        const QSet<QString> others = taken.isEmpty() ? QSet<QString>() : QSet<QString>{taken};
        // The done folder is named but never created here, so the answer comes from the notes and
        // from the names already given.
        QCOMPARE(tifNameOfItsOwn(out.path(), QStringLiteral("Scan.tif"), QStringLiteral("Scan.pdf"),
                                 out.filePath(QStringLiteral("done")), others),
                 given);
    }

    // Two runs at once over the same folders: each PDF is converted and filed once, under its own name.
    void twoRunsFileEachPdfOnce()
    {
        FilingFixture folders;
        QMap<QString, QByteArray> checksums;
        for (int i = 0; i < 12; ++i) {
            // The number is padded to two digits, Scan-00.pdf to Scan-11.pdf. The sorted keys of
            // the map are then in the same order as the folder listing, and the two lists can be
            // compared directly.
            const QString name = QStringLiteral("Scan-%1.pdf").arg(i, 2, 10, QLatin1Char('0'));
            // Even numbers get ten pages and odd ones a single page, so conversions of different
            // length overlap in the two runs.
            QVERIFY(folders.add(i % 2 ? kOnePage : kTenPages, name));
            checksums.insert(name, checksumOf(folders.in(name)));
        }
        QProcess first;
        QProcess second;
        // Both are started before either is waited for, or they would run one after the other and
        // never compete.
        startBlattix(first, folders.filingArguments());
        startBlattix(second, folders.filingArguments());
        const Finished one = collect(first);
        const Finished other = collect(second);
        QVERIFY(one.ended && other.ended);
        QCOMPARE(namesIn(folders.in()), QStringList());
        QCOMPARE(namesIn(folders.done()), QStringList(checksums.keys()));
        // The names alone would not show a PDF filed under its neighbour's name or cut short, so
        // the contents are compared name by name.
        for (auto it = checksums.cbegin(); it != checksums.cend(); ++it) {
            QCOMPARE(checksumOf(folders.done(it.key())), it.value());
        }
        QCOMPARE(namesIn(folders.failed()), QStringList());
        // How the twelve are shared out between the runs depends on timing, so only the sum is
        // fixed. More than twelve would mean that both runs claim to have filed the same PDF.
        QCOMPARE(one.out.count(QStringLiteral(": abgelegt in done/")) +
                     other.out.count(QStringLiteral(": abgelegt in done/")),
                 12);
    }

    // A failure of the machine is no fault of the PDF: it stays for the next pass.
    void aFailureOfTheMachineLeavesThePdf()
    {
        FilingFixture folders;
        QVERIFY(folders.add(kNotPdf, QStringLiteral("leer.pdf")));
        QVERIFY(folders.add(kOnePage, QStringLiteral("Bericht.pdf")));
        const QString ghostscript = folders.path("empty", {});
        // 126 is the shell's exit code for a program that is found but cannot be executed. The
        // fault is then clearly in the machine and not in the PDF.
        QVERIFY(writeFakeGhostscript(ghostscript, "echo 'cannot execute' >&2; exit 126"));
        const Finished run =
            blattix(folders.filingArguments() + QStringList{QStringLiteral("--gs-dir"), ghostscript});
        QVERIFY(run.ended);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains(QStringLiteral("Bericht.pdf: Ghostscript nicht startbar")),
                 qPrintable(run.out));
        // Had this failure been taken for one of the PDF, Bericht.pdf would now lie in the failed
        // folder and no later pass would find it.
        QCOMPARE(namesIn(folders.in()), QStringList{QStringLiteral("Bericht.pdf")});
        // The file that is no PDF is refused before any run: that lies in the file.
        QCOMPARE(namesIn(folders.failed()),
                 (QStringList{QStringLiteral("leer.pdf"), QStringLiteral("leer.pdf.txt")}));
        QCOMPARE(namesIn(folders.done()), QStringList());
    }

    // Whatever stands under the PDF's name in the done folder stays as it was; the PDF gets a free name.
    void aTakenNameGetsAFreeOne_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("failing");
        QTest::newRow("file") << "file" << false;
        QTest::newRow("link outside") << "link" << false;
        QTest::newRow("link to nothing") << "dangling" << false;
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("failed, link outside") << "link" << true;
        QTest::newRow("failed, report's name taken") << "report" << true;
    }
    void aTakenNameGetsAFreeOne()
    {
        QFETCH(QString, planted);
        QFETCH(bool, failing);
        FilingFixture folders;
        // A file that is no PDF goes to the failed folder with a report, a good one to the done
        // folder. The same planted names are thus tried on both ways.
        const QString pdf = failing ? kNotPdf : kOnePage;
        QVERIFY(folders.add(pdf, QStringLiteral("Bericht.pdf")));
        const QString target = failing ? folders.failed() : folders.done();
        const QString taken = target + QStringLiteral("/Bericht.pdf");
        const QString outside = folders.path("empty", QStringLiteral("outside.pdf"));
        QVERIFY(writeFile(outside, kOutsideBytes));
        QVERIFY(
            writeFile(target + QStringLiteral("/Bericht (3).pdf"), kOutsideBytes)); // a gap is no free name
        if (planted == QLatin1String("file")) {
            QVERIFY(writeFile(taken, kOutsideBytes));
        } else if (planted == QLatin1String("link")) {
            QVERIFY(QFile::link(outside, taken));
        } else if (planted == QLatin1String("dangling")) {
            QVERIFY(QFile::link(folders.path("empty", QStringLiteral("nothing")), taken));
        } else if (planted == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(taken).constData(), 0666), 0);
        } else if (planted == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(taken));
        } else {
            // Here the PDF's own name stays free and just its report's name is taken. The PDF must
            // still move on to the next number, because the two are filed as a pair under matching
            // names.
            QVERIFY(writeFile(taken + QStringLiteral(".txt"), kOutsideBytes));
        }
        // In the row with the report's name taken, nothing stands under this path and all values
        // are 0. The comparison below then shows that the name was left free.
        const struct stat before = lookAt(taken);
        const QByteArray pdfBytes = checksumOf(folders.in(QStringLiteral("Bericht.pdf")));
        const QStringList namesBefore = namesIn(target);

        const Finished run = blattix(folders.filingArguments());
        QVERIFY(run.ended);
        QCOMPARE(run.exitCode, failing ? 1 : 0);
        QCOMPARE(namesIn(folders.in()), QStringList());
        // Bericht (3).pdf was planted too, so the right answer is the first free number, 2, and
        // not one past the highest in the folder.
        const QString filed = target + QStringLiteral("/Bericht (2).pdf");
        QCOMPARE(checksumOf(filed), pdfBytes);
        // The program's text names the folder by its last part, so the line reads "done/Bericht
        // (2).pdf" or "failed/Bericht (2).pdf".
        QVERIFY2(run.out.contains(QStringLiteral("Bericht.pdf: abgelegt in %1/Bericht (2).pdf")
                                      .arg(QFileInfo(target).fileName())),
                 qPrintable(run.out));
        QStringList expected = namesBefore;
        expected.append(QStringLiteral("Bericht (2).pdf"));
        if (failing) {
            expected.append(QStringLiteral("Bericht (2).pdf.txt"));
        }
        // Both lists go through the same sort. The order QDir gives need not match that of
        // QStringList::sort(), and only the set of names matters here.
        expected.sort();
        QStringList after = namesIn(target);
        after.sort();
        QCOMPARE(after, expected);
        // Nothing of what was there changed.
        const struct stat now = lookAt(taken);
        // The inode tells whether the same object is still there. One deleted and made again with
        // the same contents would pass a comparison of bytes alone.
        QCOMPARE(now.st_ino, before.st_ino);
        QCOMPARE(now.st_mode, before.st_mode);
        QCOMPARE(now.st_size, before.st_size);
        QCOMPARE(readFile(outside), kOutsideBytes);
        QCOMPARE(readFile(target + QStringLiteral("/Bericht (3).pdf")), kOutsideBytes);
        if (planted == QLatin1String("file") || planted == QLatin1String("report")) {
            QCOMPARE(readFile(planted == QLatin1String("file") ? taken : taken + QStringLiteral(".txt")),
                     kOutsideBytes);
        }
        // A move onto the name of a folder could also end inside it. The empty listing shows that
        // nothing was put there.
        if (planted == QLatin1String("folder")) {
            QCOMPARE(namesIn(taken), QStringList());
        }
    }

    // The system's renames that filing uses never replace what stands under the new name, whatever it is.
    void renamesNeverReplace_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("file") << "file";
        QTest::newRow("link outside") << "link";
        QTest::newRow("link to nothing") << "dangling";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
    }
    void renamesNeverReplace()
    {
        QFETCH(QString, planted);
        QTemporaryDir root;
        const QString outside = root.filePath(QStringLiteral("outside"));
        const QString taken = root.filePath(QStringLiteral("taken"));
        QVERIFY(writeFile(outside, kOutsideBytes));
        QVERIFY(writeFile(root.filePath(QStringLiteral("source")), "the PDF\n"));
        if (planted == QLatin1String("file")) {
            QVERIFY(writeFile(taken, kOutsideBytes));
        } else if (planted == QLatin1String("link")) {
            QVERIFY(QFile::link(outside, taken));
        } else if (planted == QLatin1String("dangling")) {
            QVERIFY(QFile::link(root.filePath(QStringLiteral("nothing")), taken));
        } else if (planted == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(taken).constData(), 0666), 0);
        } else {
            QVERIFY(QDir().mkdir(taken));
        }
        const struct stat before = lookAt(taken);
        int error = 0;
        const std::unique_ptr<FolderHandle> folder = FolderHandle::open(root.path(), &error);
        QVERIFY(folder);
        // The result is the system's error number, with EEXIST for a name already taken. A plain
        // rename(2) would replace the planted file, link or FIFO without a word.
        QCOMPARE(folder->renameWithoutReplacing(QStringLiteral("source"), *folder, QStringLiteral("taken")),
                 EEXIST);

        // The report has no file of its own in the folder before this; it is written under a
        // hidden name first and gets its real name through moveTo(). This second way to a final
        // name must refuse a taken one as well.
        std::unique_ptr<HiddenFile> report =
            HiddenFile::withContents(*folder, QStringLiteral(".hidden"), "a report\n", 0644, &error);
        QVERIFY(report);
        QCOMPARE(report->moveTo(*folder, QStringLiteral("taken")), EEXIST);
        // The object is destroyed here and not at the end of the test, because the last check
        // needs its hidden file to be gone already.
        report.reset();

        const struct stat after = lookAt(taken);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(readFile(outside), kOutsideBytes);
        // A refused rename must leave the source whole under its old name, since at that point it
        // is the only copy of the PDF.
        QCOMPARE(readFile(root.filePath(QStringLiteral("source"))), QByteArray("the PDF\n"));
        // The hidden file that found no name goes with its object.
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral(".hidden"))));
    }

    // Across file systems the PDF is copied, given its mode and time, and only then removed.
    void aMoveAcrossFileSystemsCopies()
    {
        if (!runsAsRoot()) {
            QSKIP("mounting a tmpfs needs root");
        }
        FilingFixture folders;
        // The mount makes the done folder a file system of its own. A rename from the input folder
        // cannot reach it, which forces the way by copy and removal.
        const TmpfsMount mount(folders.done(), QStringLiteral("16m"));
        QVERIFY(mount.mounted());
        QVERIFY(folders.add(kTenPages, QStringLiteral("Bericht.pdf")));
        const QString pdf = folders.in(QStringLiteral("Bericht.pdf"));
        // A set-user bit planted on the PDF is not given to our copy.
        QCOMPARE(::chmod(QFile::encodeName(pdf).constData(), 04640), 0);
        // The PDF gets a time other than now. Otherwise a copy that simply kept the moment it was
        // written could pass the comparison of times below.
        makeOld(pdf);
        // Taken after the mode and the time have been set, as both change what is read here.
        const struct stat before = lookAt(pdf);
        const QByteArray bytes = checksumOf(pdf);

        const Finished run = blattix(folders.filingArguments());
        QVERIFY(run.ended);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!QFileInfo::exists(pdf));
        const QString filed = folders.done(QStringLiteral("Bericht.pdf"));
        QCOMPARE(checksumOf(filed), bytes);
        const struct stat after = lookAt(filed);
        // Of 04640 the copy keeps 0640: the permissions are carried over, the set-user bit is
        // dropped.
        QCOMPARE(after.st_mode & 07777, mode_t(0640));
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        // The single name also shows that the hidden copy was renamed and not left beside the
        // filed PDF.
        QCOMPARE(namesIn(folders.done()), QStringList{QStringLiteral("Bericht.pdf")});
        QCOMPARE(pagesOf(folders.out(QStringLiteral("Bericht.tif"))), 10);
    }

    // Across file systems the copy, and the folder that names it, are on the disk before the original
    // goes: a power loss at any moment leaves the PDF in one folder or the other. The input folder is
    // synced once the original has gone, so that it does not come back.
    void aCopyIsOnTheDiskBeforeTheOriginalGoes_data()
    {
        QTest::addColumn<QString>("pdfName");
        QTest::newRow("in the input folder") << "Bericht.pdf";
        QTest::newRow("in a subfolder") << "Abt/Bericht.pdf";
    }
    void aCopyIsOnTheDiskBeforeTheOriginalGoes()
    {
        QFETCH(QString, pdfName);
        if (!runsAsRoot()) {
            QSKIP("mounting a tmpfs needs root");
        }
        QTemporaryDir root;
        const QString input = root.filePath(QStringLiteral("in"));
        const QString done = root.filePath(QStringLiteral("done"));
        // Makes the input folder and, for the second row, Abt in it. The matching subfolder in the
        // done folder is left for the filing to create.
        QVERIFY(QDir().mkpath(QFileInfo(input + QLatin1Char('/') + pdfName).path()));
        QVERIFY(QDir().mkpath(done));
        const TmpfsMount mount(done, QStringLiteral("16m"));
        QVERIFY(mount.mounted());
        const QString pdf = input + QLatin1Char('/') + pdfName;
        QVERIFY(QFile::copy(kOnePage, pdf));

        const QString filed = done + QLatin1Char('/') + pdfName;
        FilingOutcome outcome;
        {
            // The recorder lives in a block of its own so that the original sync call is back
            // before the checks start. They read the static list, which outlives it.
            const SyncRecorder recorder(pdf, filed);
            outcome = filePdf(requestFor(input, pdfName, done));
        }
        QCOMPARE(outcome.kind, FilingOutcome::Filed);
        QVERIFY(!QFileInfo::exists(pdf));
        const qint64 size = QFileInfo(filed).size();
        // Two conditions at the same moment: the original was still there, and the synced file
        // already had its final size. A sync made halfway through the copy has a smaller size and
        // does not count.
        QVERIFY2(SyncRecorder::synced(
                     filed, [size](const SeenSync &seen) { return seen.originalThere && seen.size == size; }),
                 "the whole copy was not synced before the original went");
        // A file's own sync does not promise that its name in the folder is on the disk. So the
        // folder must be synced too, after the copy has its final name and while the original is
        // still there.
        QVERIFY2(
            SyncRecorder::synced(QFileInfo(filed).path(),
                                 [](const SeenSync &seen) { return seen.originalThere && seen.filedThere; }),
            "the folder was not synced between naming the copy and removing the original");
        // For Abt/Bericht.pdf this is the subfolder, since that is the folder whose entry was
        // removed.
        QVERIFY2(SyncRecorder::synced(QFileInfo(pdf).path(),
                                      [](const SeenSync &seen) { return !seen.originalThere; }),
                 "the input folder was not synced after the original went");
    }

    // Killed at any moment of a move across file systems, the PDF is whole in the input folder, in the
    // done folder, or for a moment in both; never lost, never cut short. The next pass removes the
    // hidden copy such a run left. The move is killed before each of its system calls in turn.
    void aKilledMoveLosesNoPdf()
    {
        if (!runsAsRoot()) {
            QSKIP("mounting a tmpfs needs root");
        }
        QTemporaryDir root;
        const QString input = root.filePath(QStringLiteral("in"));
        const QString done = root.filePath(QStringLiteral("done"));
        QVERIFY(QDir().mkpath(input));
        QVERIFY(QDir().mkpath(done));
        const TmpfsMount mount(done, QStringLiteral("200m"));
        QVERIFY(mount.mounted());
        const QString pdf = input + QStringLiteral("/Bericht.pdf");
        // Four blocks of the copy and part of a fifth.
        const qint64 size = (4 << 20) + 4321;
        QVERIFY(writeBigFile(pdf, size));
        const QByteArray bytes = checksumOf(pdf);
        bool leftACopyCutShort = false;
        bool leftItInBoth = false;

        // The kill moves on by one system call per round until a run gets through unkilled, which
        // ends the loop. The number of calls need not be known; the bound of 10000 only stops a
        // move that never finishes.
        for (int killAt = 1;; ++killAt) {
            QVERIFY2(killAt < 10000, "the move never ends");
            // Built anew in each round. A PDF brought back from the done folder is a new file with
            // another identity, and an old request would make the filing leave it where it is.
            const FilingRequest request = requestFor(input, QStringLiteral("Bericht.pdf"), done);
            // The lambda's result becomes the exit code of the traced child: 0 if the PDF was
            // filed, otherwise 1. It is checked once the move ran to its end.
            const TracedRun run = killedAtSystemCall(
                killAt, [&request] { return filePdf(request).kind == FilingOutcome::Filed ? 0 : 1; });
            // Skipping is allowed in the first round alone. If tracing fails later, after it has
            // worked before, the test fails.
            if (!run.traced && killAt == 1) {
                QSKIP("this machine does not let a test trace its child");
            }
            QVERIFY(run.traced);
            const QString where = QStringLiteral("killed at system call %1").arg(killAt);

            // The final names decide, not the hidden copy. A PDF that exists only as a hidden copy
            // counts as lost, because the next pass deletes such copies.
            const bool inInput = QFileInfo::exists(pdf);
            const bool inDone = QFileInfo::exists(done + QStringLiteral("/Bericht.pdf"));
            QVERIFY2(inInput || inDone, qPrintable(QStringLiteral("lost, ") + where));
            if (inInput) {
                QVERIFY2(checksumOf(pdf) == bytes, qPrintable(where));
            }
            if (inDone) {
                QVERIFY2(checksumOf(done + QStringLiteral("/Bericht.pdf")) == bytes, qPrintable(where));
            }
            // Nothing may be left beside the PDF in the input folder either, such as a file of the
            // filing's own.
            QVERIFY(namesIn(input).size() <= 1);
            leftItInBoth = leftItInBoth || (inInput && inDone);
            if (!run.killed) {
                // The whole move, not killed: filed, and only there.
                QCOMPARE(run.exitCode, 0);
                QVERIFY(!inInput && inDone);
                QCOMPARE(namesIn(done), QStringList{QStringLiteral("Bericht.pdf")});
                break;
            }

            // The next pass once a copy is stale: the hidden copy goes, and nothing else.
            for (const QString &copy : hiddenCopiesIn(done)) {
                // Sizes strictly between 0 and the whole show that a kill hit the copying itself.
                // An empty copy or a complete one does not count for that.
                const qint64 copied = QFileInfo(done + QLatin1Char('/') + copy).size();
                leftACopyCutShort = leftACopyCutShort || (copied > 0 && copied < size);
                // Moves the copy's time 180 seconds back. A fresh copy is left alone because a
                // live run may still be writing it, and waiting for it to age would take far too
                // long in each round.
                setModified(done + QLatin1Char('/') + copy, QDateTime::currentDateTimeUtc().addSecs(-180));
            }
            removeAbandonedFilingCopies(done);
            QCOMPARE(hiddenCopiesIn(done), QStringList());
            QCOMPARE(namesIn(done), inDone ? QStringList{QStringLiteral("Bericht.pdf")} : QStringList());
            // Back where it came from for the next round.
            if (inDone && inInput) {
                // With the PDF in both places, the input folder already holds what the next round
                // needs, so only the filed copy goes.
                QVERIFY(QFile::remove(done + QStringLiteral("/Bericht.pdf")));
            } else if (inDone) {
                // The two folders are on different file systems. QFile::rename() then copies and
                // removes, where the system's own rename would fail.
                QVERIFY(QFile::rename(done + QStringLiteral("/Bericht.pdf"), pdf));
            }
        }
        // The kills came in the middle of the move as well.
        QVERIFY(leftACopyCutShort);
        QVERIFY(leftItInBoth);
    }

    // Only hidden copies of our own that no live run holds go; links, other users' files and other
    // names stay.
    void theNextPassRemovesOnlyOurAbandonedCopies_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("ours, abandoned") << "abandoned" << true;
        QTest::newRow("ours, held by a live run") << "held" << false;
        // A lock of another machine on a share is not seen here: only its age tells.
        QTest::newRow("written just now, held by no lock here") << "fresh" << false;
        QTest::newRow("link to a file outside") << "link" << false;
        QTest::newRow("another user's") << "other" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("other name") << "name" << false;
    }
    void theNextPassRemovesOnlyOurAbandonedCopies()
    {
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        QueueFixture pass;
        const QString done = pass.root.filePath(QStringLiteral("done"));
        QVERIFY(QDir().mkpath(done));
        const QString outside = pass.root.filePath(QStringLiteral("outside"));
        QVERIFY(writeFile(outside, kOutsideBytes));
        // The row with another name has three characters after the prefix where the others have
        // six. The prefix alone does not make a file ours.
        const QString name =
            done + (kind == QLatin1String("name") ? QStringLiteral("/.blattix-ablage-abc")
                                                  : QStringLiteral("/.blattix-ablage-x1Y2z3"));
        int held = -1;
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(outside, name));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(name));
        } else {
            QVERIFY(writeFile(name, kOutsideBytes));
        }
        if (kind == QLatin1String("other")) {
            QCOMPARE(::chown(QFile::encodeName(name).constData(), kSecondUser, kSecondUser), 0);
        }
        // The held file and the other user's file are aged as well. Their age would let them go,
        // so it is the lock, or the owner, that keeps them. The row "fresh" is left out on
        // purpose, since its age is what is tested.
        if (kind == QLatin1String("abandoned") || kind == QLatin1String("held") ||
            kind == QLatin1String("other")) {
            setModified(name, QDateTime::currentDateTimeUtc().addSecs(-180));
        }
        if (kind == QLatin1String("held")) {
            // flock() belongs to the open file, not to the process. The pass runs in this same
            // process but opens the file anew, so it meets the lock as it would that of another
            // program.
            held = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
            QCOMPARE(::flock(held, LOCK_EX), 0);
        }
        pass.request.doneFolder = done;
        // The input folder is empty, so the pass has nothing to convert. The abandoned copies are
        // cleared away even then.
        QCOMPARE(pass.run(), PassStart::NoFiles);
        if (held >= 0) {
            ::close(held);
        }
        // exists() follows links and is false for one that leads nowhere. isSymLink() still sees
        // the link itself.
        QCOMPARE(QFileInfo::exists(name) || QFileInfo(name).isSymLink(), !removed);
        QCOMPARE(readFile(outside), kOutsideBytes);
    }

    // The very file converted moves: one changed or swapped since then stays, for its own conversion.
    void aPdfChangedSinceItsConversionStays_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("rewritten") << "rewritten";
        QTest::newRow("replaced") << "replaced";
        QTest::newRow("made a link") << "link";
    }
    void aPdfChangedSinceItsConversionStays()
    {
        QFETCH(QString, change);
        QTemporaryDir root;
        const QString input = root.filePath(QStringLiteral("in"));
        const QString done = root.filePath(QStringLiteral("done"));
        QVERIFY(QDir().mkpath(input));
        QVERIFY(QDir().mkpath(done));
        const QString pdf = input + QStringLiteral("/Bericht.pdf");
        QVERIFY(QFile::copy(kOnePage, pdf));
        // Stands for the moment of the conversion: the identity is fixed here and the PDF changes
        // after it.
        const FilingRequest request = requestFor(input, QStringLiteral("Bericht.pdf"), done);
        const QByteArray newer = readFile(kTenPages);
        if (change == QLatin1String("rewritten")) {
            // Appending keeps the inode, so this row can be told apart only by what else the
            // identity holds, such as size or time.
            QFile file(pdf);
            QVERIFY(file.open(QIODevice::Append));
            QVERIFY(file.write("\n%%EOF\n") > 0);
        } else if (change == QLatin1String("replaced")) {
            QVERIFY(writeFile(pdf + QStringLiteral(".new"), newer));
            // The system's rename puts a different file under the same name in one step, as
            // programs do that save through a temporary file.
            QVERIFY(::rename(QFile::encodeName(pdf + QStringLiteral(".new")).constData(),
                             QFile::encodeName(pdf).constData()) == 0);
        } else {
            // The link leads to the very file that was converted. It stays all the same: what
            // stands under the name now is a link and not that file.
            QVERIFY(QFile::rename(pdf, root.filePath(QStringLiteral("elsewhere.pdf"))));
            QVERIFY(QFile::link(root.filePath(QStringLiteral("elsewhere.pdf")), pdf));
        }
        const QByteArray there = checksumOf(pdf);
        const FilingOutcome outcome = filePdf(request);
        // Stayed comes without a problem text, unlike Refused. Nothing went wrong with the
        // folders; the PDF is just left for a later pass.
        QCOMPARE(outcome.kind, FilingOutcome::Stayed);
        QVERIFY(outcome.problem.isEmpty());
        QCOMPARE(checksumOf(pdf), there);
        QCOMPARE(namesIn(done), QStringList());
    }

    // A name relative to the input folder keeps its subfolders; a link planted in the done folder under
    // a subfolder's name is not followed, and the PDF stays.
    void subfoldersAreKept_data()
    {
        QTest::addColumn<bool>("plantedLink");
        QTest::newRow("made") << false;
        QTest::newRow("planted link") << true;
    }
    void subfoldersAreKept()
    {
        QFETCH(bool, plantedLink);
        QTemporaryDir root;
        const QString input = root.filePath(QStringLiteral("in"));
        const QString done = root.filePath(QStringLiteral("Erledigt"));
        const QString outside = root.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(input + QStringLiteral("/Abt/Team")));
        QVERIFY(QDir().mkpath(done));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QFile::copy(kOnePage, input + QStringLiteral("/Abt/Team/Bericht.pdf")));
        if (plantedLink) {
            // The link carries the name of the first subfolder needed. If it were followed, Team
            // and the PDF would end up in the folder outside.
            QVERIFY(QFile::link(outside, done + QStringLiteral("/Abt")));
        }
        FilingRequest request = requestFor(input, QStringLiteral("Abt/Team/Bericht.pdf"), done);
        const FilingOutcome outcome = filePdf(request);
        if (plantedLink) {
            QCOMPARE(outcome.kind, FilingOutcome::Refused);
            QVERIFY2(outcome.problem.startsWith(QStringLiteral("Ablage in ") + done +
                                                QStringLiteral(" nicht möglich: ")),
                     qPrintable(outcome.problem));
            QVERIFY(QFileInfo::exists(input + QStringLiteral("/Abt/Team/Bericht.pdf")));
            QCOMPARE(namesIn(outside), QStringList());
            return;
        }
        QCOMPARE(outcome.kind, FilingOutcome::Filed);
        // filedAs is relative to the done folder. filedText() puts that folder's own name in front
        // of it, which gives the form shown to the user.
        QCOMPARE(outcome.filedAs, QStringLiteral("Abt/Team/Bericht.pdf"));
        QCOMPARE(filedText(done, outcome.filedAs), QStringLiteral("Erledigt/Abt/Team/Bericht.pdf"));
        QCOMPARE(checksumOf(done + QStringLiteral("/Abt/Team/Bericht.pdf")), checksumOf(kOnePage));
        QVERIFY(!QFileInfo::exists(input + QStringLiteral("/Abt/Team/Bericht.pdf")));
        // The same name once more: a free name in the same subfolder.
        QVERIFY(QFile::copy(kOnePage, input + QStringLiteral("/Abt/Team/Bericht.pdf")));
        // The PDF was copied in again and is a new file, so the old request would no longer match
        // it.
        request = requestFor(input, QStringLiteral("Abt/Team/Bericht.pdf"), done);
        QCOMPARE(filePdf(request).filedAs, QStringLiteral("Abt/Team/Bericht (2).pdf"));
    }

    // A done folder that takes nothing: the PDF and its TIFF stay, the conversion counts, and the note
    // names the folder and the system's message once per pass.
    void aDoneFolderThatTakesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("read-only") << "read-only"
                                   << "Read-only file system";
        QTest::newRow("full") << "full"
                              << "No space left on device";
        QTest::newRow("missing") << "missing"
                                 << "No such file or directory";
    }
    void aDoneFolderThatTakesNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        if (kind != QLatin1String("missing") && !runsAsRoot()) {
            QSKIP("mounting a tmpfs needs root");
        }
        FilingFixture folders;
        std::optional<TmpfsMount> mount;
        if (kind == QLatin1String("missing")) {
            // The folder is not made again by the filing. A done folder that has gone, say with
            // its drive, is reported instead.
            QVERIFY(QDir(folders.done()).removeRecursively());
        } else {
            // 64 KiB are too little for the ten-page PDF. In the row "full" the copy therefore
            // starts and breaks off partway.
            mount.emplace(folders.done(), QStringLiteral("64k"));
            QVERIFY(mount->mounted());
        }
        if (kind == QLatin1String("read-only")) {
            QVERIFY(mount->makeReadOnly());
        }
        // It takes two PDFs to show that the note comes once per pass and not once per file.
        QVERIFY(folders.add(kTenPages, QStringLiteral("a.pdf")));
        QVERIFY(folders.add(kTenPages, QStringLiteral("b.pdf")));
        const Finished run = blattix(folders.filingArguments());
        QVERIFY(run.ended);
        // Both PDFs were converted, so the exit code is 0 although neither could be filed.
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith(QStringLiteral("fertig: 2 Dateien konvertiert\n")), qPrintable(run.out));
        const QString note = QStringLiteral("Ablage in %1 nicht möglich: %2\n").arg(folders.done(), message);
        QCOMPARE(run.out.count(note), 1);
        QCOMPARE(namesIn(folders.in()), (QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}));
        QCOMPARE(pagesOf(folders.out(QStringLiteral("a.tif"))), 10);
        QVERIFY(logRecords().value(0).contains(QStringLiteral("Ablage:      ") + note));
        if (kind == QLatin1String("full")) {
            QCOMPARE(namesIn(folders.done()), QStringList()); // no copy cut short is left
        }
    }

    // An input folder that lets nothing go: the copy in the done folder goes again, and the PDF stays
    // in one place.
    void anInputFolderThatKeepsItsPdfs()
    {
        if (!runsAsRoot()) {
            QSKIP("mounting a tmpfs needs root");
        }
        FilingFixture folders;
        // Only the input folder is mounted, so the PDF must be copied across to the done folder.
        // The copy succeeds there, and the removal of the original is what fails.
        const TmpfsMount mount(folders.in(), QStringLiteral("4m"));
        QVERIFY(mount.mounted());
        QVERIFY(folders.add(kOnePage, QStringLiteral("a.pdf")));
        // Has to come before the mount is made read-only, since after that the time can no longer
        // be set.
        makeOld(folders.in(QStringLiteral("a.pdf")));
        QVERIFY(mount.makeReadOnly());
        const Finished run = blattix(folders.filingArguments());
        QVERIFY(run.ended);
        QCOMPARE(run.exitCode, 0);
        // The note names the done folder first and then the input folder as the place that
        // refused, so the user does not look for the trouble in the wrong one.
        QVERIFY2(run.out.contains(QStringLiteral("Ablage in %1 nicht möglich: %2: Read-only file system\n")
                                      .arg(folders.done(), folders.in())),
                 qPrintable(run.out));
        QCOMPARE(namesIn(folders.in()), QStringList{QStringLiteral("a.pdf")});
        // Left in place, the copy would be joined by a numbered one at the next pass, because the
        // original is still in the input folder.
        QCOMPARE(namesIn(folders.done()), QStringList());
        QCOMPARE(pagesOf(folders.out(QStringLiteral("a.tif"))), 1);
    }

    // A PDF left for later (still being written) stays where it is.
    void aPdfLeftForLaterStays()
    {
        FilingFixture folders;
        QVERIFY(folders.add(kOnePage, QStringLiteral("neu.pdf")));
        // The PDF was added just before the run. With --new-only so young a file is put off, as it
        // may still be growing.
        const Finished run = blattix(folders.filingArguments() + QStringList{QStringLiteral("--new-only")});
        QVERIFY(run.ended);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QStringLiteral("später: neu.pdf")), qPrintable(run.out));
        QCOMPARE(namesIn(folders.in()), QStringList{QStringLiteral("neu.pdf")});
        QCOMPARE(namesIn(folders.done()), QStringList());
    }

    // While another run claims the TIFF, its PDF stays: also one that is no PDF, refused before any run.
    void aPdfWhoseTiffAnotherRunClaimsStays_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("a PDF") << kOnePage;
        QTest::newRow("no PDF") << kNotPdf;
    }
    void aPdfWhoseTiffAnotherRunClaimsStays()
    {
        QFETCH(QString, source);
        FilingFixture folders;
        QVERIFY(folders.add(source, QStringLiteral("a.pdf")));
        // The claim is held by the test's own process until the end of the test, so the program
        // meets it as that of another run.
        TiffLock claim(folders.out(), QStringLiteral("a.tif"));
        QVERIFY(claim.tryLock());
        const Finished run = blattix(folders.filingArguments());
        QVERIFY(run.ended);
        // The other run will file this PDF itself when it is done. For the file that is no PDF
        // this means no move to the failed folder and no report, although its fault could be told
        // at once.
        QCOMPARE(namesIn(folders.in()), QStringList{QStringLiteral("a.pdf")});
        QCOMPARE(namesIn(folders.done()), QStringList());
        QCOMPARE(namesIn(folders.failed()), QStringList());
        QVERIFY2(!run.out.contains(QStringLiteral("abgelegt")), qPrintable(run.out));
    }

    // A done or failed folder that is the input folder is refused before anything starts.
    void aFilingFolderThatIsTheInputIsRefused_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("text");
        QTest::newRow("done") << "--done"
                              << "Ordner für erledigte Dateien ist der Eingabeordner";
        QTest::newRow("failed") << "--failed"
                                << "Ordner für fehlerhafte Dateien ist der Eingabeordner";
    }
    void aFilingFolderThatIsTheInputIsRefused()
    {
        QFETCH(QString, option);
        QFETCH(QString, text);
        FilingFixture folders;
        QVERIFY(folders.add(kOnePage, QStringLiteral("a.pdf")));
        // The same folder by another path.
        const Finished run =
            blattix(folders.arguments() + QStringList{option, folders.in() + QStringLiteral("/.")});
        QVERIFY(run.ended);
        // The same exit code as for the bad options below: the call itself is wrong, which is kept
        // apart from 1 for files that failed.
        QCOMPARE(run.exitCode, 64);
        QVERIFY2(run.err.contains(text), qPrintable(run.err));
        QCOMPARE(namesIn(folders.out()), QStringList());

        // The same refusal once more without the command line, since a pass can also get its
        // folders from elsewhere. The conditional picks the request's field that the option stands
        // for and assigns to it.
        QueueFixture pass;
        (option == QLatin1String("--done") ? pass.request.doneFolder : pass.request.failedFolder) =
            pass.folder("in");
        pass.addPdf(QStringLiteral("a.pdf"));
        QCOMPARE(pass.run(), PassStart::FilingFolderIsInput);
        QVERIFY2(pass.status.startsWith(text), qPrintable(pass.status));
        // No call was recorded, so the refusal came before any file was worked on.
        QCOMPARE(pass.recorder().calls.size(), size_t(0));
    }

    // A done or failed folder given wrong is bad usage, before anything is converted or moved.
    void badFilingOptions_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QStringList{QStringLiteral("--done"), QString()}
                               << "Leerer Wert für --done.";
        QTest::newRow("a file") << QStringList{QStringLiteral("--failed"), QStringLiteral("FILE")}
                                << "ist kein Ordner.";
        QTest::newRow("without --convert") << QStringList{QStringLiteral("--done"), QStringLiteral("/tmp")}
                                           << "--done gilt nur zusammen mit --convert oder --watch.";
    }
    void badFilingOptions()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, text);
        FilingFixture folders;
        QVERIFY(folders.add(kOnePage, QStringLiteral("a.pdf")));
        const QString file = folders.path("empty", QStringLiteral("a file"));
        QVERIFY(writeFile(file, kOutsideBytes));
        // The rows are built before the scratch folder exists, so they carry FILE as a
        // placeholder. The real path is put in here; rows without it stay as they are.
        options.replaceInStrings(QStringLiteral("FILE"), file);
        // The row about the missing --convert passes its options alone. The fixture's arguments
        // would start a conversion and so remove the very mistake that is tested.
        const QStringList arguments =
            text.startsWith(QLatin1String("--done gilt")) ? options : folders.arguments() + options;
        const Finished run = blattix(arguments);
        QVERIFY(run.ended);
        QCOMPARE(run.exitCode, 64);
        QVERIFY2(run.err.contains(text), qPrintable(run.err));
        QCOMPARE(namesIn(folders.in()), QStringList{QStringLiteral("a.pdf")});
        QCOMPARE(namesIn(folders.out()), QStringList());
    }

    // Without options the folders of the settings file are used; a given one wins and is not stored.
    void theStoredFoldersAreUsed()
    {
        FilingFixture folders;
        // Written after init() has cleared the store, and before the first run, which reads it.
        QVERIFY(SettingsFixture::writeStoreText(QStringLiteral("[Optionen]\nErledigt=%1\nFehler=%2\n")
                                                    .arg(folders.done(), folders.failed())
                                                    .toUtf8()));
        QVERIFY(folders.add(kOnePage, QStringLiteral("a.pdf")));
        QVERIFY(folders.add(kNotPdf, QStringLiteral("b.pdf")));
        Finished run = blattix(folders.arguments());
        QVERIFY(run.ended);
        QCOMPARE(namesIn(folders.done()), QStringList{QStringLiteral("a.pdf")});
        QCOMPARE(namesIn(folders.failed()),
                 (QStringList{QStringLiteral("b.pdf"), QStringLiteral("b.pdf.txt")}));

        const QString given = folders.path("empty", {});
        QVERIFY(folders.add(kOnePage, QStringLiteral("c.pdf")));
        // Only the done folder is given. The one for failed PDFs still comes from the settings
        // file.
        run = blattix(folders.arguments() + QStringList{QStringLiteral("--done"), given});
        QVERIFY(run.ended);
        QCOMPARE(namesIn(given), QStringList{QStringLiteral("c.pdf")});
        // An option holds for its own run. Were it stored, a single call with another folder would
        // redirect all later passes.
        QCOMPARE(SettingsFixture::storedKeys().value(QStringLiteral("Erledigt")), folders.done());
    }
};

// The guiless main makes a QCoreApplication, so these tests run without a display. The moc output
// is included below because the class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestFiling)
#include "test_filing.moc"
