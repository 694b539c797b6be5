#pragma once

#include <QObject>

#include <unordered_map>

#include "Platform/Scheduler.h"

class QTimer;

namespace platform {

// The scheduler of a Qt thread's event loop: each action is a single-shot
// precise QTimer owned by this object, so destroying the scheduler drops every
// pending action.
class QtScheduler final : public QObject, public Scheduler {
public:
    explicit QtScheduler(QObject* parent = nullptr);
    ~QtScheduler() override;

    std::chrono::steady_clock::time_point now() const override;
    TimerId schedule(Duration delay, std::function<void()> action) override;
    void cancel(TimerId id) override;
    void post(std::function<void()> action) override;

private:
    TimerId nextId_ = 1;
    std::unordered_map<TimerId, QTimer*> timers_;
};

}  // namespace platform
