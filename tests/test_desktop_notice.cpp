// The notice of a failed unattended pass: its words, and that the real sender delivers it to a
// notification service on a session bus (a private dbus-daemon with a stand-in service).

#include "conversion/pass/conversion_queue.h"
#include "conversion/unattended/failure_summary.h"
#include "notification_service.h"
#include "notify/desktop_notice.h"
#include "notify/session_bus.h"
#include "recording_notifier.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

namespace {

// A failed pass is followed from its notes to the notice that arrives on a session bus. The first
// tests build file lists and reports by hand and compare the words, with a recording notifier in
// place of a bus. The later ones put a private dbus-daemon or a local socket server behind
// DBUS_SESSION_BUS_ADDRESS and let the real sender talk to it. That variable is shared by the
// whole process, so each bus test sets it before the code that reads it. Sending is asynchronous:
// notify() returns first, and the callback given to afterSending() reports the end while the test
// runs the event loop.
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
    // Without a readable entry the result is empty, and the comparison with the icon that was sent
    // tells of it.
    if (!entry.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray &line : entry.readAll().split('\n')) {
        // The equals sign is part of the prefix, so a translated key such as "Icon[de]=" does not
        // match. The five characters of "Icon=" are then cut off.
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
        // Without failures there is no notice, so the empty texts of this row are never compared.
        QTest::newRow("all converted") << 40 << 0 << QString() << QString();
        QTest::newRow("two of forty")
            << 40 << 2 << QStringLiteral("BLATTIX: 2 von 40 Dateien nicht konvertiert")
            << QStringLiteral("f1.pdf: beschädigt\nf2.pdf: beschädigt");
        // The noun follows the total and not the number of failures: "1 von 1 Datei" here, but "1
        // von 2 Dateien" below.
        QTest::newRow("the only file") << 1 << 1 << QStringLiteral("BLATTIX: 1 von 1 Datei nicht konvertiert")
                                       << QStringLiteral("f1.pdf: beschädigt");
        QTest::newRow("one of two") << 2 << 1 << QStringLiteral("BLATTIX: 1 von 2 Dateien nicht konvertiert")
                                    << QStringLiteral("f1.pdf: beschädigt");
        QTest::newRow("three shown") << 3 << 3 << QStringLiteral("BLATTIX: 3 von 3 Dateien nicht konvertiert")
                                     << QStringLiteral(
                                            "f1.pdf: beschädigt\nf2.pdf: beschädigt\nf3.pdf: beschädigt");
        // The body names three files and sums up the rest: 5 failures less 3 shown leave "und 2
        // weitere". With exactly three, as in the row above, that line is left out.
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
        // This decides whether a notice may exist at all. After it, the check below just skips the
        // row without failures.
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
        // The line break in the text becomes a blank in the notice, "beschädigt: Error", so that
        // each file keeps to one line of the body.
        const FileNote failed{QStringLiteral("a.pdf"), FileNote::Failed,
                              QStringLiteral("beschädigt:\nError")};
        const FileNote left{QStringLiteral("b.pdf"), FileNote::LeftForLater,
                            QStringLiteral("wird noch geschrieben")};
        const FileNote noted{QStringLiteral("c.pdf"), FileNote::Noted,
                             QStringLiteral("Hinweis: Dateiende fehlt")};
        // Failed in an earlier pass, unchanged since: said then, neither named nor counted now.
        const FileNote before{
            QStringLiteral("d.pdf"), FileNote::FailedBefore,
            QStringLiteral("unverändert seit dem Fehler vom 22.12.2026 13:00:03: keine Seiten")};
        QTest::newRow("all converted") << QList<FileNote>{} << QString() << QString();
        QTest::newRow("left and noted") << QList<FileNote>{left, noted} << QString() << QString();
        QTest::newRow("only failed before") << QList<FileNote>{before, before} << QString() << QString();
        // The file that failed before is taken off the total as well: 40 files less 1 give "1 von
        // 39".
        QTest::newRow("a new failure and one before")
            << QList<FileNote>{before, failed}
            << QStringLiteral("BLATTIX: 1 von 39 Dateien nicht konvertiert")
            << QStringLiteral("a.pdf: beschädigt: Error");
        // Files left for later and files with a note stay in the total, so it remains 40 although
        // neither is named.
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
        // A finished pass filled in by hand, with as many files ended as there are in total. The
        // notes need not add up to 40.
        PassReport finished;
        finished.finished = true;
        finished.total = 40;
        finished.ended = 40;
        finished.notes = notes;
        RecordingNotifier notifier;
        notifyFailures(finished, notifier);
        // A pass gives one notice however many notes it has, and none when the row expects no
        // summary.
        QCOMPARE(notifier.sent.size(), summary.isEmpty() ? 0 : 1);
        if (!summary.isEmpty()) {
            QCOMPARE(notifier.sent.first().summary, summary);
            QCOMPARE(notifier.sent.first().body, body);
        }
    }

    // The bus is found where libdbus finds it; addresses of other kinds are passed over.
    void busAddresses_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QList<BusSocket>>("sockets");
        QTest::newRow("path") << QByteArray("unix:path=/run/user/1000/bus")
                              << QList<BusSocket>{{QStringLiteral("/run/user/1000/bus"), false}};
        // The flag is true for an abstract socket, whose name has no file behind it. The guid
        // after the comma is not part of the name.
        QTest::newRow("abstract, with guid") << QByteArray("unix:abstract=/tmp/dbus-Xy,guid=0123456789abcdef")
                                             << QList<BusSocket>{{QStringLiteral("/tmp/dbus-Xy"), true}};
        // The address of the other kind is dropped and the rest keep their order. "%20" and "%2c"
        // are decoded after the address is split, since a decoded comma would end the path at
        // "/tmp/ein Bus".
        QTest::newRow("escaped, after one of another kind")
            << QByteArray("tcp:host=localhost,port=4711;unix:path=/tmp/ein%20Bus%2c2;unix:path=/b")
            << QList<BusSocket>{{QStringLiteral("/tmp/ein Bus,2"), false}, {QStringLiteral("/b"), false}};
        // Neither this address nor "disabled:" names a socket, so the list is empty and there is
        // nothing to connect to.
        QTest::newRow("autolaunch") << QByteArray("autolaunch:") << QList<BusSocket>{};
        QTest::newRow("none") << QByteArray("disabled:") << QList<BusSocket>{};
    }
    void busAddresses()
    {
        QFETCH(QByteArray, address);
        QFETCH(QList<BusSocket>, sockets);
        QCOMPARE(busSockets(address), sockets);
    }

    // A real bus, wherever it listens, with the service on it.
    void deliveredOverTheSessionBus_data()
    {
        QTest::addColumn<QString>("listen");    // empty: where dbus-daemon's session configuration says
        QTest::addColumn<QString>("deadFirst"); // an address before the bus's that nobody listens on
        QTest::newRow("socket file") << QString() << QString();
        // The process number goes in for %1. Abstract names are shared between processes, so two
        // test runs at once would otherwise collide.
        QTest::newRow("abstract socket") << QStringLiteral("unix:abstract=/tmp/blattix-test-%1") << QString();
        // Addresses in the list are separated by semicolons and tried in turn, so a first one
        // without a listener must not end the attempt.
        QTest::newRow("after a dead one") << QString() << QStringLiteral("unix:path=/nonexistent/bus;");
    }
    void deliveredOverTheSessionBus()
    {
        QFETCH(QString, listen);
        QFETCH(QString, deadFirst);
        QProcess daemon;
        // An empty text is passed on as it is, because arg() warns when there is no %1 to replace.
        const QString address = startPrivateBus(
            daemon, listen.isEmpty() ? listen : listen.arg(QCoreApplication::applicationPid()));
        if (address.isEmpty()) {
            QSKIP("dbus-daemon is not installed (scripts/deps --test)");
        }
        // The sender uses the session bus of this environment, looked up for every notice.
        qputenv("DBUS_SESSION_BUS_ADDRESS", (deadFirst + address).toUtf8());
        NotificationService service;
        // The service has to be on the bus before the notice goes out, or nobody would take the
        // call.
        QVERIFY(offerService(address, service));

        const auto notifier = sessionBusNotifier();
        bool sent = false;
        // The name holds '<', '>' and '&', the characters that need escaping in the body.
        notifier->notify({QStringLiteral("BLATTIX: 1 von 2 Dateien nicht konvertiert"),
                          QStringLiteral("a<b>&c.pdf: beschädigt")});
        notifier->afterSending([&sent] { sent = true; });
        // Runs the event loop until the callback has come. The same loop lets the service object,
        // which lives in this thread, receive the call.
        QTRY_VERIFY(sent);
        QCOMPARE(service.received.size(), 1);
        const NotificationService::Received &got = service.received.first();
        QCOMPARE(got.appName, QStringLiteral("BLATTIX"));
        // The icon the menu shows, which the package installs under that name.
        QCOMPARE(got.icon, desktopEntryIcon());
        QCOMPARE(got.summary, QStringLiteral("BLATTIX: 1 von 2 Dateien nicht konvertiert"));
        // Servers read the body as simple markup.
        QCOMPARE(got.body, QStringLiteral("a&lt;b&gt;&amp;c.pdf: beschädigt"));
        // In the notification protocol, -1 leaves it to the server how long the notice is shown.
        QCOMPARE(got.timeout, -1);

        // Qt keeps a named connection until it is dropped. Without this, the next row could be
        // handed the old one, which belongs to a bus that has ended.
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        daemon.terminate();
        QVERIFY(daemon.waitForFinished());
    }

    // Before the window: a session bus that answers is kept for Qt's own D-Bus parts; one that takes
    // the connection and never answers is left alone, within the limit.
    void aSilentBusIsLeftAlone_data()
    {
        QTest::addColumn<QString>("bus"); // "daemon", "abstract daemon" or "silent"
        QTest::addColumn<bool>("kept");
        QTest::newRow("a bus that answers") << QStringLiteral("daemon") << true;
        QTest::newRow("an abstract bus that answers") << QStringLiteral("abstract daemon") << true;
        QTest::newRow("a bus that never answers") << QStringLiteral("silent") << false;
    }
    void aSilentBusIsLeftAlone()
    {
        QFETCH(QString, bus);
        QFETCH(bool, kept);
        QProcess daemon;
        QTemporaryDir folder;
        QLocalServer silent; // listens, and never reads: this thread is busy with the look
        QByteArray address;
        if (bus == QLatin1String("silent")) {
            QVERIFY(silent.listen(folder.filePath(QStringLiteral("bus"))));
            address = "unix:path=" + QFile::encodeName(silent.fullServerName());
        } else {
            address = startPrivateBus(daemon, bus == QLatin1String("daemon")
                                                  ? QString()
                                                  : QStringLiteral("unix:abstract=/tmp/blattix-look-%1")
                                                        .arg(QCoreApplication::applicationPid()))
                          .toUtf8();
            if (address.isEmpty()) {
                QSKIP("dbus-daemon is not installed (scripts/deps --test)");
            }
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QElapsedTimer clock;
        clock.start();
        avoidSilentSessionBus(std::chrono::milliseconds(700));
        // Given up at its limit, well within this however loaded the machine; without one it would wait
        // for as long as the bus stays silent.
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), kept ? address : QByteArray("disabled:"));
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            QVERIFY(daemon.waitForFinished());
        }
    }

    // A bus that takes the connection and then fails in some way: the notice returns at once, and is
    // given up at once or when its time is up, never later.
    void busThatFails_data()
    {
        QTest::addColumn<QByteArray>("answer");  // what the bus says to the authentication
        QTest::addColumn<bool>("hangsUp");       // and whether it closes the connection then
        QTest::addColumn<bool>("untilTheLimit"); // given up only when the time is up
        QTest::newRow("never answers") << QByteArray() << false << true;
        QTest::newRow("hangs up at once") << QByteArray() << true << false;
        QTest::newRow("rejects us") << QByteArray("REJECTED EXTERNAL\r\n") << false << false;
        QTest::newRow("takes us, never answers the call")
            << QByteArray("OK 0123456789abcdef0123456789abcdef\r\n") << false << true;
        QTest::newRow("answers garbage")
            << QByteArray("OK 0123456789abcdef0123456789abcdef\r\n" + QByteArray(32, 'x')) << false << false;
    }
    void busThatFails()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, hangsUp);
        QFETCH(bool, untilTheLimit);
        QTemporaryDir folder;
        QLocalServer bus;
        QVERIFY(bus.listen(folder.filePath(QStringLiteral("bus"))));
        QList<QLocalSocket *> clients;
        connect(&bus, &QLocalServer::newConnection, &bus, [&] {
            QLocalSocket *client = bus.nextPendingConnection();
            clients.append(client);
            // Answers the authentication, and nothing after it.
            connect(client, &QLocalSocket::readyRead, client,
                    [client, answer, hangsUp, first = true]() mutable {
                        client->readAll();
                        if (first && !answer.isEmpty()) {
                            client->write(answer);
                        }
                        if (hangsUp) {
                            client->disconnectFromServer();
                        }
                        first = false;
                    });
        });
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(bus.fullServerName()));

        // A notice given up at once is given up long before a limit of ten minutes; one given up when
        // its time is up waits for the whole of its limit, and no longer than the wait below.
        const std::chrono::milliseconds limit =
            untilTheLimit ? std::chrono::milliseconds(3000) : std::chrono::minutes(10);
        const auto notifier = sessionBusNotifier(limit);
        QElapsedTimer clock;
        clock.start();
        notifier->notify(
            {QStringLiteral("BLATTIX: 1 von 1 Dateien nicht konvertiert"), QStringLiteral("a.pdf")});
        bool sent = false;
        notifier->afterSending([&sent] { sent = true; });
        if (untilTheLimit) {
            QVERIFY(!sent); // notify() returned before the bus was given up: it does not wait
        }
        QTRY_VERIFY_WITH_TIMEOUT(sent, 30000);
        QCOMPARE(clients.size(), 1);
        if (untilTheLimit) {
            // A coarse timer may fire up to 5 % early.
            QVERIFY2(clock.elapsed() >= limit.count() * 9 / 10, qPrintable(QString::number(clock.elapsed())));
        }
    }
};

// The application object made here supplies the event loop that sockets and D-Bus need, and it
// asks for no display.
QTEST_GUILESS_MAIN(TestDesktopNotice)
#include "test_desktop_notice.moc"
