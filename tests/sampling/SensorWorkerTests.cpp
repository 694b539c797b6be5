/*
 * Tests the sensor worker from the bytes of a powermetrics sample up to its timer thread. The
 * decoding tests feed captures and built property lists to free functions. The tick tests call
 * runTick() on the test's own thread and read the snapshot it leaves, with fakes for the registry,
 * the SMC, the shell and the daemon. The schedule is tested on plain time values, without a
 * thread. The timer tests run the real worker thread on a clock that the test moves by hand, so
 * they must wait for the worker to go idle before they check counts or deadlines.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <fstream>
#include <future>

#include "access/DirectSensorCollector.h"
#include "FakeAdminShell.h"
#include "FakeIoRegistry.h"
#include "FakePlatform.h"
#include "FakeSmc.h"
#include "HoldGate.h"
#include "Platform/Bundle.h"
#include "PlistBuilders.h"
#include "access/PowermetricsSampleDecoder.h"
#include "sampling/SensorWorker.h"
#include "LogRecorder.h"
#include "TemporaryDirectory.h"
#include "TestBundle.h"
#include "QStringPrinter.h"

using namespace std::chrono_literals;
using TimePoint = SensorWorker::TimePoint;

namespace {

// --- Samples ---------------------------------------------------------------

plist_t array(std::initializer_list<plist_t> elements)
{
    // The list becomes the parent of the appended nodes, so the elements are released with it and
    // must not be freed or added elsewhere by the caller.
    plist_t list = plist_new_array();
    for (plist_t element : elements) {
        plist_array_append_item(list, element);
    }
    return list;
}

std::string xml(plist_t root)
{
    // The tree is handed over here: callers pass a freshly built root and keep no pointer to it.
    base::plist::Node owned(root);
    return base::plist::toXml(owned.get()).value();
}

std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

std::string fixture(const char* name)
{
    // EXPECT is used because an ASSERT cannot return from a function with a result. If the file
    // cannot be opened, the failure names it and the text comes back empty, so the decoding checks
    // that follow fail too.
    QFile file(QStringLiteral(KELVANE_TEST_FIXTURES_DIR "/powermetrics/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll().toStdString();
}

// A sample with the processor's powers, one cluster, the GPU and the thermal pressure.
std::string sample(double cpuPowerMilliwatts, double gpuFrequencyMHz = 1398)
{
    using namespace plistbuild;
    // The two "freq_hz" values have different units. The GPU's 1398 is in MHz and reads as 1.398
    // GHz, while the cluster's 3,228,000,000 is in Hz and reads as 3.228 GHz. Powers are in
    // milliwatts, so 4500 reads as 4.5 W.
    return xml(dictionary({
        {"processor",
         dictionary({
             {"cpu_power", real(cpuPowerMilliwatts)},
             {"gpu_power", integer(2500)},
             {"ane_power", real(0)},
             {"clusters", array({dictionary(
                              {{"name", text("P-Cluster")}, {"freq_hz", real(3'228'000'000)}, {"cpus", array({})}})})},
         })},
        {"gpu", dictionary({{"freq_hz", real(gpuFrequencyMHz)}})},
        {"thermal_pressure", text("Nominal")},
    }));
}

// --- The timer's clock on virtual time -------------------------------------

// Time moves only when the test advances it. The worker's thread waits
// through it, so the test can tell when the worker has nothing to do until
// the clock moves ("idle").
class ManualTimerClock final : public SensorWorker::TimerClock {
public:
    TimePoint now() const override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // Called with the worker's own mutex locked through `lock`. The wait is registered under
    // mutex_ while that lock is still held, which advance() relies on to avoid losing a wake-up.
    // The lock order is the worker's mutex first, then mutex_.
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint deadline) override
    {
        {
            std::lock_guard guard(mutex_);
            waiter_ = Waiter{lock.mutex(), &wake, deadline};
            // Counted even when the deadline has already passed, so a higher count alone does not
            // show that the worker is idle. waitUntilIdle() therefore looks at the registered
            // waiter as well.
            ++waits_;
            // Virtual time may have moved past the deadline while the worker was busy. Nobody
            // would wake it for that again, so it must return at once instead of sleeping.
            if (now_ >= deadline) {
                waiter_.reset();
                return;
            }
        }
        changed_.notify_all();
        // There is no predicate, so this can return before the deadline, after an advance() that
        // was too short or a spurious wake-up. The caller has to check the time again and wait
        // anew, which is also what makes settle() work.
        wake.wait(lock);
        std::lock_guard guard(mutex_);
        waiter_.reset();
    }

    // Moves the time and wakes a waiting worker (also for a zero duration).
    void advance(std::chrono::nanoseconds duration)
    {
        // The waiter is copied so that mutex_ is free again before the worker's mutex is taken.
        // Holding both here would reverse the order used in waitUntil() and could deadlock.
        std::optional<Waiter> waiter;
        {
            std::lock_guard guard(mutex_);
            now_ += duration;
            waiter = waiter_;
        }
        if (waiter) {
            // The worker registers with its mutex held and gives it up only inside wait(). Getting
            // the mutex here therefore means that the worker is already waiting or has moved on,
            // and the notification cannot fall between registering and sleeping.
            std::lock_guard workerLock(*waiter->mutex);
            waiter->wake->notify_all();
        }
    }

    // Waits until the worker has begun a new wait, after the given count of
    // waits, for a deadline still ahead.
    bool waitUntilIdle(std::uint64_t after)
    {
        // The count excludes the wait that was registered before the wake-up, as its entry stays
        // until the worker runs again. The limit of 10 s is real time, not virtual time, and
        // running into it returns false.
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, 10s, [&] { return waits_ > after && waiter_ && waiter_->deadline > now_; });
    }

    std::uint64_t waits() const
    {
        std::lock_guard guard(mutex_);
        return waits_;
    }
    std::optional<TimePoint> idleDeadline() const
    {
        std::lock_guard guard(mutex_);
        // Empty while the worker is busy with a tick or has not started to wait.
        return waiter_ ? std::optional(waiter_->deadline) : std::nullopt;
    }

private:
    struct Waiter {
        // Both pointers lead into the waiting worker, so it must stay alive while advance() uses
        // its copy.
        std::mutex* mutex;
        std::condition_variable* wake;
        TimePoint deadline;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Starts at the clock's epoch; the tests use only differences from it.
    TimePoint now_{};
    std::optional<Waiter> waiter_;
    std::uint64_t waits_ = 0;
};

// A daemon provider that counts its calls and can hold them.
class ScriptedProvider {
public:
    SensorWorker::DaemonRawPlistProvider provider()
    {
        // The function keeps a pointer to this object, which must still exist whenever a worker
        // calls it.
        return [this]() -> std::optional<std::vector<std::uint8_t>> {
            // The gate comes before the lock, so a held call does not block reply(). It also means
            // that a call returns the reply set at the time of its release, not of its arrival.
            gate_.pass();
            std::lock_guard lock(mutex_);
            return reply_;
        };
    }
    void reply(std::optional<std::vector<std::uint8_t>> bytes)
    {
        // The reply stays in force for all later calls until it is replaced, since each call
        // returns a copy.
        std::lock_guard lock(mutex_);
        reply_ = std::move(bytes);
    }
    void hold() { gate_.hold(); }
    void release() { gate_.release(); }
    // Arrivals are counted at the gate, so a call that is still held is already included. Tests
    // use this to know that a tick is under way.
    int calls() const { return gate_.arrivals(); }
    bool waitForCalls(int count) { return gate_.waitForArrivals(count); }

private:
    std::mutex mutex_;
    std::optional<std::vector<std::uint8_t>> reply_;
    HoldGate gate_;
};

class SensorWorkerTest : public ::testing::Test {
protected:
    SensorWorkerTest()
    {
        // One neural engine unit that is powered on. It is why a tick reports the unit states as a
        // list with a single true, whatever the source of the sample.
        const auto unit = registry.addService("H11ANEIn");
        registry.setProperty(unit, "IOPowerManagement",
                             plistbuild::dictionary({{"DevicePowerState", plistbuild::integer(1)}}));
        std::filesystem::create_directories(locations.controlDirectory);
    }

    std::unique_ptr<SensorWorker> makeWorker(SensorWorker::TimerClock& timerClock = SensorWorker::systemTimerClock())
    {
        // With the default system clock the tests do not start the timer but call runTick()
        // themselves. Only the timer tests pass a manual clock.
        return std::make_unique<SensorWorker>(collector, registry, sysctl, bundle, log.sink(), timerClock);
    }

    // Starts the collector as if the root program had started its loop.
    void startCollector()
    {
        shell.answerExit(0, "812\n");
        // start() returns a value only on failure. The ASSERT leaves just this helper, so the
        // calling test carries on after a failure here.
        ASSERT_FALSE(collector->start().has_value());
    }
    void writeCollectorSample(const std::string& bytes)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and is complete before the next tick reads it.
        std::ofstream(collector->outputFileURL().value(), std::ios::binary) << bytes;
    }

    LogRecorder log;
    TemporaryDirectory folder;
    FakeIoRegistry registry;
    FakeSysctl sysctl;
    platform::Bundle bundle{folder.path() / "Kelvane.app"};
    FakeAdminShell shell;
    // Members are built in the order of their declaration: the locations need the folder above,
    // and the collector below needs both the shell and the locations.
    DirectSensorCollector::Locations locations =
        DirectSensorCollector::locationsFor("/usr/libexec/kelvane-direct-sampler", folder.path() / "samples", 1000);
    std::shared_ptr<DirectSensorCollector> collector = std::make_shared<DirectSensorCollector>(
        shell, locations, 4123, 1000, [](std::int32_t) { return true; });  // the loop answered runs
};

}  // namespace

// --- Decoding ---------------------------------------------------------------

TEST(SensorWorkerDecoding, RealM1CaptureGivesItsClustersCoresAndPowers)
{
    const auto decoded = parseLastPlist(fixture("m1-macbookpro17-1.plist"));
    ASSERT_TRUE(decoded.has_value());
    const auto clusters = parseClusters(decoded);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].name, QStringLiteral("E-Cluster"));
    EXPECT_TRUE(clusters[0].isEfficiency);
    EXPECT_NEAR(clusters[0].frequencyGHz, 1.02287, 1e-9) << "cluster freq_hz is in Hz";
    ASSERT_EQ(clusters[0].cores.size(), 4u);
    EXPECT_EQ(clusters[0].cores[3].coreIndex, 3);
    EXPECT_NEAR(clusters[0].cores[3].frequencyGHz, 1.01065, 1e-9);
    EXPECT_NEAR(clusters[0].cores[3].idleRatio, 0.946967, 1e-9);
    EXPECT_EQ(clusters[0].cores[3].downRatio, 0) << "the capture has no down_ratio";
    EXPECT_EQ(clusters[1].name, QStringLiteral("P-Cluster"));
    EXPECT_FALSE(clusters[1].isEfficiency);
    // Core numbers run on across the clusters: the four efficiency cores are 0 to 3, so the first
    // performance core is 4.
    EXPECT_EQ(clusters[1].cores.front().coreIndex, 4);
    EXPECT_NE(clusters[0].cores[0].id, clusters[0].cores[1].id) << "every record gets its own identifier";
    EXPECT_EQ(decoded->value(QStringLiteral("thermal_pressure")).toString(), QStringLiteral("Nominal"));
    EXPECT_EQ(decoded->value(QStringLiteral("hw_model")).toString(), QStringLiteral("MacBookPro17,1"));
}

TEST(SensorWorkerDecoding, RealCaptureOfFiveSamplesGivesTheLast)
{
    const std::string capture = fixture("m4-pro-mac16-8-gpu-5-samples.plist");
    const auto decoded = parseLastPlist(capture);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_DOUBLE_EQ(decoded->value(QStringLiteral("gpu")).toMap().value(QStringLiteral("freq_hz")).toDouble(),
                     458.421);
    EXPECT_TRUE(parseClusters(decoded).empty()) << "GPU-only samples have no clusters";

    // A trailing NUL yields the sample before it; only NULs yield nothing.
    EXPECT_TRUE(parseLastPlist(capture + std::string(1, '\0')).has_value());
    EXPECT_FALSE(parseLastPlist(std::string(4, '\0')).has_value());
    EXPECT_FALSE(parseLastPlist("").has_value());
    // The last piece decides. If it does not decode, the result is empty; the good sample before
    // the NUL is not used in its place.
    EXPECT_FALSE(parseLastPlist(capture + std::string(1, '\0') + "not a plist").has_value());
    EXPECT_FALSE(parseLastPlist(xml(array({plistbuild::integer(1)}))).has_value()) << "only a dictionary is a sample";
}

TEST(SensorWorkerDecoding, DeepOrUnwholeSamplesAreNoSample)
{
    // 50,000 arrays (750 KB) would overflow the stack in the recursive
    // conversion; one level past the limit is already refused.
    const auto nested = [](std::size_t arrays) {
        // The GPU part makes this a proper sample, so the depth of the arrays is the only reason
        // for a refusal.
        std::string members = "<key>gpu</key><dict><key>freq_hz</key><real>700</real></dict><key>deep</key>";
        for (std::size_t i = 0; i < arrays; ++i) {
            members += "<array>";
        }
        for (std::size_t i = 0; i < arrays; ++i) {
            members += "</array>";
        }
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + members + "</dict></plist>";
    };
    // The outer dictionary counts as a level too. With maxNestingDepth - 1 arrays inside it, the
    // sample is exactly at the limit; one more array goes past it.
    EXPECT_TRUE(parseLastPlist(nested(base::plist::maxNestingDepth - 1)).has_value());
    EXPECT_FALSE(parseLastPlist(nested(base::plist::maxNestingDepth)).has_value());
    EXPECT_FALSE(parseLastPlist(nested(50000)).has_value());

    const std::string capture = fixture("m1-macbookpro17-1.plist");
    // Cutting at the last closing tag removes only the end of the document, so all readings are
    // still in the text and it must be refused nevertheless.
    EXPECT_FALSE(parseLastPlist(capture.substr(0, capture.rfind("</plist>"))).has_value()) << "cut short";
    EXPECT_FALSE(parseLastPlist(capture + "garbage").has_value());
    EXPECT_FALSE(parseLastPlist(capture + capture).has_value()) << "two documents in one piece";
}

TEST(SensorWorkerDecoding, PowersFromTwoToTheSixtyThreeStayPositive)
{
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold, and would turn
    // negative if read as one. The -5 beside it shows the opposite case: a value that really is
    // negative keeps its sign and becomes -0.005 W.
    const auto decoded = parseLastPlist(
        "<plist><dict><key>processor</key><dict>"
        "<key>cpu_power</key><integer>9223372036854775808</integer>"
        "<key>gpu_power</key><integer>-5</integer>"
        "</dict></dict></plist>");
    ASSERT_TRUE(decoded.has_value());
    const PowermetricsReadings readings = readingsOf(*decoded);
    ASSERT_TRUE(readings.cpuPowerWatts.has_value());
    EXPECT_DOUBLE_EQ(*readings.cpuPowerWatts, 9223372036854775808.0 / 1000);
    EXPECT_EQ(readings.gpuPowerWatts, -0.005);
}

TEST(SensorWorkerDecoding, EfficiencyClusterNames)
{
    // The table fixes the rule: an E in either case, optional digits, then the end of the name or
    // "-Cluster". "E1Cluster" fails for want of the hyphen and "E-1-Cluster" because its digit
    // follows the hyphen, while further text as in "E-Clusters" does no harm.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"E-Cluster", true},    {"e-cluster", true},   {"E0", true},         {"E0-Cluster", true},
        {"E1-Cluster", true},   {"E12-Cluster", true}, {"e3-cluster", true}, {"P-Cluster", false},
        {"P0-Cluster", false},  {"P3-Cluster", false}, {"Unknown", false},   {"E1Cluster", false},
        {"E-1-Cluster", false}, {"EX-Cluster", false}, {"E-Clusters", true}, {"", false},
    };
    for (const auto& [name, efficient] : cases) {
        EXPECT_EQ(isEfficiencyClusterName(QString::fromUtf8(name)), efficient) << name;
    }
}

TEST(SensorWorkerDecoding, UltraClustersE0P0P1E1P2P3)
{
    using namespace plistbuild;
    auto cluster = [](const char* name) { return dictionary({{"name", text(name)}, {"freq_hz", real(2e9)}}); };
    const auto decoded = parseLastPlist(xml(dictionary(
        {{"processor",
          dictionary({{"clusters", array({cluster("E0-Cluster"), cluster("P0-Cluster"), cluster("P1-Cluster"),
                                          cluster("E1-Cluster"), cluster("P2-Cluster"), cluster("P3-Cluster")})}})}})));
    // The kinds alternate in this list, so the expected result holds only if each cluster is
    // judged by its own name and the order of the list is kept.
    std::vector<bool> efficiency;
    for (const auto& entry : parseClusters(decoded)) {
        efficiency.push_back(entry.isEfficiency);
    }
    EXPECT_EQ(efficiency, (std::vector<bool>{true, false, false, true, false, false}));
}

TEST(SensorWorkerDecoding, ClusterFieldsAndKinds)
{
    using namespace plistbuild;
    // The first cluster leaves out its name and the second has a number as name and a text as core
    // list. Neither may cause the cluster to be dropped: missing and mistyped fields take their
    // defaults one by one.
    const auto decoded = parseLastPlist(xml(dictionary(
        {{"processor",
          dictionary({{"clusters", array({
                                       dictionary({{"freq_hz", integer(1'000'000)},
                                                   {"cpus", array({dictionary({{"freq_hz", real(3'228'000'000)},
                                                                               {"idle_ratio", real(0.25)},
                                                                               {"down_ratio", integer(1)}}),
                                                                   dictionary({{"cpu", text("7")}})})}}),
                                       dictionary({{"name", integer(5)}, {"cpus", text("none")}}),
                                   })}})}})));
    const auto clusters = parseClusters(decoded);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].name, QStringLiteral("Unknown"));
    EXPECT_FALSE(clusters[0].isEfficiency);
    // Exactly 1,000,000 is taken over undivided, whereas the 3,228,000,000 of the core below is
    // divided by 1e9 and gives 3.228.
    EXPECT_EQ(clusters[0].frequencyGHz, 1'000'000) << "1,000,000 is not read as Hz";
    ASSERT_EQ(clusters[0].cores.size(), 2u);
    EXPECT_DOUBLE_EQ(clusters[0].cores[0].frequencyGHz, 3.228);
    EXPECT_EQ(clusters[0].cores[0].coreIndex, 0) << "no \"cpu\"";
    EXPECT_EQ(clusters[0].cores[0].downRatio, 1);
    // This core is second in the list, so falling back to its position would give 1. The default
    // is 0 instead, which means that core indexes need not be unique.
    EXPECT_EQ(clusters[0].cores[1].coreIndex, 0) << "a \"cpu\" of the wrong kind";
    EXPECT_EQ(clusters[0].cores[1].frequencyGHz, 0);
    EXPECT_EQ(clusters[1].name, QStringLiteral("Unknown"));
    EXPECT_EQ(clusters[1].frequencyGHz, 0);
    EXPECT_TRUE(clusters[1].cores.empty());

    EXPECT_TRUE(parseClusters(std::nullopt).empty());
    EXPECT_TRUE(
        parseClusters(parseLastPlist(xml(dictionary({{"processor", dictionary({{"clusters", array({integer(1)})}})}}))))
            .empty())
        << "a list that is not of dictionaries";
}

// --- One tick ----------------------------------------------------------------

TEST_F(SensorWorkerTest, ReadingsOfADaemonSample)
{
    ScriptedProvider daemon;
    daemon.reply(bytesOf(sample(4500)));
    auto worker = makeWorker();
    worker->setDaemonRawPlistProvider(daemon.provider());
    // The tick runs on this thread and is complete on return, so the snapshot can be read without
    // waiting.
    worker->runTick();

    const auto snapshot = worker->snapshot();
    EXPECT_EQ(snapshot.source, QStringLiteral("daemon"));
    EXPECT_EQ(snapshot.cpuPowerWatts, 4.5);
    EXPECT_EQ(snapshot.gpuPowerWatts, 2.5);
    EXPECT_EQ(snapshot.nePowerWatts, 0.0) << "0 mW is 0 W, not absent";
    EXPECT_EQ(snapshot.gpuFrequencyGHz, 1.398);
    EXPECT_EQ(snapshot.thermalPressure, QStringLiteral("Nominal"));
    ASSERT_EQ(snapshot.clusters.size(), 1u);
    EXPECT_DOUBLE_EQ(snapshot.clusters[0].frequencyGHz, 3.228);
    EXPECT_EQ(snapshot.neUnitStates, QList<bool>({true}));
    EXPECT_FALSE(snapshot.temperatures.packageTemp.has_value()) << "no SMC here";
    ASSERT_TRUE(snapshot.rawDict.has_value());
    EXPECT_TRUE(snapshot.rawDict->contains(QStringLiteral("gpu")));

    // The second tick must also clear the 1.398 GHz of the first: a snapshot holds the readings of
    // one tick and keeps nothing older.
    daemon.reply(bytesOf(sample(1000, 0)));
    worker->runTick();
    EXPECT_FALSE(worker->snapshot().gpuFrequencyGHz.has_value()) << "a GPU frequency of 0 is absent";
}

TEST_F(SensorWorkerTest, SensorSourcesOfTheLatestTick)
{
    auto worker = makeWorker();
    // Taken before any tick, so there is no raw sample yet and both key lists are empty.
    const SensorInfo before = makeSensorInfo(*worker);
    EXPECT_EQ(before.smc, QStringLiteral("unavailable"));
    EXPECT_EQ(before.powermetrics, QStringLiteral("none"));
    EXPECT_TRUE(before.processorKeys.isEmpty());
    EXPECT_TRUE(before.plistKeys.isEmpty());

    ScriptedProvider daemon;
    daemon.reply(bytesOf(sample(4500)));
    worker->setDaemonRawPlistProvider(daemon.provider());
    worker->runTick();
    const SensorInfo after = makeSensorInfo(*worker);
    EXPECT_EQ(after.powermetrics, QStringLiteral("daemon"));
    EXPECT_EQ(after.plistKeys, QStringList({"gpu", "processor", "thermal_pressure"}));
    EXPECT_EQ(after.processorKeys, QStringList({"ane_power", "clusters", "cpu_power", "gpu_power"}));
}

TEST_F(SensorWorkerTest, SensorSourcesNameTheSmcMatch)
{
    // The chip's own profile, another chip's profile that answers the probe,
    // and no profile that answers: the reader exists in all three.
    const struct {
        const char* profiles;
        const char* smc;
    } cases[] = {
        {R"({"Test Chip": {"eCoreKeys": ["Te01"], "pCoreKeys": [], "gpuKeys": [], "packageKeys": []}})",
         "exact:Test Chip"},
        {R"({"Other Chip": {"eCoreKeys": ["Te01"], "pCoreKeys": [], "gpuKeys": [], "packageKeys": []}})",
         "probe:Other Chip"},
        {R"({"Other Chip": {"eCoreKeys": ["Tx99"], "pCoreKeys": [], "gpuKeys": [], "packageKeys": []}})", "none"},
    };
    // The SMC has to be registered before the workers are built, as each one is asked for its
    // reader straight after construction. The fake answers only for "Te01", which is what
    // separates the second case from the third.
    FakeSmc smc;
    smc.setFloat("Te01", 48.0F);
    registry.addSmc(smc);
    // The profile is called "Test Chip" without "Apple", and the first case still counts as an
    // exact match.
    sysctl.setString("machdep.cpu.brand_string", "Apple Test Chip");
    int bundles = 0;
    for (const auto& c : cases) {
        // Each case gets a bundle directory of its own, so no worker can read the profiles of an
        // earlier case.
        const platform::Bundle profiles = writeTestBundle(folder.path() / ("Smc" + std::to_string(++bundles) + ".app"),
                                                          {{"sensor_profiles.json", c.profiles}});
        SensorWorker worker(collector, registry, sysctl, profiles, log.sink());
        ASSERT_NE(worker.smcReader(), nullptr) << c.smc;
        ScriptedProvider daemon;
        daemon.reply(bytesOf(sample(4500)));
        worker.setDaemonRawPlistProvider(daemon.provider());
        worker.runTick();
        const SensorInfo info = makeSensorInfo(worker);
        EXPECT_EQ(info.smc, QString::fromLatin1(c.smc));
        EXPECT_EQ(info.powermetrics, QStringLiteral("daemon"));
        EXPECT_EQ(info.processorKeys, QStringList({"ane_power", "clusters", "cpu_power", "gpu_power"}));
    }
}

TEST_F(SensorWorkerTest, SourceFallsBackFromDaemonToDirectToNoneWithinOneTick)
{
    ScriptedProvider daemon;
    auto worker = makeWorker();
    worker->setDaemonRawPlistProvider(daemon.provider());
    startCollector();
    // The collector has 2 W while usable daemon replies below have other powers, so the power
    // alone shows which source was used.
    writeCollectorSample(sample(2000));

    const std::vector<std::pair<std::optional<std::vector<std::uint8_t>>, const char*>> unusable = {
        {std::nullopt, "no reply"},
        {std::vector<std::uint8_t>{}, "empty bytes"},
        {std::vector<std::uint8_t>(3, 0), "only NUL bytes"},
        {bytesOf(xml(array({}))), "a list"},
        {bytesOf("<plist"), "undecodable"},
    };
    // Every unusable reply has to lead to the collector's sample in the same tick. The call count
    // rises by exactly one each time: the daemon is not retried within a tick, and earlier
    // failures do not stop it from being asked again.
    for (const auto& [reply, what] : unusable) {
        daemon.reply(reply);
        const int before = daemon.calls();
        worker->runTick();
        EXPECT_EQ(daemon.calls(), before + 1);
        const auto snapshot = worker->snapshot();
        EXPECT_EQ(snapshot.source, QStringLiteral("direct")) << what;
        EXPECT_EQ(snapshot.cpuPowerWatts, 2.0) << what;
    }

    // Two samples separated by a NUL: the second.
    daemon.reply(bytesOf(sample(1000) + std::string(1, '\0') + sample(3000)));
    worker->runTick();
    EXPECT_EQ(worker->snapshot().source, QStringLiteral("daemon"));
    EXPECT_EQ(worker->snapshot().cpuPowerWatts, 3.0);

    // Neither source: every sample reading absent, the unit states still read.
    daemon.reply(std::nullopt);
    // With the collector stopped and no daemon reply, the tick must not go on using the 2 W sample
    // written earlier.
    collector->stop();
    worker->runTick();
    const auto none = worker->snapshot();
    EXPECT_EQ(none.source, QStringLiteral("none"));
    EXPECT_FALSE(none.rawDict.has_value());
    EXPECT_FALSE(none.cpuPowerWatts.has_value());
    EXPECT_FALSE(none.nePowerWatts.has_value());
    EXPECT_FALSE(none.thermalPressure.has_value());
    EXPECT_TRUE(none.clusters.empty());
    EXPECT_EQ(none.neUnitStates, QList<bool>({true}));
    EXPECT_EQ(worker->sourceAndRawDict().first, QStringLiteral("none"));
}

TEST_F(SensorWorkerTest, InitialSnapshotAndSmcLogLine)
{
    // Building the worker logs the SMC state, but the source stays "none" and the unit states stay
    // empty, because only a tick reads them.
    auto worker = makeWorker();
    const auto messages = log.lines();
    EXPECT_TRUE(messages.contains(QStringLiteral("SensorWorker: init (SMC: unavailable)")))
        << messages.join('\n').toStdString();
    EXPECT_EQ(worker->smcReader(), nullptr);
    const auto snapshot = worker->snapshot();
    EXPECT_EQ(snapshot.source, QStringLiteral("none"));
    EXPECT_TRUE(snapshot.neUnitStates.isEmpty());
    EXPECT_FALSE(snapshot.rawDict.has_value());
    EXPECT_FALSE(worker->isTimerRunning()) << "construction starts nothing";
}

TEST_F(SensorWorkerTest, LogLineOnTicksOneToFiveAndEveryThirtieth)
{
    ScriptedProvider daemon;
    auto worker = makeWorker();
    worker->setDaemonRawPlistProvider(daemon.provider());
    startCollector();
    daemon.reply(bytesOf(sample(500)));

    // 61 ticks cover the first five, both multiples of 30 and the tick right after the second one,
    // which must stay silent.
    for (int tick = 1; tick <= 61; ++tick) {
        if (tick == 30) {
            daemon.reply(std::nullopt);  // and no collector file: source none
        }
        worker->runTick();
    }
    QStringList lines;
    // The log also holds other lines, such as the one from construction, so only the tick lines
    // are compared.
    for (const QString& message : log.lines()) {
        if (message.startsWith(QStringLiteral("SensorWorker tick #"))) {
            lines.append(message);
        }
    }
    EXPECT_EQ(lines, QStringList({
                         QStringLiteral("SensorWorker tick #1: source=daemon, cpuPower=true, collector.running=true"),
                         QStringLiteral("SensorWorker tick #2: source=daemon, cpuPower=true, collector.running=true"),
                         QStringLiteral("SensorWorker tick #3: source=daemon, cpuPower=true, collector.running=true"),
                         QStringLiteral("SensorWorker tick #4: source=daemon, cpuPower=true, collector.running=true"),
                         QStringLiteral("SensorWorker tick #5: source=daemon, cpuPower=true, collector.running=true"),
                         QStringLiteral("SensorWorker tick #30: source=none, cpuPower=false, collector.running=true"),
                         QStringLiteral("SensorWorker tick #60: source=none, cpuPower=false, collector.running=true"),
                     }));
    EXPECT_EQ(worker->tickCount(), 61u);
    for (const std::uint64_t tick : {6u, 29u, 31u, 59u, 61u}) {
        EXPECT_FALSE(SensorWorker::logsTick(tick)) << tick;
    }
    EXPECT_TRUE(SensorWorker::logsTick(90));
}

// --- The schedule ------------------------------------------------------------

TEST(SensorWorkerSchedule, TicksStayOnTheGridAndMergeMissedDeadlines)
{
    const TimePoint t0{std::chrono::seconds(100)};
    SensorWorker::Schedule schedule;
    EXPECT_FALSE(schedule.isDue(t0)) << "not running";

    // start() sets the grid's origin as the first deadline. isDue() only looks, and it is fire()
    // that moves the deadline on.
    schedule.start(t0, 1s);
    EXPECT_TRUE(schedule.isDue(t0)) << "the first tick is due at once";
    schedule.fire(t0);
    EXPECT_EQ(schedule.deadline(), t0 + 1s);
    EXPECT_FALSE(schedule.isDue(t0 + 999ms));

    // A tick that fired a little late keeps the grid.
    schedule.fire(t0 + 1030ms);
    // The next deadline is counted from the grid, not from the late tick, which would give 3.03 s
    // after the start instead of 2 s and let delays add up.
    EXPECT_EQ(schedule.deadline(), t0 + 2s);

    // A tick that ended 2.7 s late: one tick at once for all missed deadlines,
    // then back on the grid.
    EXPECT_TRUE(schedule.isDue(t0 + 4700ms));
    // The deadline was at 2 s and those at 3 s and 4 s have passed as well. One fire() skips them
    // all and goes to the first grid point after 4.7 s, which is 5 s.
    schedule.fire(t0 + 4700ms);
    EXPECT_EQ(schedule.deadline(), t0 + 5s);
    EXPECT_FALSE(schedule.isDue(t0 + 4700ms));

    // A reschedule makes a tick due at once, on a new grid.
    schedule.start(t0 + 4800ms, 500ms);
    EXPECT_TRUE(schedule.isDue(t0 + 4800ms));
    schedule.fire(t0 + 4800ms);
    // The new grid starts at 4.8 s, so the next tick is at 5.3 s and not at 5 s as on the old one.
    EXPECT_EQ(schedule.deadline(), t0 + 5300ms);

    schedule.cancel();
    EXPECT_FALSE(schedule.isDue(t0 + 10s));
}

// Runs the worker's own thread against the manual clock. A test waits for the daemon call that
// shows a tick has begun, then settles the worker, and only then checks call counts and the next
// deadline. Without settling, the tick could still be running and the deadline not yet set.
class SensorWorkerTimerTest : public SensorWorkerTest {
protected:
    void SetUp() override
    {
        worker = makeWorker(clock);
        worker->setDaemonRawPlistProvider(daemon.provider());
    }

    // Wakes the worker and waits until it waits again for a deadline ahead.
    void settle()
    {
        // The count must be read before the wake-up. If it were read afterwards, the worker might
        // already have begun its new wait, and waiting for another one would run into the time
        // limit.
        const auto waits = clock.waits();
        clock.advance(0ns);
        ASSERT_TRUE(clock.waitUntilIdle(waits));
    }
    void advance(std::chrono::nanoseconds duration)
    {
        const auto waits = clock.waits();
        clock.advance(duration);
        // Returns only after all ticks that the move made due have run, so daemon.calls() can be
        // checked right after it.
        ASSERT_TRUE(clock.waitUntilIdle(waits));
    }
    // Throws if the worker is not waiting, so call it only after settle() or advance().
    std::chrono::nanoseconds nextTickIn() const { return clock.idleDeadline().value() - clock.now(); }

    ManualTimerClock clock;
    ScriptedProvider daemon;
    // Declared last and so destroyed first: the worker's thread ends while the clock and the
    // daemon it uses still exist.
    std::unique_ptr<SensorWorker> worker;
};

TEST_F(SensorWorkerTimerTest, FirstTickAtStartThenEverySecond)
{
    worker->start();
    ASSERT_TRUE(daemon.waitForCalls(1));
    worker->start();  // changes nothing
    // Gives a wrongly scheduled tick from the second start() the chance to run before the calls
    // are counted.
    settle();
    EXPECT_EQ(daemon.calls(), 1);
    EXPECT_EQ(nextTickIn(), 1s);

    // One millisecond short of the period must not tick; the next millisecond completes it.
    advance(999ms);
    EXPECT_EQ(daemon.calls(), 1);
    advance(1ms);
    EXPECT_EQ(daemon.calls(), 2);
    advance(1s);
    EXPECT_EQ(daemon.calls(), 3);
    EXPECT_TRUE(worker->isTimerRunning());
}

TEST_F(SensorWorkerTimerTest, HighFrequencyTicksAtOnceThenEveryHalfSecond)
{
    worker->start();
    ASSERT_TRUE(daemon.waitForCalls(1));
    advance(200ms);

    worker->setHighFrequency(true);
    ASSERT_TRUE(daemon.waitForCalls(2)) << "a change makes a tick due at once";
    settle();
    EXPECT_EQ(nextTickIn(), 500ms);
    advance(500ms);
    EXPECT_EQ(daemon.calls(), 3);

    worker->setHighFrequency(true);  // the value already held: no reschedule
    // The last tick was 300 ms ago in a period of 500 ms, so 200 ms remain. A reschedule would
    // have ticked at once and raised the count to 4.
    advance(300ms);
    EXPECT_EQ(daemon.calls(), 3);
    EXPECT_EQ(nextTickIn(), 200ms);

    worker->setHighFrequency(false);
    ASSERT_TRUE(daemon.waitForCalls(4));
    settle();
    EXPECT_EQ(nextTickIn(), 1s);
    EXPECT_FALSE(worker->highFrequency());

    worker->stop();
    // The timer was stopped, and a reschedule must not bring it back the way start() does.
    worker->rescheduleTimer();  // without a timer: nothing
    EXPECT_FALSE(worker->isTimerRunning());
}

TEST_F(SensorWorkerTimerTest, SlowTickLeavesNoBacklog)
{
    daemon.hold();
    worker->setHighFrequency(true);  // no timer yet: nothing happens
    worker->start();
    ASSERT_TRUE(daemon.waitForCalls(1));

    // The daemon holds the tick while 3.7 s pass: seven deadlines go by.
    clock.advance(3700ms);
    // Read while the tick is still held, so no new wait can begin between this line and the
    // release.
    const auto waits = clock.waits();
    daemon.release();
    ASSERT_TRUE(clock.waitUntilIdle(waits));
    EXPECT_EQ(daemon.calls(), 2) << "the missed deadlines make one tick";
    // The deadlines from 0.5 s to 3.5 s became the one tick at 3.7 s, and the next point of the
    // half-second grid is 4.0 s.
    EXPECT_EQ(nextTickIn(), 300ms) << "then the ticks are back on the grid";
    advance(300ms);
    EXPECT_EQ(daemon.calls(), 3);
}

TEST_F(SensorWorkerTimerTest, StopDoesNotWaitForATickBlockedOnTheDaemon)
{
    daemon.hold();
    worker->start();
    ASSERT_TRUE(daemon.waitForCalls(1));

    // Runs on another thread so that a stop() that does block shows up as a timeout. The check is
    // an EXPECT so that the test still reaches release(); leaving early would make the future's
    // destructor wait for a stop() that cannot finish.
    auto stopped = std::async(std::launch::async, [this] { worker->stop(); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(worker->isTimerRunning());

    // Several deadlines pass while the first tick is still held. Had stop() left the schedule
    // running, the release would be followed by a second call.
    clock.advance(10s);
    daemon.release();
    // Once the worker is gone its thread can make no further calls, so the count below is final.
    worker.reset();  // waits for the running tick
    EXPECT_EQ(daemon.calls(), 1) << "no tick after stop()";
}

TEST_F(SensorWorkerTimerTest, StartAfterStopTicksAtOnce)
{
    worker->start();
    ASSERT_TRUE(daemon.waitForCalls(1));
    settle();
    worker->stop();
    // Five seconds pass without a timer, and they must not count as missed ticks: the new start
    // gives a single tick at once and a fresh grid, with the next one a full second later.
    clock.advance(5s);
    worker->start();
    ASSERT_TRUE(daemon.waitForCalls(2));
    settle();
    EXPECT_EQ(nextTickIn(), 1s);
}
