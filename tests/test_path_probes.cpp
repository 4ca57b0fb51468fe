#include "files/folder_listing.h"
#include "files/path_probes.h"
#include "files/system_calls.h"
#include "second_user.h"

#include <cerrno>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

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

    // A folder the user may not read is not an empty one: the listing says why it got nothing.
    void listingTellsAnUnreadableFolderFromAnEmptyOne_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("withPdf");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("names");
        const QString denied = systemMessage(EACCES);
        QTest::newRow("empty, open to all") << 0755 << false << QString() << QStringList();
        QTest::newRow("a PDF, open to all") << 0755 << true << QString() << QStringList{"a.pdf"};
        QTest::newRow("another user's own") << 0700 << true << denied << QStringList();
        QTest::newRow("no rights at all") << 0000 << true << denied << QStringList();
        QTest::newRow("names readable, not enterable") << 0444 << true << denied << QStringList();
        QTest::newRow("enterable, names not readable") << 0111 << true << denied << QStringList();
    }
    void listingTellsAnUnreadableFolderFromAnEmptyOne()
    {
        QFETCH(int, mode);
        QFETCH(bool, withPdf);
        QFETCH(QString, error);
        QFETCH(QStringList, names);
        if (!runsAsRoot()) {
            QSKIP("needs root to act as a second user");
        }
        QTemporaryDir root;
        QVERIFY(openToSecondUser(root.path()));
        const QString folder = root.filePath(QStringLiteral("in"));
        QVERIFY(QDir().mkdir(folder));
        if (withPdf) {
            QFile pdf(folder + QStringLiteral("/a.pdf"));
            QVERIFY(pdf.open(QIODevice::WriteOnly));
        }
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
        const std::optional<QByteArray> listed = asSecondUser([&folder] {
            QString failure;
            const QStringList found = regularNamesIn(listFolder(folder, QStringLiteral("*.pdf"), &failure));
            return (QStringList{failure} + found).join(QLatin1Char('\n')).toUtf8();
        });
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        QVERIFY(listed);
        const QStringList lines = QString::fromUtf8(*listed).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), error);
        QCOMPARE(lines.mid(1), names);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestPathProbes)
#include "test_path_probes.moc"
