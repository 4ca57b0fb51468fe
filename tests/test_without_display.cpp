// `blattix` without arguments where its window cannot open: the real binary says in German what it
// needs and how to convert without a window, with exit status 69, instead of Qt's abort.

#include "command_line_fixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestWithoutDisplay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void saysWhatTheWindowNeeds_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("named");
        QTest::newRow("no display at all") << QString() << QString() << "weder DISPLAY noch WAYLAND_DISPLAY";
        // An X server that is gone, as a stale DISPLAY of an ssh session gives it.
        QTest::newRow("display unreachable") << "DISPLAY"
                                             << ":32001"
                                             << "DISPLAY=:32001";
        QTest::newRow("wayland unreachable") << "WAYLAND_DISPLAY"
                                             << "blattix-no-such-wayland"
                                             << "WAYLAND_DISPLAY=blattix-no-such-wayland";
        QTest::newRow("unknown platform") << "QT_QPA_PLATFORM"
                                          << "no-such-platform"
                                          << "QT_QPA_PLATFORM=no-such-platform";
    }
    void saysWhatTheWindowNeeds()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, named);
        QProcessEnvironment environment = headless();
        if (!variable.isEmpty()) {
            environment.insert(variable, value);
        }
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        const Finished finished = blattix({}, environment);
        QVERIFY2(finished.ended, qPrintable(finished.err)); // no abort
        QCOMPARE(finished.exitCode, 69);
        QVERIFY2(finished.out.isEmpty(), qPrintable(finished.out));
        QVERIFY2(finished.err.startsWith(QLatin1String("blattix: Das Fenster ")), qPrintable(finished.err));
        QVERIFY2(finished.err.contains(named), qPrintable(finished.err));
        for (const char *hint : {"blattix --convert", "blattix --watch", "blattix --help"}) {
            QVERIFY2(finished.err.contains(QLatin1String(hint)), qPrintable(finished.err));
        }
        // Qt's own English lines stay out of it.
        for (const char *english : {"qt.qpa", "platform plugin", "Reinstalling"}) {
            QVERIFY2(!finished.err.contains(QLatin1String(english)), qPrintable(finished.err));
        }
    }

    // A platform chosen for the window, as the tests and screenshots choose one, still opens it.
    void offscreenStillOpens()
    {
        QProcessEnvironment environment = headless();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        QProcess process;
        startBlattix(process, {}, environment);
        QVERIFY(process.waitForStarted());
        // The window runs until it is closed: ended within this time, it did not open.
        const bool ended = process.waitForFinished(3000);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        process.kill();
        process.waitForFinished();
        QVERIFY2(!ended, qPrintable(QStringLiteral("exit %1: %2").arg(process.exitCode()).arg(err)));
        QVERIFY2(!err.contains(QLatin1String("Das Fenster")), qPrintable(err));
    }

private:
    QTemporaryDir m_runtime;
};

QTEST_GUILESS_MAIN(TestWithoutDisplay)
#include "test_without_display.moc"
