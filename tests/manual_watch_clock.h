#pragma once

// Timers for a watch that fire only when the test moves the clock on, and folder events that the test
// tells: a watch's rules in this process, without waiting for them.

#include "conversion/unattended/watch_clock.h"
#include "files/folder_events.h"

#include <algorithm>
#include <QDateTime>
#include <QSet>
#include <vector>

class ManualWatchClock final : public WatchClock
{
public:
    std::unique_ptr<WatchTimer> makeTimer(bool singleShot, std::function<void()> fired) override
    {
        return std::make_unique<Timer>(*this, singleShot, std::move(fired));
    }

    // Moves on by step, firing each timer as it comes due on the way, the earliest first.
    void advance(std::chrono::milliseconds step)
    {
        const std::chrono::milliseconds until = m_elapsed + step;
        for (;;) {
            Timer *next = nullptr;
            for (Timer *timer : m_timers) {
                if (timer->active && timer->due <= until && (!next || timer->due < next->due)) {
                    next = timer;
                }
            }
            if (!next) {
                break;
            }
            m_elapsed = next->due;
            if (next->singleShot) {
                next->active = false;
            } else {
                next->due += std::max(next->interval, std::chrono::milliseconds(1));
            }
            next->fired();
        }
        m_elapsed = until;
    }

    // The system's time moved on by every step: for the queue's readiness, which dates the files by
    // the system's clock.
    QDateTime now() const { return QDateTime::currentDateTimeUtc().addMSecs(m_elapsed.count()); }

private:
    struct Timer final : WatchTimer
    {
        Timer(ManualWatchClock &clock, bool singleShot, std::function<void()> fired)
            : clock(clock)
            , singleShot(singleShot)
            , fired(std::move(fired))
        {
            clock.m_timers.push_back(this);
        }
        ~Timer() override { std::erase(clock.m_timers, this); }
        void start(std::chrono::milliseconds every) override
        {
            interval = every;
            due = clock.m_elapsed + every;
            active = true;
        }
        void stop() override { active = false; }
        bool isActive() const override { return active; }

        ManualWatchClock &clock;
        bool singleShot;
        std::function<void()> fired;
        std::chrono::milliseconds interval{0};
        std::chrono::milliseconds due{0};
        bool active = false;
    };

    std::chrono::milliseconds m_elapsed{0};
    std::vector<Timer *> m_timers;
};

// Folder events as the test tells them: it emits the signals itself. Every folder can be watched.
class ToldFolderEvents final : public FolderEventSource
{
    Q_OBJECT
public:
    bool watch(const QString &folder, QString * = nullptr) override
    {
        ++watchesStarted;
        m_folders.insert(folder);
        return true;
    }
    void unwatch(const QString &folder) override { m_folders.remove(folder); }
    QStringList folders() const override { return m_folders.values(); }
    void watchTree(const QString &folder) override { watch(folder); }
    void setFollowSubfolders(bool) override {}

    int watchesStarted = 0;

private:
    QSet<QString> m_folders;
};
