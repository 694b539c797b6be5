/*
 * Drives coroutine tasks and a repeating timer against a scheduler whose clock moves only when the
 * test says so. A test starts a task from a callable, lets queued turns run through advance() or
 * runPending(), and then inspects what the body wrote to a local log or flag. The handle owns the
 * task, so cancelling it or letting it go out of scope decides how a suspended body ends. Locals
 * captured by reference are declared before the handle, so they are still alive when the coroutine
 * frame is torn down.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "ManualScheduler.h"
#include "Platform/Task.h"

using namespace std::chrono_literals;
using platform::Task;
using platform::TaskContext;
using platform::TaskHandle;

namespace {

// A loop that ticks after each sleep and still ticks once after a cancelled
// sleep, as the monitor loop does.
Task tickLoop(TaskContext task, std::vector<std::string>* log)
{
    // Cancellation is seen here only after the interrupted pass has finished. A cancelled sleep
    // therefore logs "last tick" first, then the condition fails and "end" follows in the same
    // turn.
    while (!task.isCancelled()) {
        const bool slept = co_await task.sleep(1s);
        log->push_back(slept ? "tick" : "last tick");
    }
    log->push_back("end");
}

}  // namespace

TEST(Task, StartsOnTheNextTurnAndSleepsOnVirtualTime)
{
    ManualScheduler scheduler;
    std::vector<std::string> log;
    auto handle = TaskHandle::start(scheduler, [&log](TaskContext t) { return tickLoop(std::move(t), &log); });
    // start() only queues the body, so nothing may have been logged yet.
    EXPECT_TRUE(log.empty());
    // One call covers the queued start and the wakes at 1 s, 2 s and 3 s. The deadline that falls
    // exactly on the new time counts, which gives three ticks.
    scheduler.advance(3s);
    EXPECT_EQ(log, (std::vector<std::string>{"tick", "tick", "tick"}));
    EXPECT_FALSE(handle.isFinished());
}

TEST(Task, CancelWakesTheSleepOnALaterTurnNeverInsideCancel)
{
    ManualScheduler scheduler;
    std::vector<std::string> log;
    auto handle = TaskHandle::start(scheduler, [&log](TaskContext t) { return tickLoop(std::move(t), &log); });
    // Stops halfway through the second sleep: one tick at 1 s, with the next wake due at 2 s.
    scheduler.advance(1500ms);
    handle.cancel();
    EXPECT_EQ(log, (std::vector<std::string>{"tick"}));
    // A single turn carries the loop from the cancelled sleep to its end, without moving the
    // clock.
    EXPECT_EQ(scheduler.runPending(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"tick", "last tick", "end"}));
    EXPECT_TRUE(handle.isFinished());
    // The timer for the 2 s deadline must be gone too, not merely ignored when it fires.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(Task, DroppingTheHandleDestroysASuspendedTaskWithoutResumingIt)
{
    ManualScheduler scheduler;
    std::vector<std::string> log;
    // Lives in the coroutine frame, so its destructor shows when the frame is destroyed, whether
    // or not the body was resumed.
    struct Guard {
        std::vector<std::string>* log;
        ~Guard() { log->push_back("frame destroyed"); }
    };
    {
        auto handle = TaskHandle::start(scheduler, [&log](TaskContext t) -> Task {
            Guard guard{&log};
            co_await t.sleep(10s);
            log.push_back("resumed");
        });
        // The body has to reach its sleep first; otherwise the guard would not exist and the log
        // would stay empty.
        scheduler.runPending();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"frame destroyed"}));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // Goes past the 10 s deadline to show that no leftover timer touches the destroyed frame.
    scheduler.advance(20s);
    EXPECT_EQ(log.size(), 1u);
}

TEST(Task, SleepAfterCancellationDoesNotSuspend)
{
    ManualScheduler scheduler;
    std::vector<bool> results;
    // The three sleeps meet three situations: one runs out, one is pending when cancel() comes,
    // and one is requested after cancellation. The last must return false at once, since the clock
    // does not move again.
    auto handle = TaskHandle::start(scheduler, [&results](TaskContext t) -> Task {
        results.push_back(co_await t.sleep(1s));
        results.push_back(co_await t.sleep(1s));
        results.push_back(co_await t.sleep(1s));
    });
    scheduler.advance(1s);
    handle.cancel();
    scheduler.runPending();
    EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(handle.isFinished());
}

TEST(Task, CapturedStateOutlivesTheStartCall)
{
    ManualScheduler scheduler;
    int counter = 0;
    TaskHandle handle;
    {
        std::string label = "kept";
        // A lambda coroutine reads its captures through the closure object, not from its own
        // frame. The closure passed here is a temporary and label leaves scope before the body
        // runs, so start() has to keep the closure alive for as long as the task.
        handle = TaskHandle::start(scheduler, [&counter, label](TaskContext t) -> Task {
            co_await t.sleep(1s);
            if (label == "kept") {
                ++counter;
            }
        });
    }
    scheduler.advance(2s);
    EXPECT_EQ(counter, 1);
}

TEST(RepeatingTimer, FiresEveryIntervalUntilStoppedEvenFromItsAction)
{
    ManualScheduler scheduler;
    int fired = 0;
    platform::RepeatingTimer* self = nullptr;
    platform::RepeatingTimer timer(scheduler, 1500ms, [&] {
        if (++fired == 3) {
            self->stop();
        }
    });
    // The action reaches the timer through this pointer, so it must be set before start().
    self = &timer;
    timer.start();
    // Ten seconds would hold six firings. The third, at 4.5 s, stops the timer from inside its own
    // action, and none may follow.
    scheduler.advance(10s);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(Task, AwaitsAResultDeliveredFromAnotherThread)
{
    ManualScheduler scheduler;
    std::thread worker;
    std::optional<int> received;
    std::thread::id resumedOn;
    auto handle = TaskHandle::start(scheduler, [&](TaskContext t) -> Task {
        // The worker copies done, so the completion stays callable there after this callback has
        // returned.
        received = co_await t.result<int>([&worker](const std::function<void(int)>& done) {
            worker = std::thread([done] {
                done(42);
                done(7);  // a second completion is ignored
            });
        });
        resumedOn = std::this_thread::get_id();
    });
    // The worker may deliver before or after the test starts waiting for it.
    scheduler.runPostedUntil([&] { return handle.isFinished(); }, std::chrono::seconds(5));
    // Destroying a std::thread that is still joinable ends the program, so the join comes before
    // the test returns.
    worker.join();
    // After the join both completions have been made, so whatever the second one may have queued
    // runs here, before the value is checked.
    scheduler.runPending();
    EXPECT_EQ(received, 42);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    EXPECT_TRUE(handle.isFinished());
}

TEST(Task, ACompletionAfterTheOwnerLetGoResumesNothing)
{
    ManualScheduler scheduler;
    // Keeps the completion beyond the life of the task that asked for it.
    std::function<void(bool)> later;
    bool resumed = false;
    {
        auto handle = TaskHandle::start(scheduler, [&](TaskContext t) -> Task {
            co_await t.result<bool>([&later](std::function<void(bool)> done) { later = std::move(done); });
            resumed = true;
        });
        // Runs the body up to its wait, which is what fills later.
        scheduler.runPending();
        ASSERT_TRUE(later);
    }
    // The handle is gone by now. The call must still be valid, yet find nothing to resume.
    later(true);
    scheduler.runPending();
    EXPECT_FALSE(resumed);
}
