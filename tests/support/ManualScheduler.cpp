/*
 * Runs timers and posted actions on virtual time, on the thread that calls the run methods. Timers
 * sit in queue_, sorted by due time and then by id, and keys_ finds a timer's place from its id,
 * so the two maps must change together. Posted actions wait in their own deque and go before any
 * timer. postedMutex_ guards only that deque, so schedule(), cancel() and the run methods belong
 * on one thread.
 */
#include "ManualScheduler.h"

#include <algorithm>

ManualScheduler::ManualScheduler(std::chrono::system_clock::time_point wallStart)
    : clock_(*this, wallStart)
{}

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
    // The entry leaves both maps before the action runs, so the action may cancel its own id or
    // schedule more timers.
    auto action = std::move(entry->second);
    keys_.erase(entry->first.second);
    queue_.erase(entry);
    action();
}

void ManualScheduler::post(std::function<void()> action)
{
    {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(action));
    }
    postedWake_.notify_all();
}

bool ManualScheduler::runOnePosted()
{
    std::function<void()> action;
    {
        std::lock_guard lock(postedMutex_);
        if (posted_.empty()) {
            return false;
        }
        action = std::move(posted_.front());
        posted_.pop_front();
    }
    // Called with the mutex released, because the action may itself call post(), which locks it.
    action();
    return true;
}

std::size_t ManualScheduler::pendingCount() const
{
    std::lock_guard lock(postedMutex_);
    return queue_.size() + posted_.size();
}

int ManualScheduler::runPending()
{
    int count = 0;
    for (;;) {
        if (runOnePosted()) {
            ++count;
        } else if (!queue_.empty() && queue_.begin()->first.first <= elapsed_) {
            runAt(queue_.begin());
            ++count;
        } else {
            return count;
        }
    }
}

bool ManualScheduler::runPostedWithin(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock lock(postedMutex_);
        if (!postedWake_.wait_for(lock, timeout, [this] { return !posted_.empty(); })) {
            return false;
        }
    }
    runPending();
    return true;
}

bool ManualScheduler::runPostedUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    runPending();
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            return false;
        }
        // Waiting in slices of at most 100 ms lets done() be asked again even when nothing is
        // posted.
        runPostedWithin(std::min(left, std::chrono::milliseconds(100)));
    }
    return true;
}

void ManualScheduler::advance(Duration duration)
{
    const auto target = elapsed_ + std::max(duration, Duration::zero());
    // With timers due at 10 and 30, advancing from 0 by 20 runs the first at 10 and ends at 20. A
    // timer that the first one adds with a delay of 5 runs too, at 15.
    for (;;) {
        if (runOnePosted()) {
            continue;
        }
        if (queue_.empty() || queue_.begin()->first.first > target) {
            break;
        }
        runAt(queue_.begin());
    }
    elapsed_ = target;
}

bool ManualScheduler::runNext()
{
    if (runOnePosted()) {
        return true;
    }
    if (queue_.empty()) {
        return false;
    }
    runAt(queue_.begin());
    return true;
}
