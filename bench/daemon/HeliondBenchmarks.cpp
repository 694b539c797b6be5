// The daemon as a real process serving a real powermetrics sample (a capture
// of about 30 KB) to this program, its allowed peer.
//
//   BM_FetchRoundTrip      one fetchLatestPlistWithReply: on an open connection,
//                          from the request to the reply on the client's side
//   BM_ClientSyncFetch     the application's blocking fetch through
//                          SensorDaemonClient (time-outs armed and all)
//   BM_DaemonMemory        the daemon's resident memory after serving 10,000
//                          fetches on 8 connections (goal: under 4 MB)
//   BM_FetchLatency        10,000 fetches on one connection, each timed: the
//                          median and the 99th percentile (goal: about 50 and
//                          150 us)
//   BM_DaemonMemoryAfterFloods
//                          the daemon's resident memory after floods of
//                          connections that come and go, of pipelined
//                          requests and of garbage frames, while a client
//                          goes on being served (goal: about 4.3 MB)
//   BM_ClientUnderConnectionFlood
//                          while three processes of another user connect and
//                          close as fast as they can for 13 s, the
//                          application's client fetches 20 times on the
//                          connection it keeps, and 20 clients connect anew
//                          and fetch once: for each kind the fetches that
//                          time out (goal: none), the median and the slowest
//                          (goal: well under the 2 s time-out), and the
//                          flood's tries
//
// Goal for the round trip: median under 1 ms. Run as root (the daemon serves
// only root-owned executables). KELVANE_BENCH_HELIOND_HOST names another
// build of the daemon's test host, to compare with.
//
// The daemon serves a sample for a few seconds only: a benchmark that fetches
// for longer has the tool write it again (keepFresh) and ends with an error
// when a fetch returns no sample. Its moment (BenchMoment.h) lasts past the
// sample's lifetime, so that a benchmark that lets its sample go stale fails
// the tests.

#include <benchmark/benchmark.h>

#include "BenchMoment.h"

#include <signal.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include "DaemonProcess.h"
#include "FakePowermetricsTool.h"
#include "PowermetricsRunner.h"
#include "Platform/XPCConnection.h"
#include "access/SensorDaemonClient.h"
#include "Telemox/SensorDaemonWireCodec.h"
#include "Telemox/SensorDaemonXPCProtocol.h"

using telemox::SensorDaemonRequest;
using telemox::SensorDaemonWireCodec;
using telemox::SensorDaemonXPCProtocol;

namespace {

using namespace std::chrono_literals;

constexpr const char* serviceName = "com.orvenna.Kelvane.SensorDaemon";

// A while past the time the daemon serves one sample for.
constexpr std::chrono::milliseconds pastTheSampleLifetime = PowermetricsRunner::sampleLifetime + 500ms;

// A moment of a benchmark whose iterations the library counts outlasts the sample.
void outlastingTheSample(benchmark::internal::Benchmark* benchmark)
{
    bench::lastsAtLeast(benchmark, pastTheSampleLifetime);
}

// One daemon for the whole program, with one sample in hand.
class RunningDaemon {
public:
    static RunningDaemon& shared()
    {
        static RunningDaemon daemon;
        return daemon;
    }

    bool ready() const { return ready_; }
    // Has the tool write its sample again: the daemon serves a sample for a
    // few seconds only.
    bool refresh()
    {
        refreshed_ = std::chrono::steady_clock::now();
        return ready_ && instance_->writeOutput(sample_);
    }
    // Refreshes the sample when a second has passed since the last time,
    // with the benchmark's clock paused: a long run goes on being served.
    void keepFresh(benchmark::State& state)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - refreshed_ < std::chrono::seconds(1)) {
            return;
        }
        state.PauseTiming();
        refresh();
        state.ResumeTiming();
    }
    std::filesystem::path socketPath() const { return folder_ / (std::string(serviceName) + ".sock"); }
    pid_t pid() const { return daemon_ ? daemon_->pid() : -1; }
    std::size_t sampleSize() const { return sample_.size(); }

private:
    RunningDaemon()
    {
        char pattern[] = "/tmp/kelvane-bench-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        // Other users reach the socket (mode 0666) through it.
        std::filesystem::permissions(folder_, std::filesystem::perms(0755));
        std::filesystem::create_directory(folder_ / "tool");
        tool_.emplace(folder_ / "tool", KELVANE_TEST_FAKE_POWERMETRICS);
        platform::setMachServiceFolder(folder_);
        const char* host = std::getenv("KELVANE_BENCH_HELIOND_HOST");
        daemon_.emplace(DaemonProcess::Options{
            .host = host ? host : KELVANE_TEST_HELIOND_HOST,
            .socketPath = folder_ / (std::string(serviceName) + ".sock"),
            .toolPath = tool_->path(),
            .peerExecutable = std::filesystem::read_symlink("/proc/self/exe"),
            .logPath = folder_ / "daemon.log",
        });

        std::ifstream capture(std::string(KELVANE_TEST_FIXTURES_DIR) + "/powermetrics/m1-macbookpro17-1.plist");
        sample_.assign(std::istreambuf_iterator<char>(capture), {});
        sample_.push_back('\0');

        auto connection = connect();
        fetchOnce(*connection);  // starts the tool
        const auto started = tool_->waitForStarts(1);
        if (!started) {
            return;
        }
        instance_ = tool_->attach(started->pid);
        ready_ = instance_ && instance_->writeOutput(sample_) && fetchOnce(*connection);
    }

    ~RunningDaemon()
    {
        instance_.reset();
        daemon_.reset();
        std::filesystem::remove_all(folder_);
    }

public:
    static std::shared_ptr<platform::XPCConnection> connect()
    {
        auto connection =
            platform::XPCConnection::connectionWithMachServiceName(serviceName, platform::XPCConnection::privileged);
        connection->setRemoteObjectInterface(platform::XPCInterface::interfaceWithProtocol<SensorDaemonXPCProtocol>());
        connection->resume();
        return connection;
    }

    // The size of the sample, or nothing when the fetch failed.
    static std::optional<std::size_t> fetchOnce(platform::XPCConnection& connection)
    {
        std::promise<std::optional<std::size_t>> done;
        auto future = done.get_future();
        const auto proxy =
            std::dynamic_pointer_cast<SensorDaemonXPCProtocol>(connection.remoteObjectProxyWithErrorHandler(
                [&](const platform::XPCError&) { done.set_value(std::nullopt); }));
        proxy->fetchLatestPlistWithReply(
            [&](const std::optional<std::vector<std::uint8_t>>& data, const std::optional<std::string>&) {
                done.set_value(data ? data->size() : 0);
            });
        return future.get();
    }

private:
    std::filesystem::path folder_;
    std::optional<FakePowermetricsTool> tool_;
    std::optional<DaemonProcess> daemon_;
    std::unique_ptr<FakePowermetricsTool::Instance> instance_;
    std::string sample_;
    bool ready_ = false;
    std::chrono::steady_clock::time_point refreshed_{};
};

// A field of /proc/<pid>/status or smaps_rollup, in kB.
long memoryKilobytes(pid_t pid, const std::string& file, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// Whether the daemon serves its fresh sample; if not, the benchmark ends
// saying why. It runs only as root: the daemon serves root-owned executables.
bool serving(benchmark::State& state, RunningDaemon& daemon)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root: the daemon serves only root-owned executables");
        return false;
    }
    if (!daemon.refresh()) {
        state.SkipWithError("the daemon did not serve");
        return false;
    }
    return true;
}

void BM_FetchRoundTrip(benchmark::State& state)
{
    auto& daemon = RunningDaemon::shared();
    if (!serving(state, daemon)) {
        return;
    }
    auto connection = RunningDaemon::connect();
    RunningDaemon::fetchOnce(*connection);  // opens the socket
    for ([[maybe_unused]] auto _ : state) {
        daemon.keepFresh(state);
        const auto size = RunningDaemon::fetchOnce(*connection);
        if (!size || *size + 1 != daemon.sampleSize()) {
            state.SkipWithError("the fetch did not return the sample");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (daemon.sampleSize() - 1)));
}
BENCHMARK(BM_FetchRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Apply(outlastingTheSample);

void BM_ClientSyncFetch(benchmark::State& state)
{
    auto& daemon = RunningDaemon::shared();
    if (!serving(state, daemon)) {
        return;
    }
    auto client = SensorDaemonClient::make();
    client->connect(serviceName);
    for ([[maybe_unused]] auto _ : state) {
        daemon.keepFresh(state);
        const auto sample = client->fetchLatestPlistSync();
        if (!sample || sample->size() + 1 != daemon.sampleSize()) {
            state.SkipWithError("the fetch did not return the sample");
            return;
        }
    }
}
BENCHMARK(BM_ClientSyncFetch)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Apply(outlastingTheSample);

void BM_DaemonMemory(benchmark::State& state)
{
    auto& daemon = RunningDaemon::shared();
    if (!serving(state, daemon)) {
        return;
    }
    for ([[maybe_unused]] auto _ : state) {
        constexpr std::size_t kConnections = 8;
        std::vector<std::shared_ptr<platform::XPCConnection>> connections;
        connections.reserve(kConnections);
        for (std::size_t i = 0; i < kConnections; ++i) {
            connections.push_back(RunningDaemon::connect());
        }
        const bench::LeastTime least(pastTheSampleLifetime);
        for (int i = 0; i < bench::length(10000) || !least.over(); ++i) {
            daemon.keepFresh(state);
            const auto size = RunningDaemon::fetchOnce(*connections[static_cast<std::size_t>(i) % connections.size()]);
            if (!size || *size + 1 != daemon.sampleSize()) {
                state.SkipWithError("the fetch did not return the sample");
                return;
            }
        }
    }
    // Resident memory counts the shared libraries' pages (the C and C++
    // runtimes, ICU through Telemox); the private part is the daemon's own.
    const pid_t pid = daemon.pid();
    state.counters["daemon_rss_kB"] = static_cast<double>(memoryKilobytes(pid, "status", "VmRSS"));
    state.counters["daemon_peak_rss_kB"] = static_cast<double>(memoryKilobytes(pid, "status", "VmHWM"));
    state.counters["daemon_private_kB"] = static_cast<double>(memoryKilobytes(pid, "smaps_rollup", "Private_Clean") +
                                                              memoryKilobytes(pid, "smaps_rollup", "Private_Dirty"));
}
BENCHMARK(BM_DaemonMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FetchLatency(benchmark::State& state)
{
    auto& daemon = RunningDaemon::shared();
    if (!serving(state, daemon)) {
        return;
    }
    auto connection = RunningDaemon::connect();
    RunningDaemon::fetchOnce(*connection);  // opens the socket
    std::vector<double> microseconds;
    for ([[maybe_unused]] auto _ : state) {
        microseconds.clear();
        microseconds.reserve(static_cast<std::size_t>(bench::length(10000)));
        const bench::LeastTime least(pastTheSampleLifetime);
        for (int i = 0; i < bench::length(10000) || !least.over(); ++i) {
            daemon.keepFresh(state);
            const auto start = std::chrono::steady_clock::now();
            const auto size = RunningDaemon::fetchOnce(*connection);
            microseconds.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            if (!size || *size + 1 != daemon.sampleSize()) {
                state.SkipWithError("the fetch did not return the sample");
                return;
            }
        }
    }
    std::sort(microseconds.begin(), microseconds.end());
    state.counters["median_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
}
BENCHMARK(BM_FetchLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

// A raw connection to the daemon's socket; -1 when it is refused.
int rawConnection(const std::filesystem::path& socket)
{
    const sockaddr_un address = unixSocketAddress(socket);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connections that come and go, as fast as they can; ask() every 500.
void churnConnections(const std::filesystem::path& socket, const std::function<void()>& ask)
{
    for (int i = 0; i < 5000; ++i) {
        if (const int fd = rawConnection(socket); fd >= 0) {
            ::close(fd);
        }
        if (i % 500 == 0) {
            ask();
        }
    }
}

// Connections that send 1000 pipelined requests and leave without reading
// a reply; ask() after each.
void pipelineRequests(const std::filesystem::path& socket, const std::function<void()>& ask)
{
    std::vector<std::uint8_t> pipelined = *SensorDaemonWireCodec::encodeHello();
    for (std::uint64_t id = 1; id <= 1000; ++id) {
        const auto request = SensorDaemonWireCodec::encodeRequest(SensorDaemonRequest{id});
        pipelined.insert(pipelined.end(), request.begin(), request.end());
    }
    for (int round = 0; round < 8; ++round) {
        const int fd = rawConnection(socket);
        if (fd >= 0) {
            ::send(fd, pipelined.data(), pipelined.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ask();
            ::close(fd);
        }
    }
}

// Garbage frames, each on a connection of its own; ask() every 500.
void sendGarbage(const std::filesystem::path& socket, const std::function<void()>& ask)
{
    std::vector<std::uint8_t> garbage(4096);
    for (int i = 0; i < 2000; ++i) {
        for (std::size_t b = 0; b < garbage.size(); ++b) {
            garbage[b] = static_cast<std::uint8_t>((b * 131 + static_cast<std::size_t>(i) * 7) & 0xff);
        }
        if (const int fd = rawConnection(socket); fd >= 0) {
            ::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
        }
        if (i % 500 == 0) {
            ask();
        }
    }
}

void BM_DaemonMemoryAfterFloods(benchmark::State& state)
{
    auto& daemon = RunningDaemon::shared();
    if (!serving(state, daemon)) {
        return;
    }
    auto client = RunningDaemon::connect();
    std::size_t served = 0;
    std::size_t asked = 0;
    const std::function<void()> ask = [&] {
        ++asked;
        served += RunningDaemon::fetchOnce(*client).value_or(0) > 0 ? 1 : 0;
    };
    for ([[maybe_unused]] auto _ : state) {
        churnConnections(daemon.socketPath(), ask);
        daemon.refresh();
        pipelineRequests(daemon.socketPath(), ask);
        daemon.refresh();
        sendGarbage(daemon.socketPath(), ask);
        ask();
    }
    const pid_t pid = daemon.pid();
    state.counters["client_served_of_asked"] =
        asked == 0 ? 0.0 : static_cast<double>(served) / static_cast<double>(asked);
    state.counters["daemon_rss_kB"] = static_cast<double>(memoryKilobytes(pid, "status", "VmRSS"));
    state.counters["daemon_peak_rss_kB"] = static_cast<double>(memoryKilobytes(pid, "status", "VmHWM"));
}
BENCHMARK(BM_DaemonMemoryAfterFloods)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

namespace {

// Fetches through the application's client: what it took, and whether it timed out.
struct TimedFetch {
    double milliseconds = 0;
    bool timedOut = false;
};

TimedFetch timedClientFetch(SensorDaemonClient& client)
{
    std::promise<std::optional<SensorDaemonError>> done;
    auto result = done.get_future();
    const auto start = std::chrono::steady_clock::now();
    client.fetchLatestPlist([&done](const std::optional<SensorDaemonClient::Bytes>&,
                                    std::optional<SensorDaemonError> error) { done.set_value(std::move(error)); });
    const std::optional<SensorDaemonError> error = result.get();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            error && error->code == 4};
}

// The slowest, the median and the count of time-outs of a series of fetches.
void reportFetches(benchmark::State& state, const std::string& name, std::vector<TimedFetch> fetches)
{
    std::sort(fetches.begin(), fetches.end(),
              [](const TimedFetch& a, const TimedFetch& b) { return a.milliseconds < b.milliseconds; });
    state.counters[name + "_timed_out"] = static_cast<double>(
        std::count_if(fetches.begin(), fetches.end(), [](const TimedFetch& fetch) { return fetch.timedOut; }));
    state.counters[name + "_median_ms"] = fetches.empty() ? 0.0 : fetches[fetches.size() / 2].milliseconds;
    state.counters[name + "_slowest_ms"] = fetches.empty() ? 0.0 : fetches.back().milliseconds;
}

void BM_ClientUnderConnectionFlood(benchmark::State& state)
{
    auto& daemon = RunningDaemon::shared();
    if (!serving(state, daemon)) {
        return;
    }
    const int rounds = bench::length(20);
    const auto spacing = bench::length(std::chrono::milliseconds(600));
    const int floodSeconds = bench::length(13);
    std::vector<TimedFetch> established;
    std::vector<TimedFetch> connecting;
    unsigned long tries = 0;
    for ([[maybe_unused]] auto _ : state) {
        auto client = SensorDaemonClient::make();
        client->connect(serviceName);
        if (!client->fetchLatestPlistSync(std::chrono::seconds(3))) {
            state.SkipWithError("the client was not served before the flood");
            return;
        }
        std::vector<std::unique_ptr<HelperProgram>> flooders;
        for (int i = 0; i < 3; ++i) {
            flooders.push_back(std::make_unique<HelperProgram>(
                std::vector<std::string>{KELVANE_TEST_SOCKET_PEER, "flood", daemon.socketPath().native(),
                                         std::to_string(floodSeconds), "--user", "65534"}));
            if (flooders.back()->readLine() != "flooding") {
                state.SkipWithError("a flooder did not start");
                return;
            }
        }
        for (int i = 0; i < rounds; ++i) {
            daemon.refresh();
            established.push_back(timedClientFetch(*client));
            // A client that connects during the flood, as the application does at its start.
            auto newcomer = SensorDaemonClient::make();
            newcomer->connect(serviceName);
            connecting.push_back(timedClientFetch(*newcomer));
            std::this_thread::sleep_for(spacing);
        }
        for (auto& flooder : flooders) {
            const auto line = flooder->readLine(std::chrono::seconds(floodSeconds + 5)).value_or("");
            if (line.starts_with("flooded ")) {
                tries += std::stoul(line.substr(8));
            }
        }
    }
    state.counters["fetches"] = rounds;
    reportFetches(state, "established", std::move(established));
    reportFetches(state, "connecting", std::move(connecting));
    state.counters["flood_tries"] = static_cast<double>(tries);
}
BENCHMARK(BM_ClientUnderConnectionFlood)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
