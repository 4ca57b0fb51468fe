// A TIFF's record of its PDF beside it, where the file system keeps no notes with the TIFF: written in
// one step and never through a link, counted only for the TIFF it was written for, and what the newer-TIFF
// rule makes of it, with and without a change time that tells a replacement.

#include "conversion/pdf/pdf_readiness.h"
#include "conversion/share/tiff_record.h"
#include "files/path_probes.h"
#include "pdf_fixtures.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kTwoPages = QStringLiteral(BLATTIX_CORPUS_DIR "/own__good-10pages.pdf");

// The same size as kOnePage, another content: one letter of a comment changed.
QByteArray sameSizeOtherContents()
{
    QByteArray bytes = readFile(kOnePage);
    const qsizetype comment = bytes.indexOf("%%Invocation");
    if (comment >= 0) {
        bytes[comment + 2] = 'i';
    }
    return bytes;
}

// An input and an output folder, a PDF converted into a "TIFF" (any bytes do here) an hour ago, and the
// TIFF's record of it, as a run leaves them.
struct RecordFixture
{
    QTemporaryDir folder;
    QString pdf;
    QString tif;
    std::optional<FileIdentity> converted;

    bool make()
    {
        if (!folder.isValid() || !QDir(folder.path()).mkpath(QStringLiteral("in")) ||
            !QDir(folder.path()).mkpath(QStringLiteral("out"))) {
            return false;
        }
        pdf = folder.filePath(QStringLiteral("in/Bericht.pdf"));
        tif = folder.filePath(QStringLiteral("out/Bericht.tif"));
        const QDateTime hourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
        if (!QFile::copy(kOnePage, pdf) || !writeFile(tif, "II*\0")) {
            return false;
        }
        setModifiedTo(pdf, hourAgo.addSecs(-60));
        setModifiedTo(tif, hourAgo);
        converted = identityOf(pdf);
        return converted && place();
    }

    bool place() const
    {
        int error = 0;
        const std::unique_ptr<PrivateFolder> run = PrivateFolder::create(
            folder.filePath(QStringLiteral("out")), QStringLiteral(".blattix-"), &error);
        return run && converted && placeTiffRecord(*run, tif, *converted, fingerprintOf(pdf));
    }

    QString recordPath() const { return folder.filePath(QStringLiteral("out/.Bericht.tif.blattix-note")); }

    static void setModifiedTo(const QString &path, const QDateTime &when)
    {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite)) {
            file.setFileTime(when, QFileDevice::FileModificationTime);
        }
    }
};

// Replaces the PDF in one step by a file holding bytes, dated as the PDF converted was (sameTime), or
// a day before it, as cp -p of an older file or a scanner with a slow clock dates it.
bool replacePdf(const RecordFixture &fixture, const QByteArray &bytes, bool sameTime)
{
    const QString fresh = fixture.folder.filePath(QStringLiteral("in/neu.tmp"));
    if (!writeFile(fresh, bytes)) {
        return false;
    }
    const QDateTime dated =
        QDateTime::fromMSecsSinceEpoch(fixture.converted->modifiedNanoseconds / 1000000, Qt::UTC);
    // Put in place after the TIFF was, by the file system's clock (its change time), whatever its time.
    const auto changedAfterTheTiff = [&] {
        RecordFixture::setModifiedTo(fresh, sameTime ? dated : dated.addDays(-1));
        return QFileInfo(fresh).metadataChangeTime() > QFileInfo(fixture.tif).metadataChangeTime();
    };
    if (!QTest::qWaitFor(changedAfterTheTiff, 5000)) {
        return false;
    }
    // Same size and time to the nanosecond, as sshfs's whole seconds give them.
    return ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(fixture.pdf).constData()) == 0 &&
           (!sameTime ||
            identityOf(fixture.pdf)->modifiedNanoseconds == fixture.converted->modifiedNanoseconds);
}

} // namespace

class TiffRecordTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Whether the PDF in the input folder still counts as the one the TIFF was drawn from: a PDF of
    // another size or time never does, one of the same size and time where no change time tells by its
    // contents, and elsewhere by its change time as before.
    void theRecordTellsAReplacedPdf_data()
    {
        QTest::addColumn<QString>("replacement"); // "": the PDF stays; else what replaces it
        QTest::addColumn<bool>("sameTime");
        QTest::addColumn<bool>("changeTimesKept");
        QTest::addColumn<bool>("upToDate");

        for (const bool kept : {false, true}) {
            const char *system = kept ? "change times kept" : "no change times (sshfs)";
            QTest::addRow("unchanged, %s", system) << QString() << false << kept << true;
            QTest::addRow("older-dated, other size, %s", system)
                << QStringLiteral("other size") << false << kept << false;
            QTest::addRow("same size and time, other contents, %s", system)
                << QStringLiteral("other contents") << true << kept << false;
        }
        // The very contents put back with their time: nothing to convert where only contents tell; a
        // change time says it was put in place after the TIFF.
        QTest::newRow("the same contents and time again, no change times (sshfs)")
            << QStringLiteral("same contents") << true << false << true;
        QTest::newRow("the same contents and time again, change times kept")
            << QStringLiteral("same contents") << true << true << false;
    }

    void theRecordTellsAReplacedPdf()
    {
        QFETCH(QString, replacement);
        QFETCH(bool, sameTime);
        QFETCH(bool, changeTimesKept);
        QFETCH(bool, upToDate);

        RecordFixture fixture;
        QVERIFY(fixture.make());
        const QByteArray bytes = replacement == QLatin1String("other size")       ? readFile(kTwoPages)
                                 : replacement == QLatin1String("other contents") ? sameSizeOtherContents()
                                                                                  : readFile(kOnePage);
        if (!replacement.isEmpty()) {
            QVERIFY(replacePdf(fixture, bytes, sameTime));
        }
        QCOMPARE(hasNewerTiff(fixture.pdf, fixture.tif, changeTimesKept), upToDate);
    }

    // A record counts for the TIFF it was written for alone: another TIFF under the name (placed by an
    // earlier version, by hand, or the record left from before its run) is judged by the times.
    void aRecordOfAnotherTiffCountsForNothing()
    {
        RecordFixture fixture;
        QVERIFY(fixture.make());
        QVERIFY(replacePdf(fixture, readFile(kTwoPages), false));
        QVERIFY(!hasNewerTiff(fixture.pdf, fixture.tif, false));
        // A newer TIFF of it, made without its record: the times say it is up to date.
        QVERIFY(writeFile(fixture.tif, "II*\0 newer"));
        QVERIFY(!tiffRecordOf(fixture.tif));
        QVERIFY(hasNewerTiff(fixture.pdf, fixture.tif, false));
    }

    // The record is read and written by its own name only: a link put there is never followed, neither
    // to read a record of someone's choosing nor to write into the file it leads to, which stays.
    void aLinkUnderTheRecordsNameIsNeverFollowed()
    {
        RecordFixture fixture;
        QVERIFY(fixture.make());
        const QString elsewhere = fixture.folder.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QFile::rename(fixture.recordPath(), elsewhere));
        const QByteArray planted = readFile(elsewhere);
        QVERIFY(QFile::link(elsewhere, fixture.recordPath()));
        QVERIFY(!tiffRecordOf(fixture.tif));

        QVERIFY(fixture.place());
        QCOMPARE(readFile(elsewhere), planted);
        QVERIFY(!QFileInfo(fixture.recordPath()).isSymLink());
        QVERIFY(tiffRecordOf(fixture.tif));
        // Written in the run's folder and renamed into place: nothing else is left beside the TIFF.
        QCOMPARE(leftovers(fixture.folder.filePath(QStringLiteral("out"))),
                 QStringList{QStringLiteral(".Bericht.tif.blattix-note")});
    }

    // A record whose TIFF is gone goes at a pass's start; one with its TIFF stays, and so does anything
    // else under a record's name.
    void aRecordWithoutItsTiffIsRemoved_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("tiffThere");
        QTest::addColumn<bool>("stays");
        QTest::newRow("record, TIFF there") << QStringLiteral("record") << true << true;
        QTest::newRow("record, TIFF gone") << QStringLiteral("record") << false << false;
        QTest::newRow("damaged record, TIFF gone") << QStringLiteral("damaged") << false << false;
        QTest::newRow("link, TIFF gone") << QStringLiteral("link") << false << true;
        QTest::newRow("folder, TIFF gone") << QStringLiteral("folder") << false << true;
    }

    void aRecordWithoutItsTiffIsRemoved()
    {
        QFETCH(QString, kind);
        QFETCH(bool, tiffThere);
        QFETCH(bool, stays);
        RecordFixture fixture;
        QVERIFY(fixture.make());
        const QString record = fixture.recordPath();
        const QString elsewhere = fixture.folder.filePath(QStringLiteral("elsewhere"));
        if (kind == QLatin1String("damaged")) {
            QVERIFY(writeFile(record, "{\"tif\":"));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QFile::rename(record, elsewhere));
            QVERIFY(QFile::link(elsewhere, record));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QFile::remove(record));
            QVERIFY(QDir().mkpath(record));
        }
        if (!tiffThere) {
            QVERIFY(QFile::remove(fixture.tif));
        }
        removeOrphanedTiffRecords(fixture.folder.filePath(QStringLiteral("out")));
        QCOMPARE(QFileInfo(record).exists() || QFileInfo(record).isSymLink(), stays);
        if (kind == QLatin1String("link")) {
            QVERIFY(QFileInfo::exists(elsewhere));
        }
    }

    // What is kept comes back as it was, and anything that is no record is none.
    void aRecordReadsBackAsWritten()
    {
        const TiffRecord record{
            QStringLiteral("Bericht\n(2).tif"), 4711, 1767350400123456789, 2472, 1767346800987654321,
            QByteArray::fromHex("00ff10")};
        QCOMPARE(decodeTiffRecord(encodeTiffRecord(record)), std::optional<TiffRecord>(record));
        for (const QByteArray &bytes : {QByteArray(), QByteArray("[1]"), QByteArray("{\"tif\":\"a.tif\"}"),
                                        QByteArray("{\"tif\":\"a.tif\",\"tifSize\":\"x\"}")}) {
            QVERIFY2(!decodeTiffRecord(bytes), bytes.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TiffRecordTest)
#include "test_tiff_record.moc"
