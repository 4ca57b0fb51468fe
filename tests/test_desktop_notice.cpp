// The notice of a failed unattended pass: its words, and that the real sender delivers it to a
// notification service on a session bus (a private dbus-daemon with a stand-in service).

#include "notify/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>
#include <QVariantMap>

namespace {

// Stands in for the desktop's notification service and keeps what it was sent.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Received
    {
        QString appName;
        QString icon;
        QString summary;
        QString body;
        int timeout = 0;
    };
    QList<Received> received;

public Q_SLOTS:
    uint Notify(const QString &appName, uint, const QString &icon, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &, int timeout)
    {
        received.append({appName, icon, summary, body, timeout});
        return uint(received.size());
    }
};

QList<FailedFile> failures(int count)
{
    QList<FailedFile> files;
    for (int i = 1; i <= count; ++i) {
        files.append({QStringLiteral("f%1.pdf").arg(i), QStringLiteral("beschädigt")});
    }
    return files;
}

} // namespace

class TestDesktopNotice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wording_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        QTest::newRow("all converted") << 40 << 0 << QString() << QString();
        QTest::newRow("two of forty")
            << 40 << 2 << QStringLiteral("BLATTIX: 2 von 40 Dateien nicht konvertiert")
            << QStringLiteral("f1.pdf: beschädigt\nf2.pdf: beschädigt");
        QTest::newRow("three shown") << 3 << 3 << QStringLiteral("BLATTIX: 3 von 3 Dateien nicht konvertiert")
                                     << QStringLiteral(
                                            "f1.pdf: beschädigt\nf2.pdf: beschädigt\nf3.pdf: beschädigt");
        QTest::newRow("more than shown")
            << 9 << 5 << QStringLiteral("BLATTIX: 5 von 9 Dateien nicht konvertiert")
            << QStringLiteral("f1.pdf: beschädigt\nf2.pdf: beschädigt\nf3.pdf: beschädigt\nund 2 weitere");
    }
    void wording()
    {
        QFETCH(int, total);
        QFETCH(int, failed);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        const std::optional<DesktopNotice> notice = failedPassNotice(total, failures(failed));
        QCOMPARE(notice.has_value(), failed > 0);
        if (notice) {
            QCOMPARE(notice->summary, summary);
            QCOMPARE(notice->body, body);
        }
    }

    void deliveredOverTheSessionBus()
    {
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address")});
        if (!daemon.waitForStarted()) {
            QSKIP("dbus-daemon is not installed (scripts/deps --test)");
        }
        QVERIFY(daemon.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(daemon.readLine().trimmed());
        // The sender uses the session bus of this environment, looked up on its first use.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

        QDBusConnection serviceSide = QDBusConnection::connectToBus(address, QStringLiteral("service"));
        QVERIFY(serviceSide.isConnected());
        NotificationService service;
        QVERIFY(serviceSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                           QDBusConnection::ExportAllSlots));
        QVERIFY(serviceSide.registerService(QStringLiteral("org.freedesktop.Notifications")));

        const auto notifier = sessionBusNotifier();
        notifier->notify({QStringLiteral("BLATTIX: 1 von 2 Dateien nicht konvertiert"),
                          QStringLiteral("a<b>&c.pdf: beschädigt")});
        QTRY_COMPARE(service.received.size(), 1);
        const NotificationService::Received &got = service.received.first();
        QCOMPARE(got.appName, QStringLiteral("BLATTIX"));
        QCOMPARE(got.icon, QStringLiteral("blattix"));
        QCOMPARE(got.summary, QStringLiteral("BLATTIX: 1 von 2 Dateien nicht konvertiert"));
        // Servers read the body as simple markup.
        QCOMPARE(got.body, QStringLiteral("a&lt;b&gt;&amp;c.pdf: beschädigt"));
        QCOMPARE(got.timeout, -1);

        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        daemon.terminate();
        QVERIFY(daemon.waitForFinished());
    }
};

QTEST_GUILESS_MAIN(TestDesktopNotice)
#include "test_desktop_notice.moc"
