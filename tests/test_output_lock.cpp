// The lock a conversion takes on its TIFF, between separate processes: this test starts a copy of itself
// that holds the lock ("hold-lock FOLDER NAME"), then tries it from here while that copy lives, after it
// lets go, and after it was killed.

#include "conversion/output_lock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

namespace {

const QString kTif = QStringLiteral("Bericht.tif");

// The other run: takes the lock, says "held", lets go on "release" from standard input and then says
// "released".
int holdLock(const QString &folder, const QString &tifName)
{
    TiffLock lock(folder, tifName);
    QTextStream out(stdout);
    if (!lock.tryLock()) {
        out << "busy" << Qt::endl;
        return 1;
    }
    out << "held" << Qt::endl;
    QTextStream in(stdin);
    while (in.readLine() != QLatin1String("release")) {
    }
    lock.unlock();
    out << "released" << Qt::endl;
    return 0;
}

bool waitForLine(QProcess &process, const QByteArray &line)
{
    while (process.waitForReadyRead(10000) || process.canReadLine()) {
        while (process.canReadLine()) {
            if (process.readLine().trimmed() == line) {
                return true;
            }
        }
    }
    return false;
}

void startHolder(QProcess &holder, const QString &folder)
{
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("hold-lock"), folder, kTif});
    QVERIFY(holder.waitForStarted());
}

void setAge(const QString &path, int seconds)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds),
                             QFileDevice::FileModificationTime));
}

} // namespace

class TestOutputLock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void anotherProcessHoldsUntilItLetsGo()
    {
        QTemporaryDir folder;
        QProcess holder;
        startHolder(holder, folder.path());
        QVERIFY(waitForLine(holder, "held"));

        TiffLock mine(folder.path(), kTif);
        QVERIFY(!mine.tryLock());
        QVERIFY(mine.heldByAnotherRun());
        QVERIFY(!mine.isLocked());

        holder.write("release\n");
        QVERIFY(waitForLine(holder, "released"));
        QVERIFY(mine.tryLock());
        QVERIFY(mine.isLocked());

        // Now the other way round: a second process finds it taken.
        QProcess second;
        startHolder(second, folder.path());
        QVERIFY(waitForLine(second, "busy"));
        QVERIFY(second.waitForFinished());
        QCOMPARE(second.exitCode(), 1);

        mine.unlock();
        QVERIFY(!QFileInfo::exists(mine.lockFilePath()));
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished());
    }

    void killedHolderIsTakenOver()
    {
        QTemporaryDir folder;
        QProcess holder;
        startHolder(holder, folder.path());
        QVERIFY(waitForLine(holder, "held"));
        holder.kill(); // SIGKILL: no chance to remove its lock file
        QVERIFY(holder.waitForFinished());

        TiffLock mine(folder.path(), kTif);
        QVERIFY(QFileInfo::exists(mine.lockFilePath()));
        QVERIFY(mine.tryLock());
    }

    // A lock from another machine on a shared folder: its process cannot be asked, only its age tells.
    void foreignLockByAge_data()
    {
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("takenOver");
        QTest::newRow("a running conversion") << 60 << false;
        QTest::newRow("older than any conversion") << 31 * 60 << true;
    }
    void foreignLockByAge()
    {
        QFETCH(int, ageSeconds);
        QFETCH(bool, takenOver);
        QTemporaryDir folder;
        TiffLock mine(folder.path(), kTif);
        QFile foreign(mine.lockFilePath());
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.write("4242\nblattix\n" + QSysInfo::machineHostName().toUtf8() + "-elsewhere\n");
        foreign.close();
        setAge(mine.lockFilePath(), ageSeconds);
        QCOMPARE(mine.tryLock(), takenOver);
        QCOMPARE(mine.heldByAnotherRun(), !takenOver);
    }

    // A claim with nothing in it yet is being made by a run that has not written it: left alone, unless it
    // stayed empty longer than making one takes (its run died in between).
    void emptyClaimByAge_data()
    {
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("takenOver");
        QTest::newRow("just made") << 0 << false;
        QTest::newRow("left empty") << 60 << true;
    }
    void emptyClaimByAge()
    {
        QFETCH(int, ageSeconds);
        QFETCH(bool, takenOver);
        QTemporaryDir folder;
        TiffLock mine(folder.path(), kTif);
        QFile empty(mine.lockFilePath());
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        setAge(mine.lockFilePath(), ageSeconds);
        QCOMPARE(mine.tryLock(), takenOver);
        QCOMPARE(mine.heldByAnotherRun(), !takenOver);
    }

    void oneLockPerTiff()
    {
        QTemporaryDir folder;
        TiffLock first(folder.path(), QStringLiteral("a.tif"));
        TiffLock other(folder.path(), QStringLiteral("b.tif"));
        TiffLock same(folder.path(), QStringLiteral("a.tif"));
        QVERIFY(first.tryLock());
        QVERIFY(other.tryLock());
        QVERIFY(!same.tryLock()); // also within one process
    }

    void lockFileNames_data()
    {
        QTest::addColumn<QString>("tifName");
        QTest::newRow("plain") << QStringLiteral("Bericht.tif");
        QTest::newRow("blanks and umlauts") << QStringLiteral("Größe 100%.tif");
        QTest::newRow("longest name") << QString(251, QLatin1Char('x')) + QStringLiteral(".tif");
        QTest::newRow("multi-byte, long") << QString(120, QChar(0x00FC)) + QStringLiteral(".tif");
    }
    void lockFileNames()
    {
        QFETCH(QString, tifName);
        const QString name = tiffLockFileName(tifName);
        QVERIFY(name.startsWith(QLatin1Char('.')));
        QVERIFY(!name.endsWith(QLatin1String(".tif"), Qt::CaseInsensitive));
        QVERIFY(QFile::encodeName(name + QStringLiteral(".rmlock")).size() <= 255);
        QVERIFY(tiffLockFileName(tifName + QStringLiteral("x")) != name);

        QTemporaryDir folder;
        TiffLock lock(folder.path(), tifName);
        QVERIFY(lock.tryLock());
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    void unusableFolderIsNoForeignHold()
    {
        QTemporaryDir folder;
        const QString notAFolder = folder.filePath(QStringLiteral("file"));
        QFile file(notAFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        TiffLock lock(notAFolder, kTif);
        QVERIFY(!lock.tryLock());
        QVERIFY(!lock.heldByAnotherRun());
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("hold-lock")) {
        return holdLock(arguments.at(2), arguments.at(3));
    }
    TestOutputLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_output_lock.moc"
