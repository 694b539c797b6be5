/*
 * Runs a sampling tick on a dedicated thread and publishes its readings for other threads to copy.
 * timerLoop sleeps on timerWake_ until schedule_ says a tick is due, then calls runTick with
 * timerMutex_ released; start, rescheduleTimer, stop and the destructor change the schedule under
 * that mutex and wake the loop. A tick prefers the daemon's sample over the collector's and
 * replaces snapshot_ under lock_, the separate mutex that guards what readers copy. The two
 * mutexes are taken one after the other, never nested.
 */
#include "sampling/SensorWorker.h"

#include <pthread.h>

#include "access/DirectSensorCollector.h"
#include "access/PowermetricsSampleDecoder.h"
#include "sampling/SMCReader.h"
#include "sampling/SensorInfoBuilder.h"
#include "sampling/SystemMonitor.h"

namespace {

class SteadyTimerClock final : public SensorWorker::TimerClock {
public:
    SensorWorker::TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   SensorWorker::TimePoint deadline) override
    {
        wake.wait_until(lock, deadline);
    }
};

}  // namespace

SensorWorker::TimerClock& SensorWorker::systemTimerClock()
{
    static SteadyTimerClock clock;
    return clock;
}

void SensorWorker::Schedule::start(TimePoint now, Duration interval)
{
    running_ = true;
    deadline_ = now;
    interval_ = interval;
}

void SensorWorker::Schedule::fire(TimePoint now)
{
    if (now < deadline_) {
        return;
    }
    // Whole intervals that have already passed are skipped and the grid is kept: with a 1 s
    // interval and a deadline of 10.0 s, firing at 12.3 s gives missed = 2 and a next deadline of
    // 13.0 s; firing exactly at 10.0 s gives 11.0 s.
    const auto missed = (now - deadline_) / interval_;
    deadline_ += interval_ * (missed + 1);
}

SensorWorker::SensorWorker(std::shared_ptr<DirectSensorCollector> collector, platform::IoRegistry& ioRegistry,
                           platform::Sysctl& sysctl, const platform::Bundle& bundle, LogSink log, TimerClock& clock)
    : collector_(std::move(collector))
    , smcReader_(SMCReader::make(ioRegistry, sysctl, bundle, log))
    , ioRegistry_(ioRegistry)
    , log_(std::move(log))
    , clock_(clock)
{
    log_(smcReader_ ? QStringLiteral("SensorWorker: init (SMC: available)")
                    : QStringLiteral("SensorWorker: init (SMC: unavailable)"));
    // The thread starts in the body, after the members have been initialized, because timerLoop
    // uses the mutex, the schedule and the clock at once.
    thread_ = std::thread([this] { timerLoop(); });
    pthread_setname_np(thread_.native_handle(), "sensor-worker");
}

SensorWorker::~SensorWorker()
{
    {
        std::lock_guard timer(timerMutex_);
        schedule_.cancel();
        // exiting_ changes under the mutex the loop holds while testing it, so the notification
        // cannot fall between its test and its wait. join then lets a running tick finish before
        // the members are destroyed.
        exiting_ = true;
    }
    timerWake_.notify_all();
    thread_.join();
}

void SensorWorker::timerLoop()
{
    std::unique_lock timer(timerMutex_);
    while (!exiting_) {
        if (!schedule_.isRunning()) {
            timerWake_.wait(timer);
            // Back to the loop's conditions after a wake-up, since a wait can return spuriously or
            // because of a stop or exit.
            continue;
        }
        const TimePoint now = clock_.now();
        if (!schedule_.isDue(now)) {
            clock_.waitUntil(timer, timerWake_, schedule_.deadline());
            continue;
        }
        // The next deadline is set before the tick, so a start, stop or rescheduleTimer called
        // during it has the last word.
        schedule_.fire(now);
        timer.unlock();
        runTick();
        timer.lock();
    }
}

void SensorWorker::start()
{
    {
        std::lock_guard timer(timerMutex_);
        if (schedule_.isRunning()) {
            return;
        }
        schedule_.start(clock_.now(), normalInterval);
    }
    timerWake_.notify_all();
}

void SensorWorker::rescheduleTimer()
{
    // Read before timerMutex_ is taken, so that the two mutexes are not held together.
    const bool fast = highFrequency();
    {
        std::lock_guard timer(timerMutex_);
        if (!schedule_.isRunning()) {
            return;
        }
        schedule_.start(clock_.now(), fast ? highFrequencyInterval : normalInterval);
    }
    timerWake_.notify_all();
}

void SensorWorker::stop()
{
    {
        std::lock_guard timer(timerMutex_);
        schedule_.cancel();
    }
    timerWake_.notify_all();
}

bool SensorWorker::isTimerRunning() const
{
    std::lock_guard timer(timerMutex_);
    return schedule_.isRunning();
}

bool SensorWorker::highFrequency() const
{
    std::lock_guard guard(lock_);
    return highFrequency_;
}

void SensorWorker::setHighFrequency(bool value)
{
    {
        std::lock_guard guard(lock_);
        if (highFrequency_ == value) {
            return;
        }
        highFrequency_ = value;
    }
    // Called after guard is released, since rescheduleTimer reads the flag through highFrequency,
    // which locks the non-recursive lock_ again.
    rescheduleTimer();
}

SensorWorker::Snapshot SensorWorker::snapshot() const
{
    std::lock_guard guard(lock_);
    return snapshot_;
}

std::pair<QString, std::optional<QVariantMap>> SensorWorker::sourceAndRawDict() const
{
    std::lock_guard guard(lock_);
    return {snapshot_.source, snapshot_.rawDict};
}

void SensorWorker::runTick()
{
    ++tickCount_;

    const TemperatureReading temperatures = smcReader_ ? smcReader_->readTemperatures() : TemperatureReading{};

    std::optional<QVariantMap> sample;
    QString source = QStringLiteral("none");
    if (daemonRawPlistProvider_) {
        if (const auto bytes = daemonRawPlistProvider_(); bytes && !bytes->empty()) {
            sample = parseLastPlist(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            if (sample) {
                source = QStringLiteral("daemon");
            }
        }
    }
    // Also reached when the daemon's bytes were empty or did not parse; source stays "none" if the
    // collector has nothing either.
    if (!sample && collector_) {
        sample = collector_->readLatestPlist();
        if (sample) {
            source = QStringLiteral("direct");
        }
    }

    const PowermetricsReadings readings = sample ? readingsOf(*sample) : PowermetricsReadings{};
    if (logsTick(tickCount_)) {
        const bool collectorRunning = collector_ && collector_->isRunning();
        log_(QStringLiteral("SensorWorker tick #") + QString::number(tickCount_) + QStringLiteral(": source=") +
             source + QStringLiteral(", cpuPower=") + QLatin1String(readings.hasCpuPowerKey ? "true" : "false") +
             QStringLiteral(", collector.running=") + QLatin1String(collectorRunning ? "true" : "false"));
    }

    Snapshot next;
    next.temperatures = temperatures;
    next.clusters = parseClusters(sample);
    next.gpuFrequencyGHz = readings.gpuFrequencyGHz;
    next.nePowerWatts = readings.nePowerWatts;
    next.cpuPowerWatts = readings.cpuPowerWatts;
    next.gpuPowerWatts = readings.gpuPowerWatts;
    next.thermalPressure = readings.thermalPressure;
    // Moved only after readingsOf and parseClusters have used the sample.
    next.rawDict = std::move(sample);
    next.source = source;

    std::lock_guard guard(lock_);
    next.neUnitStates = SystemMonitor::neUnitStates(ioRegistry_);
    snapshot_ = std::move(next);
}

SensorInfo makeSensorInfo(const SensorWorker& worker)
{
    auto [source, rawDict] = worker.sourceAndRawDict();
    const auto& reader = worker.smcReader();
    return makeSensorInfo(reader ? std::optional(reader->matchDescription()) : std::nullopt, source, rawDict);
}
