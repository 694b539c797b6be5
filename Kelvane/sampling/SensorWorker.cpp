#include "SensorWorker.h"

#include <QDateTime>
#include <QVariantList>

#include <pthread.h>

#include <cstdlib>

#include "DirectSensorCollector.h"
#include "Platform/Plist.h"
#include "SMCReader.h"
#include "SensorInfoBuilder.h"
#include "SessionLog.h"
#include "SystemMonitor.h"

namespace {

namespace plist = platform::plist;

// Seconds from the Unix epoch to the property-list epoch, 2001-01-01 UTC.
constexpr qint64 kPlistEpochOffset = 978307200;

QVariant toVariant(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN:
        return QVariant(plist::booleanValue(node).value_or(false));
    case PLIST_UINT:
        return QVariant(qint64(plist::integerValue(node).value_or(0)));
    case PLIST_REAL:
        return QVariant(plist::realValue(node).value_or(0.0));
    case PLIST_STRING:
        return QVariant(QString::fromStdString(plist::stringValue(node).value_or(std::string())));
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        const qint64 ms = (kPlistEpochOffset + seconds) * 1000 + microseconds / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        QByteArray data(bytes, static_cast<qsizetype>(length));
        std::free(bytes);
        return QVariant(data);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const auto elements = plist::elements(node);
        list.reserve(static_cast<qsizetype>(elements.size()));
        for (plist_t element : elements) {
            list.append(toVariant(element));
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        for (const auto& [key, value] : plist::members(node)) {
            map.insert(QString::fromStdString(key), toVariant(value));
        }
        return QVariant(map);
    }
    default:
        return QVariant();
    }
}

// A number: a property-list integer or real. Anything else counts as absent.
std::optional<double> numberAt(const QVariantMap& map, const char* key)
{
    const auto found = map.constFind(QLatin1String(key));
    if (found == map.constEnd()) {
        return std::nullopt;
    }
    switch (found->typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Double:
        return found->toDouble();
    default:
        return std::nullopt;
    }
}

std::optional<QVariantMap> mapAt(const QVariantMap& map, const char* key)
{
    const auto found = map.constFind(QLatin1String(key));
    if (found == map.constEnd() || found->typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    return found->toMap();
}

// The list's elements when it is a list of dictionaries.
std::optional<QList<QVariantMap>> dictionariesAt(const QVariantMap& map, const char* key)
{
    const auto found = map.constFind(QLatin1String(key));
    if (found == map.constEnd() || found->typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    QList<QVariantMap> result;
    for (const QVariant& element : found->toList()) {
        if (element.typeId() != QMetaType::QVariantMap) {
            return std::nullopt;
        }
        result.append(element.toMap());
    }
    return result;
}

// Cluster and core frequencies: above 1,000,000 the value is in Hz.
double clusterFrequencyGHz(const QVariantMap& element)
{
    const double value = numberAt(element, "freq_hz").value_or(0);
    return value > 1'000'000 ? value / 1'000'000'000 : value;
}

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
    const auto missed = (now - deadline_) / interval_;
    deadline_ += interval_ * (missed + 1);
}

SensorWorker::SensorWorker(std::shared_ptr<DirectSensorCollector> collector, platform::IoRegistry& ioRegistry,
                           platform::Sysctl& sysctl, const platform::Bundle& bundle, TimerClock& clock)
    : collector_(std::move(collector)),
      smcReader_(SMCReader::make(ioRegistry, sysctl, bundle)),
      ioRegistry_(ioRegistry),
      clock_(clock)
{
    sessionLog(smcReader_ ? QStringLiteral("SensorWorker: init (SMC: available)")
                          : QStringLiteral("SensorWorker: init (SMC: unavailable)"));
    thread_ = std::thread([this] { timerLoop(); });
    pthread_setname_np(thread_.native_handle(), "sensor-worker");
}

SensorWorker::~SensorWorker()
{
    {
        std::lock_guard timer(timerMutex_);
        schedule_.cancel();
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
            continue;
        }
        const TimePoint now = clock_.now();
        if (!schedule_.isDue(now)) {
            clock_.waitUntil(timer, timerWake_, schedule_.deadline());
            continue;
        }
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
    if (!sample && collector_) {
        sample = collector_->readLatestPlist();
        if (sample) {
            source = QStringLiteral("direct");
        }
    }

    const std::optional<QVariantMap> processor = sample ? mapAt(*sample, "processor") : std::nullopt;
    if (logsTick(tickCount_)) {
        const bool cpuPower = processor && processor->contains(QStringLiteral("cpu_power"));
        const bool collectorRunning = collector_ && collector_->isRunning();
        sessionLog(QStringLiteral("SensorWorker tick #") + QString::number(tickCount_) + QStringLiteral(": source=") +
                   source + QStringLiteral(", cpuPower=") + QLatin1String(cpuPower ? "true" : "false") +
                   QStringLiteral(", collector.running=") + QLatin1String(collectorRunning ? "true" : "false"));
    }

    Snapshot next;
    next.temperatures = temperatures;
    next.clusters = parseClusters(sample);
    if (sample) {
        if (const auto gpu = mapAt(*sample, "gpu")) {
            if (const auto mhz = numberAt(*gpu, "freq_hz"); mhz && *mhz > 0) {
                next.gpuFrequencyGHz = *mhz / 1000;
            }
        }
        if (processor) {
            const auto watts = [&](const char* key) -> std::optional<double> {
                if (const auto mw = numberAt(*processor, key)) {
                    return *mw / 1000;
                }
                return std::nullopt;
            };
            next.nePowerWatts = watts("ane_power");
            next.cpuPowerWatts = watts("cpu_power");
            next.gpuPowerWatts = watts("gpu_power");
        }
        const auto pressure = sample->constFind(QStringLiteral("thermal_pressure"));
        if (pressure != sample->constEnd() && pressure->typeId() == QMetaType::QString) {
            next.thermalPressure = pressure->toString();
        }
    }
    next.rawDict = std::move(sample);
    next.source = source;

    std::lock_guard guard(lock_);
    next.neUnitStates = SystemMonitor::neUnitStates(ioRegistry_);
    snapshot_ = std::move(next);
}

std::optional<QVariantMap> SensorWorker::parseLastPlist(std::string_view bytes)
{
    std::string_view last;
    std::size_t begin = 0;
    while (begin <= bytes.size()) {
        const std::size_t end = std::min(bytes.find('\0', begin), bytes.size());
        if (end > begin) {
            last = bytes.substr(begin, end - begin);
        }
        begin = end + 1;
    }
    if (last.empty()) {
        return std::nullopt;
    }
    const auto root = plist::parse(last);
    if (!plist::isDictionary(root.get())) {
        return std::nullopt;
    }
    return toVariant(root.get()).toMap();
}

bool SensorWorker::isEfficiencyClusterName(const QString& name)
{
    const QString lower = name.toLower();
    if (lower.contains(QStringLiteral("e-cluster")) || lower.contains(QStringLiteral("e0"))) {
        return true;
    }
    // "E1-Cluster": "E", one or more digits, then "-Cluster".
    if (!lower.startsWith(QLatin1Char('e'))) {
        return false;
    }
    qsizetype digits = 1;
    while (digits < lower.size() && lower.at(digits).isDigit() && lower.at(digits).unicode() < 128) {
        ++digits;
    }
    return digits > 1 && QStringView(lower).mid(digits).startsWith(QStringLiteral("-cluster"));
}

std::vector<CPUClusterSample> SensorWorker::parseClusters(const std::optional<QVariantMap>& sample)
{
    std::vector<CPUClusterSample> clusters;
    if (!sample) {
        return clusters;
    }
    const auto processor = mapAt(*sample, "processor");
    const auto elements = processor ? dictionariesAt(*processor, "clusters") : std::nullopt;
    if (!elements) {
        return clusters;
    }
    clusters.reserve(static_cast<std::size_t>(elements->size()));
    for (const QVariantMap& element : *elements) {
        const auto name = element.constFind(QStringLiteral("name"));
        const QString clusterName = name != element.constEnd() && name->typeId() == QMetaType::QString
                                        ? name->toString()
                                        : QStringLiteral("Unknown");
        std::vector<CPUCoreSample> cores;
        if (const auto cpus = dictionariesAt(element, "cpus")) {
            cores.reserve(static_cast<std::size_t>(cpus->size()));
            for (const QVariantMap& cpu : *cpus) {
                const auto index = cpu.constFind(QStringLiteral("cpu"));
                cores.push_back(CPUCoreSample{
                    .coreIndex = index != cpu.constEnd() && index->typeId() == QMetaType::LongLong
                                     ? static_cast<int>(index->toLongLong())
                                     : 0,
                    .frequencyGHz = clusterFrequencyGHz(cpu),
                    .idleRatio = numberAt(cpu, "idle_ratio").value_or(0),
                    .downRatio = numberAt(cpu, "down_ratio").value_or(0),
                });
            }
        }
        clusters.push_back(CPUClusterSample{
            .name = clusterName,
            .isEfficiency = isEfficiencyClusterName(clusterName),
            .frequencyGHz = clusterFrequencyGHz(element),
            .cores = std::move(cores),
        });
    }
    return clusters;
}

SensorInfo makeSensorInfo(const SensorWorker& worker)
{
    auto [source, rawDict] = worker.sourceAndRawDict();
    const auto& reader = worker.smcReader();
    return makeSensorInfo(reader ? std::optional(reader->matchDescription()) : std::nullopt, source, rawDict);
}
