#pragma once

// SensorWorker: the application's background sampler. On a thread of its own
// ("com.kelvane.sensor-worker") and a repeating timer it reads the SMC
// temperatures, fetches the latest powermetrics sample (from the daemon
// through the provider the application model installs, else from the fallback
// collector's file), takes the readings the application uses out of it, reads
// the Neural Engine unit states, and publishes all of it as one Snapshot,
// replaced whole on every tick.
//
// The timer: the first tick runs as soon as start() is called, then one every
// 1.0 s, or every 0.5 s while highFrequency is set, on a fixed grid with no
// leeway. Deadlines that pass while a tick runs are merged into one tick that
// runs right after it, so a slow tick (the daemon may take 1.5 s) delays the
// next one but never leaves a backlog.
//
// Threads: construction, start(), stop(), rescheduleTimer(), highFrequency
// and the snapshot readers run on the GUI thread; every tick runs on the
// worker's thread. The lock guards the snapshot and the highFrequency flag
// only and is held just to copy them in or out: a reader never waits for
// the SMC, the daemon or a file. stop() never waits for a running tick; the
// destructor does (at most the daemon's bound).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/LogSink.h"
#include "model/MetricSample.h"
#include "model/SensorInfo.h"
#include "model/SensorSnapshot.h"
#include "model/TemperatureReading.h"

namespace platform {
class Bundle;
class IoRegistry;
class Sysctl;
}  // namespace platform

class DirectSensorCollector;
class SMCReader;

class SensorWorker {
public:
    using Snapshot = SensorSnapshot;

    // The daemon's newest sample bytes, or nothing. Blocks at most 1.5 s.
    using DaemonRawPlistProvider = std::function<std::optional<std::vector<std::uint8_t>>()>;

    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr Duration normalInterval = std::chrono::seconds(1);
    static constexpr Duration highFrequencyInterval = std::chrono::milliseconds(500);

    // The clock the timer runs on. The worker's thread asks it the time and
    // waits through it, holding `lock` (which the wait releases): it returns
    // when the deadline has passed on this clock or `wake` was notified, and
    // may return early.
    class TimerClock {
    public:
        virtual ~TimerClock() = default;
        virtual TimePoint now() const = 0;
        virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                               TimePoint deadline) = 0;
    };
    // The steady clock of the machine.
    static TimerClock& systemTimerClock();

    // The timer's schedule, apart from any thread: when the next tick is due.
    // Ticks fall on the grid first deadline + k × interval; all the deadlines
    // that passed before a tick begins are consumed by that one tick.
    class Schedule {
    public:
        // Running, with the first deadline now.
        void start(TimePoint now, Duration interval);
        void cancel() { running_ = false; }
        bool isRunning() const { return running_; }
        TimePoint deadline() const { return deadline_; }
        Duration interval() const { return interval_; }
        bool isDue(TimePoint now) const { return running_ && now >= deadline_; }
        // A tick begins at `now`: the next deadline is the first grid point after it.
        void fire(TimePoint now);

    private:
        bool running_ = false;
        TimePoint deadline_{};
        Duration interval_ = normalInterval;
    };

    // Makes the worker's own SMC reader (absent when the SMC cannot be
    // opened) and its thread, which waits for start(). Logs
    // "SensorWorker: init (SMC: available)" or "... unavailable)" to `log`,
    // which takes its tick lines too. The registry, sysctl and clock must
    // outlive the worker.
    SensorWorker(std::shared_ptr<DirectSensorCollector> collector, platform::IoRegistry& ioRegistry,
                 platform::Sysctl& sysctl, const platform::Bundle& bundle, LogSink log,
                 TimerClock& clock = systemTimerClock());
    // Stops the timer and waits for a running tick.
    ~SensorWorker();

    SensorWorker(const SensorWorker&) = delete;
    SensorWorker& operator=(const SensorWorker&) = delete;

    // Set once, before the first start().
    void setDaemonRawPlistProvider(DaemonRawPlistProvider provider) { daemonRawPlistProvider_ = std::move(provider); }

    // Nothing when the timer runs; otherwise starts it, first tick now, every 1.0 s.
    void start();
    // Nothing without a timer; otherwise a tick is due now, then one every
    // 0.5 s while highFrequency is set, else every 1.0 s.
    void rescheduleTimer();
    // Cancels the timer. A tick that is running finishes; none follows.
    void stop();
    bool isTimerRunning() const;

    bool highFrequency() const;
    // A change reschedules the timer; the value already held changes nothing.
    void setHighFrequency(bool value);

    // A copy of the latest snapshot.
    Snapshot snapshot() const;
    // The source and raw sample of the latest snapshot, copied together.
    std::pair<QString, std::optional<QVariantMap>> sourceAndRawDict() const;

    // Fixed at construction; read without the lock.
    const std::shared_ptr<SMCReader>& smcReader() const { return smcReader_; }
    const std::shared_ptr<DirectSensorCollector>& collector() const { return collector_; }

    // One tick on the calling thread, as the timer runs it. For tests and
    // benchmarks of an idle worker (no timer running).
    void runTick();
    std::uint64_t tickCount() const { return tickCount_; }

    // Ticks 1 to 5 and every 30th tick write the log line.
    static bool logsTick(std::uint64_t tick) { return tick < 6 || tick % 30 == 0; }

private:
    void timerLoop();

    std::shared_ptr<DirectSensorCollector> collector_;
    std::shared_ptr<SMCReader> smcReader_;
    platform::IoRegistry& ioRegistry_;
    LogSink log_;
    TimerClock& clock_;
    DaemonRawPlistProvider daemonRawPlistProvider_;
    std::uint64_t tickCount_ = 0;  // the tick's own

    mutable std::mutex lock_;  // guards snapshot_ and highFrequency_
    Snapshot snapshot_;
    bool highFrequency_ = false;

    // The timer: its schedule, guarded by its own mutex (never held with lock_).
    mutable std::mutex timerMutex_;
    std::condition_variable timerWake_;
    Schedule schedule_;
    bool exiting_ = false;
    std::thread thread_;
};

// The record of a test's sensor sources from the worker's latest tick: its
// SMC reader's match ("unavailable" without one), the sample's source and the
// entry names of its raw sample, copied under the worker's lock.
SensorInfo makeSensorInfo(const SensorWorker& worker);
