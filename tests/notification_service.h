#pragma once

// A stand-in for the desktop's notification service on a private session bus (dbus-daemon), for tests
// of the real D-Bus call.

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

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

// A private session bus: started, then its address. listen names where it listens when not where the
// session bus's configuration says ("unix:abstract=/tmp/x").
inline QString startPrivateBus(QProcess &daemon, const QString &listen = {})
{
    QStringList arguments{QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")};
    if (!listen.isEmpty()) {
        arguments << QStringLiteral("--address=") + listen;
    }
    daemon.start(QStringLiteral("dbus-daemon"), arguments);
    if (!daemon.waitForStarted() || !daemon.waitForReadyRead(10000)) {
        return {};
    }
    return QString::fromUtf8(daemon.readLine().trimmed());
}

// Puts service on the bus at address under the notification service's name, over its own connection.
inline bool offerService(const QString &address, NotificationService &service)
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("service"));
    return bus.isConnected() &&
           bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                              QDBusConnection::ExportAllSlots) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

// A private session bus with the notification service on it, for the scope of a test; the bus goes
// before the test does, also when a check fails. address() is empty when dbus-daemon is not installed.
class NoticeBus
{
public:
    NoticeBus()
        : m_address(startPrivateBus(m_daemon))
    {
        m_offered = !m_address.isEmpty() && offerService(m_address, service);
    }
    ~NoticeBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        m_daemon.terminate();
        if (!m_daemon.waitForFinished()) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }
    NoticeBus(const NoticeBus &) = delete;
    NoticeBus &operator=(const NoticeBus &) = delete;

    QString address() const { return m_address; }
    bool offered() const { return m_offered; }
    // environment with this bus as the session bus.
    QProcessEnvironment with(QProcessEnvironment environment) const
    {
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        return environment;
    }

private:
    QProcess m_daemon;
    QString m_address;
    bool m_offered = false;

public:
    NotificationService service;
};

// A NoticeBus named bus for the rest of the test; the test is skipped where dbus-daemon is missing.
#define START_NOTICE_BUS(bus)                                                                                \
    NoticeBus bus;                                                                                           \
    if (bus.address().isEmpty()) {                                                                           \
        QSKIP("dbus-daemon is not installed (scripts/deps --test)");                                         \
    }                                                                                                        \
    QVERIFY(bus.offered())
