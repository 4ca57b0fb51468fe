// The memory of failed PDFs between passes: what it keeps, what makes it forget, and a state file or
// folder that is damaged, missing or not writable.

#include "conversion/pass/failure_memory.h"
#include "conversion/reasons/failure_reasons.h"
#include "pdf_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kConditions = QStringLiteral("/out|g4|0|none");
const QDateTime kFailedAt = QDateTime(QDate(2026, 12, 22), QTime(14, 0, 3), Qt::UTC);

struct MemoryFixture
{
    MemoryFixture()
    {
        QDir(root.path()).mkpath(QStringLiteral("in"));
        pdf = root.filePath(QStringLiteral("in/a.pdf"));
        writeFile(pdf, readFile(kOnePage));
        setModified(pdf, QDateTime::currentDateTimeUtc().addSecs(-3600));
    }
    QString state() const { return root.filePath(QStringLiteral("state")); }
    FileIdentity identity() const { return identityOf(pdf).value_or(FileIdentity{}); }
    // A memory that remembered a.pdf's failure and wrote it.
    bool remember(const FailureReason &reason = {FailureKind::PasswordProtected}) const
    {
        FailureMemory memory(state());
        memory.load();
        memory.ended(pdf, kConditions, identity(), reason, kFailedAt);
        return memory.save();
    }
    std::optional<RememberedFailure> recalled(const QString &conditions = kConditions,
                                              bool inodesKept = true) const
    {
        FailureMemory memory(state());
        memory.load();
        return memory.unchanged(pdf, conditions, identity(), inodesKept);
    }
    // Another file in a.pdf's place, of the same size and time: its bytes, or the same ones again.
    bool replace(const QByteArray &contents) const
    {
        const QDateTime modified = QFileInfo(pdf).lastModified();
        const QString copy = pdf + QStringLiteral(".new");
        if (!writeFile(copy, contents)) {
            return false;
        }
        setModified(copy, modified);
        return ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(pdf).constData()) == 0;
    }

    QTemporaryDir root;
    QString pdf;
};

} // namespace

class TestFailureMemory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Only a failure that lies in the PDF is kept; one of the machine, the disk or the folder is not.
    void keepsOnlyTheFaultsOfThePdf_data()
    {
        QTest::addColumn<FailureReason>("reason");
        QTest::addColumn<bool>("kept");
        QTest::newRow("password") << FailureReason{FailureKind::PasswordProtected} << true;
        QTest::newRow("not a PDF") << FailureReason{FailureKind::NotPdf} << true;
        QTest::newRow("no pages") << FailureReason{FailureKind::NoPages} << true;
        QTest::newRow("damaged, with Ghostscript's words")
            << FailureReason{FailureKind::Damaged, QStringLiteral("1 von 3 Seiten geschrieben")} << true;
        QTest::newRow("same TIFF name")
            << FailureReason{FailureKind::SameTifName, QStringLiteral("A.PDF")} << true;
        QTest::newRow("cut off, earlier TIFF kept")
            << FailureReason{FailureKind::IncompleteEarlierKept} << true;
        QTest::newRow("password, in a page range")
            << FailureReason{FailureKind::PasswordProtected, {}, 1, 8} << true;
        QTest::newRow("damaged, in a page range")
            << FailureReason{FailureKind::Damaged, QStringLiteral("Seite 9"), 9, 16} << true;
        QTest::newRow("time limit, in a page range")
            << FailureReason{FailureKind::TimedOut, {}, 9, 16} << false;
        QTest::newRow("disk full") << FailureReason{FailureKind::DiskFull} << false;
        QTest::newRow("output not writable")
            << FailureReason{FailureKind::OutputNotWritable, QStringLiteral("Permission denied")} << false;
        QTest::newRow("time limit") << FailureReason{FailureKind::TimedOut} << false;
        QTest::newRow("Ghostscript not startable") << FailureReason{FailureKind::NotStartable} << false;
        QTest::newRow("Ghostscript killed")
            << FailureReason{FailureKind::GhostscriptAborted, QStringLiteral("9")} << false;
        QTest::newRow("not readable") << FailureReason{FailureKind::AccessDenied} << false;
        QTest::newRow("changed twice") << FailureReason{FailureKind::ChangedDuringConversion} << false;
        QTest::newRow("still being written") << FailureReason{FailureKind::StillBeingWrittenByHand} << false;
        QTest::newRow("output folder gone") << FailureReason{FailureKind::OutputFolderMissing} << false;
    }
    void keepsOnlyTheFaultsOfThePdf()
    {
        QFETCH(FailureReason, reason);
        QFETCH(bool, kept);
        MemoryFixture bench;
        QVERIFY(bench.remember(reason));
        const std::optional<RememberedFailure> recalled = bench.recalled();
        QCOMPARE(recalled.has_value(), kept);
        if (kept) {
            QCOMPARE(recalled->reason.text(), reason.text());
            QVERIFY(recalled->reason == reason);
            QCOMPARE(recalled->failed, kFailedAt);
        }
    }

    // Any change of the PDF, or of what the pass is asked for, tries it again.
    void aChangedPdfIsTriedAgain_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("nothing") << QString();
        QTest::newRow("size") << QStringLiteral("size");
        QTest::newRow("modification time") << QStringLiteral("time");
        QTest::newRow("inode") << QStringLiteral("inode");
        QTest::newRow("conditions") << QStringLiteral("conditions");
    }
    void aChangedPdfIsTriedAgain()
    {
        QFETCH(QString, change);
        MemoryFixture bench;
        QVERIFY(bench.remember());
        const FileIdentity before = bench.identity();
        const QDateTime modified = QFileInfo(bench.pdf).lastModified();
        if (change == QLatin1String("size")) {
            // Its time set back: only the size tells.
            QFile file(bench.pdf);
            QVERIFY(file.open(QIODevice::Append));
            file.write("%\n");
            file.close();
            setModified(bench.pdf, modified);
        } else if (change == QLatin1String("time")) {
            setModified(bench.pdf, modified.addSecs(1));
        } else if (change == QLatin1String("inode")) {
            // The very same bytes and time under a new file.
            const QString copy = bench.pdf + QStringLiteral(".new");
            QVERIFY(QFile::copy(bench.pdf, copy));
            setModified(copy, modified);
            QVERIFY(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(bench.pdf).constData()) ==
                    0);
            QCOMPARE(bench.identity().size, before.size);
            QCOMPARE(bench.identity().modifiedNanoseconds, before.modifiedNanoseconds);
        }
        QVERIFY(change == QLatin1String("conditions") || change.isEmpty() || !(bench.identity() == before));
        const QString conditions =
            change == QLatin1String("conditions") ? QStringLiteral("/out|g4|300|none") : kConditions;
        QCOMPARE(bench.recalled(conditions).has_value(), change.isEmpty());
    }

    // On a share, where inode numbers tell nothing, the contents tell another file of the same size and
    // time from the one that failed; a memory of an older version, without them, still holds.
    void onAShareTheContentsTell_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("withFingerprint");
        QTest::addColumn<bool>("kept");
        QTest::newRow("nothing") << QString() << true << true;
        QTest::newRow("the same bytes anew") << QStringLiteral("same") << true << true;
        QTest::newRow("other bytes") << QStringLiteral("other") << true << false;
        QTest::newRow("other bytes at the end") << QStringLiteral("end") << true << false;
        QTest::newRow("older memory, nothing") << QString() << false << true;
    }
    void onAShareTheContentsTell()
    {
        QFETCH(QString, change);
        QFETCH(bool, withFingerprint);
        QFETCH(bool, kept);
        MemoryFixture bench;
        // Big enough that its first and last parts are apart.
        QByteArray contents = readFile(kOnePage) + QByteArray(200 * 1024, ' ') + "%%EOF\n";
        QVERIFY(bench.replace(contents));
        QVERIFY(bench.remember());
        const QString file = bench.state() + QStringLiteral("/failures.json");
        QByteArray stored = readFile(file);
        QVERIFY(stored.contains("\"fingerprint\": \""));
        if (!withFingerprint) {
            const qsizetype at = stored.indexOf("\"fingerprint\"");
            stored.remove(at, stored.indexOf('\n', at) + 1 - at);
            QVERIFY(writeFile(file, stored));
        }
        const FileIdentity before = bench.identity();
        if (change == QLatin1String("same")) {
            QVERIFY(bench.replace(contents));
        } else if (change == QLatin1String("other")) {
            QByteArray other = contents;
            other[1] = 'Q';
            QVERIFY(bench.replace(other));
        } else if (change == QLatin1String("end")) {
            contents[contents.size() - 3] = 'X';
            QVERIFY(bench.replace(contents));
        }
        QCOMPARE(bench.identity().size, before.size);
        QCOMPARE(bench.identity().modifiedNanoseconds, before.modifiedNanoseconds);
        QCOMPARE(bench.recalled(kConditions, false).has_value(), kept);
    }

    // A link's target may be another user's file: the memory reads nothing of it, and still knows the
    // failure by size and time.
    void aLinksTargetIsNotRead()
    {
        MemoryFixture bench;
        const QString target = bench.root.filePath(QStringLiteral("secret.pdf"));
        QVERIFY(QFile::rename(bench.pdf, target));
        QVERIFY(QFile::link(target, bench.pdf));
        QVERIFY(bench.remember({FailureKind::PasswordProtected}));
        const QByteArray stored = readFile(bench.state() + QStringLiteral("/failures.json"));
        QVERIFY2(stored.contains("\"fingerprint\": \"\""), stored.constData());
        QVERIFY(bench.recalled(kConditions, false).has_value());
    }

    // A conversion that ended otherwise (converted, or failed for a reason not the PDF's) forgets it.
    void anotherEndForgets_data()
    {
        QTest::addColumn<FailureReason>("failure");
        QTest::newRow("converted") << FailureReason{};
        QTest::newRow("disk full") << FailureReason{FailureKind::DiskFull};
    }
    void anotherEndForgets()
    {
        QFETCH(FailureReason, failure);
        MemoryFixture bench;
        QVERIFY(bench.remember());
        FailureMemory memory(bench.state());
        memory.load();
        memory.ended(bench.pdf, kConditions, bench.identity(), failure, kFailedAt.addSecs(3600));
        QVERIFY(memory.save());
        QVERIFY(!memory.unchanged(bench.pdf, kConditions, bench.identity()));
        QVERIFY(!bench.recalled());
    }

    // A missing, damaged or strange state file is an empty memory; the next save writes a good one.
    void aDamagedFileIsEmpty_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("garbage") << QByteArray("\x00\xff{{not json", 14);
        QTest::newRow("cut off") << QByteArray("{\"failures\": [{\"pdf\": \"/in/a.pdf\", \"inode\": \"1");
        QTest::newRow("wrong types") << QByteArray("{\"failures\": {\"pdf\": 7}}");
        QTest::newRow("an entry without its identity")
            << QByteArray("{\"failures\": [{\"pdf\": \"PDF\", \"conditions\": \"/out|g4|0|none\", "
                          "\"reason\": \"kennwortgeschützt\", \"failed\": \"2026-12-22T14:00:03Z\"}]}");
        QTest::newRow("empty") << QByteArray();
    }
    void aDamagedFileIsEmpty()
    {
        QFETCH(QByteArray, contents);
        MemoryFixture bench;
        QVERIFY(QDir().mkpath(bench.state()));
        const QString file = bench.state() + QStringLiteral("/failures.json");
        QVERIFY(writeFile(file, contents.replace("PDF", QFile::encodeName(bench.pdf))));
        FailureMemory memory(bench.state());
        QCOMPARE(memory.path(), file);
        memory.load();
        QVERIFY(!memory.unchanged(bench.pdf, kConditions, bench.identity()));
        QVERIFY(bench.remember());
        QCOMPARE(bench.recalled().value_or(RememberedFailure{}).reason.kind, FailureKind::PasswordProtected);
    }

    // A stored reason that is no fault of the PDF, or none this version knows (written by hand, or by
    // another version), keeps nothing from being tried.
    void aStoredReasonNotThePdfsIsNoFailure_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("instead");
        QTest::newRow("a kind not the PDF's")
            << QByteArray("\"password-protected\"") << QByteArray("\"still-being-written-by-hand\"");
        QTest::newRow("an unknown kind") << QByteArray("\"password-protected\"") << QByteArray("\"stolen\"");
        QTest::newRow("pages out of order")
            << QByteArray("\"kind\"") << QByteArray("\"pages\": [5, 2], \"kind\"");
        QTest::newRow("an older file's text not the PDF's")
            << QByteArray("\"kind\": \"password-protected\"")
            << QByteArray("\"reason\": \"wird noch geschrieben\"");
        QTest::newRow("an older file's text unknown")
            << QByteArray("\"kind\": \"password-protected\"") << QByteArray("\"reason\": \"kennwort\"");
    }
    void aStoredReasonNotThePdfsIsNoFailure()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, instead);
        MemoryFixture bench;
        QVERIFY(bench.remember());
        QVERIFY(bench.recalled());
        const QString file = bench.state() + QStringLiteral("/failures.json");
        QByteArray contents = readFile(file);
        QVERIFY2(contents.contains(stored), contents.constData());
        QVERIFY(writeFile(file, contents.replace(stored, instead)));
        QVERIFY(!bench.recalled());
    }

    // The memory keeps a failure by its kind, never by its German text, which another version may word
    // otherwise.
    void keptByKindNotByText()
    {
        MemoryFixture bench;
        QVERIFY(bench.remember({FailureKind::Damaged, QStringLiteral("Seite 9"), 9, 16}));
        const QByteArray stored = readFile(bench.state() + QStringLiteral("/failures.json"));
        QVERIFY2(stored.contains("\"kind\": \"damaged\""), stored.constData());
        QVERIFY2(!stored.contains("besch"), stored.constData());
        QVERIFY2(!stored.contains("\"reason\""), stored.constData());
    }

    // What older versions stored, the reason's text, is read as the failure it names, page range and
    // detail included; a text that is no fault of the PDF is no failure. Saved again, the file holds the
    // kinds.
    void readsTheFilesOfOlderVersions()
    {
        MemoryFixture bench;
        struct Stored
        {
            QString name;
            std::optional<FailureReason> reason; // none: not recalled
        };
        const std::vector<Stored> stored{
            {QStringLiteral("a.pdf"), FailureReason{FailureKind::PasswordProtected}},
            {QStringLiteral("b.pdf"), FailureReason{FailureKind::Damaged, QStringLiteral("Seite 9"), 9, 16}},
            {QStringLiteral("c.pdf"), FailureReason{FailureKind::SameTifName, QStringLiteral("C.PDF")}},
            {QStringLiteral("d.pdf"), FailureReason{FailureKind::NoPages, {}, 4, 4}},
            {QStringLiteral("e.pdf"), FailureReason{FailureKind::IncompleteEarlierKept}},
            {QStringLiteral("f.pdf"),
             FailureReason{FailureKind::Damaged, QStringLiteral("Page drawing error occurred.")}},
            {QStringLiteral("g.pdf"), std::nullopt}, // "wird noch geschrieben"
            {QStringLiteral("h.pdf"), std::nullopt}, // "Zeitlimit überschritten (Seiten 1–8)"
        };
        QByteArray contents =
            readFile(QStringLiteral(BLATTIX_FIXTURES_DIR "/failure-memory/older-version.json"));
        QVERIFY(!contents.isEmpty());
        for (const Stored &pdf : stored) {
            const QString path = bench.root.filePath(QStringLiteral("in/") + pdf.name);
            QVERIFY(path == bench.pdf || QFile::copy(bench.pdf, path));
            const FileIdentity identity = identityOf(path).value();
            const QByteArray name = pdf.name.toUtf8();
            contents.replace("@IN@", QFile::encodeName(bench.root.filePath(QStringLiteral("in"))))
                .replace("@" + name + ".inode@", QByteArray::number(identity.inode))
                .replace("@" + name + ".size@", QByteArray::number(identity.size))
                .replace("@" + name + ".modified@", QByteArray::number(identity.modifiedNanoseconds));
        }
        QVERIFY(QDir().mkpath(bench.state()));
        const QString file = bench.state() + QStringLiteral("/failures.json");
        QVERIFY(writeFile(file, contents));

        const auto checkRecalled = [&] {
            FailureMemory memory(bench.state());
            memory.load();
            for (const Stored &pdf : stored) {
                const QString path = bench.root.filePath(QStringLiteral("in/") + pdf.name);
                const std::optional<RememberedFailure> recalled =
                    memory.unchanged(path, kConditions, identityOf(path).value());
                QVERIFY2(recalled.has_value() == pdf.reason.has_value(), qPrintable(pdf.name));
                if (pdf.reason) {
                    QCOMPARE(recalled->reason.text(), pdf.reason->text());
                    QVERIFY2(recalled->reason == *pdf.reason, qPrintable(pdf.name));
                    QCOMPARE(recalled->failed, kFailedAt);
                }
            }
        };
        checkRecalled();
        QVERIFY(readFile(file).contains("\"reason\": \"kennwortgeschützt\""));

        // Another PDF's failure makes it write the file anew.
        FailureMemory memory(bench.state());
        memory.load();
        const QString other = bench.root.filePath(QStringLiteral("in/other.pdf"));
        QVERIFY(writeFile(other, "no PDF\n"));
        memory.ended(other, kConditions, identityOf(other).value(), {FailureKind::NotPdf}, kFailedAt);
        QVERIFY(memory.save());
        const QByteArray saved = readFile(file);
        QVERIFY2(!saved.contains("\"reason\""), saved.constData());
        QVERIFY2(saved.contains("\"kind\": \"same-tif-name\""), saved.constData());
        checkRecalled();
    }

    // A FIFO in the file's place is neither waited for nor read.
    void aFifoInItsPlaceHoldsNothingUp()
    {
        MemoryFixture bench;
        QVERIFY(QDir().mkpath(bench.state()));
        const QString file = bench.state() + QStringLiteral("/failures.json");
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        QVERIFY(!bench.recalled());
    }

    // Written through a temporary file that takes its place in one step, readable by this user alone.
    void writtenWholeAndPrivate()
    {
        MemoryFixture bench;
        QVERIFY(bench.remember());
        QCOMPARE(QDir(bench.state()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("failures.json")}));
        struct stat status = {};
        QCOMPARE(
            ::stat(QFile::encodeName(bench.state() + QStringLiteral("/failures.json")).constData(), &status),
            0);
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
    }

    // A link under the memory's name is left as it is, and so is its target (its contents and its mode);
    // the memory says why it was not written.
    void aLinkInPlaceOfTheFileIsLeftAlone()
    {
        MemoryFixture bench;
        QVERIFY(QDir().mkpath(bench.state()));
        const QString target = bench.root.filePath(QStringLiteral("fremd.json"));
        QVERIFY(writeFile(target, "{}\n"));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0644), 0);
        const QString file = bench.state() + QStringLiteral("/failures.json");
        QVERIFY(QFile::link(target, file));
        FailureMemory memory(bench.state());
        memory.load();
        memory.ended(bench.pdf, kConditions, bench.identity(), {FailureKind::PasswordProtected}, kFailedAt);
        QVERIFY(!memory.save());
        QCOMPARE(memory.error(), QStringLiteral("Fehlerspeicher ") + file +
                                     QStringLiteral(" ist eine Verknüpfung, nicht geschrieben"));
        QCOMPARE(readFile(target), QByteArray("{}\n"));
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0644));
        QCOMPARE(QFileInfo(file).symLinkTarget(), target);
        QCOMPARE(QDir(bench.state()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (QStringList{QStringLiteral("failures.json")}));
    }

    // A pass with nothing new for the memory (its PDFs converted, as before) leaves the file as it is.
    void nothingNewLeavesTheFile()
    {
        MemoryFixture bench;
        QVERIFY(bench.remember());
        const QString file = bench.state() + QStringLiteral("/failures.json");
        const std::optional<FileIdentity> written = identityOf(file);
        QVERIFY(written);
        FailureMemory memory(bench.state());
        memory.load();
        const QString other = bench.root.filePath(QStringLiteral("in/b.pdf"));
        QVERIFY(writeFile(other, readFile(kOnePage)));
        memory.ended(other, kConditions, identityOf(other).value(), FailureReason{}, kFailedAt);
        QVERIFY(memory.save());
        QVERIFY(identityOf(file) == written);
        QVERIFY(bench.recalled());
    }

    // Entries of PDFs that are gone are dropped, so the file does not grow for ever.
    void dropsWhatIsGone()
    {
        MemoryFixture bench;
        const QString other = bench.root.filePath(QStringLiteral("in/b.pdf"));
        QVERIFY(writeFile(other, "%PDF-1.4\n"));
        QVERIFY(bench.remember());
        {
            FailureMemory memory(bench.state());
            memory.load();
            memory.ended(other, kConditions, identityOf(other).value(), {FailureKind::Damaged}, kFailedAt);
            QVERIFY(memory.save());
        }
        QVERIFY(readFile(bench.state() + QStringLiteral("/failures.json")).contains("b.pdf"));
        QVERIFY(QFile::remove(other));
        FailureMemory memory(bench.state());
        memory.load();
        QVERIFY(memory.save());
        const QByteArray contents = readFile(bench.state() + QStringLiteral("/failures.json"));
        QVERIFY(!contents.contains("b.pdf"));
        QVERIFY(contents.contains("a.pdf"));
        QVERIFY(bench.recalled());
    }

    // Two runs that end at the same time each keep what the other wrote.
    void twoRunsKeepEachOthersFailures()
    {
        MemoryFixture bench;
        const QString other = bench.root.filePath(QStringLiteral("in/b.pdf"));
        QVERIFY(writeFile(other, "%PDF-1.4\n"));
        FailureMemory first(bench.state());
        FailureMemory second(bench.state());
        first.load();
        second.load();
        first.ended(bench.pdf, kConditions, bench.identity(), {FailureKind::NoPages}, kFailedAt);
        second.ended(other, kConditions, identityOf(other).value(), {FailureKind::NotPdf}, kFailedAt);
        QVERIFY(first.save());
        QVERIFY(second.save());
        FailureMemory after(bench.state());
        after.load();
        QVERIFY(after.unchanged(bench.pdf, kConditions, bench.identity()));
        QVERIFY(after.unchanged(other, kConditions, identityOf(other).value()));
    }

    // A state folder that cannot be made says why; nothing is made where nothing is to be remembered.
    void aFolderThatCannotBeMade()
    {
        MemoryFixture bench;
        QVERIFY(writeFile(bench.state(), "a file in the folder's place\n"));
        FailureMemory memory(bench.state());
        memory.load();
        memory.ended(bench.pdf, kConditions, bench.identity(), FailureReason{}, kFailedAt);
        QVERIFY(memory.save());
        QVERIFY(memory.error().isEmpty());
        memory.ended(bench.pdf, kConditions, bench.identity(), {FailureKind::NoPages}, kFailedAt);
        QVERIFY(!memory.save());
        QCOMPARE(memory.error(), QStringLiteral("Fehlerspeicher nicht schreibbar: ") + bench.state() +
                                     QStringLiteral(": Not a directory"));
        QCOMPARE(readFile(bench.state()), QByteArray("a file in the folder's place\n"));
    }
};

QTEST_GUILESS_MAIN(TestFailureMemory)
#include "files/file_identity.h"
#include "test_failure_memory.moc"
