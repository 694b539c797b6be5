// The daemon's approval helper as a real process run as root, the way the
// administrator prompt runs it, and the service manager stand-in reading the
// record it writes.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "ApprovalHelperTestPaths.h"
#include "Base/UniqueFd.h"
#include "Platform/AdminShell.h"
#include "Platform/ServiceManagement.h"
#include "ProcessWatch.h"
#include "TemporaryDirectory.h"
#include "TestText.h"

namespace {

using Outcome = platform::AdminShellResult::Outcome;

// The helper under test has this same folder compiled in, so the record it writes is the one the
// tests read.
const std::filesystem::path kRecords = kApprovalHelperTestRecords;

// The daemon a test's helper started, from its "daemon <pid>" line.
std::optional<pid_t> startedDaemon(const std::string& output)
{
    // In "approved\ndaemon 4321\n" the match is at 9, and 9 + 7 = 16 is where the digits start;
    // stoi reads 4321 and stops at the newline. Output without a match means the run started no
    // daemon.
    const auto at = output.find("daemon ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stoi(output.substr(at + 7)));
}

// Each start made through run() adds an entry to daemons, so a test counts starts by its size and
// TearDown knows what to end. A daemon outlives the helper that started it, hence the bookkeeping.
class ApprovalHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the approval helper runs as root; these tests need root";
        }
        // A record left by an earlier test would make start succeed where a refusal is expected.
        // The error code keeps a missing folder or a failed removal from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(kRecords, ignored);
    }
    void TearDown() override
    {
        // Waiting for the end matters: a daemon still answering on the shared socket would make
        // the next test's approve print no "daemon" line.
        for (const pid_t daemon : daemons) {
            ::kill(daemon, SIGTERM);  // a daemon this test's helper started
            eventually([&] { return processHasEnded(daemon); });
        }
    }

    platform::AdminShellResult run(const std::vector<std::string>& arguments)
    {
        auto result = shell.runAsAdministrator(kApprovalHelperTestHost, arguments);
        if (const auto daemon = startedDaemon(result.standardOutput)) {
            daemons.push_back(*daemon);
        }
        return result;
    }

    platform::PkexecAdminShell shell;
    std::vector<pid_t> daemons;
};

}  // namespace

TEST_F(ApprovalHelperTest, ApproveWritesTheRecordAndStartsTheDaemonOnce)
{
    const auto first = run({"approve"});
    ASSERT_EQ(first.exitStatus, 0) << first.standardError;
    EXPECT_TRUE(first.standardOutput.starts_with("approved\ndaemon "));
    ASSERT_EQ(daemons.size(), 1u);
    EXPECT_FALSE(processHasEnded(daemons[0]));

    const auto record = kRecords / kApprovalHelperTestLabel;
    EXPECT_EQ(readFile(record), std::string(kApprovalHelperTestLabel) + "\n");
    // lstat does not follow links, so a symbolic link in the record's place would fail the
    // regular-file check.
    struct stat info {};
    ASSERT_EQ(::lstat(record.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
    // The mask drops the file type bits: 0100644 & 0777 leaves 0644.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    const auto again = run({"approve"});
    EXPECT_EQ(again.exitStatus, 0);
    EXPECT_EQ(again.standardOutput, "approved\n") << "the daemon already answers";
    EXPECT_EQ(daemons.size(), 1u);

    // Revoked, the daemon it started stops too: nothing serves without approval.
    const auto revoked = run({"revoke"});
    EXPECT_EQ(revoked.exitStatus, 0) << revoked.standardError;
    EXPECT_EQ(revoked.standardOutput, "revoked\n");
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_TRUE(eventually([&] { return processHasEnded(daemons[0]); }));
    // Revoking with no record and no daemon is a success, so a caller may repeat it.
    EXPECT_EQ(run({"revoke"}).exitStatus, 0) << "nothing to revoke or stop";
}

TEST_F(ApprovalHelperTest, StartBringsBackAnApprovedDaemonThatEndedAndNoOther)
{
    platform::DaemonApproval approval(shell, kApprovalHelperTestHost);
    const auto refused = run({"start"});
    EXPECT_EQ(refused.exitStatus, 6) << "not approved";
    EXPECT_TRUE(daemons.empty());
    // The helper's exit status 6 reaches a caller of DaemonApproval as error code 2, with a
    // message that names the helper.
    EXPECT_EQ(approval.startApproved(),
              (platform::PlatformError{platform::DaemonApproval::errorDomain, 2,
                                       "kelvane-approve-daemon: the daemon is not approved"}));

    ASSERT_EQ(run({"approve"}).exitStatus, 0);
    ASSERT_EQ(daemons.size(), 1u);
    // The daemon ends (the machine restarted, or it was stopped), and nothing
    // starts it on demand.
    ::kill(daemons[0], SIGTERM);
    // The old daemon must be gone first, or start would find it answering and start nothing.
    ASSERT_TRUE(eventually([&] { return processHasEnded(daemons[0]); }));

    const auto started = run({"start"});
    EXPECT_EQ(started.exitStatus, 0) << started.standardError;
    EXPECT_TRUE(started.standardOutput.starts_with("daemon ")) << started.standardOutput;
    EXPECT_TRUE(started.standardOutput.ends_with("started\n")) << started.standardOutput;
    ASSERT_EQ(daemons.size(), 2u);
    EXPECT_FALSE(processHasEnded(daemons[1]));
    EXPECT_EQ(approval.startApproved(), std::nullopt) << "it answers: nothing more is started";
    EXPECT_EQ(daemons.size(), 2u);
    EXPECT_EQ(readFile(kRecords / kApprovalHelperTestLabel), std::string(kApprovalHelperTestLabel) + "\n");
}

TEST_F(ApprovalHelperTest, TheServiceManagerSeesTheApproval)
{
    TemporaryDirectory folder;
    platform::LinuxServiceManager::Configuration configuration;
    configuration.bundlePath = folder.path() / "Kelvane.app";
    configuration.approvalDirectory = kRecords;
    configuration.registrationDirectory = folder.path() / "registrations";
    const auto launchDaemons = configuration.bundlePath / "Contents" / "Library" / "LaunchDaemons";
    std::filesystem::create_directories(launchDaemons);
    // The manager is asked for the service by this file name, while the label is also the record's
    // file name. Here both come from the same constant, so the approval and the service belong
    // together.
    const std::string plistName = std::string(kApprovalHelperTestLabel) + ".plist";
    std::ofstream(launchDaemons / plistName)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>Label</key><string>"
        << kApprovalHelperTestLabel << "</string></dict></plist>";
    platform::LinuxServiceManager manager(configuration);
    const auto service = manager.daemonService(plistName);

    EXPECT_TRUE(service->registerService().has_value()) << "awaits approval";
    EXPECT_EQ(service->status(), platform::ServiceStatus::requiresApproval);

    ASSERT_EQ(run({"approve"}).exitStatus, 0);
    // The same service object reports each change, so the status follows the record on disk rather
    // than a value kept from registration.
    EXPECT_EQ(service->status(), platform::ServiceStatus::enabled);
    ASSERT_EQ(run({"revoke"}).exitStatus, 0);
    EXPECT_EQ(service->status(), platform::ServiceStatus::requiresApproval);

    platform::DaemonApproval approval(shell, kApprovalHelperTestHost);
    // This approval bypasses run(), so its daemon is not in the list. The revoke below is what
    // stops it, and the final count stays at the 1 from the first approve.
    EXPECT_EQ(approval.approve(), std::nullopt);
    EXPECT_EQ(service->status(), platform::ServiceStatus::enabled);
    ASSERT_EQ(run({"revoke"}).exitStatus, 0);
    EXPECT_EQ(service->status(), platform::ServiceStatus::requiresApproval);
    EXPECT_EQ(daemons.size(), 1u);
}

TEST_F(ApprovalHelperTest, RefusesOtherVerbsUsersAndUnsafeFolders)
{
    // The verb has to match exactly: other case, a trailing space or a second argument gives
    // status 2, as does no verb.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"approve", "extra"}, {"APPROVE"}, {"approve "}, {"--help"}}) {
        EXPECT_EQ(run(arguments).exitStatus, 2);
    }
    if (::access("/usr/bin/setpriv", X_OK) == 0) {
        TemporaryDirectory folder;
        const auto unprivileged = folder.path() / "unprivileged";
        // The script takes pkexec's place: it receives the helper and its arguments as "$@" and
        // runs them as user 65534, so the helper starts without root and answers 3.
        std::ofstream(unprivileged)
            << "#!/bin/sh\nexec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"\n";
        ::chmod(unprivileged.c_str(), 0755);
        platform::PkexecAdminShell asNobody(unprivileged, false);
        EXPECT_EQ(asNobody.runAsAdministrator(kApprovalHelperTestHost, {"approve"}).exitStatus, 3);
    }
    std::filesystem::create_directories(kRecords);
    ::chmod(kRecords.c_str(), 0777);
    const auto unsafe = run({"approve"});
    EXPECT_EQ(unsafe.exitStatus, 4);
    EXPECT_FALSE(std::filesystem::exists(kRecords / kApprovalHelperTestLabel));
    ::chmod(kRecords.c_str(), 0755);
}

TEST_F(ApprovalHelperTest, RevokeEndsOnlyTheDaemonsOwnProgram)
{
    // Approving creates the record to revoke; ending the daemon then frees its place on the
    // socket.
    ASSERT_EQ(run({"approve"}).exitStatus, 0);
    ASSERT_EQ(daemons.size(), 1u);
    ::kill(daemons[0], SIGTERM);
    ASSERT_TRUE(eventually([&] { return processHasEnded(daemons[0]); }));

    // Another program (this test) listens in the daemon's place: revoking
    // removes the approval but ends nothing, and says so.
    const std::filesystem::path socketPath = kApprovalHelperTestSocket;
    std::filesystem::create_directories(socketPath.parent_path());
    // bind fails on a path that exists, even when no process listens there any more.
    std::filesystem::remove(socketPath);
    base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds leaves the last byte zero from the
    // initialization, so the path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Once listen succeeds, the kernel completes connections by itself, so the helper can connect
    // though this test accepts nothing.
    ASSERT_EQ(::listen(listener.get(), 4), 0);

    const auto revoked = run({"revoke"});
    // Status 7 reports the half-done result: the record is gone, the listener is still there.
    EXPECT_EQ(revoked.exitStatus, 7);
    EXPECT_EQ(revoked.standardError,
              "kelvane-approve-daemon: the approval is removed, but the running daemon could not be stopped\n");
    EXPECT_FALSE(std::filesystem::exists(kRecords / kApprovalHelperTestLabel));
    // Closing alone leaves the socket file behind; it is removed so the path is free for later
    // tests.
    listener.reset();
    std::filesystem::remove(socketPath);
}
