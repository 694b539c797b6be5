#pragma once

// A watched value for the windows' reactions: it remembers the value it saw
// last and reports a change only when a new value differs from it, never for
// the first value it sees.

#include <optional>
#include <utility>

template <typename T> class ValueWatch {
public:
    ValueWatch() = default;
    // Starts with the value the window first sees, which is not a change.
    explicit ValueWatch(T initial)
        : last_(std::move(initial))
    {}

    // True when `value` differs from the last value seen (and one was seen).
    bool changed(const T& value)
    {
        if (!last_) {
            last_ = value;
            return false;
        }
        if (*last_ == value) {
            return false;
        }
        last_ = value;
        return true;
    }

    const std::optional<T>& last() const { return last_; }

private:
    std::optional<T> last_;
};
