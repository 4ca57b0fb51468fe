// Two runs of `blattix --convert` on one folder at once, twenty times over: a test of its own, so
// that the rest of the command-line tests run beside it.

#include "command_line_fixture.h"
#include "settings_fixture.h"

#include <QTest>

class TestTwoRunsAtOnce : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QVERIFY(SettingsFixture::clearStore());
        clearLog();
    }

    // Two runs on one folder at once (a timer and the window, two machines): no TIFF is ever damaged.
    void twoRunsAtOnce()
    {
        for (int trial = 0; trial < 20; ++trial) {
            CommandLineFixture folders;
            for (int i = 0; i < 6; ++i) {
                QVERIFY(folders.add(i % 2 ? kTenPages : kOnePage, QStringLiteral("p%1.pdf").arg(i)));
            }
            QProcess first;
            QProcess second;
            startBlattix(first, folders.arguments());
            startBlattix(second, folders.arguments());
            const Finished one = collect(first);
            const Finished other = collect(second);
            QCOMPARE(one.exitCode, 0);
            QCOMPARE(other.exitCode, 0);
            QCOMPARE(damage(folders.out()), QString());
            for (int i = 0; i < 6; ++i) {
                QCOMPARE(pagesOf(folders.out(QStringLiteral("p%1.tif").arg(i))), i % 2 ? 10 : 1);
            }
        }
        QCOMPARE(logRecords().size(), 40);
    }
};

QTEST_GUILESS_MAIN(TestTwoRunsAtOnce)
#include "test_two_runs_at_once.moc"
