#pragma once

// A benchmark run for a moment. With KELVANE_BENCH_MOMENT set (the tests run
// every benchmark program so), each benchmark runs once, briefly and on small
// inputs, so that a broken one shows without the minutes a measurement
// takes; its figures then mean nothing. Without it, nothing changes.
//
// A moment is only as long as the faults it is there to show need: a
// benchmark that breaks only once it has run for a while (a sample the
// daemon serves for a few seconds only goes stale unless the benchmark has it
// written again, a loop ticks once a second) runs its moment at least that
// long: with length(whole, least), lastsAtLeast() or a LeastTime.

#include <benchmark/benchmark.h>

#include <algorithm>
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

// A fixed duration that a moment must still let reach something (a timer's
// second tick, a second preparation): whole, or a fiftieth of it but no less
// than least (and no more than whole) for a moment.
template <class Rep, class Period, class LeastRep, class LeastPeriod>
std::chrono::milliseconds length(std::chrono::duration<Rep, Period> whole,
                                 std::chrono::duration<LeastRep, LeastPeriod> least)
{
    const auto all = std::chrono::duration_cast<std::chrono::milliseconds>(whole);
    return std::min(all, std::max(length(whole), std::chrono::duration_cast<std::chrono::milliseconds>(least)));
}

// The least time a benchmark's repetitions take (->MinTime): whole, or next
// to nothing for a moment.
inline double minTime(double seconds)
{
    return moment() ? 0.001 : seconds;
}

// For a moment, a benchmark whose iterations the library counts runs once
// (one repetition) for at least that long on the wall clock, however little
// processor time it takes meanwhile; without a moment, nothing changes. For
// ->Apply() through a function that names the time.
inline void lastsAtLeast(benchmark::internal::Benchmark* benchmark, std::chrono::milliseconds least)
{
    if (moment()) {
        benchmark->UseRealTime()->MinTime(std::chrono::duration<double>(least).count())->Repetitions(1);
    }
}

// For a moment, the least time a loop of a fixed count runs on, however few
// its steps: `for (i = 0; i < length(n) || !least.over(); ++i)`. Without a
// moment it is over at once.
class LeastTime {
public:
    explicit LeastTime(std::chrono::milliseconds least)
        : end_(std::chrono::steady_clock::now() + (moment() ? least : std::chrono::milliseconds(0)))
    {}
    bool over() const { return std::chrono::steady_clock::now() >= end_; }

private:
    std::chrono::steady_clock::time_point end_;
};

}  // namespace bench
