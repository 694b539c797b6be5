// The daemon as a real process on a real socket, with a scripted powermetrics
// tool (and once with the real one), asked through the platform's client
// connection. The test program
// itself is the allowed peer unless a case says otherwise.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "DaemonProcess.h"
#include "FakePowermetricsTool.h"
#include "Platform/XPCConnection.h"
#include "SensorDaemonListener.h"
#include "StallingFileSystem.h"
#include "Telemox/PowermetricsParser.h"
#include "Telemox/SensorDaemonWireCodec.h"
#include "Telemox/SensorDaemonXPCProtocol.h"
#include "TemporaryDirectory.h"

using telemox::PowermetricsParser;
using telemox::SensorDaemonFrameBuffer;
using telemox::SensorDaemonFrameType;
using telemox::SensorDaemonReply;
using telemox::SensorDaemonRequest;
using telemox::SensorDaemonWireCodec;
using telemox::SensorDaemonXPCProtocol;

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

constexpr const char* serviceName = "com.orvenna.Kelvane.SensorDaemon";

struct Fetch {
    bool answered = false;
    std::optional<std::string> data;
    std::optional<std::string> message;
    std::optional<platform::XPCError> error;
};

// One fetchLatestPlistWithReply: through the connection, waited for.
Fetch fetch(platform::XPCConnection& connection)
{
    auto promise = std::make_shared<std::promise<Fetch>>();
    auto future = promise->get_future();
    auto once = std::make_shared<std::once_flag>();
    const auto proxy = connection.remoteObjectProxyWithErrorHandler([promise, once](const platform::XPCError& error) {
        std::call_once(*once, [&] { promise->set_value(Fetch{.error = error}); });
    });
    const auto daemon = std::dynamic_pointer_cast<SensorDaemonXPCProtocol>(proxy);
    if (!daemon) {
        ADD_FAILURE() << "the proxy does not conform to the daemon's protocol";
        return {};
    }
    daemon->fetchLatestPlistWithReply(
        [promise, once](std::optional<std::vector<std::uint8_t>> data, std::optional<std::string> message) {
            std::call_once(*once, [&] {
                Fetch result{.answered = true, .message = std::move(message)};
                if (data) {
                    result.data = std::string(data->begin(), data->end());
                }
                promise->set_value(std::move(result));
            });
        });
    if (future.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "no reply and no error within 10 s";
        return {};
    }
    return future.get();
}

std::shared_ptr<platform::XPCConnection> connectToDaemon()
{
    auto connection =
        platform::XPCConnection::connectionWithMachServiceName(serviceName, platform::XPCConnection::privileged);
    connection->setRemoteObjectInterface(platform::XPCInterface::interfaceWithProtocol<SensorDaemonXPCProtocol>());
    connection->resume();
    return connection;
}

// A fetch on a connection of its own, as a client that comes and goes.
Fetch fetchOnce()
{
    auto connection = connectToDaemon();
    return fetch(*connection);
}

bool isRootOwnedAndOwnerWritable(const std::filesystem::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::filesystem::path ownExecutable()
{
    return std::filesystem::read_symlink("/proc/self/exe");
}

class SensorDaemonProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !isRootOwnedAndOwnerWritable(ownExecutable())) {
            GTEST_SKIP() << "the daemon serves only root-owned executables: run the tests as root";
        }
        becomeSubreaper();
        // A peer that runs as another user reaches the socket through here.
        std::filesystem::permissions(temporary_.path(), std::filesystem::perms(0755));
        std::filesystem::create_directory(runFolder());
        std::filesystem::permissions(runFolder(), std::filesystem::perms(0755));
        std::filesystem::create_directory(temporary_.path() / "tool");
        tool_.emplace(temporary_.path() / "tool", KELVANE_TEST_FAKE_POWERMETRICS);
        platform::setMachServiceFolder(runFolder());
    }

    void TearDown() override
    {
        daemon_.reset();
        // Collect the tools the daemons left behind (we are their subreaper).
        for (const auto& invocation : tool_ ? tool_->invocations() : std::vector<FakePowermetricsTool::Invocation>{}) {
            killOwnChild(invocation.pid);
        }
    }

    std::filesystem::path runFolder() const { return temporary_.path() / "run"; }
    std::filesystem::path socketPath() const { return runFolder() / (std::string(serviceName) + ".sock"); }

    DaemonProcess& startDaemon(DaemonProcess::Options options = {})
    {
        if (options.host.empty()) {
            options.host = KELVANE_TEST_HELIOND_HOST;
        }
        options.socketPath = socketPath();
        if (options.toolPath.empty()) {
            options.toolPath = tool_->path();
        }
        if (options.peerExecutable.empty()) {
            options.peerExecutable = ownExecutable();
        }
        options.logPath = temporary_.path() / "daemon.log";
        daemon_.emplace(options);
        EXPECT_TRUE(daemon_->started());
        return *daemon_;
    }

    // Starts the tool with a first fetch and takes command of it.
    std::unique_ptr<FakePowermetricsTool::Instance> startTool(std::size_t starts = 1)
    {
        const auto first = fetchOnce();
        EXPECT_TRUE(first.answered);
        const auto invocation = tool_->waitForStarts(starts);
        if (!invocation) {
            ADD_FAILURE() << "the tool was not started";
            return nullptr;
        }
        return tool_->attach(invocation->pid);
    }

    TemporaryDirectory temporary_;
    std::optional<FakePowermetricsTool> tool_;
    std::optional<DaemonProcess> daemon_;
};

TEST_F(SensorDaemonProcess, FirstFetchStartsTheToolAndHasNoSampleYet)
{
    auto& daemon = startDaemon();
    const Fetch first = fetchOnce();
    EXPECT_TRUE(first.answered);
    EXPECT_FALSE(first.data);
    EXPECT_FALSE(first.message);

    const auto invocation = tool_->waitForStarts(1);
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->arguments, "-i 1000 -f plist --samplers cpu_power,gpu_power,thermal");
    const auto lines = daemon.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Heliond: powermetrics started (pid=" + std::to_string(invocation->pid) + ")");
}

TEST_F(SensorDaemonProcess, ClientsAskingTogetherShareOneChild)
{
    auto& daemon = startDaemon();
    std::array<std::shared_ptr<platform::XPCConnection>, 2> connections{connectToDaemon(), connectToDaemon()};
    std::barrier together(2);
    std::array<Fetch, 2> results;
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < 2; ++i) {
        clients.emplace_back([&, i] {
            together.arrive_and_wait();
            results[i] = fetch(*connections[i]);
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    for (const Fetch& result : results) {
        EXPECT_TRUE(result.answered);
        EXPECT_FALSE(result.data);
    }
    // Both connections go; a later client finds the same child.
    connections = {};
    EXPECT_TRUE(fetchOnce().answered);
    EXPECT_EQ(daemon.countLogLines("Heliond: powermetrics started"), 1u);
    ASSERT_TRUE(tool_->waitForStarts(1));
    EXPECT_EQ(tool_->invocations().size(), 1u);
}

TEST_F(SensorDaemonProcess, ServesTheNewestCompleteSampleOfTheStream)
{
    auto& daemon = startDaemon();
    const auto tool = startTool();
    ASSERT_TRUE(tool);

    struct Step {
        std::string written;
        std::optional<std::string> served;
    };
    const std::vector<Step> steps{
        {"<S1 first half", std::nullopt},       {" second half>\0"s, "<S1 first half second half>"},
        {"S2\0S3\0S4 begins"s, "S3"},           {" S4 goes on", "S3"},
        {"\0S5 half"s, "S4 begins S4 goes on"}, {" and the rest\0"s, "S5 half and the rest"},
        {"\0\0"s, "S5 half and the rest"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.written);
        ASSERT_TRUE(tool->writeOutput(step.written));
        const Fetch result = fetchOnce();
        ASSERT_TRUE(result.answered);
        EXPECT_EQ(result.data, step.served);
    }
    EXPECT_EQ(daemon.countLogLines("Heliond: powermetrics started"), 1u);
}

TEST_F(SensorDaemonProcess, ServesTheSamplesOfARealCaptureWhole)
{
    // Five samples as the tool wrote them: each ends with a NUL but the last.
    std::ifstream file(std::string(KELVANE_TEST_FIXTURES_DIR) + "/powermetrics/m4-pro-mac16-8-gpu-5-samples.plist");
    const std::string capture(std::istreambuf_iterator<char>(file), {});
    std::vector<std::string> samples;
    for (std::size_t start = 0; start <= capture.size();) {
        const std::size_t end = std::min(capture.find('\0', start), capture.size());
        samples.push_back(capture.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(samples.size(), 5u);

    startDaemon();
    const auto tool = startTool();
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->writeOutput(capture));
    EXPECT_EQ(fetchOnce().data, samples[3]);
    ASSERT_TRUE(tool->writeOutput("\0"s));
    EXPECT_EQ(fetchOnce().data, samples[4]);
}

TEST_F(SensorDaemonProcess, ASampleThatNeverEndsIsCappedAndTheStreamResumes)
{
    auto& daemon = startDaemon();
    const auto tool = startTool();
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->writeOutput("S1\0"s));

    // Nine MiB without a NUL: more than the daemon keeps of one sample.
    ASSERT_TRUE(tool->fillOutput(9u << 20, 'x'));
    const Fetch during = fetchOnce();
    EXPECT_EQ(during.data, "S1");
    ASSERT_TRUE(tool->writeOutput("end of the long one\0S2\0"s));
    EXPECT_EQ(fetchOnce().data, "S2");
    EXPECT_EQ(daemon.countLogLines("Heliond: powermetrics sample exceeded 8388608 bytes"), 1u);
}

TEST_F(SensorDaemonProcess, AKilledChildLeavesItsSampleAndTheNextFetchStartsAnother)
{
    auto& daemon = startDaemon();
    auto tool = startTool();
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->writeOutput("S1\0"s));
    ASSERT_EQ(fetchOnce().data, "S1");

    const pid_t first = tool->pid();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(waitUntilProcessEnded(first));

    const Fetch afterKill = fetchOnce();
    EXPECT_EQ(afterKill.data, "S1");
    EXPECT_TRUE(daemon.waitForLogLine("Heliond: powermetrics terminated (status=9)"));
    EXPECT_EQ(daemon.countLogLines("Heliond: powermetrics started"), 2u);

    const auto second = tool_->waitForStarts(2);
    ASSERT_TRUE(second);
    EXPECT_NE(second->pid, first);
    tool = tool_->attach(second->pid);
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->writeOutput("S2\0"s));
    EXPECT_EQ(fetchOnce().data, "S2");
}

TEST_F(SensorDaemonProcess, AChildThatExitsIsRestartedOnlyByTheNextFetch)
{
    auto& daemon = startDaemon();
    auto tool = startTool();
    ASSERT_TRUE(tool);
    // Its last sample, written just before it ends, still counts.
    ASSERT_TRUE(tool->writeOutput("last words\0"s));
    tool->exit(3);
    ASSERT_TRUE(daemon.waitForLogLine("Heliond: powermetrics terminated (status=3)"));
    EXPECT_EQ(daemon.countLogLines("Heliond: powermetrics started"), 1u);

    EXPECT_EQ(fetchOnce().data, "last words");
    EXPECT_EQ(daemon.countLogLines("Heliond: powermetrics started"), 2u);
}

TEST_F(SensorDaemonProcess, AFloodOnStandardErrorDoesNotStallSamples)
{
    startDaemon();
    const auto tool = startTool();
    ASSERT_TRUE(tool);
    // Far more than a pipe holds: a child whose standard error nobody reads
    // would block here for good.
    ASSERT_TRUE(tool->writeError(4u << 20));
    ASSERT_TRUE(tool->writeOutput("S1\0"s));
    EXPECT_EQ(fetchOnce().data, "S1");
}

// Many fetches on one connection, each waited for.
std::size_t fetchMany(platform::XPCConnection& connection, std::size_t count)
{
    std::size_t answered = 0;
    for (std::size_t i = 0; i < count; ++i) {
        answered += fetch(connection).answered ? 1 : 0;
    }
    return answered;
}

TEST_F(SensorDaemonProcess, AMissingToolIsLoggedOnceAndTriedAgainOnlyAfterABackOff)
{
    const auto began = std::chrono::steady_clock::now();
    auto& daemon = startDaemon({.toolPath = temporary_.path() / "missing" / "powermetrics"});
    auto connection = connectToDaemon();
    EXPECT_EQ(fetchMany(*connection, 300), 300u);
    const auto elapsed = std::chrono::steady_clock::now() - began;

    // The failure once, then each change of the delay once. The requests take
    // well under a second on a quiet machine; a loaded one may pass the first
    // delays meanwhile, and each delay passed allows one more attempt.
    std::vector<std::string> series{
        "Heliond: failed to start powermetrics: No such file or directory",
        "Heliond: next powermetrics start in 1 s",
    };
    std::chrono::seconds retryAt = 1s;
    for (std::chrono::seconds delay = 2s; retryAt <= elapsed; delay = std::min(delay * 2, std::chrono::seconds(30))) {
        series.push_back("Heliond: next powermetrics start in " + std::to_string(delay.count()) + " s");
        retryAt += delay;
    }
    const auto lines = daemon.logLines();
    ASSERT_GE(lines.size(), 2u);
    ASSERT_LE(lines.size(), series.size());
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), series.begin()));
}

TEST_F(SensorDaemonProcess, AToolThatEndsAtOnceIsNotStartedForEveryRequest)
{
    // A tool that exists but ends before its first sample, each start noted.
    const auto starts = temporary_.path() / "starts";
    const auto script = temporary_.path() / "ending-tool";
    std::ofstream(script) << "#!/bin/sh\necho $$ >> '" << starts.native() << "'\nexit 1\n";
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    auto& daemon = startDaemon({.toolPath = script});

    auto connection = connectToDaemon();
    EXPECT_EQ(fetchMany(*connection, 300), 300u);
    // The requests can all be answered before the tool has written its line;
    // once the daemon has reaped a run, that run's line is in the file.
    ASSERT_TRUE(daemon.waitForLogLine("Heliond: powermetrics terminated (status=1)"));
    std::ifstream file(starts);
    const auto count = std::count(std::istreambuf_iterator<char>(file), {}, '\n');
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 3) << "one start at once, the next after a second";
    EXPECT_LE(daemon.countLogLines("Heliond: powermetrics started"), 3u);
}
class SensorDaemonStopSignal : public SensorDaemonProcess, public ::testing::WithParamInterface<int> {};

TEST_P(SensorDaemonStopSignal, EndsTheChildAndExitsWithStatusZero)
{
    auto& daemon = startDaemon();
    const auto tool = startTool();
    ASSERT_TRUE(tool);
    const pid_t child = tool->pid();

    daemon.signal(GetParam());
    const auto status = daemon.waitForExit();
    ASSERT_TRUE(status) << "the daemon did not exit";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // The child, now ours to collect, was asked to terminate.
    const auto childStatus = waitForChild(child);
    ASSERT_TRUE(childStatus) << "the child goes on running";
    EXPECT_TRUE(WIFSIGNALED(*childStatus));
    EXPECT_EQ(WTERMSIG(*childStatus), SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Signals, SensorDaemonStopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM"s : "SIGINT"s; });

TEST_F(SensorDaemonProcess, AChildDoesNotOutliveADaemonThatDies)
{
    auto& daemon = startDaemon();
    const auto tool = startTool();
    ASSERT_TRUE(tool);
    const pid_t child = tool->pid();

    daemon.signal(SIGKILL);
    ASSERT_TRUE(daemon.waitForExit());
    const auto childStatus = waitForChild(child);
    ASSERT_TRUE(childStatus) << "the child outlived the daemon";
    EXPECT_TRUE(WIFSIGNALED(*childStatus));
    EXPECT_EQ(WTERMSIG(*childStatus), SIGTERM);
}

TEST_F(SensorDaemonProcess, TheChildInheritsNoDescriptorOfTheDaemon)
{
    startDaemon();
    const auto tool = startTool();
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->writeOutput(""));  // the tool has opened both its command pipes
    const auto fds = std::filesystem::path("/proc") / std::to_string(tool->pid()) / "fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        const int fd = std::stoi(entry.path().filename());
        const auto target = std::filesystem::read_symlink(entry.path()).native();
        if (fd > 2) {
            // Only the tool's own command pipes: no socket, no pipe of the daemon.
            EXPECT_TRUE(target.starts_with((temporary_.path() / "tool").native())) << fd << " -> " << target;
        }
    }
    EXPECT_EQ(std::filesystem::read_symlink(fds / "0"), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(fds / "2"), "/dev/null");
}

// A raw connection that says hello and asks once, then does what the case says.
int askRaw(const std::filesystem::path& socket)
{
    const sockaddr_un address = unixSocketAddress(socket);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot connect";
    }
    auto bytes = *SensorDaemonWireCodec::encodeHello();
    const auto request = SensorDaemonWireCodec::encodeRequest(SensorDaemonRequest{1});
    for (int i = 0; i < 4; ++i) {
        bytes.insert(bytes.end(), request.begin(), request.end());
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
}

TEST_F(SensorDaemonProcess, AClientThatStopsReadingOrVanishesHurtsNoOtherClient)
{
    auto& daemon = startDaemon();
    const auto tool = startTool();
    ASSERT_TRUE(tool);
    const std::size_t large = 4u << 20;  // far more than a socket buffer holds
    ASSERT_TRUE(tool->fillOutput(large, 's'));
    ASSERT_TRUE(tool->writeOutput("\0"s));

    const int silent = askRaw(socketPath());     // never reads its replies
    const int vanishing = askRaw(socketPath());  // goes away in the middle of them
    std::this_thread::yield();
    ::close(vanishing);

    const Fetch other = fetchOnce();
    ASSERT_TRUE(other.answered);
    EXPECT_EQ(other.data.value_or("").size(), large);
    ::close(silent);
    EXPECT_EQ(fetchOnce().data.value_or("").size(), large);
    EXPECT_FALSE(daemon.waitForExit(0ms)) << "the daemon ended";
}

TEST_F(SensorDaemonProcess, BindsItsOwnSocketWhenNoneIsHandedOver)
{
    auto& daemon = startDaemon({.handOverSocket = false});
    ASSERT_TRUE(daemon.waitUntilListening());
    struct stat status {};
    ASSERT_EQ(::stat(socketPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666u);
    EXPECT_TRUE(fetchOnce().answered);
}

// Who may ask: only processes of the allowed executable (a root-owned file
// only its owner may write), whatever user they run as.
struct PeerCase {
    const char* name;
    enum class Allowed { testProgram, peerCopy, otherCopy } allowed;
    bool groupWritable = false;
    bool asNobody = false;
    bool identityFromPid = false;
    bool served = false;
};

void PrintTo(const PeerCase& peer, std::ostream* out)
{
    *out << peer.name;
}

class SensorDaemonPeers : public SensorDaemonProcess, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(SensorDaemonPeers, ServesOnlyTheAllowedExecutable)
{
    const PeerCase& peer = GetParam();
    // The peer program, copied where root alone may change it.
    const auto copy = temporary_.path() / "SocketPeer";
    std::filesystem::copy_file(KELVANE_TEST_SOCKET_PEER, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(peer.groupWritable ? 0775 : 0755));
    const auto otherCopy = temporary_.path() / "SocketPeer-other";
    std::filesystem::copy_file(KELVANE_TEST_SOCKET_PEER, otherCopy);
    std::filesystem::permissions(otherCopy, std::filesystem::perms(0755));

    DaemonProcess::Options options{.peerIdentityFromProcessId = peer.identityFromPid};
    switch (peer.allowed) {
    case PeerCase::Allowed::testProgram: options.peerExecutable = ownExecutable(); break;
    case PeerCase::Allowed::peerCopy: options.peerExecutable = copy; break;
    case PeerCase::Allowed::otherCopy: options.peerExecutable = otherCopy; break;
    }
    auto& daemon = startDaemon(options);

    std::vector<std::string> arguments{copy.native(), "connect", socketPath().native()};
    if (peer.asNobody) {
        arguments.insert(arguments.end(), {"--user", "65534"});
    }
    HelperProgram client(arguments);
    EXPECT_EQ(client.readLine(), peer.served ? "served" : "closed");
    // A refused peer's request never reaches the service.
    EXPECT_EQ(daemon.countLogLines("Heliond: powermetrics started"), peer.served ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SensorDaemonPeers,
    ::testing::Values(PeerCase{"AnotherExecutable", PeerCase::Allowed::testProgram},
                      PeerCase{"AnotherExecutableAsNobody", PeerCase::Allowed::testProgram, false, true},
                      PeerCase{"AllowedExecutable", PeerCase::Allowed::peerCopy, false, false, false, true},
                      PeerCase{"AllowedExecutableRunByAUser", PeerCase::Allowed::peerCopy, false, true, false, true},
                      PeerCase{"AllowedExecutableFoundByProcessId", PeerCase::Allowed::peerCopy, false, false, true,
                               true},
                      PeerCase{"AllowedButGroupWritable", PeerCase::Allowed::peerCopy, true},
                      PeerCase{"SameContentOtherFile", PeerCase::Allowed::otherCopy}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SensorDaemonProcess, OneUserHoldingConnectionsLocksNoOtherUserOut)
{
    // Any user can run the application, so any user can open connections that
    // pass the peer check and keep them open.
    const auto peer = temporary_.path() / "SocketPeer";
    std::filesystem::copy_file(KELVANE_TEST_SOCKET_PEER, peer);
    std::filesystem::permissions(peer, std::filesystem::perms(0755));
    startDaemon({.peerExecutable = peer});

    HelperProgram hog(
        {peer.native(), "hold", socketPath().native(), std::to_string(SensorDaemonListener::maximumConnections)});
    EXPECT_EQ(hog.readLine(), "held " + std::to_string(SensorDaemonListener::maximumConnectionsPerUser))
        << "the rest are closed unread";

    HelperProgram other({peer.native(), "connect", socketPath().native(), "--user", "65534"});
    EXPECT_EQ(other.readLine(), "served");
}

// Fetches until the daemon serves a sample other than the given one (at most
// ten seconds: the tool writes one a second).
std::optional<std::string> fetchUntilSampleOtherThan(const std::optional<std::string>& previous)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const Fetch result = fetchOnce();
        if (result.data && result.data != previous) {
            return result.data;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

TEST_F(SensorDaemonProcess, RunsThePowermetricsToolAndServesItsSamples)
{
    auto& daemon = startDaemon({.toolPath = KELVANE_POWERMETRICS_BUILD_PATH});
    EXPECT_FALSE(fetchOnce().data);

    const auto first = fetchUntilSampleOtherThan(std::nullopt);
    ASSERT_TRUE(first) << "no sample from the tool";
    EXPECT_TRUE(first->starts_with("<?xml")) << first->substr(0, 64);
    EXPECT_EQ(first->find('\0'), std::string::npos);
    const auto snapshot = PowermetricsParser().parseLast(*first);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->cpuPowerWatts);
    EXPECT_TRUE(snapshot->thermalPressure);

    // Killed from outside: its last sample is served, and the fetch starts
    // another child, whose samples follow.
    // (Whatever ends every process of the tool's name, as the fallback
    // collector does, may have ended it already: the same case.)
    const auto currentChild = [&daemon] {
        const auto lines = daemon.logLines();
        const std::string& line = *std::find_if(lines.rbegin(), lines.rend(), [](const std::string& text) {
            return text.starts_with("Heliond: powermetrics started");
        });
        return static_cast<pid_t>(std::stoi(line.substr(line.find("pid=") + 4)));
    };
    const pid_t child = currentChild();
    ::kill(child, SIGKILL);
    ASSERT_TRUE(waitUntilProcessEnded(child));
    const std::size_t starts = daemon.countLogLines("Heliond: powermetrics started");
    const Fetch afterKill = fetchOnce();
    ASSERT_TRUE(afterKill.data);
    EXPECT_EQ(daemon.countLogLines("Heliond: powermetrics started"), starts + 1);
    ASSERT_TRUE(fetchUntilSampleOtherThan(afterKill.data));

    const pid_t second = currentChild();
    daemon.signal(SIGTERM);
    const auto status = daemon.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const auto childStatus = waitForChild(second);
    ASSERT_TRUE(childStatus) << "the tool goes on running";
    EXPECT_TRUE(WIFSIGNALED(*childStatus) && WTERMSIG(*childStatus) == SIGTERM);
}

TEST_F(SensorDaemonProcess, TheInstalledDaemonServesOnlyTheInstalledApplication)
{
    // The real daemon program: its socket handed over, its peer the installed
    // application, which this test program is not. It locks itself in a
    // folder it makes beside its built-in socket path, in the system's run
    // folder (a staged build's stands for /run).
    std::filesystem::create_directories(std::filesystem::path(KELVANE_TEST_DAEMON_SOCKET_DIR).parent_path());
    auto& daemon = startDaemon({.host = KELVANE_TEST_HELIOND});
    const Fetch refused = fetchOnce();
    EXPECT_FALSE(refused.answered);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, platform::XPCError::invalid);
    daemon.signal(SIGTERM);
    const auto status = daemon.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// The replies on a raw connection, read until count have come (or the
// connection ended).
std::vector<SensorDaemonReply> readReplies(int fd, std::size_t count)
{
    SensorDaemonFrameBuffer inbound;
    std::vector<SensorDaemonReply> replies;
    bool greeted = false;
    std::vector<std::uint8_t> chunk(std::size_t{256} * 1024);
    while (replies.size() < count) {
        const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (got <= 0) {
            break;
        }
        inbound.append(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
        while (true) {
            auto next = inbound.next();
            if (!next || !*next) {
                break;
            }
            if (!greeted) {
                greeted = (*next)->type == SensorDaemonFrameType::hello;
                continue;
            }
            if (auto reply = SensorDaemonWireCodec::decodeReply((*next)->bytes)) {
                replies.push_back(std::move(*reply));
            }
        }
    }
    return replies;
}

// A raw connection that says hello and sends the requests at once, without
// waiting for any reply.
int pipeline(const std::filesystem::path& socket, std::size_t requests)
{
    const sockaddr_un address = unixSocketAddress(socket);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    auto bytes = *SensorDaemonWireCodec::encodeHello();
    for (std::size_t id = 1; id <= requests; ++id) {
        const auto request = SensorDaemonWireCodec::encodeRequest(SensorDaemonRequest{id});
        bytes.insert(bytes.end(), request.begin(), request.end());
    }
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    return fd;
}

TEST_F(SensorDaemonProcess, PipelinedRequestsAreAllAnsweredInOrder)
{
    startDaemon();
    const std::size_t requests = 300;  // far more than 4 KiB of requests
    const int fd = pipeline(socketPath(), requests);
    const auto replies = readReplies(fd, requests);
    ::close(fd);
    ASSERT_EQ(replies.size(), requests);
    for (std::size_t i = 0; i < requests; ++i) {
        EXPECT_EQ(replies[i].requestID, i + 1);
    }
}

TEST_F(SensorDaemonProcess, APipeliningClientThatDoesNotReadIsHeldBackNotDropped)
{
    startDaemon();
    const auto tool = startTool();
    ASSERT_TRUE(tool);
    const std::size_t sampleSize = std::size_t{64} * 1024;
    ASSERT_TRUE(tool->fillOutput(sampleSize, 's'));
    ASSERT_TRUE(tool->writeOutput("\0"s));
    ASSERT_EQ(fetchOnce().data.value_or("").size(), sampleSize);

    // Far more replies than the socket holds: the daemon stops reading this
    // client's requests and serves the others meanwhile.
    const std::size_t requests = 200;
    const int fd = pipeline(socketPath(), requests);
    EXPECT_EQ(fetchOnce().data.value_or("").size(), sampleSize);
    const auto replies = readReplies(fd, requests);
    ::close(fd);
    ASSERT_EQ(replies.size(), requests);
    EXPECT_EQ(replies.back().requestID, requests);
    EXPECT_EQ(replies.back().data.value_or(std::vector<std::uint8_t>()).size(), sampleSize);
}

TEST_F(SensorDaemonProcess, AClientRetriesWhileTheDaemonsQueueOfConnectionsIsFull)
{
    auto& daemon = startDaemon({.backlog = 2});
    ASSERT_TRUE(fetchOnce().answered);

    // With the daemon stopped, connections pile up until the queue is full.
    daemon.signal(SIGSTOP);
    std::vector<int> fillers;
    const sockaddr_un address = unixSocketAddress(socketPath());
    while (fillers.size() < 64) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            EXPECT_EQ(errno, EAGAIN);
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    ASSERT_LT(fillers.size(), 64u) << "the queue never filled";

    auto pending = std::async(std::launch::async, [] { return fetchOnce(); });
    // Give the client time to find the queue full before the daemon goes on.
    EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
    daemon.signal(SIGCONT);
    for (const int fd : fillers) {
        ::close(fd);
    }
    const Fetch result = pending.get();
    EXPECT_TRUE(result.answered) << (result.error ? result.error->localizedDescription : "");
}

// How long one fetch took, and whether it was answered.
std::pair<Fetch, std::chrono::milliseconds> timedFetch(const std::function<Fetch()>& ask)
{
    const auto start = std::chrono::steady_clock::now();
    Fetch result = ask();
    return {std::move(result),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

TEST_F(SensorDaemonProcess, AFloodOfConnectionsByAnotherUserLeavesTheClientsServed)
{
    startDaemon();
    const auto established = connectToDaemon();
    ASSERT_TRUE(fetch(*established).answered);

    // Three processes of another user connect and close as fast as they can:
    // the daemon's queue of new connections stays full.
    std::vector<std::unique_ptr<HelperProgram>> flood;
    for (int i = 0; i < 3; ++i) {
        flood.push_back(std::make_unique<HelperProgram>(std::vector<std::string>{
            KELVANE_TEST_SOCKET_PEER, "flood", socketPath().native(), "3", "--user", "65534"}));
        ASSERT_EQ(flood.back()->readLine(), "flooding");
    }
    std::this_thread::sleep_for(200ms);

    // The established client goes on being served, and a client that
    // connects meanwhile gets its place in the queue and is served: each
    // within the application's reply time-out, which a busy machine meets
    // too. How quickly they are served is the benchmark's
    // (BM_ClientUnderConnectionFlood).
    constexpr auto applicationTimeout = 2s;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto [kept, keptTook] = timedFetch([&] { return fetch(*established); });
        EXPECT_TRUE(kept.answered) << (kept.error ? kept.error->localizedDescription : "");
        EXPECT_LT(keptTook, applicationTimeout);
        const auto [fresh, freshTook] = timedFetch([] { return fetchOnce(); });
        EXPECT_TRUE(fresh.answered) << (fresh.error ? fresh.error->localizedDescription : "");
        EXPECT_LT(freshTook, applicationTimeout);
    }
    for (auto& flooder : flood) {
        const std::string said = flooder->readLine().value_or("");
        ASSERT_TRUE(said.starts_with("flooded ")) << said;
        EXPECT_GT(std::stoul(said.substr(8)), 1000u) << "no flood";
    }
}

TEST_F(SensorDaemonProcess, ASecondDaemonLeavesTheFirstAloneAndTheSocketGoesWithTheDaemon)
{
    auto& first = startDaemon({.handOverSocket = false});
    ASSERT_TRUE(first.waitUntilListening());
    ASSERT_TRUE(fetchOnce().answered);
    struct stat before {};
    ASSERT_EQ(::stat(socketPath().c_str(), &before), 0);

    DaemonProcess second({.host = KELVANE_TEST_HELIOND_HOST,
                          .socketPath = socketPath(),
                          .toolPath = tool_->path(),
                          .peerExecutable = ownExecutable(),
                          .logPath = temporary_.path() / "second.log",
                          .handOverSocket = false});
    const auto status = second.waitForExit();
    ASSERT_TRUE(status) << "the second daemon goes on running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    const auto lines = second.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Heliond: another daemon is already running")) << lines[0];

    // The first one's socket is untouched and still served, by it alone.
    struct stat after {};
    ASSERT_EQ(::stat(socketPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(fetchOnce().answered);
    // The first fetch started the tool; it records its start on its own time.
    ASSERT_TRUE(tool_->waitForStarts(1));
    EXPECT_EQ(tool_->invocations().size(), 1u);

    first.signal(SIGTERM);
    ASSERT_TRUE(first.waitForExit());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketPath())))
        << "the socket outlived its daemon";
}

TEST_F(SensorDaemonProcess, APeerRunFromAStalledFileSystemStallsNeitherServiceNorStop)
{
    // A peer whose executable lies on a file system that stops answering, as
    // a hung network mount does: any user can make one with a FUSE mount.
    std::ifstream program(KELVANE_TEST_SOCKET_PEER, std::ios::binary);
    StallingFileSystem stalling(temporary_.path() / "stalling", "SocketPeer",
                                std::string(std::istreambuf_iterator<char>(program), {}));
    if (!stalling.mounted()) {
        GTEST_SKIP() << "no FUSE mount here: " << stalling.problem();
    }
    auto& daemon = startDaemon();
    HelperProgram peer({stalling.filePath().native(), "connect-on-signal", socketPath().native()});
    ASSERT_EQ(peer.readLine(), "ready");
    stalling.stall();
    ASSERT_EQ(::kill(peer.pid(), SIGUSR1), 0);

    // The stalled peer is refused without the daemon waiting on its file
    // system, and the application goes on being served.
    EXPECT_EQ(peer.readLine(), "closed");
    EXPECT_TRUE(fetchOnce().answered);
    daemon.signal(SIGTERM);
    const auto status = daemon.waitForExit(5s);
    ASSERT_TRUE(status) << "SIGTERM did not end the daemon";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
