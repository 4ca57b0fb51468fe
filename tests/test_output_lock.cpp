// The lock a conversion takes on its TIFF, between separate processes: this test starts a copy of itself
// that holds the lock ("hold-lock FOLDER NAME"), then tries it from here while that copy lives, after it
// lets go, and after it was killed.

#include "conversion/share/output_lock.h"
#include "files/file_locks.h"
#include "pdf_fixtures.h"
#include "second_user.h"

#include <cerrno>
#include <cstring>
#include <memory>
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
#include <unistd.h>

namespace {

const QString kTif = QStringLiteral("Bericht.tif");
// Written out instead of asked from tiffLockFileName(), so that a change in the naming shows up as
// a failure.
const QString kClaimName = QStringLiteral(".Bericht.tif.blattix-lock");

// The text a refused lock gives while a run is live; for a host "pc1" it is "wird gerade von pc1
// konvertiert".
QString beingConvertedBy(const QString &who)
{
    return QStringLiteral("wird gerade von ") + who + QStringLiteral(" konvertiert");
}

// A claim as the tests write it by hand: three lines, of which only the last, the host, differs
// between them.
QByteArray claimOf(const QByteArray &host)
{
    return "4242\nblattix\n" + host + '\n';
}

// The file is closed on return, so its contents are on disk before setAge() dates it; a later
// write would renew the date. A failed check ends this function only, and the calling test goes
// on.
void writeClaim(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
}

// Compared before and after an attempt, this shows whether a claim was renewed or left as it was.
qint64 modifiedMilliseconds(const QString &path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
}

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
    // Qt::endl also flushes. Without that the word could stay in the buffer while the other
    // process waits for it.
    out << "held" << Qt::endl;
    QTextStream in(stdin);
    while (in.readLine() != QLatin1String("release")) {
    }
    // The lock is let go before the word is sent; the other way round, the reader could try the
    // lock too early.
    lock.unlock();
    out << "released" << Qt::endl;
    return 0;
}

// Skips other lines until the wanted one comes. The second condition picks up lines already
// buffered when the process has ended and no new data can arrive. The ten seconds count for each
// wait, not for the whole call.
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

// Three arguments and the program's name make the four that main() looks for. Started does not
// mean locked: the caller has to wait for "held" or "busy" before it relies on the lock.
void startHolder(QProcess &holder, const QString &folder)
{
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("hold-lock"), folder, kTif});
    QVERIFY(holder.waitForStarted());
}

// Positive seconds date the file back, negative ones ahead. Opening for reading and writing keeps
// the contents, where writing alone would empty the claim.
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
        QCOMPARE(mine.refusal().text(), beingConvertedBy(QSysInfo::machineHostName()));
        QVERIFY(!mine.refresh()); // nothing held, nothing renewed

        holder.write("release\n");
        QVERIFY(waitForLine(holder, "released"));
        QVERIFY(mine.tryLock());
        QVERIFY(mine.refresh());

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

    // The claim is only moments old, so it is taken over because its process is gone, not because
    // of its age. The file must still be there before the attempt, or the lock would succeed for
    // want of any claim.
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

    // A lock from another machine on a shared folder: its process cannot be asked, only its renewal
    // tells. A live run renews it every kRefreshInterval.
    void foreignLockByAge_data()
    {
        QTest::addColumn<int>("ageSeconds"); // negative: dated ahead
        QTest::addColumn<bool>("takenOver");
        const int stale = int(std::chrono::seconds(TiffLock::kStaleAfter).count());
        const int ahead = int(TiffLock::kFutureTolerance.count());
        QTest::newRow("renewed a refresh ago") << int(TiffLock::kRefreshInterval.count()) << false;
        QTest::newRow("just below the staleness age") << stale - 10 << false;
        QTest::newRow("not renewed for the staleness age") << stale + 10 << true;
        QTest::newRow("older than any conversion") << 31 * 60 << true;
        QTest::newRow("ahead within the tolerance") << -(ahead - 10) << false;
        QTest::newRow("ahead beyond the tolerance") << -(ahead + 10) << true;
        QTest::newRow("a year ahead") << -365 * 86400 << true;
    }
    void foreignLockByAge()
    {
        QFETCH(int, ageSeconds);
        QFETCH(bool, takenOver);
        QTemporaryDir folder;
        TiffLock mine(folder.path(), kTif);
        const QByteArray elsewhere = QSysInfo::machineHostName().toUtf8() + "-elsewhere";
        writeClaim(mine.lockFilePath(), claimOf(elsewhere));
        setAge(mine.lockFilePath(), ageSeconds);
        const qint64 dated = modifiedMilliseconds(mine.lockFilePath());
        QCOMPARE(mine.tryLock(), takenOver);
        QCOMPARE(mine.heldByAnotherRun(), !takenOver);
        if (!takenOver) {
            QCOMPARE(mine.refusal().text(), beingConvertedBy(QString::fromUtf8(elsewhere)));
            QCOMPARE(modifiedMilliseconds(mine.lockFilePath()), dated);
            QCOMPARE(readFile(mine.lockFilePath()), claimOf(elsewhere));
        }
    }

    // A share may answer an exclusive create with EPERM where another machine made the name first
    // (sshfs, when its server refused): the claim that is there tells, not the error. Where nothing is
    // there, EPERM is what it says.
    void aSharesRefusalOfATakenName_data()
    {
        QTest::addColumn<bool>("claimThere");
        QTest::newRow("another machine's claim") << true;
        QTest::newRow("nothing there") << false;
    }
    void aSharesRefusalOfATakenName()
    {
        QFETCH(bool, claimThere);
        QTemporaryDir folder;
        TiffLock mine(folder.path(), kTif);
        const QByteArray elsewhere = QSysInfo::machineHostName().toUtf8() + "-elsewhere";
        if (claimThere) {
            writeClaim(mine.lockFilePath(), claimOf(elsewhere));
        }
        const CreateCall before = replaceCreateCall([](const char *, int, unsigned) {
            errno = EPERM;
            return -1;
        });
        const bool locked = mine.tryLock();
        replaceCreateCall(before);
        QVERIFY(!locked);
        QCOMPARE(mine.heldByAnotherRun(), claimThere);
        QCOMPARE(mine.refusal().text(), claimThere ? beingConvertedBy(QString::fromUtf8(elsewhere))
                                                   : QStringLiteral("Ausgabe nicht schreibbar: ") +
                                                         QString::fromLocal8Bit(std::strerror(EPERM)));
        QCOMPARE(QFileInfo::exists(mine.lockFilePath()), claimThere);
    }

    // Another user's claim is never opened, written or removed: renewed lately, its run converts; not
    // renewed, it is named and its PDF fails.
    void otherUsersClaim_data()
    {
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("live");
        QTest::newRow("renewed lately") << 10 << true;
        QTest::newRow("not renewed") << 600 << false;
    }
    void otherUsersClaim()
    {
        QFETCH(int, ageSeconds);
        QFETCH(bool, live);
        if (::geteuid() != 0) {
            QSKIP("giving a file to another user needs root");
        }
        QTemporaryDir folder;
        TiffLock mine(folder.path(), kTif);
        writeClaim(mine.lockFilePath(), claimOf(QSysInfo::machineHostName().toUtf8()));
        QVERIFY(::chown(QFile::encodeName(mine.lockFilePath()).constData(), 65534, 65534) == 0);
        setAge(mine.lockFilePath(), ageSeconds);
        const qint64 dated = modifiedMilliseconds(mine.lockFilePath());

        QVERIFY(!mine.tryLock());
        QCOMPARE(mine.heldByAnotherRun(), live);
        QCOMPARE(mine.refusal().text(),
                 live ? beingConvertedBy(QStringLiteral("einem anderen Benutzer"))
                      : QStringLiteral("Sperrdatei eines anderen Benutzers: ") + kClaimName);
        QCOMPARE(removeAbandonedTiffLocks(folder.path()),
                 live ? QStringList()
                      : QStringList{QStringLiteral("Sperrdatei eines anderen Benutzers: ") + kClaimName});
        QCOMPARE(readFile(mine.lockFilePath()), claimOf(QSysInfo::machineHostName().toUtf8()));
        QCOMPARE(modifiedMilliseconds(mine.lockFilePath()), dated);
        QCOMPARE(QFileInfo(mine.lockFilePath()).ownerId(), 65534u);
    }

    // The clean-up at the start of a pass: what a gone run left goes, live claims and what is no claim
    // stay; the latter are named.
    void cleanUp_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("named");
        QTest::newRow("a dead run's here") << "dead here" << true << QString();
        QTest::newRow("held here") << "held here" << false << QString();
        QTest::newRow("another machine's, renewed") << "elsewhere, renewed" << false << QString();
        QTest::newRow("another machine's, not renewed") << "elsewhere, stale" << true << QString();
        QTest::newRow("a link to a file of ours")
            << "link" << false << QStringLiteral("Sperrdatei ist keine normale Datei: ") + kClaimName;
        QTest::newRow("a folder") << "folder" << false
                                  << QStringLiteral("Sperrdatei ist keine normale Datei: ") + kClaimName;
    }
    void cleanUp()
    {
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        QFETCH(QString, named);
        QTemporaryDir folder;
        const QString claim = folder.filePath(kClaimName);
        // The target of the "link" row: a clean-up that followed the link would damage this file,
        // so its contents are checked at the end.
        const QString ours = folder.filePath(QStringLiteral("ours.txt"));
        writeClaim(ours, "unsere Datei\n");
        // Declared outside the branches so that the lock is still held when the clean-up runs.
        std::unique_ptr<TiffLock> held;
        if (kind == QLatin1String("dead here")) {
            writeClaim(claim, claimOf(QSysInfo::machineHostName().toUtf8()));
            setAge(claim, 3600);
        } else if (kind == QLatin1String("held here")) {
            held = std::make_unique<TiffLock>(folder.path(), kTif);
            QVERIFY(held->tryLock());
            setAge(claim, 3600); // a run here is live while it holds the lock, however old the claim
        } else if (kind.startsWith(QLatin1String("elsewhere"))) {
            writeClaim(claim, claimOf("anderer-rechner"));
            // Both rows have the same foreign host; only the age, none or an hour, decides.
            setAge(claim, kind.endsWith(QLatin1String("stale")) ? 3600 : 0);
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(ours, claim));
        } else {
            QVERIFY(QDir(folder.path()).mkdir(kClaimName));
        }
        QCOMPARE(removeAbandonedTiffLocks(folder.path()),
                 named.isEmpty() ? QStringList() : QStringList{named});
        // exists() looks through a link at its target, so the link itself is asked for as well.
        QCOMPARE(QFileInfo(claim).exists() || QFileInfo(claim).isSymLink(), !removed);
        QCOMPARE(readFile(ours), QByteArray("unsere Datei\n"));
        if (kind == QLatin1String("link")) {
            QCOMPARE(QFile::symLinkTarget(claim), ours);
        }
    }

    // A held claim is renewed: its age starts afresh.
    void refreshRenewsTheClaim()
    {
        QTemporaryDir folder;
        TiffLock mine(folder.path(), kTif);
        // There is nothing to renew before the lock is taken.
        QVERIFY(!mine.refresh());
        QVERIFY(mine.tryLock());
        setAge(mine.lockFilePath(), 3600);
        QVERIFY(mine.refresh());
        const qint64 age = QDateTime::currentMSecsSinceEpoch() - modifiedMilliseconds(mine.lockFilePath());
        // The claim was an hour old, 3600000 ms, so anything under a minute proves the renewal.
        // The second below zero allows for a file time slightly ahead of the clock.
        QVERIFY2(age >= -1000 && age < 60000, qPrintable(QString::number(age)));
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
    // An empty claim names no host, so its age alone decides. The file is opened and closed
    // without a write to leave it at zero bytes.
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

    // The lock belongs to the name, not to the folder: b.tif is free while a.tif is held, and a
    // second object for a.tif is refused.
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
        // 251 and 4 make 255 bytes, the usual limit for a file name on Linux, so a dot in front
        // and a suffix no longer fit unless the name is shortened.
        QTest::newRow("longest name") << QString(251, QLatin1Char('x')) + QStringLiteral(".tif");
        // Each of these letters takes two bytes: 240 and 4 make 244, and the dot and the 13 bytes
        // of ".blattix-lock" would make 258. Counted in characters it would seem to fit.
        QTest::newRow("multi-byte, long") << QString(120, QChar(0x00FC)) + QStringLiteral(".tif");
    }
    void lockFileNames()
    {
        QFETCH(QString, tifName);
        const QString name = tiffLockFileName(tifName);
        QVERIFY(name.startsWith(QLatin1Char('.')));
        // With this ending the lock file could be taken for a TIFF.
        QVERIFY(!name.endsWith(QLatin1String(".tif"), Qt::CaseInsensitive));
        // The name must leave room for seven more bytes, as QLockFile puts this suffix on the name
        // while it removes a stale lock.
        QVERIFY(QFile::encodeName(name + QStringLiteral(".rmlock")).size() <= 255);
        // One letter more must give another name, even where long names are shortened; otherwise
        // two TIFFs would share a lock.
        QVERIFY(tiffLockFileName(tifName + QStringLiteral("x")) != name);

        QTemporaryDir folder;
        TiffLock lock(folder.path(), tifName);
        QVERIFY(lock.tryLock());
        // The leading dot hides the file, so the listing has to ask for hidden ones. The lock file
        // is the only one: locking does not create the TIFF.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    // A TIFF named with its subfolder ("Abt/x.tif") is claimed in the folder given, its own, under its
    // own name: not in a folder of that name below it.
    void claimOfATiffNamedWithItsFolder()
    {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Abt")));
        // The claim belongs at Abt/.Bericht.tif.blattix-lock; joining folder and name as they
        // stand would lead to Abt/Abt.
        TiffLock lock(folder.filePath(QStringLiteral("Abt")), QStringLiteral("Abt/") + kTif);
        QVERIFY(lock.tryLock());
        QCOMPARE(QDir(folder.filePath(QStringLiteral("Abt"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{tiffLockFileName(kTif)});
        lock.unlock();
        QCOMPARE(QDir(folder.filePath(QStringLiteral("Abt"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{});
    }

    // The clean-up names what it leaves with the folder it is shown as.
    void cleanUpNamesTheShownFolder()
    {
        QTemporaryDir folder;
        const QString planted = folder.filePath(tiffLockFileName(kTif));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), planted));
        // The second argument changes only the name in the message; the folder searched is still
        // the first.
        QCOMPARE(removeAbandonedTiffLocks(folder.path(), QStringLiteral("Abt/Sub")),
                 QStringList{QStringLiteral("Sperrdatei ist keine normale Datei: Abt/Sub/") +
                             tiffLockFileName(kTif)});
        QCOMPARE(
            removeAbandonedTiffLocks(folder.path()),
            QStringList{QStringLiteral("Sperrdatei ist keine normale Datei: ") + tiffLockFileName(kTif)});
        // Named twice and still there: the clean-up reports the link and does not remove it.
        QVERIFY(QFileInfo(planted).isSymLink());
    }

    // A claim of ours that we may not open is no claim gone, nor one another run holds: the folder
    // refuses it, and its PDF fails with the system's message instead of waiting for a run that never
    // comes. Root opens any file, so the second user tries it.
    void claimWeMayNotOpenRefusesTheTiff()
    {
        if (!runsAsRoot()) {
            QSKIP("giving a file to another user needs root");
        }
        QTemporaryDir folder;
        QVERIFY(openToSecondUser(folder.path()));
        const QString claim = folder.filePath(kClaimName);
        writeClaim(claim, claimOf(QSysInfo::machineHostName().toUtf8()));
        setAge(claim, 600);
        for (const QString &path : {folder.path(), claim}) {
            QVERIFY(::chown(QFile::encodeName(path).constData(), kSecondUser, kSecondUser) == 0);
        }
        QVERIFY(QFile::setPermissions(claim, {}));
        const std::optional<QByteArray> said = asSecondUser([&folder] {
            TiffLock lock(folder.path(), kTif);
            const bool locked = lock.tryLock();
            return QByteArray::number(locked) + ' ' + QByteArray::number(lock.heldByAnotherRun()) + ' ' +
                   lock.refusal().text().toUtf8();
        });
        QVERIFY(said);
        QCOMPARE(QString::fromUtf8(*said), QStringLiteral("0 0 Ausgabe nicht schreibbar: ") +
                                               QString::fromLocal8Bit(std::strerror(EACCES)));
        QVERIFY(QFileInfo::exists(claim));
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
        // With the system's message.
        QCOMPARE(lock.refusal().text(), QStringLiteral("Ausgabe nicht schreibbar: ") +
                                            QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    }
};

// Written out in place of a QTest macro because the copy that holds the lock must branch off
// before any test runs. Other arguments go to QTest unchanged.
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
