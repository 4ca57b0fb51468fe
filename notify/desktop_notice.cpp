/*
 * Sends desktop notices over the session bus without blocking the caller. SessionBusNotifier
 * starts one NoticeDelivery per notice, each with a connection of its own, which goes from
 * connecting through authentication to the calls. Success, refusal and timeout all end in finish,
 * which reports back once; when the count of running deliveries falls to zero, the callbacks left
 * with afterSending run.
 */
#include "desktop_notice.h"

#include "files/processes.h"
#include "notify/session_bus.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <vector>

namespace {

// An answer carries the serial of the call it belongs to, so the two calls need different ones.
constexpr quint32 kHelloSerial = 1;
constexpr quint32 kNotifySerial = 2;

// One notice on its way, all on the event loop: connect, introduce ourselves, call Notify, wait for
// the answer. Whatever does not come within the limit is given up, so nothing hangs on a bus that
// accepts a connection and never answers.
class NoticeDelivery final : public QObject
{
public:
    // Both calls are built beforehand, ready to go out as soon as the bus accepts us. The limit
    // covers the whole delivery, not each socket tried.
    NoticeDelivery(const DesktopNotice &notice, std::chrono::milliseconds limit, QObject *parent,
                   std::function<void()> ended)
        : QObject(parent)
        , m_calls(
              busMethodCall(kHelloSerial, QStringLiteral("org.freedesktop.DBus"),
                            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
                            QStringLiteral("Hello")) +
              busMethodCall(kNotifySerial, QStringLiteral("org.freedesktop.Notifications"),
                            QStringLiteral("/org/freedesktop/Notifications"),
                            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"),
                            kNotifySignature,
                            // expire_timeout -1: the server's
                            notifyArguments(QStringLiteral("BLATTIX"), 0, QStringLiteral(BLATTIX_ICON_NAME),
                                            notice.summary, notice.body.toHtmlEscaped(), -1)))
        , m_sockets(busSockets(sessionBusAddress()))
        , m_ended(std::move(ended))
    {
        QTimer::singleShot(limit, this, &NoticeDelivery::finish);
        // Never from inside notify(): whoever called it is told of the end later.
        QMetaObject::invokeMethod(this, &NoticeDelivery::connectNext, Qt::QueuedConnection);
    }

private:
    enum class Stage
    {
        Connecting,
        Authenticating,
        Calling,
    };

    void connectNext()
    {
        // Reached at once when there is no bus address, or after the last socket failed to
        // connect.
        if (m_sockets.isEmpty()) {
            finish();
            return;
        }
        const BusSocket next = m_sockets.takeFirst();
        m_stage = Stage::Connecting;
        if (m_socket) {
            // Cut off first, so that a late signal of the old socket is not taken for one of the
            // new.
            m_socket->disconnect(this);
            m_socket->deleteLater();
        }
        m_socket = new QLocalSocket(this);
        if (next.abstract) {
            m_socket->setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        }
        connect(m_socket, &QLocalSocket::connected, this, [this] {
            m_stage = Stage::Authenticating;
            m_socket->write(busAuthentication(userId()));
        });
        connect(m_socket, &QLocalSocket::readyRead, this, &NoticeDelivery::readAnswers);
        connect(m_socket, &QLocalSocket::disconnected, this, &NoticeDelivery::finish);
        connect(m_socket, &QLocalSocket::errorOccurred, this, [this] {
            // Only a failed connection leads to the next socket; once connected, an error ends the
            // delivery. The call is queued so that the socket is not replaced inside its own
            // signal.
            if (m_stage == Stage::Connecting) {
                QMetaObject::invokeMethod(this, &NoticeDelivery::connectNext, Qt::QueuedConnection);
            } else {
                finish();
            }
        });
        m_socket->connectToServer(next.name, QIODevice::ReadWrite);
    }

    void readAnswers()
    {
        // Answers may arrive in pieces or several at a time, so they are collected here and taken
        // off one by one.
        m_received.append(m_socket->readAll());
        if (m_stage == Stage::Authenticating) {
            const qsizetype lineEnd = m_received.indexOf("\r\n");
            if (lineEnd < 0) {
                // A bus that sends this much without ending its line is given up, so the buffer
                // does not go on growing.
                if (m_received.size() > 4096) {
                    finish();
                }
                return;
            }
            const bool accepted = m_received.startsWith("OK ");
            // Only the line goes; bytes after it stay for readBusMessage.
            m_received.remove(0, lineEnd + 2);
            if (!accepted) {
                finish();
                return;
            }
            m_stage = Stage::Calling;
            // BEGIN ends the text part of the protocol, and messages follow. The bus wants Hello
            // first and takes messages in order, so Notify can go along without waiting for
            // Hello's answer.
            m_socket->write("BEGIN\r\n" + m_calls);
        }
        // No value means that the message is still incomplete: the loop ends and the next
        // readyRead goes on from there.
        while (const std::optional<BusMessage> message = readBusMessage(m_received)) {
            if (message->size == 0) {
                finish();
                return;
            }
            m_received.remove(0, message->size);
            // An error counts as an answer too, for instance when no notification service is
            // there. The answer to Hello and signals of the bus are read and dropped.
            const bool answer =
                message->type == BusMessage::MethodReturn || message->type == BusMessage::Error;
            if (answer && message->replySerial == kNotifySerial) {
                finish();
                return;
            }
        }
    }

    void finish()
    {
        // The timer and several socket signals can all lead here; m_ended is empty after the first
        // time, so the end is told once.
        if (!m_ended) {
            return;
        }
        if (m_socket) {
            // Before abort, whose disconnected signal would otherwise call finish again.
            m_socket->disconnect(this);
            m_socket->abort();
        }
        const std::function<void()> ended = std::move(m_ended);
        m_ended = nullptr;
        // Not deleted directly, since finish may be running inside a signal of the socket, a child
        // of this object.
        deleteLater();
        ended();
    }

    const QByteArray m_calls;
    QList<BusSocket> m_sockets; // still to try
    std::function<void()> m_ended;
    QPointer<QLocalSocket> m_socket;
    Stage m_stage = Stage::Connecting;
    QByteArray m_received;
};

// Owns its deliveries through m_deliveries. Their callbacks use this object, so they must not
// outlive it.
class SessionBusNotifier final : public DesktopNotifier
{
public:
    explicit SessionBusNotifier(std::chrono::milliseconds limit)
        : m_limit(limit)
    {
    }

    ~SessionBusNotifier() override
    {
        // Deliveries still on their way go with it, and tell nobody.
        delete m_deliveries;
    }

    void notify(const DesktopNotice &notice) override
    {
        if (!m_deliveries) {
            m_deliveries = new QObject;
        }
        ++m_onTheirWay;
        new NoticeDelivery(notice, m_limit, m_deliveries, [this] {
            // With two notices on their way, the first end brings the count to 1 and nothing
            // happens; the second brings it to 0 and the waiting callbacks run.
            if (--m_onTheirWay == 0) {
                // Taken out before the loop, as a callback may call afterSending again and so add
                // to m_waiting.
                const auto waiting = std::move(m_waiting);
                m_waiting.clear();
                for (const auto &then : waiting) {
                    then();
                }
            }
        });
    }

    void afterSending(std::function<void()> then) override
    {
        if (m_onTheirWay == 0) {
            then();
        } else {
            m_waiting.push_back(std::move(then));
        }
    }

private:
    std::chrono::milliseconds m_limit;
    QObject *m_deliveries = nullptr; // the parent of those on their way
    int m_onTheirWay = 0;
    std::vector<std::function<void()>> m_waiting;
};

} // namespace

std::unique_ptr<DesktopNotifier> sessionBusNotifier(std::chrono::milliseconds limit)
{
    return std::make_unique<SessionBusNotifier>(limit);
}
