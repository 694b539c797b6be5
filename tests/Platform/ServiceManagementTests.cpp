/*
 * Checks how a daemon's status follows from files on disk, and how the outcome of an
 * administrator's approval becomes an error. The fixture lays out a bundle, a unit folder and an
 * approval folder in a temporary folder; tests then change one piece at a time and ask again. Its
 * helpers build a new LinuxServiceManager for each call, so a changed configuration counts from
 * the next call on, and a registration has to last in the files. The approval test uses no such
 * files and feeds prepared answers to a fake admin shell.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "FakeAdminShell.h"
#include "Platform/ServiceManagement.h"
#include "TemporaryDirectory.h"

namespace {

using platform::ServiceStatus;

// The same label names the unit file and the approval record and stands inside the property list
// and the record, so these have to agree.
constexpr const char* kLabel = "com.example.Kelvane.SensorDaemon";
constexpr const char* kPlistName = "com.example.Kelvane.SensorDaemon.plist";

// The label is a parameter so that a test can ship a list whose content disagrees with its file
// name.
std::string launchPropertyList(const std::string& label)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>Label</key><string>" +
           label +
           "</string>"
           "<key>BundleProgram</key><string>Contents/Library/HelperTools/Heliond</string>"
           "</dict></plist>\n";
}

// The explicit chmod matters twice: the umask trims the mode of a new file, and truncating an
// existing one keeps its old mode. Rewriting a 0664 record as 0644 depends on it.
void writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// How a test reaches each status: the shipped files decide whether the
// daemon is found, the registration record whether it is registered, and the
// approval record (owned by the approval owner, here the test's own user)
// whether it is approved.
class ServiceManagementTest : public ::testing::Test {
protected:
    ServiceManagementTest()
    {
        configuration.bundlePath = temporary.path() / "Kelvane.app";
        configuration.unitDirectory = temporary.path() / "units";
        configuration.approvalDirectory = temporary.path() / "approvals";
        // Not created here: registering has to make it, parent folder included.
        configuration.registrationDirectory = temporary.path() / "state" / "registrations";
        // Lets the approval records count without the test running as root.
        configuration.approvalOwner = ::geteuid();
        shipDaemon();
        std::filesystem::create_directories(configuration.approvalDirectory);
        ::chmod(configuration.approvalDirectory.c_str(), 0755);
    }

    // Also puts back whatever piece a test removed. Only the label inside the property list
    // varies; the file names stay the same.
    void shipDaemon(const std::string& label = kLabel)
    {
        writeFile(propertyListPath(), launchPropertyList(label));
        writeFile(configuration.unitDirectory / (std::string(kLabel) + ".service"), "[Service]\n");
    }
    std::filesystem::path propertyListPath() const
    {
        return configuration.bundlePath / "Contents" / "Library" / "LaunchDaemons" / kPlistName;
    }
    std::filesystem::path approvalRecord() const { return configuration.approvalDirectory / kLabel; }
    void approve(mode_t mode = 0644) { writeFile(approvalRecord(), std::string(kLabel) + "\n", mode); }

    ServiceStatus status() { return platform::LinuxServiceManager(configuration).daemonService(kPlistName)->status(); }
    std::optional<platform::PlatformError> registerService()
    {
        return platform::LinuxServiceManager(configuration).daemonService(kPlistName)->registerService();
    }

    TemporaryDirectory temporary;
    platform::LinuxServiceManager::Configuration configuration;
};

}  // namespace

TEST_F(ServiceManagementTest, FromNotRegisteredThroughApprovalToEnabled)
{
    EXPECT_EQ(status(), ServiceStatus::notRegistered);

    // The first registration has two effects: it returns an error because approval is pending, yet
    // it records the request, which moves the status on to requiresApproval.
    const auto pending = registerService();
    ASSERT_TRUE(pending.has_value()) << "registering a daemon that awaits approval fails";
    EXPECT_EQ(pending->domain, platform::DaemonService::errorDomain);
    EXPECT_EQ(pending->code, platform::DaemonService::launchDeniedByUser);
    EXPECT_EQ(pending->message, "Operation not permitted");
    EXPECT_EQ(status(), ServiceStatus::requiresApproval);

    approve();
    EXPECT_EQ(status(), ServiceStatus::enabled);
    EXPECT_FALSE(registerService().has_value()) << "registering an approved daemon succeeds";
    EXPECT_EQ(status(), ServiceStatus::enabled);
}

TEST_F(ServiceManagementTest, ApprovalWithoutTheUsersRequestIsNotEnough)
{
    // Enabled takes both records, in either order; here the approval comes first, so registering
    // succeeds at once.
    approve();
    EXPECT_EQ(status(), ServiceStatus::notRegistered);
    EXPECT_FALSE(registerService().has_value());
    EXPECT_EQ(status(), ServiceStatus::enabled);
}

TEST_F(ServiceManagementTest, NotFoundWhenTheBundleOrTheSystemLacksTheDaemon)
{
    std::filesystem::remove(configuration.unitDirectory / (std::string(kLabel) + ".service"));
    EXPECT_EQ(status(), ServiceStatus::notFound) << "no installed unit";
    EXPECT_FALSE(registerService().has_value()) << "the request is recorded all the same";
    EXPECT_EQ(status(), ServiceStatus::notFound);

    // This restores the unit as well, which leaves the wrong label as the only reason for
    // notFound.
    shipDaemon("com.example.Other");
    EXPECT_EQ(status(), ServiceStatus::notFound) << "a property list for another label";
    writeFile(propertyListPath(), "not a property list");
    EXPECT_EQ(status(), ServiceStatus::notFound);
    std::filesystem::remove(propertyListPath());
    EXPECT_EQ(status(), ServiceStatus::notFound);

    // The request recorded while the unit was missing still counts, so the status reaches enabled
    // without another registration.
    shipDaemon();
    approve();
    EXPECT_EQ(status(), ServiceStatus::enabled);
    // The plain name is enabled at this point, but the same name with a step out of the
    // LaunchDaemons folder is not found.
    EXPECT_EQ(platform::LinuxServiceManager(configuration).daemonService("../" + std::string(kPlistName))->status(),
              ServiceStatus::notFound);
}

TEST_F(ServiceManagementTest, AMissingPieceOfTheInstallIsNamed)
{
    // Reads the configuration afresh on each call, so the changes between the checks below take
    // effect.
    const auto missingPiece = [this] {
        return platform::LinuxServiceManager(configuration).daemonService(kPlistName)->missingPiece();
    };
    EXPECT_EQ(missingPiece(), "") << "the installed bundle is not checked without one named";
    configuration.installedBundlePath = configuration.bundlePath;
    EXPECT_EQ(missingPiece(), "");

    const auto unit = configuration.unitDirectory / (std::string(kLabel) + ".service");
    std::filesystem::remove(unit);
    EXPECT_EQ(missingPiece(), "Daemon not installed: " + unit.string() + " is missing.");

    // With the unit back, the bundle's location is the only thing left to complain about.
    shipDaemon();
    configuration.installedBundlePath = temporary.path() / "usr" / "lib" / "kelvane" / "Kelvane.app";
    EXPECT_EQ(missingPiece(), "This Kelvane is not the installed one (" + configuration.installedBundlePath.string() +
                                  "), the only one the daemon serves.");
    std::filesystem::create_directories(configuration.installedBundlePath.parent_path());
    // The two paths differ as text and meet only through the link, so the comparison has to
    // resolve links.
    std::filesystem::create_directory_symlink(configuration.bundlePath, configuration.installedBundlePath);
    EXPECT_EQ(missingPiece(), "") << "the installed bundle reached through another path";
}

TEST_F(ServiceManagementTest, OnlyAnApprovalRecordThatOnlyItsOwnerMayChangeCounts)
{
    // Registered first, so that from here on the status depends on the approval alone. The error
    // expected is the one for pending approval.
    ASSERT_TRUE(registerService().has_value());
    approve(0664);
    EXPECT_EQ(status(), ServiceStatus::requiresApproval) << "group-writable record";
    // The record is sound again before the folder is opened up, so each check has a single cause.
    approve(0644);
    ::chmod(configuration.approvalDirectory.c_str(), 0777);
    EXPECT_EQ(status(), ServiceStatus::requiresApproval) << "folder writable by everyone";
    ::chmod(configuration.approvalDirectory.c_str(), 0755);
    // Shows that the modes were the reason for the two refusals above: nothing else has changed.
    EXPECT_EQ(status(), ServiceStatus::enabled);

    writeFile(approvalRecord(), "com.example.Other\n");
    EXPECT_EQ(status(), ServiceStatus::requiresApproval) << "a record for another daemon";

    // The old record has to go, as create_symlink() fails on an existing name. The link's target
    // has the right text, mode and owner, so only the link itself can be refused.
    std::filesystem::remove(approvalRecord());
    writeFile(temporary.path() / "elsewhere", std::string(kLabel) + "\n");
    std::filesystem::create_symlink(temporary.path() / "elsewhere", approvalRecord());
    EXPECT_EQ(status(), ServiceStatus::requiresApproval) << "a symbolic link";

    std::filesystem::remove(approvalRecord());
    approve();
    // Giving the file away would take root, so the expected owner moves instead: with uid 1000 the
    // record would have to belong to 1001.
    configuration.approvalOwner = ::geteuid() + 1;
    EXPECT_EQ(status(), ServiceStatus::requiresApproval) << "owned by someone else than root";
}

TEST_F(ServiceManagementTest, RegistrationThatCannotBeRecordedFails)
{
    // A file in the folder's place stops even root, whom a read-only folder would not.
    writeFile(configuration.registrationDirectory, "a file where the folder belongs");
    const auto failure = registerService();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, platform::DaemonService::internalFailure);
    EXPECT_TRUE(failure->message.starts_with("The registration could not be recorded: ")) << failure->message;
    // The failed request leaves no trace; otherwise the status would be requiresApproval.
    EXPECT_EQ(status(), ServiceStatus::notRegistered);
}

// Each answer is prepared just before the call that uses it. Success gives no error; each kind of
// failure has its own code, and the message comes from the helper's error text where there is
// some.
TEST(DaemonApprovalTest, RunsTheFixedHelperAndReportsItsOutcome)
{
    FakeAdminShell shell;
    platform::DaemonApproval approval(shell, "/usr/libexec/kelvane/kelvane-approve-daemon");

    shell.answerExit(0, "");
    EXPECT_FALSE(approval.approve().has_value());
    ASSERT_EQ(shell.calls().size(), 1u);
    EXPECT_EQ(shell.calls()[0].program, "/usr/libexec/kelvane/kelvane-approve-daemon");
    // The helper gets the action word and nothing else, not even the daemon's label.
    EXPECT_EQ(shell.calls()[0].arguments, std::vector<std::string>{"approve"});

    shell.answerOutcome(platform::AdminShellResult::Outcome::dismissed);
    EXPECT_EQ(approval.approve(), (platform::PlatformError{"Kelvane.ServiceApproval", 1, "User canceled."}));
    shell.answerOutcome(platform::AdminShellResult::Outcome::denied);
    EXPECT_EQ(approval.approve(),
              (platform::PlatformError{"Kelvane.ServiceApproval", 4, "Admin authorization denied."}));
    // Both noPrompt cases share code 3; the reason passed along decides the message, here and for
    // the missing agent below.
    shell.answer(
        {platform::AdminShellResult::Outcome::noPrompt, -1, {}, {}, platform::AdminShellResult::noAuthorityReason});
    EXPECT_EQ(approval.approve(),
              (platform::PlatformError{"Kelvane.ServiceApproval", 3,
                                       "The polkit service cannot be reached: no administrator prompt can be shown."}));
    // The error text becomes the message without its trailing newline.
    shell.answer(
        {platform::AdminShellResult::Outcome::failed, 127, {}, "Cannot run program /x: No such file or directory\n"});
    EXPECT_EQ(approval.approve(), (platform::PlatformError{"Kelvane.ServiceApproval", 2,
                                                           "Cannot run program /x: No such file or directory"}));
    // With no error text to pass on, startApproved() supplies a message of its own.
    shell.answerOutcome(platform::AdminShellResult::Outcome::failed);
    EXPECT_EQ(approval.startApproved(),
              (platform::PlatformError{"Kelvane.ServiceApproval", 2, "The daemon could not be started."}));
    shell.answer(
        {platform::AdminShellResult::Outcome::noPrompt, -1, {}, {}, platform::AdminShellResult::noAgentReason});
    EXPECT_EQ(approval.approve(),
              (platform::PlatformError{"Kelvane.ServiceApproval", 3,
                                       "No polkit authentication agent is running in this session."}));
    // The helper's exit status does not become the error's code: exit 4 is reported as 2, the
    // general failure, while code 4 means that authorization was denied.
    shell.answerExit(4, "", "kelvane-approve-daemon: the daemon cannot be started\n");
    EXPECT_EQ(approval.approve(), (platform::PlatformError{"Kelvane.ServiceApproval", 2,
                                                           "kelvane-approve-daemon: the daemon cannot be started"}));
}
