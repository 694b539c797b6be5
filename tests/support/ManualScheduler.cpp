#include "ManualScheduler.h"

#include <algorithm>

ManualScheduler::ManualScheduler(std::chrono::system_clock::time_point wallStart)
    : clock_(*this, wallStart)
{
}

platform::Scheduler::TimerId ManualScheduler::schedule(Duration delay, std::function<void()> action)
{
    const TimerId id = nextId_++;
    const Key key{elapsed_ + std::max(delay, Duration::zero()), id};
    queue_.emplace(key, std::move(action));
    keys_.emplace(id, key);
    return id;
}

void ManualScheduler::cancel(TimerId id)
{
    auto found = keys_.find(id);
    if (found == keys_.end()) {
        return;
    }
    queue_.erase(found->second);
    keys_.erase(found);
}

void ManualScheduler::runAt(std::map<Key, std::function<void()>>::iterator entry)
{
    elapsed_ = std::max(elapsed_, entry->first.first);
    auto action = std::move(entry->second);
    keys_.erase(entry->first.second);
    queue_.erase(entry);
    action();
}

int ManualScheduler::runPending()
{
    int count = 0;
    while (!queue_.empty() && queue_.begin()->first.first <= elapsed_) {
        runAt(queue_.begin());
        ++count;
    }
    return count;
}

void ManualScheduler::advance(Duration duration)
{
    const auto target = elapsed_ + std::max(duration, Duration::zero());
    while (!queue_.empty() && queue_.begin()->first.first <= target) {
        runAt(queue_.begin());
    }
    elapsed_ = target;
}

bool ManualScheduler::runNext()
{
    if (queue_.empty()) {
        return false;
    }
    runAt(queue_.begin());
    return true;
}
