#pragma once

// Cancellable asynchronous tasks on a Scheduler's thread, written as C++20
// coroutines:
//
//     platform::Task AppModel::monitorLoop(platform::TaskContext task)
//     {
//         while (!task.isCancelled()) {
//             co_await task.sleep(std::chrono::seconds(1));
//             tick();
//         }
//     }
//     monitorTask_ = platform::TaskHandle::start(scheduler, [this](platform::TaskContext t) { return monitorLoop(t); });
//
// A task starts on the next turn of the scheduler's loop. It may await work
// done elsewhere (another thread, a network reply) with `co_await
// task.result<T>(start)`: `start` gets a completion to call once, from any
// thread, and the task resumes with the value on the scheduler's thread. Cancelling it sets
// its flag and wakes a pending sleep on a later turn, never inside cancel():
// the sleep then reports false and the task decides how to end. Destroying the
// owner's handle of a suspended task destroys the task without resuming it, so
// a task never runs after its owner is gone.

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/Scheduler.h"

namespace platform {

class Task;
class TaskContext;

namespace detail {

struct TaskState : std::enable_shared_from_this<TaskState> {
    explicit TaskState(Scheduler& s)
        : scheduler(s)
    {}

    Scheduler& scheduler;
    std::function<Task(TaskContext)> body;
    std::coroutine_handle<> frame;
    bool cancelled = false;
    bool finished = false;
    bool running = false;
    bool detached = false;  // the owner let go while the task was running
    Scheduler::TimerId sleepTimer = 0;
    bool sleeping = false;
    bool sleepCompleted = false;
    bool awaitingResult = false;

    // Resumes the frame on this turn; used only from scheduler actions.
    void resume()
    {
        if (!frame || finished) {
            return;
        }
        auto keepAlive = shared_from_this();
        running = true;
        frame.resume();
        running = false;
    }

    void wakeFromSleep(bool completed)
    {
        sleeping = false;
        sleepTimer = 0;
        sleepCompleted = completed;
        resume();
    }
};

}  // namespace detail

// The coroutine type of a task body.
class Task {
public:
    struct promise_type {
        std::shared_ptr<detail::TaskState> state;

        Task get_return_object() { return Task{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
        ~promise_type()
        {
            if (state) {
                state->finished = true;
                state->frame = nullptr;
            }
        }
    };

    Task(Task&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr))
    {}
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    Task& operator=(Task&&) = delete;
    ~Task()
    {
        // A body that was never started is dropped here.
        if (handle_) {
            handle_.destroy();
        }
    }

private:
    friend class TaskHandle;
    explicit Task(std::coroutine_handle<promise_type> handle)
        : handle_(handle)
    {}
    std::coroutine_handle<promise_type> release() { return std::exchange(handle_, nullptr); }

    std::coroutine_handle<promise_type> handle_;
};

// What a task body sees of its own task.
class TaskContext {
public:
    bool isCancelled() const { return state_->cancelled; }
    Scheduler& scheduler() const { return state_->scheduler; }

    // Suspends for the duration. Resumes with true when the time passed, and
    // with false when the task was cancelled before or during the sleep (a
    // cancelled task's sleep ends on a later turn; one that starts after the
    // cancellation does not suspend at all).
    auto sleep(Scheduler::Duration duration) const
    {
        struct Awaiter {
            std::shared_ptr<detail::TaskState> state;
            Scheduler::Duration duration;

            bool await_ready() const noexcept { return state->cancelled; }
            void await_suspend(std::coroutine_handle<>)
            {
                state->sleeping = true;
                std::weak_ptr<detail::TaskState> weak = state;
                state->sleepTimer = state->scheduler.schedule(duration, [weak] {
                    if (auto s = weak.lock(); s && s->sleeping) {
                        s->wakeFromSleep(true);
                    }
                });
            }
            bool await_resume() const noexcept { return !state->cancelled && state->sleepCompleted; }
        };
        return Awaiter{state_, duration};
    }

    // Starts work elsewhere and suspends until it completes. `start` receives
    // a completion taking a T; the first call of it resumes the task with the
    // value on the scheduler's thread on a later turn (later calls are
    // ignored). Cancelling the task does not end this wait: the work decides
    // when it is done, as any awaited operation does.
    template <typename T> auto result(std::function<void(std::function<void(T)>)> start) const
    {
        struct Awaiter {
            std::shared_ptr<detail::TaskState> state;
            std::function<void(std::function<void(T)>)> start;
            std::shared_ptr<std::optional<T>> slot = std::make_shared<std::optional<T>>();

            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<>)
            {
                state->awaitingResult = true;
                std::weak_ptr<detail::TaskState> weak = state;
                Scheduler* scheduler = &state->scheduler;
                auto once = std::make_shared<std::atomic<bool>>(false);
                auto deliver = [weak, scheduler, slot = slot, once](T value) {
                    if (once->exchange(true)) {
                        return;
                    }
                    scheduler->post([weak, slot, value = std::move(value)]() mutable {
                        auto s = weak.lock();
                        if (!s || !s->awaitingResult) {
                            return;
                        }
                        *slot = std::move(value);
                        s->awaitingResult = false;
                        s->resume();
                    });
                };
                auto begin = std::move(start);
                begin(std::move(deliver));
            }
            T await_resume() { return std::move(**slot); }
        };
        return Awaiter{state_, std::move(start)};
    }

private:
    friend class TaskHandle;
    explicit TaskContext(std::shared_ptr<detail::TaskState> state)
        : state_(std::move(state))
    {}
    std::shared_ptr<detail::TaskState> state_;
};

// The owner's handle of a running task.
class TaskHandle {
public:
    TaskHandle() = default;
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept
    {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle() { release(); }

    // Starts a task whose body is `body(context)`. The body callable is kept
    // alive for as long as the task, so a lambda may capture what it needs.
    static TaskHandle start(Scheduler& scheduler, std::function<Task(TaskContext)> body)
    {
        auto state = std::make_shared<detail::TaskState>(scheduler);
        state->body = std::move(body);
        Task task = state->body(TaskContext{state});
        auto handle = task.release();
        handle.promise().state = state;
        state->frame = handle;
        std::weak_ptr<detail::TaskState> weak = state;
        scheduler.schedule(Scheduler::Duration::zero(), [weak] {
            if (auto s = weak.lock()) {
                s->resume();
            }
        });
        TaskHandle result;
        result.state_ = std::move(state);
        return result;
    }

    // Marks the task cancelled and wakes a pending sleep on a later turn.
    void cancel()
    {
        if (!state_ || state_->cancelled) {
            return;
        }
        state_->cancelled = true;
        if (state_->sleeping) {
            state_->scheduler.cancel(state_->sleepTimer);
            std::weak_ptr<detail::TaskState> weak = state_;
            state_->sleepTimer = state_->scheduler.schedule(Scheduler::Duration::zero(), [weak] {
                if (auto s = weak.lock(); s && s->sleeping) {
                    s->wakeFromSleep(false);
                }
            });
        }
    }

    bool isValid() const { return state_ != nullptr; }
    bool isCancelled() const { return state_ && state_->cancelled; }
    bool isFinished() const { return !state_ || state_->finished; }

private:
    // Lets go of the task: a suspended task is destroyed without resuming; a
    // task that is running right now (its own body dropped the handle) runs on
    // to its end.
    void release()
    {
        if (!state_) {
            return;
        }
        auto state = std::move(state_);
        if (state->finished || !state->frame) {
            return;
        }
        if (state->running) {
            state->detached = true;
            return;
        }
        if (state->sleeping) {
            state->scheduler.cancel(state->sleepTimer);
            state->sleeping = false;
        }
        state->frame.destroy();
    }

    std::shared_ptr<detail::TaskState> state_;
};

}  // namespace platform
