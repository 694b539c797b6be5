// The application model on the real machine, without fakes: the virtual SoC
// over this host, the real load engines, the real sensor worker and history
// store, on the GUI thread's own scheduler. The privileged channel is the
// real powermetrics stand-in, run once per worker tick (no daemon is
// installed in a test), built to count the engine threads of this program as
// the installed one counts the application's. The process runs in a German
// user's locale (decimal comma), as Qt's application object puts it in force
// for such a user: what the application reads and writes must not change.

#include <gtest/gtest.h>

#include "LogRecorder.h"
#include "CoreApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "common/NumberFormat.h"
#include "diagnostics/SensorDump.h"
#include "diagnostics/SensorProbe.h"
#include "AppModelTestAccess.h"
#include "session/AppModelParts.h"
#include "engines/EngineThreads.h"
#include "FakeAdminShell.h"
#include "HoldGate.h"
#include "Platform/Bundle.h"
#include "Platform/GpuCompute.h"
#include "Platform/LinuxPlatform.h"
#include "Platform/QtScheduler.h"
#include "Platform/ServiceManagement.h"
#include "ProcessRunner.h"
#include "RecordingDisplayAwake.h"
#include "TemporaryDirectory.h"
#include "UserLocale.h"
#include "access/PowermetricsSampleDecoder.h"
#include "reports/BatteryBlock.h"
#include "reports/ReportChartModel.h"
#include "history/CSVExport.h"
#include "QStringPrinter.h"

using namespace std::chrono_literals;

namespace {

constexpr int kRecordedSeconds = 4;
// Each CPU load thread must have run at least this long during the test.
constexpr double kLeastWorkerCpuSeconds = 0.05;

// The CPU time (user and system, in seconds) of each thread of this process
// with the given name, by thread id.
std::map<int, double> threadCpuSeconds(const std::string& name)
{
    std::map<int, double> result;
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream commFile(task.path() / "comm");
        std::string comm;
        std::getline(commFile, comm);
        if (comm != name) {
            continue;
        }
        std::ifstream statFile(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // After the name: state, then 10 more fields, then utime and stime.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int index = 0; index < 13 && fields >> field; ++index) {
            if (index == 11 || index == 12) {
                ticks += std::stod(field);
            }
        }
        result[std::stoi(task.path().filename().string())] = ticks / ticksPerSecond;
    }
    return result;
}

class AppModelRealRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureCoreApplication(); }

    AppModelRealRun()
        : bundle(std::filesystem::path(KELVANE_TEST_BUNDLE_DIR))
        , serviceManager({.bundlePath = bundle.bundlePath(),
                          .unitDirectory = home.path() / "units",
                          .approvalDirectory = home.path() / "approvals",
                          .registrationDirectory = home.path() / "registrations",
                          .approvalOwner = 0})
    {}

    // The machine comes from the bundle's descriptor; a bundle without its
    // resources fails the test here, saying what is missing.
    void SetUp() override
    {
        auto descriptor = platform::VirtualSocDescriptor::fromBundle(bundle);
        ASSERT_TRUE(descriptor.descriptor) << "the bundle " << KELVANE_TEST_BUNDLE_DIR
                                           << " holds no usable virtual SoC descriptor: " << descriptor.error;
        ASSERT_TRUE(bundle.resource("sensor_profiles", "json"))
            << "the bundle " << KELVANE_TEST_BUNDLE_DIR << " holds no sensor profiles";
        ASSERT_TRUE(bundle.resource("ANEStress", "mlmodelc"))
            << "the bundle " << KELVANE_TEST_BUNDLE_DIR << " holds no Neural Engine model";
        machine.emplace(std::move(*descriptor.descriptor));
    }

    ~AppModelRealRun() override
    {
        EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 10s)) << "no load thread outlives the test";
    }

    AppModel::Services services()
    {
        const auto folder = home.path();
        return AppModel::Services{
            .platform = machine->services(),
            .bundle = &bundle,
            .scheduler = &scheduler,
            .clock = &clock,
            .displayAwake = &awake,
            .historyStore = TestHistoryStore(TestHistoryStore::Services{
                .resultsDirectory = [folder] { return folder / "results"; },
                .runLogDirectory = [folder] { return folder / "logs"; },
                .log = [this](const QString& line) { lines.append(line); },
            }),
            .log = [this](const QString& line) { lines.append(line); },
        };
    }

    AppModel::Parts parts()
    {
        return makeAppModelParts(AppModelPartsInputs{
            .log = partsLog.sink(),
            .platform = machine->services(),
            .bundle = &bundle,
            .serviceManager = &serviceManager,
            .adminShell = &adminShell,
            .collectorLocations =
                DirectSensorCollector::locationsFor("/nonexistent/sampler", home.path() / "samples", ::getuid()),
            .daemonRawPlistProvider =
                [this] {
                    const auto run = runProcess(
                        KELVANE_POWERMETRICS_BUILD_PATH,
                        {"-i", "200", "-n", "1", "-f", "plist", "--samplers", "cpu_power,gpu_power,thermal"}, 5s);
                    std::optional<std::vector<std::uint8_t>> bytes;
                    if (run.exitCode == 0 && !run.standardOutput.empty()) {
                        bytes.emplace(run.standardOutput.begin(), run.standardOutput.end());
                        const std::lock_guard guard(daemonSamplesLock);
                        daemonSamples.push_back(run.standardOutput);
                    }
                    return bytes;
                },
            .stress =
                StressServices{.gpuDevice = gpuDevice,
                               .neuralEngineModelURL = [this] { return bundle.resource("ANEStress", "mlmodelc"); },
                               .log = partsLog.sink()},
        });
    }

    // Runs the event loop until the condition holds or the time is up.
    static bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return condition();
    }

    // First made, last undone: everything below lives in the German locale.
    std::optional<UserLocale> locale{std::in_place, userLocaleNamed("German")};
    TemporaryDirectory home;
    platform::Bundle bundle;
    std::optional<platform::LinuxPlatform> machine;
    platform::LinuxServiceManager serviceManager;
    FakeAdminShell adminShell;
    platform::QtScheduler scheduler;
    platform::SystemClock clock;
    RecordingDisplayAwake awake;
    QStringList lines;
    LogRecorder partsLog;  // the worker's and the engines' lines come from their threads
    // The GPU engines' device; empty: the system's.
    std::function<std::shared_ptr<platform::gpu::Device>()> gpuDevice;
    // Every sample the powermetrics stand-in wrote, as it wrote it.
    std::mutex daemonSamplesLock;
    std::vector<std::string> daemonSamples;
};

// Every text a report shows of its figures and exports: each chart's legend,
// its statistics, state shares, energy blocks and machine line, and the CSV file.
QStringList reportTexts(const ReportData& report)
{
    QStringList texts;
    for (const ReportChartType type : ReportChartTypes::allCases) {
        const auto model = ReportChartModel::build(type, report, std::nullopt);
        for (const LegendEntry& entry : model.entries) {
            texts << entry.label;
            if (entry.stats) {
                for (const auto& [label, value] : ReportLegend::statLines(type, *entry.stats)) {
                    texts << label + QLatin1Char(' ') + value;
                }
            }
        }
        for (const ThermalShare& share : model.shares) {
            texts << share.state + QLatin1Char(' ') + share.text;
        }
        for (const auto& [label, value] : model.systemPower.value_or(std::vector<LabeledValue>{})) {
            texts << label + QLatin1Char(' ') + value;
        }
        for (const auto& [label, value] : model.battery) {
            texts << label + QLatin1Char(' ') + value;
        }
        texts << model.specLine;
    }
    texts << CSVExport::text(report.samples, QTimeZone::utc());
    return texts;
}

// The privileged figures of a sample, as the sensor worker takes them from the tool's bytes.
using PrivilegedFigures = std::tuple<std::optional<double>, std::optional<double>, std::optional<double>,
                                     std::optional<double>, std::vector<double>>;

PrivilegedFigures figuresOf(const MetricSample& sample)
{
    std::vector<double> clocks;
    for (const auto& cluster : sample.cpuClusters) {
        clocks.push_back(cluster.frequencyGHz);
    }
    return {sample.cpuPowerWatts, sample.gpuPowerWatts, sample.nePowerWatts, sample.gpuFrequencyGHz, clocks};
}

// What the stored format keeps of those figures: the powers, the GPU clock
// and each core's clock (a cluster's own clock is not stored).
using StoredFigures = std::tuple<std::optional<double>, std::optional<double>, std::optional<double>,
                                 std::optional<double>, std::vector<double>>;

StoredFigures storedFiguresOf(const MetricSample& sample)
{
    std::vector<double> clocks;
    for (const auto& cluster : sample.cpuClusters) {
        for (const auto& core : cluster.cores) {
            clocks.push_back(core.frequencyGHz);
        }
    }
    return {sample.cpuPowerWatts, sample.gpuPowerWatts, sample.nePowerWatts, sample.gpuFrequencyGHz, clocks};
}

PrivilegedFigures figuresOf(const std::string& bytes)
{
    const auto sample = parseLastPlist(bytes);
    const PowermetricsReadings readings = sample ? readingsOf(*sample) : PowermetricsReadings{};
    std::vector<double> clocks;
    for (const auto& cluster : parseClusters(sample)) {
        clocks.push_back(cluster.frequencyGHz);
    }
    return {readings.cpuPowerWatts, readings.gpuPowerWatts, readings.nePowerWatts, readings.gpuFrequencyGHz, clocks};
}

}  // namespace

TEST_F(AppModelRealRun, TheVirtualSoCIsASupportedChip)
{
    AppModel model(services(), parts());
    model.checkChipSupport();
    EXPECT_TRUE(model.chipCheckDone());
    EXPECT_TRUE(model.chipSupported());
    EXPECT_EQ(model.chipName(), QStringLiteral("Virtual SoC"));
}

namespace {

// The GUI thread's scheduler with every delay divided by a factor, so the
// probe's 45 s measurement runs in 15 s while the machine keeps its real
// time (the GPU phase keeps almost 7 s: the GPU engine first compiles its
// kernel, which takes seconds on a busy host). KELVANE_PROBE_TIME_SCALE=1
// runs it at full length.
class ScaledScheduler final : public platform::Scheduler {
public:
    ScaledScheduler(platform::Scheduler& inner, double factor)
        : inner_(inner)
        , factor_(factor)
    {}
    std::chrono::steady_clock::time_point now() const override { return inner_.now(); }
    TimerId schedule(Duration delay, std::function<void()> action) override
    {
        return inner_.schedule(Duration(static_cast<Duration::rep>(double(delay.count()) / factor_)),
                               std::move(action));
    }
    void cancel(TimerId id) override { inner_.cancel(id); }
    void post(std::function<void()> action) override { inner_.post(std::move(action)); }

private:
    platform::Scheduler& inner_;
    double factor_;
};

double probeTimeScale()
{
    const QByteArray value = qgetenv("KELVANE_PROBE_TIME_SCALE");
    const auto parsed = NumberFormat::parseDouble(std::string_view(value.constData(), std::size_t(value.size())));
    return parsed && *parsed >= 1 ? *parsed : 3.0;
}

}  // namespace

// Before the recorded test, whose end shuts the engine threads down for the
// rest of the process.
TEST_F(AppModelRealRun, TheSensorProbeSeesPowerRiseUnderCPUAndGPULoad)
{
    AppModel model(services(), parts());
    model.checkChipSupport();
    model.startSensorWorker();
    ASSERT_TRUE(runUntil([&] { return model.sensorSnapshot().rawDict.has_value(); }, 15s));

    const platform::PlatformServices platformServices = machine->services();
    ScaledScheduler scaled(scheduler, probeTimeScale());
    SensorProbe probe({.scheduler = &scaled,
                       .makeLoad =
                           [&] {
                               return makeStressLoad(StressServices{.processInfo = platformServices.processInfo,
                                                                    .engineActivity = platformServices.engineActivity,
                                                                    .log = partsLog.sink()});
                           },
                       .log = [this](const QString& line) { lines.append(line); }});
    probe.start(model);
    ASSERT_TRUE(runUntil([&] { return probe.state().kind == SensorProbe::State::Kind::done; }, 120s))
        << lines.join('\n').toStdString();
    model.stopAllTasks();

    ASSERT_EQ(probe.captures().size(), 3U);
    const auto& [idle, cpu, gpu] = std::tie(probe.captures()[0], probe.captures()[1], probe.captures()[2]);
    EXPECT_EQ(probe.powermetricsSource(), QStringLiteral("daemon"));
    for (const SensorProbe::Capture& capture : probe.captures()) {
        EXPECT_FALSE(capture.temperatures.empty());
        EXPECT_TRUE(capture.rawDict);
    }
    const auto value = [](const std::map<QString, double>& table, const char* key) {
        const auto found = table.find(QString::fromLatin1(key));
        return found != table.end() ? found->second : -1.0;
    };
    // The CPU power follows the host's real load, which other programs may
    // already keep at its peak (and the load threads run below them), so it
    // is not compared; the GPU load is the probe's own.
    EXPECT_GT(value(cpu.power, "PCPC"), 0.0);
    EXPECT_GT(value(gpu.power, "PG0R"), value(idle.power, "PG0R") + 1.0);
    EXPECT_GT(value(gpu.power, "PSTR"), value(idle.power, "PSTR"));

    // The measurement's dump, for whoever runs this by hand.
    const QString dump = SensorDump::build(
        SensorDump::gather(model.telemetry(), model, &probe,
                           {.ioRegistry = platformServices.ioRegistry, .bundle = &bundle, .clock = &clock}));
    // Nothing in it names this machine or its user.
    QStringList personal{QDir::homePath() + QLatin1Char('/')};
    if (QFile machineId(QStringLiteral("/etc/machine-id")); machineId.open(QIODevice::ReadOnly)) {
        personal.append(QString::fromLatin1(machineId.readAll().trimmed()));
    }
    if (const QString host = QSysInfo::machineHostName(); host.size() >= 4) {
        personal.append(host);
    }
    for (const QString& text : personal) {
        if (!text.isEmpty()) {
            EXPECT_FALSE(dump.contains(text)) << text.toStdString();
        }
    }
    const qsizetype end = dump.indexOf(QStringLiteral("--- Raw Powermetrics Plist"));
    std::printf("%s\n", qPrintable(dump.left(end)));
}

TEST_F(AppModelRealRun, TheWindowGoesOnWhileTheEnginesAreBuilt)
{
    // The GPU device's look-up waits in a gate, as a compile on a busy host
    // takes its time; the GUI thread's event loop must go on meanwhile. A
    // watchdog opens the gate should the GUI thread itself be caught in it.
    HoldGate gate;
    gate.hold();
    std::atomic<bool> opened{false};
    gpuDevice = [&gate] {
        gate.pass();
        return platform::gpu::Device::systemDefault();
    };
    std::mutex watchdogMutex;
    std::condition_variable watchdogWake;
    std::thread watchdog([&] {
        std::unique_lock lock(watchdogMutex);
        watchdogWake.wait_for(lock, 20s, [&] { return opened.load(); });
        opened = true;
        gate.release();
    });
    const auto openGate = [&] {
        {
            std::lock_guard lock(watchdogMutex);
            opened = true;
        }
        watchdogWake.notify_all();
        watchdog.join();
    };

    AppModel model(services(), parts());
    model.checkChipSupport();
    model.startMonitoring();
    int turnsWhileHeld = 0;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] { turnsWhileHeld += gate.arrivals() > 0 && !opened ? 1 : 0; });
    turns.start(10);
    model.startTest();
    const bool turning = runUntil([&] { return turnsWhileHeld >= 20 || opened; }, 30s);
    EXPECT_TRUE(turning && turnsWhileHeld >= 20) << "the event loop stood still while the GPU engine was built";
    EXPECT_TRUE(model.tests().isPreparing());
    EXPECT_EQ(model.tests().preparingMessage(), QStringLiteral("Loading Neural Engine model…"));
    openGate();

    EXPECT_TRUE(
        runUntil([&] { return model.tests().preparingMessage() == QStringLiteral("Waiting for full load…"); }, 30s))
        << lines.join('\n').toStdString();
    EXPECT_EQ(partsLog.lines().filter(QStringLiteral("GPUStressEngine: started")).size(), 1);
    model.stopTest();
    model.stopAllTasks();
}

TEST_F(AppModelRealRun, ARecordedTestLoadsTheWholeChipAndStoresItsReport)
{
    AppModel model(services(), parts());
    model.checkChipSupport();
    ASSERT_TRUE(model.chipSupported());
    AppModelTestAccess::setTestLengthOverride(model, kRecordedSeconds);
    model.startMonitoring();
    ASSERT_TRUE(runUntil([&] { return model.telemetry().samples().size() >= 2; }, 10s));

    // The CPU time of each CPU load thread, read while the threads live.
    std::map<int, double> cpuWorkerSeconds;
    const auto watchWorkers = [&] {
        for (const auto& [thread, seconds] : threadCpuSeconds("kelvane-cpu")) {
            cpuWorkerSeconds[thread] = std::max(cpuWorkerSeconds[thread], seconds);
        }
    };
    model.startTest();
    ASSERT_TRUE(runUntil([&] { return model.tests().isRunning(); }, 30s)) << lines.join('\n').toStdString();
    ASSERT_TRUE(runUntil(
        [&] {
            watchWorkers();
            return model.report().reportData().has_value();
        },
        30s))
        << lines.join('\n').toStdString();
    model.stopAllTasks();
    EngineThreads::shared().shutdown();

    const ReportData& report = *model.report().reportData();
    EXPECT_TRUE(report.completed);
    ASSERT_TRUE(report.testID) << lines.join('\n').toStdString();
    EXPECT_GE(report.samples.size(), std::size_t(kRecordedSeconds - 1));
    EXPECT_LE(report.samples.size(), std::size_t(kRecordedSeconds));
    ASSERT_TRUE(report.sensorInfo);
    EXPECT_EQ(report.sensorInfo->powermetrics, QStringLiteral("daemon"));

    std::vector<MetricSample> measured;
    std::copy_if(report.samples.begin(), report.samples.end(), std::back_inserter(measured),
                 [](const MetricSample& sample) { return sample.elapsedSeconds > 0; });
    ASSERT_GE(measured.size(), 2u);
    int cpuWorkers = 0;
    for (const MetricSample& sample : measured) {
        EXPECT_TRUE(sample.gpuPowerWatts && *sample.gpuPowerWatts > 0.1) << sample.elapsedSeconds;
        EXPECT_TRUE(sample.nePowerWatts && *sample.nePowerWatts > 0.01) << sample.elapsedSeconds;
        EXPECT_GT(sample.cpuWorkerCount, 0);
        cpuWorkers = std::max(cpuWorkers, sample.cpuWorkerCount);
    }
    // Every CPU worker ran: each was on a CPU for a share of the test that
    // even a crowded host gives a runnable thread (the host's own load does
    // not count).
    EXPECT_GE(cpuWorkerSeconds.size(), std::size_t(cpuWorkers)) << "CPU load threads seen";
    for (const auto& [thread, seconds] : cpuWorkerSeconds) {
        EXPECT_GE(seconds, kLeastWorkerCpuSeconds) << "CPU load thread " << thread << " hardly ran";
    }
    // The virtual chip's cores are all of the host's processors: a run held
    // to a few of them (taskset) loads only what the chip calls E-cores.
    const auto temperature = [](const MetricSample& sample) { return sample.temperatures.pCoreAvg.value_or(0); };
    EXPECT_GT(temperature(measured.back()), temperature(measured.front()));
    EXPECT_GT(measured.back().temperatures.packageTemp.value_or(0),
              model.telemetry().samples().front().temperatures.packageTemp.value_or(0));

    EXPECT_EQ(awake.begins, 1);
    EXPECT_EQ(awake.ends, 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path() / "results"),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_TRUE(std::filesystem::exists(home.path() / "logs" / "latest_run.txt"));

    // The stored report reads back, in the same locale, to the figures recorded.
    const auto storedFile = std::filesystem::directory_iterator(home.path() / "results")->path();
    const auto stored = services().historyStore.loadReport(storedFile);
    ASSERT_TRUE(stored) << storedFile;
    ASSERT_EQ(stored->samples.size(), report.samples.size());
    for (std::size_t i = 0; i < report.samples.size(); ++i) {
        EXPECT_EQ(storedFiguresOf(stored->samples[i]), storedFiguresOf(report.samples[i])) << "sample " << i;
        EXPECT_EQ(stored->samples[i].temperatures.packageTemp, report.samples[i].temperatures.packageTemp);
    }
    const QStringList textsInGerman = reportTexts(*stored);

    // In the C locale: every privileged figure the application recorded is
    // one the tool wrote, and the report reads the same.
    locale.reset();
    std::vector<PrivilegedFigures> written;
    for (const std::string& bytes : daemonSamples) {
        written.push_back(figuresOf(bytes));
    }
    for (const MetricSample& sample : measured) {
        EXPECT_NE(std::find(written.begin(), written.end(), figuresOf(sample)), written.end())
            << "sample at " << sample.elapsedSeconds << " s: GPU " << sample.gpuPowerWatts.value_or(-1) << " W";
    }
    EXPECT_EQ(reportTexts(*stored), textsInGerman);
}
