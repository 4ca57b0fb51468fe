#pragma once

#include <chrono>
#include <functional>
#include <memory>

// A timer of a watch: calls back each time its interval has passed, or once.
class WatchTimer
{
public:
    virtual ~WatchTimer() = default;
    // Starts it anew, from now.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Where a watch's timers come from: the system's run on the event loop; a test's move on when told,
// so that a watch's rules are tested without waiting for them.
class WatchClock
{
public:
    virtual ~WatchClock() = default;
    virtual std::unique_ptr<WatchTimer> makeTimer(bool singleShot, std::function<void()> fired) = 0;
};

// The event loop's timers (QTimer).
WatchClock &systemWatchClock();
