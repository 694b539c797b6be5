#pragma once

// The one bounded wait of the tests, for conditions that another thread or
// process changes and that have no event to wait on: checks the condition
// every 2 ms until it holds or the limit passes.

#include <chrono>
#include <functional>
#include <thread>

// Whether the condition held before the limit passed.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(15))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
