#pragma once

#include <chrono>
#include <optional>
#include <QByteArray>
#include <QList>
#include <QString>

// Just enough of the D-Bus wire protocol to call one method on the session bus, on the event loop and
// with a time limit. Qt's own D-Bus connection cannot be given one: a bus that accepts the connection
// and never answers holds it (and the program's exit, which waits for it) for ever.

// A socket a session bus address names.
struct BusSocket
{
    QString name;          // a path, or a name in the abstract namespace
    bool abstract = false; // Linux's abstract socket namespace
    friend bool operator==(const BusSocket &, const BusSocket &) = default;
};

// The sockets of an address ("unix:path=/run/user/1000/bus;unix:abstract=/tmp/dbus-x,guid=..."), in
// the order to try them; kinds of address this program does not connect to (tcp:, autolaunch:...) are
// left out.
QList<BusSocket> busSockets(const QByteArray &address);

// The session bus address of this environment: $DBUS_SESSION_BUS_ADDRESS, or else the user's bus in
// $XDG_RUNTIME_DIR when it is there; empty when there is none.
QByteArray sessionBusAddress();

// libdbus, which Qt's own D-Bus parts use (accessibility, the platform theme), starts a session bus
// of its own when it finds none and $DISPLAY is set (dbus-launch), and that bus outlives the program.
// To be called before the application object: an empty $DBUS_SESSION_BUS_ADDRESS is set to the
// user's bus when there is one, or else to an address nobody connects to.
void preventSessionBusAutolaunch();

// Qt's own D-Bus parts cannot be given a time limit either: a bus that takes the connection and never
// answers holds the window before it is shown. To be called before the application object, after
// preventSessionBusAutolaunch: when no socket of the session bus answers the first step of a
// connection within limit, the bus is left alone for this process ($DBUS_SESSION_BUS_ADDRESS names
// none).
void avoidSilentSessionBus(std::chrono::milliseconds limit);

// What a client sends first: a zero byte, then the request to be known by its user number.
QByteArray busAuthentication(qint64 userId);

// One method call, little-endian. signature and body describe the arguments (body already marshalled,
// starting at an 8-byte boundary); empty for none.
QByteArray busMethodCall(quint32 serial, const QString &destination, const QString &path,
                         const QString &interface, const QString &member, const QByteArray &signature = {},
                         const QByteArray &body = {});

// The arguments of org.freedesktop.Notifications.Notify (signature "susssasa{sv}i"): no actions, no
// hints.
QByteArray notifyArguments(const QString &appName, quint32 replacesId, const QString &icon,
                           const QString &summary, const QString &body, qint32 expireTimeout);
inline constexpr char kNotifySignature[] = "susssasa{sv}i";

// The start of what the bus sent: one whole message, or nothing while it is incomplete.
struct BusMessage
{
    enum Type
    {
        MethodCall = 1,
        MethodReturn = 2,
        Error = 3,
        Signal = 4,
    };
    int type = 0;
    quint32 replySerial = 0; // the call it answers, 0 when none
    qsizetype size = 0;      // bytes, to be taken off the front
};
// Nothing while bytes hold less than a whole message; a message of size 0 when they cannot be read
// as one (the connection is of no further use).
std::optional<BusMessage> readBusMessage(const QByteArray &bytes);
