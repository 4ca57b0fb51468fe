#include "files/path_probes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPathProbes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile file(m_dir.filePath(QStringLiteral("Jahres bericht.pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }

    void probes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<bool>("dirExists");
        QTest::addColumn<bool>("shortPathIsPath");

        const QString file = m_dir.filePath(QStringLiteral("Jahres bericht.pdf"));
        QTest::newRow("file") << file << true << false << true;
        QTest::newRow("folder") << m_dir.path() << false << true << true;
        QTest::newRow("root") << QStringLiteral("/") << false << true << true;
        QTest::newRow("empty") << QString() << false << false << false;
        QTest::newRow("name in missing folder")
            << m_dir.filePath(QStringLiteral("fehlt/a.pdf")) << false << false << false;
        QTest::newRow("missing path") << m_dir.filePath(QStringLiteral("fehlt")) << false << false << false;
    }

    void probes()
    {
        QFETCH(QString, path);
        QFETCH(bool, fileExists);
        QFETCH(bool, dirExists);
        QFETCH(bool, shortPathIsPath);
        QCOMPARE(FileExists(path), fileExists);
        QCOMPARE(DirExists(path), dirExists);
        QCOMPARE(ShortPath(path), shortPathIsPath ? path : QString());
    }

    void programPathJoinsFolderAndName()
    {
        QCOMPARE(ghostscriptProgramIn(QStringLiteral("/usr/bin")), QStringLiteral("/usr/bin/gs"));
        QCOMPARE(ghostscriptProgramIn(QStringLiteral("/")), QStringLiteral("//gs"));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestPathProbes)
#include "test_path_probes.moc"
