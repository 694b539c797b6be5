/*
 * Runs platform::QtScheduler on a real Qt event loop: timed actions, a cancelled one, a sleeping
 * task and a post from another thread. Actions get their turn only while the test pumps the loop
 * on its own thread.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>

#include "Platform/QtScheduler.h"
#include "Platform/Task.h"

using namespace std::chrono_literals;

namespace {

// Gives up silently after timeoutMs, so callers must check the outcome themselves.
void spinUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

}  // namespace

TEST(QtScheduler, RunsActionsOnTheEventLoopAndDropsCancelledOnes)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    platform::QtScheduler scheduler;

    std::vector<int> order;
    bool ranInsideSchedule = true;
    scheduler.schedule(0ms, [&] { order.push_back(1); });
    // Even a 0ms action has to wait for the loop; had schedule() run it directly, order would
    // already hold 1.
    ranInsideSchedule = !order.empty();
    const auto dropped = scheduler.schedule(5ms, [&] { order.push_back(99); });
    scheduler.schedule(20ms, [&] { order.push_back(2); });
    scheduler.cancel(dropped);
    spinUntil([&] { return order.size() >= 2; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ranInsideSchedule);
    // The cancelled action was due at 5ms, ahead of the 20ms one, so 99 would show up here if
    // cancel() had not worked.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // A task on the real event loop: sleeps for at least its duration.
    bool slept = false;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration took{};
    auto handle = platform::TaskHandle::start(scheduler, [&](platform::TaskContext t) -> platform::Task {
        slept = co_await t.sleep(30ms);
        took = std::chrono::steady_clock::now() - start;
    });
    spinUntil([&] { return handle.isFinished(); });
    EXPECT_TRUE(slept);
    EXPECT_GE(took, 30ms);

    // An action posted from another thread runs on the loop's thread.
    std::thread::id ranOn;
    std::thread poster([&] { scheduler.post([&] { ranOn = std::this_thread::get_id(); }); });
    poster.join();
    // A default-constructed id stands for no thread, so it marks the action as not yet run.
    spinUntil([&] { return ranOn != std::thread::id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}
