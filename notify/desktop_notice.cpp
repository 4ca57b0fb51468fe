#include "desktop_notice.h"

#include "conversion/conversion_queue.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

constexpr int kReasonsShown = 3;

class SessionBusNotifier final : public DesktopNotifier
{
public:
    explicit SessionBusNotifier(std::chrono::milliseconds wait)
        : m_wait(wait)
    {
    }

    void notify(const DesktopNotice &notice) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's)
        call << QStringLiteral("BLATTIX") << 0u << QStringLiteral(BLATTIX_ICON_NAME) << notice.summary
             << notice.body.toHtmlEscaped() << QStringList() << QVariantMap() << -1;
        if (m_wait.count() > 0) {
            bus.call(call, QDBus::Block, int(m_wait.count()));
        } else {
            bus.send(call);
        }
    }

private:
    std::chrono::milliseconds m_wait;
};

} // namespace

std::unique_ptr<DesktopNotifier> sessionBusNotifier(std::chrono::milliseconds wait)
{
    return std::make_unique<SessionBusNotifier>(wait);
}

std::optional<DesktopNotice> failedPassNotice(int total, const QList<FailedFile> &failed)
{
    if (failed.isEmpty()) {
        return std::nullopt;
    }
    DesktopNotice notice;
    notice.summary = QStringLiteral("BLATTIX: %1 von %2 %3 nicht konvertiert")
                         .arg(failed.size())
                         .arg(total)
                         .arg(total == 1 ? QStringLiteral("Datei") : QStringLiteral("Dateien"));
    QStringList lines;
    for (const FailedFile &file : failed.first(std::min<qsizetype>(kReasonsShown, failed.size()))) {
        lines.append(file.pdfName + QStringLiteral(": ") + file.reason);
    }
    if (failed.size() > kReasonsShown) {
        lines.append(QStringLiteral("und %1 weitere").arg(failed.size() - kReasonsShown));
    }
    notice.body = lines.join(QLatin1Char('\n'));
    return notice;
}

QList<FailedFile> failedFiles(const PassReport &finished)
{
    QList<FailedFile> failed;
    for (const FileNote &note : finished.notes) {
        if (note.kind == FileNote::Failed) {
            failed.append({note.pdfName, QString(note.text).replace(QLatin1Char('\n'), QLatin1Char(' '))});
        }
    }
    return failed;
}

void notifyFailures(const PassReport &finished, DesktopNotifier &notifier)
{
    if (const auto notice = failedPassNotice(finished.total, failedFiles(finished))) {
        notifier.notify(*notice);
    }
}
