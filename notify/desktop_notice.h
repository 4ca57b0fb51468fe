#pragma once

#include <chrono>
#include <functional>
#include <memory>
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
    // Returns at once; the notice goes out from the event loop.
    virtual void notify(const DesktopNotice &notice) = 0;
    // Calls then once every notice given so far has been delivered or given up: at once when none is
    // on its way. For a program about to exit.
    virtual void afterSending(std::function<void()> then) { then(); }
};

// The session bus's notification service. Without a session bus, or without a service on it, a notice
// is silently dropped; so is one the bus has not taken and answered within limit.
std::unique_ptr<DesktopNotifier>
sessionBusNotifier(std::chrono::milliseconds limit = std::chrono::seconds(25));
