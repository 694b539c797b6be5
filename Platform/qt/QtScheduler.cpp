/*
 * Runs actions on the Qt event loop, either after a delay or on a later turn. Each scheduled
 * action has a single-shot timer, kept in a map under its id until it fires or is cancelled. The
 * map has no lock, so schedule() and cancel() belong on the scheduler's own thread, whereas post()
 * only queues an event.
 */
#include "Platform/QtScheduler.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace platform {

QtScheduler::QtScheduler(QObject* parent)
    : QObject(parent)
{}

QtScheduler::~QtScheduler()
{
    // Actions still waiting are dropped without being run.
    for (auto& [id, timer] : timers_) {
        delete timer;
    }
}

std::chrono::steady_clock::time_point QtScheduler::now() const
{
    return std::chrono::steady_clock::now();
}

Scheduler::TimerId QtScheduler::schedule(Duration delay, std::function<void()> action)
{
    const TimerId id = nextId_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // Qt's default coarse timers may fire slightly early.
    timer->setTimerType(Qt::PreciseTimer);
    // Round up so that an action never runs before its delay has passed.
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero())).count();
    // For example, 1.2 ms becomes 2 and a negative delay becomes 0. QTimer takes an int, so the
    // count is capped before the cast.
    timer->setInterval(static_cast<int>(std::min<long long>(millis, std::numeric_limits<int>::max())));
    connect(timer, &QTimer::timeout, this, [this, id, action = std::move(action)]() mutable {
        auto found = timers_.find(id);
        if (found == timers_.end()) {
            return;
        }
        QTimer* fired = found->second;
        // The entry goes before the action runs, so an action that cancels its own id finds
        // nothing, and one that schedules anew can change the map freely.
        timers_.erase(found);
        fired->deleteLater();
        // Moved into a local so that the action does not depend on the timer's closure while it
        // runs.
        auto run = std::move(action);
        run();
    });
    timers_.emplace(id, timer);
    timer->start();
    return id;
}

void QtScheduler::post(std::function<void()> action)
{
    // Queued even when called on this thread, so the action never runs inside post().
    QMetaObject::invokeMethod(
        this, [action = std::move(action)] { action(); }, Qt::QueuedConnection);
}

void QtScheduler::cancel(TimerId id)
{
    auto found = timers_.find(id);
    if (found == timers_.end()) {
        return;
    }
    found->second->stop();
    // cancel() may be called from within a timer's signal, so deletion waits for the event loop.
    found->second->deleteLater();
    timers_.erase(found);
}

}  // namespace platform
