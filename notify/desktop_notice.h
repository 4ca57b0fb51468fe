#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <QList>
#include <QString>

// Desktop notifications (freedesktop.org, over the session bus): how an unattended pass that failed
// reaches the user, who is otherwise not looking.

struct DesktopNotice
{
    QString summary;
    QString body; // plain text; the sender escapes what a server would read as markup
};

// Sends notices. Injected so tests can record them.
class DesktopNotifier
{
public:
    virtual ~DesktopNotifier() = default;
    virtual void notify(const DesktopNotice &notice) = 0;
};

// The session bus's notification service. Without a session bus, or without a service on it, a notice
// is silently dropped. With a wait the call blocks until the service answered or the wait is over (for
// a program about to exit); without one it returns at once.
std::unique_ptr<DesktopNotifier> sessionBusNotifier(std::chrono::milliseconds wait = {});

struct PassReport;

struct FailedFile
{
    QString pdfName;
    QString reason;
};

// The files of a finished pass that failed, each reason on one line.
QList<FailedFile> failedFiles(const PassReport &finished);

// Sends the notice of a finished unattended pass (the window's hourly pass, `--convert --new-only`)
// that failed on some files; nothing when every file converted or was only left for later.
void notifyFailures(const PassReport &finished, DesktopNotifier &notifier);

// The notice for a pass of total files of which failed did not convert ("BLATTIX: 2 von 40 Dateien nicht
// konvertiert", then the first reasons); none when nothing failed.
std::optional<DesktopNotice> failedPassNotice(int total, const QList<FailedFile> &failed);
