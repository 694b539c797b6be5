// The application's daemon client against a fake daemon on a real socket,
// with its time-outs on virtual time.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "DaemonProcess.h"
#include "FakeSensorDaemon.h"
#include "ManualTimerQueue.h"
#include "Platform/XPCConnection.h"
#include "access/SensorDaemonClient.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* serviceName = "com.orvenna.Kelvane.SensorDaemon";

SensorDaemonClient::Bytes bytes(std::string_view text)
{
    return SensorDaemonClient::Bytes(text.begin(), text.end());
}

// Collects completions from whatever thread they run on.
class Completions {
public:
    // The callback keeps a pointer to this object, so a Completions has to outlive the fetches it
    // is handed to. Each call adds an entry, which is how a request that ended twice would show
    // up.
    SensorDaemonClient::Completion handler()
    {
        return [this](std::optional<SensorDaemonClient::Bytes> data, std::optional<SensorDaemonError> error) {
            std::lock_guard lock(mutex_);
            results_.push_back({std::move(data), std::move(error)});
            changed_.notify_all();
        };
    }

    // Both fields empty is a valid end and not an error: there is no connection, or the daemon has
    // no sample yet.
    struct Result {
        std::optional<SensorDaemonClient::Bytes> data;
        std::optional<SensorDaemonError> error;
    };

    // Waits in real time for the count of completions (results delivered by
    // the connection's thread).
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = 10s)
    {
        // Completions that came before the call count too, since the condition is tested before
        // the first wait. True means at least `count`, so tests for a single end also check the
        // size.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return results_.size() >= count; });
    }
    std::vector<Result> results()
    {
        // Returns a copy made under the lock, because the connection's thread may still add to the
        // list.
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Result> results_;
};

class SensorDaemonClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setMachServiceFolder(temporary_.path());
        // The log callback can run on the connection's thread, so each access to `systemLog_`
        // takes `logMutex_`.
        client_ = SensorDaemonClient::make(&timeouts_, [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            systemLog_.push_back(line);
        });
    }

    std::filesystem::path socketPath() const { return temporary_.path() / (std::string(serviceName) + ".sock"); }

    // Connects and fetches once, waiting for the end of the fetch (which must
    // not end twice: only for fetches that fail at once).
    Completions::Result connectAndFetch()
    {
        client_->connect(serviceName);
        Completions completions;
        client_->fetchLatestPlist(completions.handler());
        // An ASSERT cannot be used in a function that returns a value. If nothing came, at(0)
        // throws below and ends the test.
        EXPECT_TRUE(completions.waitFor(1));
        return completions.results().at(0);
    }

    // A fetch that the daemon holds unanswered.
    void startHeldFetch(FakeSensorDaemon& daemon, Completions& completions)
    {
        // The daemon has to hold before the request is sent, or it could answer at once. An ASSERT
        // here ends only this helper, so the callers check HasFatalFailure() before they go on.
        daemon.hold();
        client_->connect(serviceName);
        client_->fetchLatestPlist(completions.handler());
        ASSERT_TRUE(daemon.waitForRequests(1));
    }

    // The connection's handlers run on its thread: waits until they dropped it.
    bool waitUntilDisconnected()
    {
        return eventually([this] { return !client_->hasConnection(); }, 10s);
    }
    std::vector<std::string> systemLog()
    {
        std::lock_guard lock(logMutex_);
        return systemLog_;
    }

    TemporaryDirectory temporary_;
    ManualTimerQueue timeouts_;
    std::mutex logMutex_;
    std::vector<std::string> systemLog_;
    // Declared last and so released first, while the timer queue and the log that it was given
    // still exist.
    std::shared_ptr<SensorDaemonClient> client_;
};

// The client talks only to a daemon that runs as root (it checks the peer's
// credentials), and the fake daemon runs in this test.
class SensorDaemonClientRootTest : public SensorDaemonClientTest {
protected:
    void SetUp() override
    {
        // A skip in SetUp() keeps the test's body from running. The base SetUp() has to be called
        // by hand after it, because it is what makes `client_`.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the client reaches only a daemon that runs as root: run the tests as root";
        }
        SensorDaemonClientTest::SetUp();
    }
};

TEST_F(SensorDaemonClientTest, WithoutAConnectionAFetchYieldsNothingAtOnce)
{
    Completions completions;
    client_->fetchLatestPlist(completions.handler());
    ASSERT_EQ(completions.results().size(), 1u);  // ran inside the call
    EXPECT_FALSE(completions.results()[0].data);
    EXPECT_FALSE(completions.results()[0].error);
    // A time-out left behind would later try to end a request that was never sent.
    EXPECT_EQ(timeouts_.pendingCount(), 0u);  // no time-out armed
    EXPECT_FALSE(client_->fetchLatestPlistSync());
}

// `data` and `message` are what the daemon sends; the expected fields are what the completion
// gets. They differ when both are sent: the message then wins and the data is dropped.
struct ReplyCase {
    const char* name;
    std::optional<std::string> data;
    std::optional<std::string> message;
    std::optional<std::string> expectedData;
    std::optional<SensorDaemonError> expectedError;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside ReplyCase.
// Without it, a failure would print the raw bytes of the struct.
void PrintTo(const ReplyCase& reply, std::ostream* out)
{
    *out << reply.name;
}

class SensorDaemonClientReplies : public SensorDaemonClientRootTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SensorDaemonClientReplies, EndsWithTheReply)
{
    FakeSensorDaemon daemon(socketPath());
    ASSERT_TRUE(daemon.listening());
    const ReplyCase& reply = GetParam();
    daemon.setReply(reply.data ? std::optional(bytes(*reply.data)) : std::nullopt, reply.message);
    client_->connect(serviceName);

    Completions completions;
    client_->fetchLatestPlist(completions.handler());
    ASSERT_TRUE(completions.waitFor(1));
    const auto result = completions.results().at(0);
    EXPECT_EQ(result.data, reply.expectedData ? std::optional(bytes(*reply.expectedData)) : std::nullopt);
    EXPECT_EQ(result.error, reply.expectedError);

    // The time-out that follows changes nothing.
    timeouts_.advance(2s);
    // The clock has now passed the 2 s limit of the answered request, and still there is only the
    // one completion.
    EXPECT_EQ(completions.results().size(), 1u);
    EXPECT_TRUE(systemLog().empty());
}

// An answer with neither data nor message ends without an error, as a daemon that has no sample
// yet. The last argument names the tests after the rows; GoogleTest needs these names to be unique
// and without spaces.
INSTANTIATE_TEST_SUITE_P(Replies, SensorDaemonClientReplies,
                         ::testing::Values(ReplyCase{"Sample", "<plist/>", std::nullopt, "<plist/>", std::nullopt},
                                           ReplyCase{"NoSampleYet", std::nullopt, std::nullopt, std::nullopt,
                                                     std::nullopt},
                                           ReplyCase{"MessageWithData", "<plist/>", "tool failed", std::nullopt,
                                                     SensorDaemonError{1, "tool failed"}},
                                           ReplyCase{"MessageAlone", std::nullopt, "tool failed", std::nullopt,
                                                     SensorDaemonError{1, "tool failed"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SensorDaemonClientRootTest, NoReplyEndsWithATimeOutAndALateReplyIsIgnored)
{
    FakeSensorDaemon daemon(socketPath());
    Completions completions;
    startHeldFetch(daemon, completions);
    ASSERT_FALSE(HasFatalFailure());

    // One millisecond short of the limit nothing may happen; the next one makes it 2000 ms and
    // ends the request.
    timeouts_.advance(1999ms);
    EXPECT_TRUE(completions.results().empty());
    timeouts_.advance(1ms);
    ASSERT_EQ(completions.results().size(), 1u);
    EXPECT_EQ(completions.results()[0].error,
              (SensorDaemonError{4, "Sensor daemon did not respond within 2 seconds."}));

    // The daemon answers after all: the request has ended, nothing changes.
    daemon.setReply(bytes("late"));
    daemon.release();
    Completions next;
    // A second fetch on the same connection also shows that a time-out does not drop the
    // connection.
    client_->fetchLatestPlist(next.handler());
    ASSERT_TRUE(next.waitFor(1));  // the late reply came before this one
    EXPECT_EQ(next.results()[0].data, bytes("late"));
    EXPECT_EQ(completions.results().size(), 1u);
    EXPECT_TRUE(systemLog().empty());
}

TEST_F(SensorDaemonClientRootTest, TheTimeOutNeverWaitsForACompletionStillRunning)
{
    FakeSensorDaemon daemon(socketPath());
    daemon.hold();
    client_->connect(serviceName);

    // The reply's completion runs on the connection's thread and stays there
    // until the test lets it go.
    std::promise<void> entered;
    std::promise<void> leave;
    // A shared future can be copied into the completion, which std::function requires; a plain
    // future can only be moved.
    std::shared_future<void> mayLeave = leave.get_future().share();
    std::atomic<int> completions = 0;
    client_->fetchLatestPlist(
        [&, mayLeave](const std::optional<SensorDaemonClient::Bytes>&, const std::optional<SensorDaemonError>&) {
            // Only the first call signals and waits: a second set_value() would throw on the
            // connection's thread, while the count still shows that it happened.
            if (++completions == 1) {
                entered.set_value();
                mayLeave.wait_for(10s);
            }
        });
    ASSERT_TRUE(daemon.waitForRequests(1));
    daemon.setReply(bytes("<plist/>"));
    daemon.release();
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

    // The request's time-out falls due meanwhile: it finds the request ended
    // and returns at once, without waiting for the completion.
    auto timeOut = std::async(std::launch::async, [this] { timeouts_.advance(2s); });
    // The 5 s here are shorter than the 10 s for which the completion waits at most. A time-out
    // that waited for the completion would therefore fail this check and not just pass late.
    EXPECT_EQ(timeOut.wait_for(5s), std::future_status::ready);
    leave.set_value();
    timeOut.wait();
    EXPECT_EQ(completions, 1);
}

TEST_F(SensorDaemonClientRootTest, ADaemonThatDoesNotRunAsRootIsAConnectionError)
{
    // Lets users other than the owner enter the folder that holds the socket, since the peer is
    // started for user 65534.
    std::filesystem::permissions(temporary_.path(), std::filesystem::perms(0755));
    HelperProgram service({KELVANE_TEST_SOCKET_PEER, "listen", socketPath().native(), "--user", "65534"});
    // The peer reports that it is listening. Connecting earlier could fail with the same code 2
    // for another reason.
    ASSERT_EQ(service.readLine(), "ready");

    const auto result = connectAndFetch();
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, 2);
    // Code 2 covers a refused or broken connection too, so only the text proves that the peer's
    // user was the cause.
    EXPECT_NE(result.error->localizedDescription.find("does not run as root"), std::string::npos)
        << result.error->localizedDescription;
    const auto log = systemLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Kelvane sensor daemon XPC error: " + result.error->localizedDescription);

    // The invalidated connection is dropped.
    EXPECT_TRUE(waitUntilDisconnected());
}

TEST_F(SensorDaemonClientRootTest, ARefusedConnectionIsAConnectionError)
{
    FakeSensorDaemon daemon(socketPath());
    daemon.refuseConnections();
    const auto result = connectAndFetch();
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, 2);
    EXPECT_EQ(systemLog().size(), 1u);
    EXPECT_TRUE(waitUntilDisconnected());
}

TEST_F(SensorDaemonClientRootTest, ADaemonOfAnotherProtocolIsAnUnavailableProxy)
{
    FakeSensorDaemon daemon(socketPath());
    daemon.speakAnotherProtocol();
    const auto result = connectAndFetch();
    ASSERT_TRUE(result.error);
    // The connection itself is made, so this is code 3 and not 2. It is dropped like a failed one.
    EXPECT_EQ(*result.error, (SensorDaemonError{3, "XPC proxy is unavailable."})) << result.error->localizedDescription;
    EXPECT_TRUE(systemLog().empty()) << "only connection errors are logged";
    EXPECT_TRUE(waitUntilDisconnected());
}

TEST_F(SensorDaemonClientRootTest, AnInterruptedConnectionFailsThePendingFetchAndIsDropped)
{
    FakeSensorDaemon daemon(socketPath());
    Completions completions;
    startHeldFetch(daemon, completions);
    ASSERT_FALSE(HasFatalFailure());
    daemon.dropConnections();
    ASSERT_TRUE(completions.waitFor(1));
    ASSERT_TRUE(completions.results()[0].error);
    EXPECT_EQ(completions.results()[0].error->code, 2);

    EXPECT_TRUE(waitUntilDisconnected());
    Completions later;
    client_->fetchLatestPlist(later.handler());
    // Once the connection is gone, a fetch ends inside the call with neither data nor error, as if
    // there had never been one.
    ASSERT_EQ(later.results().size(), 1u);
    EXPECT_FALSE(later.results()[0].error);
}

TEST_F(SensorDaemonClientRootTest, TheLateEndOfAReplacedConnectionLeavesTheNewOneAlone)
{
    FakeSensorDaemon daemon(socketPath());
    Completions completions;
    startHeldFetch(daemon, completions);
    ASSERT_FALSE(HasFatalFailure());
    // The connection is taken out (as the access manager's stop() does) and a
    // new one made before the old one reports its end.
    const auto replaced = client_->takeConnection();
    client_->connect(serviceName);
    const auto current = client_->connection();
    daemon.dropConnections();
    ASSERT_TRUE(completions.waitFor(1));  // after the old connection's handler
    EXPECT_EQ(completions.results()[0].error->code, 2);
    EXPECT_EQ(client_->connection(), current);
}

TEST_F(SensorDaemonClientRootTest, ConnectingTwiceKeepsTheFirstConnection)
{
    // No daemon listens in this test, and there is a connection object all the same: a failure to
    // reach the service shows only later.
    client_->connect(serviceName);
    const auto first = client_->connection();
    client_->connect("another.service");
    EXPECT_EQ(client_->connection(), first);
    // Hands the connection over and leaves the client without one, so the next connect() can make
    // a new one.
    EXPECT_EQ(client_->takeConnection(), first);
    EXPECT_FALSE(client_->hasConnection());
}

TEST_F(SensorDaemonClientRootTest, SyncFetchReturnsTheSample)
{
    FakeSensorDaemon daemon(socketPath());
    daemon.setReply(bytes("<plist/>"));
    client_->connect(serviceName);
    EXPECT_EQ(client_->fetchLatestPlistSync(), bytes("<plist/>"));
}

TEST_F(SensorDaemonClientRootTest, SyncFetchGivesUpAtItsBoundAndALateReplyBreaksNothing)
{
    FakeSensorDaemon daemon(socketPath());
    daemon.hold();
    client_->connect(serviceName);

    // The synchronous fetch blocks its thread, so it runs beside the test, which moves the clock.
    auto waiting = std::async(std::launch::async, [this] { return client_->fetchLatestPlistSync(); });
    ASSERT_TRUE(daemon.waitForRequests(1));
    // Both have to be armed before the clock moves, or the steps below would be counted from the
    // wrong start.
    ASSERT_TRUE(timeouts_.waitForPending(2, 10s));  // the request's time-out and the wait's bound
    // 1499 ms and 1 ms reach the wait's bound of 1500 ms; the 500 ms further down bring the total
    // to the request's own limit of 2000 ms.
    timeouts_.advance(1499ms);
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
    timeouts_.advance(1ms);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    // Giving up yields nothing, the same value as for a missing sample, so the caller cannot tell
    // the two apart.
    EXPECT_FALSE(waiting.get());

    daemon.setReply(bytes("late"));
    daemon.release();
    timeouts_.advance(500ms);  // the request's own time-out, after the late reply
    // The connection outlives the wait that was given up and serves the next fetch.
    EXPECT_EQ(client_->fetchLatestPlistSync(), bytes("late"));
}

}  // namespace
