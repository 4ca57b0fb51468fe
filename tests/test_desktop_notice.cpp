// The notice of a failed unattended pass: its words, and that the real sender delivers it to a
// notification service on a session bus (a private dbus-daemon with a stand-in service).

#include "conversion/conversion_queue.h"
#include "notification_service.h"
#include "notify/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QVariantMap>

namespace {

class RecordingNotifier final : public DesktopNotifier
{
public:
    void notify(const DesktopNotice &notice) override { sent.append(notice); }
    QList<DesktopNotice> sent;
};

QList<FailedFile> failures(int count)
{
    QList<FailedFile> files;
    for (int i = 1; i <= count; ++i) {
        files.append({QStringLiteral("f%1.pdf").arg(i), QStringLiteral("beschädigt")});
    }
    return files;
}

// The Icon= of the desktop entry.
QString desktopEntryIcon()
{
    QFile entry(QStringLiteral(BLATTIX_DESKTOP_FILE));
    if (!entry.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray &line : entry.readAll().split('\n')) {
        if (line.startsWith("Icon=")) {
            return QString::fromUtf8(line.mid(5).trimmed());
        }
    }
    return {};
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
        QTest::newRow("the only file") << 1 << 1 << QStringLiteral("BLATTIX: 1 von 1 Datei nicht konvertiert")
                                       << QStringLiteral("f1.pdf: beschädigt");
        QTest::newRow("one of two") << 2 << 1 << QStringLiteral("BLATTIX: 1 von 2 Dateien nicht konvertiert")
                                    << QStringLiteral("f1.pdf: beschädigt");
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

    // Only failures count: files left for the next hour and converted files with a note do not.
    void onlyFailuresAreNoticed_data()
    {
        QTest::addColumn<QList<FileNote>>("notes");
        QTest::addColumn<QString>("summary"); // empty: no notice
        QTest::addColumn<QString>("body");
        const FileNote failed{QStringLiteral("a.pdf"), FileNote::Failed,
                              QStringLiteral("beschädigt:\nError")};
        const FileNote left{QStringLiteral("b.pdf"), FileNote::LeftForLater,
                            QStringLiteral("wird noch geschrieben")};
        const FileNote noted{QStringLiteral("c.pdf"), FileNote::Noted,
                             QStringLiteral("Hinweis: Dateiende fehlt")};
        QTest::newRow("all converted") << QList<FileNote>{} << QString() << QString();
        QTest::newRow("left and noted") << QList<FileNote>{left, noted} << QString() << QString();
        QTest::newRow("one failed among others")
            << QList<FileNote>{left, failed, noted}
            << QStringLiteral("BLATTIX: 1 von 40 Dateien nicht konvertiert")
            << QStringLiteral("a.pdf: beschädigt: Error");
    }
    void onlyFailuresAreNoticed()
    {
        QFETCH(QList<FileNote>, notes);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        PassReport finished;
        finished.finished = true;
        finished.total = 40;
        finished.ended = 40;
        finished.notes = notes;
        RecordingNotifier notifier;
        notifyFailures(finished, notifier);
        QCOMPARE(notifier.sent.size(), summary.isEmpty() ? 0 : 1);
        if (!summary.isEmpty()) {
            QCOMPARE(notifier.sent.first().summary, summary);
            QCOMPARE(notifier.sent.first().body, body);
        }
    }

    void deliveredOverTheSessionBus()
    {
        QProcess daemon;
        const QString address = startPrivateBus(daemon);
        if (address.isEmpty()) {
            QSKIP("dbus-daemon is not installed (scripts/deps --test)");
        }
        // The sender uses the session bus of this environment, looked up on its first use.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        NotificationService service;
        QVERIFY(offerService(address, service));

        const auto notifier = sessionBusNotifier();
        notifier->notify({QStringLiteral("BLATTIX: 1 von 2 Dateien nicht konvertiert"),
                          QStringLiteral("a<b>&c.pdf: beschädigt")});
        QTRY_COMPARE(service.received.size(), 1);
        const NotificationService::Received &got = service.received.first();
        QCOMPARE(got.appName, QStringLiteral("BLATTIX"));
        // The icon the menu shows, which the package installs under that name.
        QCOMPARE(got.icon, desktopEntryIcon());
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
