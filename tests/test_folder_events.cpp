#include "files/folder_events.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

namespace {

// What a spy of a (folder, name) signal saw, as "folder/name" relative to root.
QStringList seen(const QSignalSpy &spy, const QString &root)
{
    QStringList names;
    for (const QList<QVariant> &arguments : spy) {
        names.append(QDir(root).relativeFilePath(arguments.at(0).toString() + QLatin1Char('/') +
                                                 arguments.at(1).toString()));
    }
    return names;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestFolderEvents : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("in")));
        QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("elsewhere")));
        m_in = m_root->filePath(QStringLiteral("in"));
    }

    // Only a writer's close tells that a file is whole: a file held open while it grows is "written",
    // never "closed", until its writer lets go.
    void aFileIsClosedOnlyWhenItsWriterLetsGo()
    {
        FolderEvents events;
        QVERIFY(events.watch(m_in));
        QSignalSpy closed(&events, &FolderEvents::fileClosed);
        QSignalSpy written(&events, &FolderEvents::fileWritten);
        QFile file(m_in + QStringLiteral("/a.pdf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
        QVERIFY(file.flush());
        QTRY_VERIFY(!written.isEmpty());
        QTest::qWait(200);
        QVERIFY(closed.isEmpty());
        file.write("%%EOF\n");
        file.close();
        QTRY_COMPARE(seen(closed, m_in), QStringList{QStringLiteral("a.pdf")});
    }

    void aFileMovedInIsClosed_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("from another folder") << QStringLiteral("elsewhere/a.pdf");
        QTest::newRow("from a hidden name beside it") << QStringLiteral("in/.a.pdf.part");
    }

    void aFileMovedInIsClosed()
    {
        QFETCH(QString, from);
        QVERIFY(write(m_root->filePath(from), "%PDF-1.4\n%%EOF\n"));
        FolderEvents events;
        QVERIFY(events.watch(m_in));
        QSignalSpy closed(&events, &FolderEvents::fileClosed);
        QVERIFY(QFile::rename(m_root->filePath(from), m_in + QStringLiteral("/a.pdf")));
        QTRY_COMPARE(seen(closed, m_in), QStringList{QStringLiteral("a.pdf")});
    }

    // A second name of a whole file (a hard link, or a file made without a name and then named, as
    // QFile::copy does) is made and nothing more: no write and no close follow.
    void aSecondNameOfAWholeFileIsOnlyCreated()
    {
        const QString elsewhere = m_root->filePath(QStringLiteral("elsewhere/a.pdf"));
        QVERIFY(write(elsewhere, "%PDF-1.4\n%%EOF\n"));
        FolderEvents events;
        QVERIFY(events.watch(m_in));
        QSignalSpy created(&events, &FolderEvents::fileCreated);
        QSignalSpy written(&events, &FolderEvents::fileWritten);
        QSignalSpy closed(&events, &FolderEvents::fileClosed);
        QCOMPARE(::link(QFile::encodeName(elsewhere).constData(),
                        QFile::encodeName(m_in + QStringLiteral("/a.pdf")).constData()),
                 0);
        QTRY_COMPARE(seen(created, m_in), QStringList{QStringLiteral("a.pdf")});
        QTest::qWait(200);
        QVERIFY(written.isEmpty());
        QVERIFY(closed.isEmpty());
    }

    // Removed, or moved away and another put in its place: the watch ends and says so once, and
    // nothing done in the folder moved away is taken for the new one.
    void aWatchedFolderThatGoesIsLetGo_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("removed") << false;
        QTest::newRow("moved away and replaced") << true;
    }

    void aWatchedFolderThatGoesIsLetGo()
    {
        QFETCH(bool, replaced);
        FolderEvents events;
        QVERIFY(events.watch(m_in));
        QSignalSpy gone(&events, &FolderEvents::folderGone);
        QSignalSpy closed(&events, &FolderEvents::fileClosed);
        const QString away = m_root->filePath(QStringLiteral("away"));
        if (replaced) {
            QVERIFY(QDir().rename(m_in, away));
            QVERIFY(QDir().mkdir(m_in));
        } else {
            QVERIFY(QDir(m_in).removeRecursively());
        }
        QTRY_COMPARE(gone.size(), 1);
        QCOMPARE(gone.first().first().toString(), m_in);
        QVERIFY(!events.folders().contains(m_in));
        if (replaced) {
            QVERIFY(write(away + QStringLiteral("/old.pdf"), "%PDF-1.4\n%%EOF\n"));
        }
        QTest::qWait(300);
        QCOMPARE(gone.size(), 1);
        QVERIFY(closed.isEmpty());
        // Back: watched again when asked.
        QVERIFY(QDir().mkpath(m_in));
        QVERIFY(events.watch(m_in));
        QVERIFY(write(m_in + QStringLiteral("/new.pdf"), "%PDF-1.4\n%%EOF\n"));
        QTRY_COMPARE(seen(closed, m_in), QStringList{QStringLiteral("new.pdf")});
    }

    // A watch over subfolders follows the ones made after its start, hidden ones left out.
    void newSubfoldersAreFollowedButNotHiddenOnes()
    {
        FolderEvents events;
        events.setFollowSubfolders(true);
        QVERIFY(events.watch(m_in));
        QSignalSpy added(&events, &FolderEvents::folderAdded);
        QSignalSpy closed(&events, &FolderEvents::fileClosed);
        QVERIFY(QDir(m_in).mkdir(QStringLiteral("Januar")));
        QVERIFY(QDir(m_in).mkdir(QStringLiteral(".blattix-abcdef")));
        QTRY_COMPARE(seen(added, m_in), QStringList{QStringLiteral("Januar")});
        QVERIFY(events.folders().contains(m_in + QStringLiteral("/Januar")));
        QVERIFY(!events.folders().contains(m_in + QStringLiteral("/.blattix-abcdef")));
        QVERIFY(write(m_in + QStringLiteral("/.blattix-abcdef/x.pdf"), "%PDF-1.4\n"));
        QVERIFY(write(m_in + QStringLiteral("/Januar/a.pdf"), "%PDF-1.4\n%%EOF\n"));
        QTRY_COMPARE(seen(closed, m_in), QStringList{QStringLiteral("Januar/a.pdf")});
    }

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_in;
};

QTEST_GUILESS_MAIN(TestFolderEvents)
#include "test_folder_events.moc"
