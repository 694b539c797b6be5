// Privileged access from end to end, as root: the build installed into a
// staging folder, a small client installed in the application's place, the
// daemon approved through the approval helper, which starts the daemon, and
// samples of the real powermetrics tool reaching a sensor worker through it.
// A copy of the client elsewhere is refused by the daemon.
//
// The installed helper and daemon carry the system's own paths, so the
// running pieces are their test builds over this staging folder: the approval
// helper built with the staging folder's paths, and the daemon's core as a
// program that takes them on its command line.

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "AccessEndToEndPaths.h"
#include "ProcessRunner.h"
#include "ProcessWatch.h"
#include "SocketListener.h"
#include "TemporaryDirectory.h"
#include "TestText.h"

namespace {

const std::filesystem::path kStage = kEndToEndStage;

void expectRootProgram(const std::filesystem::path& path, mode_t mode)
{
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
    EXPECT_EQ(info.st_uid, 0u) << path;
    EXPECT_EQ(info.st_mode & 0777, mode) << path;
}

// Installs a copy of the client as the executable of the bundle.
void installClient(const std::filesystem::path& bundle)
{
    const auto executable = bundle / "Contents" / "MacOS" / "Kelvane";
    std::filesystem::create_directories(executable.parent_path());
    std::filesystem::remove(executable);
    std::filesystem::copy_file(kEndToEndClient, executable);
    ::chmod(executable.c_str(), 0755);
}

class AccessEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the daemon and the approval helper run as root; this test needs root";
        }
        std::error_code ignored;
        std::filesystem::remove_all(kStage, ignored);
        // The daemon the approval helper starts in the background becomes
        // this process's child, to be collected here.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void TearDown() override
    {
        // The daemon that the approval started for this test.
        if (const auto daemon = stopListeningDaemon(kEndToEndSocket)) {
            EXPECT_TRUE(WIFEXITED(daemon->status) && WEXITSTATUS(daemon->status) == 0) << "the daemon stops cleanly";
            EXPECT_TRUE(daemon->childrenEnded) << "its powermetrics tool ends with it";
        }
        std::error_code ignored;
        std::filesystem::remove_all(kStage, ignored);
    }

    ProcessResult runClient(const std::filesystem::path& bundle, const std::filesystem::path& registrations,
                            bool approve)
    {
        std::vector<std::string> arguments = {
            "--units",           kEndToEndUnits,
            "--approvals",       kEndToEndApprovals,
            "--registrations",   registrations.string(),
            "--services",        std::filesystem::path(kEndToEndSocket).parent_path().string(),
            "--approval-helper", kEndToEndApprovalHelper};
        if (approve) {
            arguments.push_back("--approve");
        }
        return runProcess(bundle / "Contents" / "MacOS" / "Kelvane", arguments, std::chrono::seconds(40));
    }
};

}  // namespace

TEST_F(AccessEndToEndTest, ApprovedDaemonFeedsTheWorkerAndRefusesAForeignExecutable)
{
    // cmake --install into the staging folder.
    {
        ScopedEnvironment destination("DESTDIR", kStage.string());
        const auto install =
            runProcess(KELVANE_TEST_CMAKE, {"--install", KELVANE_TEST_BINARY_DIR}, std::chrono::seconds(60));
        ASSERT_EQ(install.exitCode, 0) << install.standardError;
    }
    const std::filesystem::path staged = kStage.string() + kEndToEndInstalledBundle;
    expectRootProgram(kStage.string() + kEndToEndInstalledApprovalHelper, 0755);
    expectRootProgram(kStage.string() + kEndToEndInstalledSampler, 0755);
    for (const auto& [policy, program] : {std::pair{kEndToEndApprovalPolicy, kEndToEndInstalledApprovalHelper},
                                          std::pair{kEndToEndSamplerPolicy, kEndToEndInstalledSampler}}) {
        const auto file = kStage.string() + policy;
        expectRootProgram(file, 0644);
        EXPECT_NE(readFile(file).find(std::string("\"org.freedesktop.policykit.exec.path\">") + program + "<"),
                  std::string::npos)
            << file;
    }
    std::filesystem::path unit = std::filesystem::path(kEndToEndUnits) / kEndToEndLabel;
    unit += ".service";
    ASSERT_TRUE(std::filesystem::exists(unit)) << unit;

    // The client in the application's place; the daemon's socket folder.
    installClient(staged);
    std::filesystem::create_directories(std::filesystem::path(kEndToEndSocket).parent_path());

    const auto approved = runClient(staged, kStage / "registrations", /*approve=*/true);
    ASSERT_EQ(approved.exitCode, 0) << approved.standardError;
    const auto steps = lines(approved.standardOutput);
    ASSERT_EQ(steps.size(), 5u) << approved.standardOutput;
    EXPECT_EQ(steps[0], "enabled 0");
    EXPECT_EQ(steps[1], "setup requiresApproval") << "registered; awaits approval";
    EXPECT_EQ(steps[2], "approve ok");
    EXPECT_EQ(steps[3], "setup ready");
    EXPECT_TRUE(steps[4].starts_with("sample daemon cpuPower=")) << steps[4];
    EXPECT_EQ(steps[4].find("clusters=0"), std::string::npos) << steps[4];
    EXPECT_TRUE(socketListener(kEndToEndSocket).has_value()) << "the approval started the daemon";

    // The same client from another bundle: approved, but not the installed application.
    const auto foreign = kStage / "elsewhere" / "Kelvane.app";
    std::filesystem::create_directories(foreign / "Contents" / "Library");
    std::filesystem::copy(staged / "Contents" / "Library" / "LaunchDaemons",
                          foreign / "Contents" / "Library" / "LaunchDaemons");
    installClient(foreign);
    const auto refused = runClient(foreign, kStage / "elsewhere" / "registrations", /*approve=*/false);
    ASSERT_EQ(refused.exitCode, 0) << refused.standardError;
    EXPECT_EQ(lines(refused.standardOutput),
              (std::vector<std::string>{"enabled 0", "setup unavailable(\"Daemon connection failed.\")"}));
}
