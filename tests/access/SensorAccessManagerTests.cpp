// The access manager's decisions over a service manager with scripted
// statuses, a fake daemon on a real socket (time-outs on virtual time) and
// the fallback collector behind a scripted administrator prompt.

#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <thread>

#include "access/DirectSensorCollector.h"
#include "FakeAdminShell.h"
#include "FakeSensorDaemon.h"
#include "FakeServiceManager.h"
#include "ManualScheduler.h"
#include "ManualTimerQueue.h"
#include "Platform/Bundle.h"
#include "Platform/Task.h"
#include "Platform/XPCConnection.h"
#include "access/SensorAccessManager.h"
#include "LogRecorder.h"
#include "TemporaryDirectory.h"
#include "QStringPrinter.h"

using telemox::SensorAccessState;

using namespace std::chrono_literals;
using platform::ServiceStatus;
using Outcome = platform::AdminShellResult::Outcome;

namespace {

// Copies the characters one for one, without a closing zero, so a text literal can serve as a
// daemon's reply and be compared with the fetched sample.
std::vector<std::uint8_t> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Wires a real manager, daemon client and collector to a scripted service manager, a scripted
// prompt and a timer queue moved by hand. The members build on one another in the order of their
// declaration: `client` takes the address of `timeouts`, `collector` uses `shell` and `locations`,
// and `manager` comes last. Destruction runs the other way, so the manager goes before the objects
// it refers to. Moving a member breaks this.
class SensorAccessManagerTest : public ::testing::Test {
protected:
    SensorAccessManagerTest()
    {
        // startDaemon() puts its socket in this same folder, which is how the client under test
        // finds the fake daemon.
        platform::setMachServiceFolder(folder.path());
        std::filesystem::create_directories(locations.controlDirectory);
    }

    // Later calls of log() give the messages logged from now on.
    void restartLog() { logStart = recorder.lines().size(); }

    // The messages logged since the start or the last restart (restarts).
    QStringList log()
    {
        // One snapshot serves both the returned messages and the new start, so a line recorded in
        // between is not lost: the next call returns it.
        const QStringList all = recorder.lines();
        QStringList messages = all.mid(logStart);
        logStart = all.size();
        return messages;
    }

    // The initializer of `manager` calls this while the fixture is still being built, so it may
    // use only members declared above that one. The managers made here share the client, the
    // collector and the log.
    std::unique_ptr<SensorAccessManager> makeManager(const std::filesystem::path& bundle)
    {
        return std::make_unique<SensorAccessManager>(services, bundle, client, collector, recorder.sink());
    }

    // A daemon on the service's socket (its connections need root).
    std::unique_ptr<FakeSensorDaemon> startDaemon()
    {
        // Returns null instead of failing, so a test can first run the checks that need no daemon
        // and then skip the rest with REQUIRE_ROOT_FOR_THE_DAEMON.
        if (::geteuid() != 0) {
            return nullptr;
        }
        return std::make_unique<FakeSensorDaemon>(folder.path() /
                                                  (SensorAccessManager::daemonMachServiceName() + ".sock"));
    }

    TemporaryDirectory folder;
    LogRecorder recorder;
    // Index of the first recorded line that the next log() call returns.
    qsizetype logStart = 0;
    FakeServiceManager services;
    FakeAdminShell shell;
    ManualTimerQueue timeouts;
    // Time-outs are armed on `timeouts`, so they fall due only when a test advances it. The
    // client's own log lines go to an empty callback, which keeps them out of log().
    std::shared_ptr<SensorDaemonClient> client = SensorDaemonClient::make(&timeouts, [](const std::string&) {});
    DirectSensorCollector::Locations locations = DirectSensorCollector::locationsFor(
        "/usr/libexec/kelvane/kelvane-direct-sampler", folder.path() / "samples", 1000);
    // The callback says yes to whatever process number it gets, so the 812 answered by the
    // scripted prompt counts as running although no such process was started. The 4123 comes back
    // in the name of the stop file that the last test looks for.
    std::shared_ptr<DirectSensorCollector> collector = std::make_shared<DirectSensorCollector>(
        shell, locations, 4123, 1000, [](std::int32_t) { return true; });  // the loop answered runs
    // Nothing here creates this folder: the path with its .app ending is enough for the manager to
    // go on to the daemon's status.
    std::filesystem::path appBundle = folder.path() / "Kelvane.app";
    std::unique_ptr<SensorAccessManager> manager = makeManager(appBundle);
};

// This has to be a macro used directly in the test's body: GTEST_SKIP returns from the function it
// stands in, so a helper function would end only itself. Checks placed above it also run without
// root.
#define REQUIRE_ROOT_FOR_THE_DAEMON(daemon)                                                                            \
    if (!(daemon)) {                                                                                                   \
        GTEST_SKIP() << "the client connects only to a daemon that runs as root";                                      \
    }

}  // namespace

TEST_F(SensorAccessManagerTest, NamesComeFromTheBundleIdentifier)
{
    // value() throws when the test bundle has no identifier, which fails the test here instead of
    // comparing names built from nothing.
    const auto identifier = platform::Bundle(KELVANE_TEST_BUNDLE_DIR).bundleIdentifier().value();
    EXPECT_EQ(SensorAccessManager::daemonMachServiceName(), identifier + ".SensorDaemon");
    EXPECT_EQ(SensorAccessManager::daemonPlistName(), identifier + ".SensorDaemon.plist");
    services.service->setStatus(ServiceStatus::enabled);
    EXPECT_TRUE(manager->isDaemonEnabled());
    // isDaemonEnabled() has to ask the service manager for exactly this property list; back() is
    // the latest name asked for.
    EXPECT_EQ(services.plistNames().back(), SensorAccessManager::daemonPlistName());
}

TEST_F(SensorAccessManagerTest, OutsideAnAppBundleOnlyTheAdministratorPromptRemains)
{
    // The daemon is reported as enabled, so the refusals below can come only from the bundle path.
    services.service->setStatus(ServiceStatus::enabled);
    // An ordinary folder, an ending that merely starts with ".app", and an empty path: none of
    // them counts as an app bundle.
    for (const auto& path :
         {folder.path() / "build" / "bin", folder.path() / "Kelvane.apps", std::filesystem::path()}) {
        auto plain = makeManager(path);
        EXPECT_FALSE(plain->isDaemonEnabled());
        EXPECT_EQ(plain->setupDaemonBlocking(),
                  SensorAccessState::unavailable("Privileged daemon requires a bundled .app build."));
    }
    auto plain = makeManager(folder.path() / "build");
    // The prompt's program prints a process number with a newline after it, and the collector has
    // to accept it in that form.
    shell.answerExit(0, "812\n");
    EXPECT_EQ(plain->requestAccessBlocking(), SensorAccessState::ready());
    EXPECT_EQ(shell.calls().size(), 1u);
    EXPECT_EQ(services.service->registerCalls(), 0);
    const QString output = QString::fromStdString(collector->outputFileURL()->string());
    // One "daemon setup" line is expected, not four: the three setupDaemonBlocking() calls in the
    // loop log nothing, because that line is written by requestAccessBlocking() when it has the
    // result of the setup.
    EXPECT_EQ(log(),
              QStringList({
                  QStringLiteral(
                      "SensorAccess: daemon setup → unavailable(\"Privileged daemon requires a bundled .app build.\")"),
                  QStringLiteral("SensorAccess: falling back to DirectSensorCollector (AppleScript)"),
                  QStringLiteral("SensorAccess: DirectSensorCollector running, plist=") + output,
              }));
}

TEST_F(SensorAccessManagerTest, SetUpDecisionsWithoutAConnection)
{
    // A row gives the status before the setup, the answer to a registration and the status after
    // it. Without `afterRegister` the status stays as it was, so a registration that reports no
    // error can still end as "incomplete".
    struct Case {
        const char* what;
        ServiceStatus status;
        std::optional<platform::PlatformError> registerError;
        std::optional<ServiceStatus> afterRegister;
        SensorAccessState expected;
        int registerCalls;
    };
    // A registration error is not yet the final answer. When the status afterwards asks for
    // approval, as in the second row, the result is requiresApproval and the error's text does not
    // show. When the status has not changed, as in the third row, the text becomes part of the
    // reason.
    const platform::PlatformError denied{"SMAppServiceErrorDomain", 11, "Operation not permitted"};
    const platform::PlatformError broken{"SMAppServiceErrorDomain", 2,
                                         "The registration could not be recorded: No space left on device."};
    // Registration is tried for notRegistered and also for notFound, once each. A daemon that
    // awaits approval is already registered, and for a status that the manager does not know it
    // registers nothing.
    const std::vector<Case> cases = {
        {"registered, awaiting approval", ServiceStatus::notRegistered, std::nullopt, ServiceStatus::requiresApproval,
         SensorAccessState::requiresApproval(), 1},
        {"registration fails while awaiting approval", ServiceStatus::notRegistered, denied,
         ServiceStatus::requiresApproval, SensorAccessState::requiresApproval(), 1},
        {"registration fails", ServiceStatus::notRegistered, broken, std::nullopt,
         SensorAccessState::unavailable(
             "Daemon registration failed: The registration could not be recorded: No space left on device."),
         1},
        {"registration leaves it unregistered", ServiceStatus::notRegistered, std::nullopt, std::nullopt,
         SensorAccessState::unavailable("Daemon registration incomplete."), 1},
        {"not found", ServiceStatus::notFound, std::nullopt, std::nullopt,
         SensorAccessState::unavailable(
             "Daemon not found. Move Kelvane to /Applications to use one-time authorization."),
         1},
        {"awaiting approval: nothing to register", ServiceStatus::requiresApproval, std::nullopt, std::nullopt,
         SensorAccessState::requiresApproval(), 0},
        {"an unknown status", static_cast<ServiceStatus>(7), std::nullopt, std::nullopt,
         SensorAccessState::unavailable("Daemon in an unknown state."), 0},
    };
    for (const auto& entry : cases) {
        // A new service manager for each row keeps the register counts apart. The client is shared
        // by the rows, so the connection check also shows that no earlier row left a connection
        // behind.
        FakeServiceManager scripted;
        scripted.service->setStatus(entry.status);
        scripted.service->onRegister(entry.registerError, entry.afterRegister);
        SensorAccessManager subject(scripted, appBundle, client, collector, recorder.sink());
        EXPECT_EQ(subject.setupDaemonBlocking(), entry.expected) << entry.what;
        EXPECT_EQ(scripted.service->registerCalls(), entry.registerCalls) << entry.what;
        EXPECT_FALSE(client->hasConnection()) << entry.what;
    }

    // A missing piece of the install is named whatever the status, and
    // nothing is registered or connected.
    for (const ServiceStatus status : {ServiceStatus::notFound, ServiceStatus::enabled}) {
        FakeServiceManager scripted;
        scripted.service->setStatus(status);
        // The text becomes the reason word for word. It wins even over `enabled`, a status that
        // would otherwise lead to a probe of the daemon.
        scripted.service->setMissingPiece("Daemon not installed: /usr/local/lib/systemd/system/x.service is missing.");
        SensorAccessManager subject(scripted, appBundle, client, collector, recorder.sink());
        EXPECT_EQ(subject.setupDaemonBlocking(),
                  SensorAccessState::unavailable(
                      "Daemon not installed: /usr/local/lib/systemd/system/x.service is missing."));
        EXPECT_EQ(scripted.service->registerCalls(), 0);
        EXPECT_FALSE(client->hasConnection());
    }
}

// An enabled status alone does not make the daemon ready: the setup connects and sends a request,
// and an answer without an error is the proof, even when it carries no data.
TEST_F(SensorAccessManagerTest, EnabledDaemonIsProvedWithOneRequest)
{
    const auto daemon = startDaemon();
    REQUIRE_ROOT_FOR_THE_DAEMON(daemon);
    services.service->setStatus(ServiceStatus::enabled);

    // No sample yet is still a working daemon.
    EXPECT_EQ(manager->setupDaemonBlocking(), SensorAccessState::ready());
    // The setup has to get by with a single request; the fetch that follows would add a second
    // one, so the count is checked before it.
    EXPECT_EQ(daemon->requestCount(), 1u);
    EXPECT_TRUE(client->hasConnection());
    // Nothing comes back because the daemon has no sample, while the connection exists. The last
    // check of this test gets the same value for another reason: there is no connection any more.
    EXPECT_EQ(manager->fetchLatestPlistSync(), std::nullopt);

    daemon->setReply(bytes("<plist/>"));
    EXPECT_EQ(manager->fetchLatestPlistSync(), bytes("<plist/>"));

    // The approved daemon needs no prompt.
    EXPECT_EQ(manager->requestAccessBlocking(), SensorAccessState::ready());
    EXPECT_TRUE(shell.calls().empty());
    EXPECT_TRUE(log().contains(QStringLiteral("SensorAccess: daemon setup → ready")));

    // Dropping the connection does not change the service's status, which is still enabled; what
    // ends is the fetching.
    manager->stop();
    EXPECT_FALSE(client->hasConnection());
    EXPECT_EQ(manager->fetchLatestPlistSync(), std::nullopt) << "nothing at once without a connection";
}

// Three different failures give the same state, so only the log tells them apart. Each part starts
// with stop() where an earlier probe could have left a connection.
TEST_F(SensorAccessManagerTest, ProbeFailuresMakeTheDaemonUnavailable)
{
    services.service->setStatus(ServiceStatus::enabled);
    {
        // Nothing listens on the service's socket.
        EXPECT_EQ(manager->setupDaemonBlocking(), SensorAccessState::unavailable("Daemon connection failed."));
        // A single message: setupDaemonBlocking() logs the failed probe but not the state it
        // returns. This part needs no daemon and so runs before the check for root.
        const auto messages = log();
        ASSERT_EQ(messages.size(), 1);
        // Only the beginning is compared, since the rest is the description of the connection
        // error.
        EXPECT_TRUE(messages[0].startsWith(QStringLiteral("SensorAccess: daemon XPC probe failed: ")))
            << messages[0].toStdString();
    }
    const auto daemon = startDaemon();
    REQUIRE_ROOT_FOR_THE_DAEMON(daemon);
    restartLog();
    // connect() keeps a connection that already exists, so the one from the failed probe has to go
    // before the new daemon can be reached.
    manager->stop();

    // A daemon that answers with a message.
    daemon->setReply(bytes("<plist/>"), std::string("powermetrics is busy"));
    EXPECT_EQ(manager->setupDaemonBlocking(), SensorAccessState::unavailable("Daemon connection failed."));
    manager->stop();

    // A daemon that does not answer within 2 s.
    daemon->hold();
    // The setup blocks until the reply or the time-out, so it runs on another thread while this
    // one moves the virtual clock.
    auto setup = std::async(std::launch::async, [this] { return manager->setupDaemonBlocking(); });
    // This daemon's second request: the first got the "busy" answer above, and the probe before
    // that found nobody listening.
    ASSERT_TRUE(daemon->waitForRequests(2));
    // The clock may move only once the time-out is armed. If it moved earlier, the 2 s would be
    // used up before the time-out was set, and setup.get() would wait without end.
    ASSERT_TRUE(timeouts.waitForPending(1, 10s));
    timeouts.advance(2s);
    EXPECT_EQ(setup.get(), SensorAccessState::unavailable("Daemon connection failed."));
    daemon->release();
    EXPECT_EQ(
        log(),
        QStringList({
            QStringLiteral("SensorAccess: daemon XPC probe failed: powermetrics is busy"),
            QStringLiteral("SensorAccess: daemon XPC probe failed: Sensor daemon did not respond within 2 seconds."),
        }));
}

TEST_F(SensorAccessManagerTest, AnApprovedDaemonThatDoesNotRunIsStartedOnce)
{
    services.service->setStatus(ServiceStatus::enabled);
    // Nothing listens: the starter runs once and brings the daemon up.
    std::unique_ptr<FakeSensorDaemon> daemon;
    // Declared before the manager together with `daemon`, because the starter changes both by
    // reference and the manager holds the starter.
    int starts = 0;
    // The starter's answer decides how the setup goes on: no value means that the daemon was
    // started and is worth another probe, an error means that the start failed.
    SensorAccessManager restarting(services, appBundle, client, collector, recorder.sink(),
                                   [&]() -> std::optional<platform::PlatformError> {
                                       ++starts;
                                       daemon = startDaemon();
                                       if (!daemon) {
                                           // Without root there is no daemon to bring up, so the
                                           // starter reports an error. The test then still checks
                                           // the number of starts and skips the rest.
                                           return platform::PlatformError{"test", 2, "no daemon without root"};
                                       }
                                       return std::nullopt;
                                   });
    const SensorAccessState state = restarting.setupDaemonBlocking();
    // Holds with and without root, so it stands before the skip.
    EXPECT_EQ(starts, 1);
    REQUIRE_ROOT_FOR_THE_DAEMON(daemon);
    // This state comes from a second probe after the start, since the first one found nobody
    // listening.
    EXPECT_EQ(state, SensorAccessState::ready());
    const auto messages = log();
    // The failed first probe and the start are logged; the second probe succeeds and adds no line.
    // A third message would mean that the probe after the start failed too.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("SensorAccess: daemon XPC probe failed: ")))
        << messages[0].toStdString();
    EXPECT_EQ(messages[1], QStringLiteral("SensorAccess: starting the approved daemon"));
    // The next setup has to connect anew instead of using the connection that has just proved
    // good.
    restarting.stop();

    // A daemon that runs but answers with a failure is not started again.
    restartLog();
    daemon->setReply(bytes("<plist/>"), std::string("powermetrics is busy"));
    // An answer with an error shows that the daemon is running, so the starter is left alone and
    // the state is the plain connection failure.
    EXPECT_EQ(restarting.setupDaemonBlocking(), SensorAccessState::unavailable("Daemon connection failed."));
    EXPECT_EQ(starts, 1);
    restarting.stop();
}

// The reason shown to the user names the failed start, while the failed probe before it appears
// only in the log. No daemon is needed here, so the test runs without root.
TEST_F(SensorAccessManagerTest, AFailedStartOfTheApprovedDaemonSaysWhy)
{
    services.service->setStatus(ServiceStatus::enabled);
    // Nothing listens, and the start cannot reach the authority (as on a
    // machine without a polkit service).
    SensorAccessManager restarting(services, appBundle, client, collector, recorder.sink(), [] {
        // The error's description is the part that reaches the user: it is put after "The sensor
        // daemon could not be started: ".
        return std::optional<platform::PlatformError>(
            platform::PlatformError{"Kelvane.ServiceApproval", 3, platform::AdminShellResult::noAuthorityReason});
    });
    // The text is written out here instead of being taken from noAuthorityReason, so a change to
    // that constant's wording shows up as a failure.
    EXPECT_EQ(restarting.setupDaemonBlocking(),
              SensorAccessState::unavailable("The sensor daemon could not be started: The polkit service cannot be "
                                             "reached: no administrator prompt can be shown."));
    const auto messages = log();
    // In order: the failed probe, the attempt to start, the failed start. The first holds the
    // connection error and is not compared.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[1], QStringLiteral("SensorAccess: starting the approved daemon"));
    EXPECT_EQ(messages[2], QStringLiteral("SensorAccess: the approved daemon could not be started: The polkit "
                                          "service cannot be reached: no administrator prompt can be shown."));
}

TEST_F(SensorAccessManagerTest, RequestAccessFallsBackToThePromptAndReadsItsOutcome)
{
    // With this status the setup fails in each row, so requestAccessBlocking() goes on to the
    // prompt every time and the rows differ only in the prompt's answer.
    services.service->setStatus(ServiceStatus::notFound);
    // `logged` is the collector's own message. The log shows it in each row, but the state carries
    // it only when the user did not cancel.
    struct Case {
        platform::AdminShellResult answer;
        SensorAccessState expected;
        QString logged;
    };
    // A cancel is not treated as a failure, so its text stands alone: the daemon's reason is left
    // out.
    const SensorAccessState canceled =
        SensorAccessState::unavailable("Sensor authorization was canceled. Tap the button below to try again.");
    // The daemon's reason comes first; the prompt's follows on a line of its own.
    const auto failed = [](const std::string& reason) {
        return SensorAccessState::unavailable(
            "Daemon not found. Move Kelvane to /Applications to use one-time authorization.\n"
            "Sensor authorization failed: " +
            reason);
    };
    // Exit status 3 alone does not say what happened. With "Cancelled by the user" on the error
    // output it is a cancel, like the dismissed prompt; with the sampler's message it is a failure
    // that shows that message. The newline at the end is cut off in both cases. Exit status 0 is
    // no success either unless the output is a process number, as the last row shows.
    const std::vector<Case> cases = {
        {{Outcome::dismissed, -1, {}, {}}, canceled, QStringLiteral("User canceled.")},
        {{Outcome::exited, 3, {}, "Cancelled by the user\n"}, canceled, QStringLiteral("Cancelled by the user")},
        {{Outcome::denied, -1, {}, {}},
         failed("Admin authorization denied."),
         QStringLiteral("Admin authorization denied.")},
        // A missing piece is named at once, instead of a prompt that never shows.
        {{Outcome::noPrompt, -1, {}, {}, platform::AdminShellResult::noAgentReason},
         failed("No polkit authentication agent is running in this session."),
         QStringLiteral("No polkit authentication agent is running in this session.")},
        {{Outcome::noPrompt, -1, {}, {}, platform::AdminShellResult::noPkexecReason},
         failed("pkexec is missing: install the policykit-1 package."),
         QStringLiteral("pkexec is missing: install the policykit-1 package.")},
        {{Outcome::noPrompt, -1, {}, {}, platform::AdminShellResult::noAuthorityReason},
         failed("The polkit service cannot be reached: no "
                "administrator prompt can be shown."),
         QStringLiteral("The polkit service cannot be reached: no administrator prompt can be shown.")},
        // The sampler ran and failed: its own message, not a denial.
        {{Outcome::exited, 3, {}, "kelvane-direct-sampler: the samples folder is not safe\n"},
         failed("kelvane-direct-sampler: the samples folder is not safe"),
         QStringLiteral("kelvane-direct-sampler: the samples folder is not safe")},
        {{Outcome::exited, 0, "not a number", {}},
         failed("Could not read powermetrics PID."),
         QStringLiteral("Could not read powermetrics PID.")},
    };
    for (const auto& entry : cases) {
        restartLog();
        shell.answer(entry.answer);
        EXPECT_EQ(manager->requestAccessBlocking(), entry.expected) << entry.logged.toStdString();
        // No row may leave the collector marked as running, not even the last one, whose program
        // ended with status 0.
        EXPECT_FALSE(collector->isRunning());
        EXPECT_EQ(log(), QStringList({
                             QStringLiteral("SensorAccess: daemon setup → unavailable(\"Daemon not found. Move Kelvane "
                                            "to /Applications to use one-time authorization.\")"),
                             QStringLiteral("SensorAccess: falling back to DirectSensorCollector (AppleScript)"),
                             QStringLiteral("SensorAccess: DirectSensorCollector failed: ") + entry.logged,
                         }));
    }

    // A daemon that awaits approval is not bypassed.
    services.service->setStatus(ServiceStatus::requiresApproval);
    // The rows above have already filled the list of calls, so only an unchanged count proves that
    // no prompt was shown.
    const auto before = shell.calls().size();
    EXPECT_EQ(manager->requestAccessBlocking(), SensorAccessState::requiresApproval());
    EXPECT_EQ(shell.calls().size(), before);
}

// When neither route can be had, the card names first what keeps the daemon
// from serving, which the user can act on, then why the fallback failed; a
// reason both routes share is named once.
TEST_F(SensorAccessManagerTest, WhenBothRoutesFailTheDaemonsReasonComesFirst)
{
    using Result = platform::AdminShellResult;
    // An empty `missingPiece` means that the install is complete. `expected` is the whole text
    // shown, with a line break between the daemon's reason and that of the prompt.
    struct Case {
        const char* what;
        std::filesystem::path bundle;
        ServiceStatus status;
        std::string missingPiece;
        std::optional<platform::PlatformError> startFailure;  // a starter when given
        Result answer;
        std::string expected;
    };
    const std::string unit = "Daemon not installed: /usr/local/lib/systemd/system/x.service is missing.";
    const std::string cannotRun =
        "Cannot run program /usr/libexec/kelvane/kelvane-direct-sampler: No such file or directory";
    const platform::PlatformError noAuthority{"Kelvane.ServiceApproval", 3, Result::noAuthorityReason};
    // In the fourth row both routes fail with noAuthorityReason. The daemon's line already ends
    // with that text, so no second line follows. In the last row the cancel replaces even the
    // reason about the missing unit.
    const std::vector<Case> cases = {
        {"a build that is not installed, as root: the unit and the sampler are missing", appBundle,
         ServiceStatus::notFound, unit, std::nullopt, Result{Outcome::failed, -1, {}, {}, {}, cannotRun},
         unit + "\nSensor authorization failed: " + cannotRun},
        {"a build outside a bundle, without an authentication agent",
         folder.path() / "build",
         ServiceStatus::enabled,
         {},
         std::nullopt,
         Result{Outcome::noPrompt, -1, {}, {}, Result::noAgentReason},
         "Privileged daemon requires a bundled .app build.\nSensor authorization failed: No polkit authentication "
         "agent is running in this session."},
        {"a daemon that is not found, then a refusal",
         appBundle,
         ServiceStatus::notFound,
         {},
         std::nullopt,
         Result{Outcome::denied, -1, {}, {}},
         "Daemon not found. Move Kelvane to /Applications to use one-time authorization.\nSensor authorization "
         "failed: Admin authorization denied."},
        {"no polkit service for either route: said once",
         appBundle,
         ServiceStatus::enabled,
         {},
         noAuthority,
         Result{Outcome::noPrompt, -1, {}, {}, Result::noAuthorityReason},
         "The sensor daemon could not be started: The polkit service cannot be reached: no administrator prompt "
         "can be shown."},
        {"the user's own cancel", appBundle, ServiceStatus::notFound, unit, std::nullopt,
         Result{Outcome::dismissed, -1, {}, {}},
         "Sensor authorization was canceled. Tap the button below to try again."},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        FakeServiceManager scripted;
        scripted.service->setStatus(entry.status);
        scripted.service->setMissingPiece(entry.missingPiece);
        // Stays empty unless the row gives a failure. A manager without a starter does not try to
        // start the daemon.
        SensorAccessManager::DaemonStarter starter;
        if (entry.startFailure) {
            // The failure is copied into the lambda, so the starter does not depend on the row it
            // came from.
            starter = [failure = *entry.startFailure] { return std::optional<platform::PlatformError>(failure); };
        }
        SensorAccessManager subject(scripted, entry.bundle, client, collector, recorder.sink(), starter);
        shell.answer(entry.answer);
        const SensorAccessState state = subject.requestAccessBlocking();
        EXPECT_EQ(state.kind(), SensorAccessState::Case::unavailable);
        // A state without a reason compares as an empty text and fails with a readable message,
        // where value() would throw.
        EXPECT_EQ(state.reason().value_or(std::string()), entry.expected);
        EXPECT_FALSE(collector->isRunning());
        // The client is shared by all rows, and a row with an enabled daemon may have made a
        // connection, so it is dropped before the next row.
        subject.stop();
    }
}

TEST_F(SensorAccessManagerTest, TelemetryForAReportUsesWhatRunsBeforeAsking)
{
    // The collector runs: true without a prompt and without the daemon.
    shell.answerExit(0, "812");
    // Started directly and not through the manager, so the manager has to notice by itself that
    // samples are already being taken.
    ASSERT_EQ(collector->start(), std::nullopt);
    // The start above used one prompt; the same count after the report call proves that there was
    // no second one.
    const auto prompts = shell.calls().size();
    // The daemon could serve too, but a running collector is enough: no connection is made.
    services.service->setStatus(ServiceStatus::enabled);
    EXPECT_TRUE(manager->ensureTelemetryForReportBlocking());
    EXPECT_EQ(shell.calls().size(), prompts);
    EXPECT_FALSE(client->hasConnection());
    // Otherwise the running collector would answer the next part as well, and neither the prompt
    // nor the daemon would be tried.
    collector->stop();

    // Nothing runs and no daemon: the prompt, here dismissed.
    services.service->setStatus(ServiceStatus::requiresApproval);
    shell.answerOutcome(Outcome::dismissed);
    // Unlike requestAccessBlocking(), which stops at a daemon that awaits approval, a report goes
    // on to the prompt. The dismissal is therefore what the log names.
    EXPECT_FALSE(manager->ensureTelemetryForReportBlocking());
    EXPECT_EQ(log(), QStringList({QStringLiteral("SensorAccess: report without powermetrics — User canceled.")}));

    const auto daemon = startDaemon();
    REQUIRE_ROOT_FOR_THE_DAEMON(daemon);
    services.service->setStatus(ServiceStatus::enabled);
    const auto asked = shell.calls().size();
    EXPECT_TRUE(manager->ensureTelemetryForReportBlocking()) << "the enabled daemon";
    EXPECT_EQ(shell.calls().size(), asked);
    EXPECT_TRUE(manager->ensureTelemetryForReportBlocking()) << "the connection exists";
    // Still one request, the probe of the first call. The second call finds the connection and is
    // content with it, without asking the daemon again.
    EXPECT_EQ(daemon->requestCount(), 1u);
}

TEST_F(SensorAccessManagerTest, OperationsAnswerFromAnotherThreadAndNeverBlockTheCaller)
{
    services.service->setStatus(ServiceStatus::notRegistered);
    // Registration moves the status to requiresApproval, so the setup ends without a daemon and
    // without root.
    services.service->onRegister(std::nullopt, ServiceStatus::requiresApproval);

    ManualScheduler scheduler;
    std::optional<SensorAccessState> applied;
    std::thread::id answeredOn;
    auto task = platform::TaskHandle::start(scheduler, [&](platform::TaskContext context) -> platform::Task {
        // The task is suspended here until `deliver` is called with the state, which happens on
        // another thread; the scheduler then has to resume it.
        applied =
            co_await context.result<SensorAccessState>([&](const std::function<void(SensorAccessState)>& deliver) {
                manager->setupDaemon([&, deliver](SensorAccessState state) {
                    // Written before deliver(), and read by the test only after the task has
                    // finished, so the two threads do not touch it at the same time.
                    answeredOn = std::this_thread::get_id();
                    deliver(std::move(state));
                });
            });
    });
    ASSERT_TRUE(scheduler.runPostedUntil([&] { return task.isFinished(); }, 10s));
    EXPECT_EQ(applied, SensorAccessState::requiresApproval());
    EXPECT_NE(answeredOn, std::this_thread::get_id());

    // A request whose prompt stays open returns at once.
    services.service->setStatus(ServiceStatus::notFound);
    // Registration now changes nothing: the status stays notFound, and the request has to fall
    // back to the prompt.
    services.service->onRegister(std::nullopt, std::nullopt);
    shell.gate().hold();
    std::promise<SensorAccessState> requested;
    // If this call waited for the prompt, the test would hang here, because the gate is released
    // only further down.
    manager->requestAccess([&](SensorAccessState state) { requested.set_value(std::move(state)); });
    ASSERT_TRUE(shell.gate().waitForArrivals(1));
    // Set while the prompt is still held, so the program's answer is there before the gate opens.
    shell.answerExit(0, "812");
    shell.gate().release();
    EXPECT_EQ(requested.get_future().get(), SensorAccessState::ready());

    std::promise<bool> ensured;
    // The collector started by the request above is still running, so the answer is true without
    // another prompt.
    manager->ensureTelemetryForReport([&](bool running) { ensured.set_value(running); });
    EXPECT_TRUE(ensured.get_future().get());

    manager->stop();
    EXPECT_FALSE(collector->isRunning());
    // Stopping the collector leaves a stop file in the control directory, named after the 4123
    // given to it in the fixture.
    EXPECT_TRUE(std::filesystem::exists(locations.controlDirectory / "kelvane-pm-4123.stop"));
}
