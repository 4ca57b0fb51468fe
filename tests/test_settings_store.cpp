/*
 * Checks that settings written through WriteSetting() reach the store's file on disk and come back
 * through ReadSetting() unchanged, and that a damaged, blocked or full store costs no more than
 * the value concerned. Most tests go through the real file: fixture helpers put bytes or obstacles
 * in its place, the settings functions run, and the file is then examined apart from what they
 * returned. The tests share that one store under the configuration folder, so it has to be cleared
 * before each test. The last test covers storedFolder(), which also asks whether a stored path
 * still names a folder.
 */
#include "files/path_probes.h"
#include "settings/settings_store.h"
#include "settings_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace SettingsFixture;

namespace {

// Asks for the effective user id, as that is the one permission checks go by. Elsewhere than on
// Unix the answer is false, so the permission rows are not skipped there.
bool runningAsRoot()
{
#ifdef Q_OS_UNIX
    return geteuid() == 0;
#else
    return false;
#endif
}

// Holds both keys with values no test row uses as a default, so a value from the file cannot be
// mistaken for "<default>".
const QByteArray kGoodFile = "[Optionen]\ntxtInDir=/srv/eingang\ntxtOutDir=/srv/ausgabe\n";

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each data row too, not just once per function, so rows such as "no
    // file" and "<absent>" can rely on an empty store. When it fails, the test function is not
    // run.
    void init() { QVERIFY(clearStore()); }
    void cleanupTestCase() { clearStore(); }

    void fileLandsInConfigHomeUnderOptionen()
    {
        QVERIFY(WriteSetting(QStringLiteral("txtInDir"), QStringLiteral("/srv/eingang")));
        QCOMPARE(storeFile(),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Blattix/Blattix.conf"));
        const QByteArray text = storeText();
        // The section has to be the very first bytes of the file. The check below begins with a
        // line break so that the key must start its own line.
        QVERIFY2(text.startsWith("[Optionen]\n"), text.constData());
        QVERIFY2(text.contains("\ntxtInDir=/srv/eingang\n"), text.constData());
    }

    void valuesComeBackFromDiskAsWritten_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QStringLiteral("/home/anna/PDF");
        QTest::newRow("umlauts and blanks") << QStringLiteral("/home/jürgen/Bücher für Ämter");
        // Qt's INI format splits an unquoted value at commas into a list, so this one must be
        // protected when written.
        QTest::newRow("comma") << QStringLiteral("/srv/Rechnungen, alt");
        QTest::newRow("ini characters") << QStringLiteral("/srv/a;b#c=d[e]\"f\"");
        QTest::newRow("blanks at the ends") << QStringLiteral("  /srv/x  ");
        QTest::newRow("backslashes") << QStringLiteral("C:\\Program Files\\gs\\gs8.70\\bin");
        // In Qt's INI format this text stands for an invalid variant; unescaped, it would not come
        // back as a string.
        QTest::newRow("looks like a variant") << QStringLiteral("@Invalid()");
        QTest::newRow("empty") << QString();
    }

    void valuesComeBackFromDiskAsWritten()
    {
        QFETCH(QString, value);
        QVERIFY(WriteSetting(QStringLiteral("txtOutDir"), value));
        // The fallback "<absent>" tells a missing key from one stored with empty text, which
        // matters for the "empty" row.
        QCOMPARE(storedKeys().value(QStringLiteral("txtOutDir"), QStringLiteral("<absent>")), value);
        QCOMPARE(ReadSetting(QStringLiteral("txtOutDir"), QStringLiteral("<default>")), value);
    }

    void readsWhatIsOnDisk_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");
        // Empty bytes mean that no file is written at all, not that an empty one is.
        QTest::newRow("no file") << QByteArray() << QStringLiteral("<default>");
        QTest::newRow("key absent") << QByteArray("[Optionen]\ntxtOutDir=/srv\n")
                                    << QStringLiteral("<default>");
        QTest::newRow("other section")
            << QByteArray("[General]\ntxtInDir=/srv\n") << QStringLiteral("<default>");
        // The literal is split because a hex escape takes in every hex digit that follows:
        // unsplit, the "c" of "cher" would become part of \xbc.
        QTest::newRow("utf-8") << QByteArray("[Optionen]\ntxtInDir=/srv/B\xc3\xbc"
                                             "cher\n")
                               << QStringLiteral("/srv/Bücher");
        QTest::newRow("comma written by hand") << QByteArray("[Optionen]\ntxtInDir=/srv/Rechnungen, alt\n")
                                               << QStringLiteral("/srv/Rechnungen, alt");
    }

    void readsWhatIsOnDisk()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        if (!file.isEmpty()) {
            QVERIFY(writeStoreText(file));
        }
        QCOMPARE(ReadSetting(QStringLiteral("txtInDir"), QStringLiteral("<default>")), expected);
    }

    // Nothing about the file may stop the program: reads give the defaults, a write that cannot be done is
    // dropped and leaves the file as it was. Tests run as root, for whom permission bits do not count, so
    // the unreadable file is a folder in its place and the unwritable folder is a file in its place; the
    // permission cases run only for other users.
    void brokenStoreGivesDefaultsAndKeepsWorking_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("writable");
        QTest::newRow("garbage") << QStringLiteral("garbage") << true;
        QTest::newRow("partly damaged") << QStringLiteral("partly") << true;
        QTest::newRow("folder in place of the file") << QStringLiteral("folder-as-file") << false;
        QTest::newRow("file in place of the folder") << QStringLiteral("file-as-folder") << false;
        QTest::newRow("file mode 000") << QStringLiteral("mode-000") << false;
        QTest::newRow("read-only folder") << QStringLiteral("read-only-folder") << false;
    }

    void brokenStoreGivesDefaultsAndKeepsWorking()
    {
        QFETCH(QString, damage);
        QFETCH(bool, writable);
        // Only the two rows that rest on permission bits are skipped for root; the others run for
        // every user.
        if (damage.startsWith(QLatin1String("mode-")) || damage == QLatin1String("read-only-folder")) {
            if (runningAsRoot()) {
                QSKIP("permission bits do not stop root");
            }
        }
        QByteArray before;
        if (damage == QLatin1String("garbage")) {
            for (int i = 0; i < 512; ++i) {
                // Since 37 and 256 share no factor, 512 steps yield every byte value exactly
                // twice, zero bytes and line breaks included, and the same on each run: 11, 48, 85
                // and so on.
                before.append(char((i * 37 + 11) % 256));
            }
        } else if (damage == QLatin1String("partly")) {
            // Valid lines come first, then an unclosed section header and two bytes that never
            // occur in UTF-8. The read below still expects the default, although txtInDir stands
            // intact above the damage.
            before = kGoodFile + "[Optionen\n\"\"\"\xff\xfe\n";
        } else {
            before = kGoodFile;
        }
        // Written in every row before the damage is done, so that there is a file and a folder to
        // replace or lock.
        QVERIFY(writeStoreText(before));
        if (damage == QLatin1String("folder-as-file")) {
            QVERIFY(QFile::remove(storeFile()));
            QVERIFY(QDir().mkpath(storeFile()));
        } else if (damage == QLatin1String("file-as-folder")) {
            QVERIFY(QFile::remove(storeFile()));
            QVERIFY(QDir(storeFolder()).removeRecursively());
            // Opening for writing creates an empty file under the folder's name; it is closed at
            // the end of this block.
            QFile file(storeFolder());
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (damage == QLatin1String("mode-000")) {
            QVERIFY(QFile::setPermissions(storeFile(), {}));
        } else if (damage == QLatin1String("read-only-folder")) {
            QVERIFY(QFile::setPermissions(storeFolder(), QFile::ReadOwner | QFile::ExeOwner));
        }

        QCOMPARE(ReadSetting(QStringLiteral("txtInDir"), QStringLiteral("<default>")),
                 QStringLiteral("<default>"));
        // The result must say whether the value was stored: true for damaged contents, false where
        // the file cannot be replaced.
        QCOMPARE(WriteSetting(QStringLiteral("txtInDir"), QStringLiteral("/neu")), writable);
        if (writable) {
            QCOMPARE(storedKeys().value(QStringLiteral("txtInDir")), QStringLiteral("/neu"));
            QCOMPARE(ReadSetting(QStringLiteral("txtInDir"), QStringLiteral("<default>")),
                     QStringLiteral("/neu"));
        } else {
            // The unwritten value is not handed out as if it were stored.
            QCOMPARE(ReadSetting(QStringLiteral("txtInDir"), QStringLiteral("<default>")),
                     QStringLiteral("<default>"));
        }
        // The obstacle itself must survive the failed write, so nothing was removed to make room.
        if (damage == QLatin1String("folder-as-file")) {
            QVERIFY(QFileInfo(storeFile()).isDir());
        } else if (damage == QLatin1String("file-as-folder")) {
            QVERIFY(QFileInfo(storeFolder()).isFile());
        } else if (!writable) {
            // Access is given back before the contents are compared, the folder first, because the
            // file can only be reached through it.
            QFile::setPermissions(storeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFile::setPermissions(storeFile(), QFile::ReadOwner | QFile::WriteOwner);
            QCOMPARE(storeText(), before);
        }
    }

#ifdef Q_OS_UNIX
    // A write that fails half-way (here: the file size limit, as on a full disk; it stops root too) keeps
    // the file as it was, is not returned by later reads, and is not written later behind the caller's back.
    void failedWriteLosesOnlyThatWrite()
    {
        QVERIFY(WriteSetting(QStringLiteral("txtInDir"), QStringLiteral("/srv/eingang")));
        QVERIFY(WriteSetting(QStringLiteral("txtOutDir"), QStringLiteral("/srv/ausgabe")));
        const QByteArray before = storeText();

        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process; ignored, it lets the write beyond the limit fail
        // with an error instead.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = saved;
        // Eight bytes do not even hold the "[Optionen]" header. Only the soft limit is lowered,
        // since an ordinary user could not raise the hard one again.
        tiny.rlim_cur = 8;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        // Kept in a variable and checked only after limit and handler are restored: a failing
        // QVERIFY returns at once and would leave the limit on for the tests that follow.
        const bool written = WriteSetting(QStringLiteral("txtInDir"), QStringLiteral("/verloren"));
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!written);
        QCOMPARE(storeText(), before);
        QCOMPARE(ReadSetting(QStringLiteral("txtInDir"), {}), QStringLiteral("/srv/eingang"));

        // Writing the other key would also carry out "/verloren" if the failed value were still
        // pending somewhere.
        QVERIFY(WriteSetting(QStringLiteral("txtOutDir"), QStringLiteral("/srv/neu")));
        const QMap<QString, QString> keys = storedKeys();
        QCOMPARE(keys.value(QStringLiteral("txtInDir")), QStringLiteral("/srv/eingang"));
        QCOMPARE(keys.value(QStringLiteral("txtOutDir")), QStringLiteral("/srv/neu"));
    }
#endif

    void storedFolderMustStillBeAFolder_data()
    {
        QTest::addColumn<QString>("stored"); // "<absent>" for no key; names are relative to a fixture folder
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<QString>("expected");
        // The default is missing here, so the result can only come from the stored value.
        QTest::newRow("existing folder") << "Eingang"
                                         << "missing"
                                         << "Eingang";
        // The default replaces an absent key only: a stored folder that is gone leads to the
        // fallback even though the default exists.
        QTest::newRow("folder gone") << "missing"
                                     << "Eingang"
                                     << "<fallback>";
        QTest::newRow("a file") << "datei.pdf"
                                << "Eingang"
                                << "<fallback>";
        QTest::newRow("empty text") << ""
                                    << "Eingang"
                                    << "<fallback>";
        QTest::newRow("absent, default exists") << "<absent>"
                                                << "Eingang"
                                                << "Eingang";
        QTest::newRow("absent, default gone") << "<absent>"
                                              << "missing"
                                              << "<fallback>";
    }

    void storedFolderMustStillBeAFolder()
    {
        QFETCH(QString, stored);
        QFETCH(QString, defaultValue);
        QFETCH(QString, expected);
        QTemporaryDir fixture;
        QVERIFY(QDir(fixture.path()).mkdir(QStringLiteral("Eingang")));
        QFile file(fixture.filePath(QStringLiteral("datei.pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // "Eingang" becomes a path inside the fixture, while markers such as "<fallback>" and
        // empty text pass unchanged. Joined to the path, empty text would name the fixture folder
        // itself, which exists, and the "empty text" row would test something else.
        const auto inFixture = [&](const QString &name) {
            return name.isEmpty() || name.startsWith(QLatin1Char('<')) ? name : fixture.filePath(name);
        };
        if (stored != QLatin1String("<absent>")) {
            QVERIFY(WriteSetting(QStringLiteral("txtInDir"), inFixture(stored)));
        }
        QCOMPARE(
            storedFolder(QStringLiteral("txtInDir"), inFixture(defaultValue), QStringLiteral("<fallback>")),
            inFixture(expected));
    }
};

// Runs without a GUI application, so no display is needed. The .moc file is included below because
// the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
