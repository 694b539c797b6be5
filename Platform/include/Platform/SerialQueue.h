#pragma once

// A serial queue: one thread that runs blocks one at a time, in the order they
// were handed over.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class SerialQueue {
public:
    // Starts the queue's thread, named after the label's last 15 characters.
    explicit SerialQueue(std::string label);
    // Runs every block already handed over, then ends the thread.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Hands a block over and returns at once.
    void async(std::function<void()> block);
    // Runs a block on the queue and waits for it. Called on the queue itself it
    // runs the block at once rather than wait for itself.
    void sync(const std::function<void()>& block);
    // Whether the calling thread is this queue's thread.
    bool isCurrent() const;

    const std::string& label() const { return label_; }

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> blocks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace platform
