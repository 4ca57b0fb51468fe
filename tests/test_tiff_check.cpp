// The check of a finished TIFF: on Ghostscript's own G4 output, every page must decode, and damage
// anywhere in a page's data makes the file unreadable.

#include "conversion/ghostscript_command.h"
#include "conversion/tiff_check.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kCorpus = QStringLiteral(BLATTIX_CORPUS_DIR);

// Pages of text (sparse rows) and pages with a grey image (dense halftone rows).
const QString kTextPdf = QStringLiteral("qpdf__11-pages.pdf");
const QString kImagePdf = QStringLiteral("own__good-10pages.pdf");

enum class Damage
{
    None,
    Garbled,   // bytes in the middle of the file replaced
    Truncated, // the last third cut off
};

QByteArray damaged(QByteArray data, Damage damage)
{
    switch (damage) {
    case Damage::None:
        break;
    case Damage::Garbled:
        for (int i = 0; i < 64; ++i) {
            data[data.size() / 2 + i] = char((i * 97 + 13) & 0xff);
        }
        break;
    case Damage::Truncated:
        data.truncate(data.size() * 2 / 3);
        break;
    }
    return data;
}

} // namespace

Q_DECLARE_METATYPE(Damage)

class TestTiffCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        for (const QString &pdf : {kTextPdf, kImagePdf}) {
            const GhostscriptCommand command = BuildCommandLine(QStringLiteral("/usr/bin"), m_folder.path(),
                                                                tifNameFor(pdf), kCorpus, pdf, false);
            QProcess gs;
            gs.start(command.program, command.arguments);
            QVERIFY2(gs.waitForFinished(120000), qPrintable(pdf));
            QCOMPARE(gs.exitCode(), 0);
        }
    }

    void damageMakesAPageUnreadable_data()
    {
        QTest::addColumn<QString>("pdf");
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("pages");
        QTest::newRow("text, intact") << kTextPdf << Damage::None << true << 11;
        QTest::newRow("image, intact") << kImagePdf << Damage::None << true << 10;
        QTest::newRow("text, garbled") << kTextPdf << Damage::Garbled << false << -1;
        QTest::newRow("image, garbled") << kImagePdf << Damage::Garbled << false << -1;
        QTest::newRow("text, truncated") << kTextPdf << Damage::Truncated << false << -1;
        QTest::newRow("image, truncated") << kImagePdf << Damage::Truncated << false << -1;
    }

    void damageMakesAPageUnreadable()
    {
        QFETCH(QString, pdf);
        QFETCH(Damage, damage);
        QFETCH(bool, readable);
        QFETCH(int, pages);

        QFile source(m_folder.filePath(tifNameFor(pdf)));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QString path = m_folder.filePath(QStringLiteral("checked.tif"));
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        copy.write(damaged(source.readAll(), damage));
        copy.close();

        const TiffCheck check = checkTiff(path);
        QCOMPARE(check.readable, readable);
        if (readable) {
            QCOMPARE(check.pages, pages);
            QVERIFY(check.error.isEmpty());
        } else {
            QVERIFY(!check.error.isEmpty());
        }
    }

private:
    QTemporaryDir m_folder;
};

QTEST_GUILESS_MAIN(TestTiffCheck)
#include "test_tiff_check.moc"
