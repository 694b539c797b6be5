#pragma once

// A benchmark run for a moment. With KELVANE_BENCH_MOMENT set (the tests run
// every benchmark program so), each benchmark runs once, briefly and on small
// inputs, so that a broken one shows without the minutes a measurement
// takes; its figures then mean nothing. Without it, nothing changes.

#include <chrono>
#include <cstdlib>

namespace bench {

inline bool moment()
{
    static const bool set = std::getenv("KELVANE_BENCH_MOMENT") != nullptr;
    return set;
}

namespace detail {

template <class Length> Length part(Length whole)
{
    if (!moment()) {
        return whole;
    }
    const Length fiftieth = whole / 50;
    return fiftieth > Length{} ? fiftieth : Length{1};
}

}  // namespace detail

// A fixed count: whole, or a fiftieth of it (at least one) for a moment.
template <class Count> Count length(Count whole)
{
    return detail::part(whole);
}

// A fixed duration: whole, or a fiftieth of it (at least a millisecond) for
// a moment.
template <class Rep, class Period> std::chrono::milliseconds length(std::chrono::duration<Rep, Period> whole)
{
    return detail::part(std::chrono::duration_cast<std::chrono::milliseconds>(whole));
}

// The least time a benchmark's repetitions take (->MinTime): whole, or next
// to nothing for a moment.
inline double minTime(double seconds)
{
    return moment() ? 0.001 : seconds;
}

}  // namespace bench
