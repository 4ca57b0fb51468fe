/*
 * Puts a watch's timers on Qt's event loop: the clock hands out timers that each wrap a QTimer, so
 * a callback can run only while that loop runs.
 */
#include "watch_clock.h"

#include <QTimer>

namespace {

class SystemTimer final : public WatchTimer
{
public:
    SystemTimer(bool singleShot, std::function<void()> fired)
    {
        m_timer.setSingleShot(singleShot);
        // The timer is also the connection's context, so fired is never called once the timer is
        // destroyed.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(fired));
    }
    void start(std::chrono::milliseconds interval) override { m_timer.start(interval); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class SystemClock final : public WatchClock
{
public:
    std::unique_ptr<WatchTimer> makeTimer(bool singleShot, std::function<void()> fired) override
    {
        return std::make_unique<SystemTimer>(singleShot, std::move(fired));
    }
};

} // namespace

WatchClock &systemWatchClock()
{
    static SystemClock clock;
    return clock;
}
