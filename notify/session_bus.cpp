/*
 * Finds the session bus and speaks the part of the D-Bus protocol that sending a notice takes. The
 * address functions read the environment, and two of them also set it for the whole process. The
 * others only turn values into bytes or bytes into a BusMessage: the caller owns the connection,
 * sends busAuthentication first, then the calls, and hands what it received to readBusMessage.
 * Marshaller keeps the alignment for both header and arguments.
 */
#include "session_bus.h"

#include "files/local_socket.h"
#include "files/processes.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

// No answer of the bus is anywhere near this; more is taken for garbage.
constexpr quint32 kMaxMessageBytes = 1 << 20;

// The protocol's numbers for the header fields; they go onto the wire as they stand.
enum HeaderField : quint8
{
    kPath = 1,
    kInterface = 2,
    kMember = 3,
    kReplySerial = 5,
    kDestination = 6,
    kSignature = 8,
};

// Rounds up to a multiple of boundary: 13 becomes 16 for boundary 8, and 16 stays 16.
qsizetype alignedTo(qsizetype at, int boundary)
{
    return (at + boundary - 1) / boundary * boundary;
}

// Appends values in the wire format, little-endian, each at its boundary from the start of bytes.
class Marshaller
{
public:
    // Alignment counts from the start of bytes, so bytes must begin where a message or a body
    // begins.
    explicit Marshaller(QByteArray &bytes)
        : m_bytes(bytes)
    {
    }

    void align(int boundary) { m_bytes.append(alignedTo(m_bytes.size(), boundary) - m_bytes.size(), '\0'); }
    void byte(quint8 value) { m_bytes.append(char(value)); }
    void uint32(quint32 value)
    {
        align(4);
        char bytes[4];
        qToLittleEndian(value, bytes);
        m_bytes.append(bytes, 4);
    }
    void string(const QString &text)
    {
        // A string holds no zero byte.
        const QByteArray utf8 = text.toUtf8().replace('\0', ' ');
        // The length counts UTF-8 bytes without the closing zero: "abc" gives 3, 0, 0, 0, then the
        // letters and a zero.
        uint32(quint32(utf8.size()));
        m_bytes.append(utf8).append('\0');
    }
    void signature(const QByteArray &types)
    {
        // Unlike a string, a signature has a length of one byte and needs no alignment.
        byte(quint8(types.size()));
        m_bytes.append(types).append('\0');
    }
    // One (code, variant) entry of the header's field array.
    void field(HeaderField code, char type, const QString &value)
    {
        // Each entry starts at a multiple of 8. The variant is the value's type as a signature,
        // then the value; object paths are written like strings.
        align(8);
        byte(code);
        signature(QByteArray(1, type));
        if (type == 'g') {
            signature(value.toLatin1());
        } else {
            string(value);
        }
    }

private:
    QByteArray &m_bytes;
};

// An address's value with its %XX escapes resolved.
QByteArray unescaped(const QByteArray &value)
{
    return QByteArray::fromPercentEncoding(value);
}

// Only [-0-9A-Za-z_/.*] may stand as they are.
QByteArray escaped(const QByteArray &value)
{
    // Qt would encode '/' and '*' but leave '~' alone; the arguments reverse both.
    return value.toPercentEncoding("/*", "~");
}

} // namespace

QList<BusSocket> busSockets(const QByteArray &address)
{
    QList<BusSocket> sockets;
    // Entries are kept in their order, which is the order of trying.
    // "unix:path=/run/user/1000/bus" gives one socket of that name, not abstract.
    for (const QByteArray &entry : address.split(';')) {
        const qsizetype colon = entry.indexOf(':');
        if (colon < 0 || entry.left(colon) != "unix") {
            continue;
        }
        for (const QByteArray &pair : entry.mid(colon + 1).split(',')) {
            const qsizetype equals = pair.indexOf('=');
            const QByteArray key = pair.left(equals);
            // Unescaped only after splitting, so an escaped comma or semicolon in a path does not
            // cut it.
            const QString value = QString::fromLocal8Bit(unescaped(pair.mid(equals + 1)));
            // A pair without '=' has equals at -1 and is dropped here.
            if (equals > 0 && !value.isEmpty() && (key == "path" || key == "abstract")) {
                sockets.append({value, key == "abstract"});
                break;
            }
        }
    }
    return sockets;
}

QByteArray sessionBusAddress()
{
    // A given address wins over the user's bus below the runtime folder. An empty result means no
    // bus, and busSockets makes an empty list of it.
    if (const QByteArray given = qgetenv("DBUS_SESSION_BUS_ADDRESS"); !given.isEmpty()) {
        return given;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString userBus = runtime + QStringLiteral("/bus");
    if (runtime.isEmpty() || !QFileInfo::exists(userBus)) {
        return {};
    }
    return "unix:path=" + escaped(QFile::encodeName(userBus));
}

void preventSessionBusAutolaunch()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QByteArray address = sessionBusAddress();
        // "disabled:" names no transport, so a client finds an address that leads nowhere instead
        // of none at all.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.isEmpty() ? QByteArray("disabled:") : address);
    }
}

void avoidSilentSessionBus(std::chrono::milliseconds limit)
{
    const QList<BusSocket> sockets = busSockets(sessionBusAddress());
    if (sockets.isEmpty()) {
        return; // nothing Qt would connect to
    }
    // The limit is given for each socket, so several silent ones can take several times as long.
    for (const BusSocket &socket : sockets) {
        // The first socket that answers is the one libdbus keeps.
        if (localSocketAnswers(QFile::encodeName(socket.name), socket.abstract, busAuthentication(userId()),
                               limit)) {
            return;
        }
    }
    // From here on sessionBusAddress returns this too, and busSockets finds nothing in it, so
    // later notices are dropped without a connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

QByteArray busAuthentication(qint64 userId)
{
    // The protocol wants a zero byte first, then the user id as the hex form of its decimal
    // digits: 1000 is sent as 31303030.
    return QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(userId).toHex() + "\r\n";
}

QByteArray busMethodCall(quint32 serial, const QString &destination, const QString &path,
                         const QString &interface, const QString &member, const QByteArray &signature,
                         const QByteArray &body)
{
    QByteArray message;
    Marshaller out(message);
    // 'l' announces little-endian, which is what Marshaller writes.
    out.byte('l');
    out.byte(quint8(BusMessage::MethodCall));
    out.byte(0); // flags: a reply is wanted
    out.byte(1); // protocol version
    out.uint32(quint32(body.size()));
    out.uint32(serial);
    // The length of the fields is known only once they are written, so a zero holds its place, at
    // offset 12.
    const qsizetype fieldsLengthAt = message.size();
    out.uint32(0);
    const qsizetype fieldsStart = message.size();
    out.field(kPath, 'o', path);
    out.field(kDestination, 's', destination);
    out.field(kInterface, 's', interface);
    out.field(kMember, 's', member);
    // A call without arguments, such as Hello, has no signature field.
    if (!signature.isEmpty()) {
        out.field(kSignature, 'g', QString::fromLatin1(signature));
    }
    // Filled in before the padding, which does not count as part of the fields.
    qToLittleEndian(quint32(message.size() - fieldsStart), message.data() + fieldsLengthAt);
    out.align(8);
    // The body starts at a multiple of 8, so the alignment it was built with from its own start
    // still holds.
    return message + body;
}

// Order and types must match the signature sent with the call, kNotifySignature.
QByteArray notifyArguments(const QString &appName, quint32 replacesId, const QString &icon,
                           const QString &summary, const QString &body, qint32 expireTimeout)
{
    QByteArray arguments;
    Marshaller out(arguments);
    out.string(appName);
    out.uint32(replacesId);
    out.string(icon);
    out.string(summary);
    out.string(body);
    // An empty array is just its length in bytes, 0.
    out.uint32(0); // actions: none
    out.uint32(0); // hints: none; the padding to a dictionary entry's boundary comes all the same
    out.align(8);
    // The cast keeps the bits, so -1 goes out as four bytes of 0xFF.
    out.uint32(quint32(expireTimeout));
    return arguments;
}

// Looks at the first message in bytes and removes nothing. No value asks for more bytes; a
// BusMessage left empty says that these are no message; otherwise size tells the caller how much
// to take off.
std::optional<BusMessage> readBusMessage(const QByteArray &bytes)
{
    constexpr qsizetype kFixedHeader = 16;
    if (bytes.size() < kFixedHeader) {
        return std::nullopt;
    }
    // The sender chooses the byte order, so both must be readable.
    const bool little = bytes.at(0) == 'l';
    if ((!little && bytes.at(0) != 'B') || bytes.at(3) != 1) {
        return BusMessage{};
    }
    const auto uint32At = [&bytes, little](qsizetype at) {
        return little ? qFromLittleEndian<quint32>(bytes.constData() + at)
                      : qFromBigEndian<quint32>(bytes.constData() + at);
    };
    const quint32 bodyLength = uint32At(4);
    const quint32 fieldsLength = uint32At(12);
    // Checked before waiting for the rest, or a garbage length would keep the caller collecting.
    if (bodyLength > kMaxMessageBytes || fieldsLength > kMaxMessageBytes) {
        return BusMessage{};
    }
    const qsizetype fieldsEnd = kFixedHeader + fieldsLength;
    // The padding after the fields counts, that after the body does not exist: fields of 61 bytes
    // end at 77, the body starts at 80, and with 4 bytes of body the size is 84.
    const qsizetype size = alignedTo(fieldsEnd, 8) + bodyLength;
    if (bytes.size() < size) {
        return std::nullopt;
    }

    BusMessage message;
    message.type = quint8(bytes.at(1));
    message.size = size;
    // The fields the bus writes are strings, object paths, signatures and numbers; a kind it may add
    // one day ends the walk, and only the reply serial is wanted.
    qsizetype at = kFixedHeader;
    while (true) {
        at = alignedTo(at, 8);
        if (at + 2 > fieldsEnd) {
            break;
        }
        const quint8 code = quint8(bytes.at(at));
        const qsizetype typesLength = quint8(bytes.at(at + 1));
        const QByteArray types = bytes.mid(at + 2, typesLength);
        // Past the code, the length, the types and their closing zero. A "u" field at 16 thus has
        // its number at 20, and the next field starts at 24.
        at += 2 + typesLength + 1;
        if (types == "u") {
            at = alignedTo(at, 4);
            if (at + 4 > fieldsEnd) {
                break;
            }
            if (code == kReplySerial) {
                message.replySerial = uint32At(at);
            }
            at += 4;
        } else if (types == "s" || types == "o") {
            at = alignedTo(at, 4);
            if (at + 4 > fieldsEnd) {
                break;
            }
            // Skips the length, the text and its zero. A length that leads past fieldsEnd ends the
            // walk at the check above.
            at += 4 + qsizetype(uint32At(at)) + 1;
        } else if (types == "g" && at < fieldsEnd) {
            at += 1 + quint8(bytes.at(at)) + 1;
        } else {
            break;
        }
    }
    // Also returned when no reply serial was found, so that the caller can take the message off
    // and go on.
    return message;
}
