// The user's whole path on the installed application, as root on a real X
// server: the build installed with cmake --install, the installed application
// started, "Grant Authorization" and then "Open System Settings" pressed, which
// approve the sensor daemon and start it, the daemon's samples reaching the
// application, a test started, run for a few seconds and stopped, and its
// report saved in the history folder and shown in its window, all in a German
// user's locale (decimal comma). And the build tree's application, which the
// daemon does not serve, names what is missing; and a normal user on this
// machine, which runs no polkit service, is told at once why the approval
// cannot be had.
//
// The staged dev build installs into its staging folder (KELVANE_STAGING_DIR),
// which stands for the system's root, so nothing outside the build tree is
// touched; a build that installs into the system's own folders skips.
//
// The buttons are found as a user finds them, by their look: the dashboard's
// drawn buttons take no keyboard focus, and each step of the path shows one
// filled amber capsule (Grant Authorization, Open System Settings, Start
// Stress Test) or the red one (Stop Stress Test). Each step is checked by what
// the application writes: its session log, the history folder, its windows.

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "ApplicationHome.h"
#include "ProcessRunner.h"
#include "ProcessWatch.h"
#include "SocketListener.h"
#include "UserLocale.h"
#include "VirtualDisplay.h"

namespace {

const std::filesystem::path kStaging = KELVANE_TEST_STAGING_DIR;
const std::filesystem::path kInstalledApplication = KELVANE_TEST_INSTALLED_APPLICATION;
const std::filesystem::path kDaemonSocket = KELVANE_TEST_DAEMON_SOCKET;
const std::string kDaemonUnit = KELVANE_TEST_DAEMON_UNIT;
const std::filesystem::path kDesktopEntry = KELVANE_TEST_DESKTOP_ENTRY;
const std::filesystem::path kDesktopIcon = KELVANE_TEST_DESKTOP_ICON;
const std::filesystem::path kCommandLink = KELVANE_TEST_COMMAND_LINK;

const std::string kMainWindowTitle = "Kelvane – Stress Test: Power and Thermal Telemetry for Mac";
const ScreenColour kAmber{255, 173, 56};  // the accent buttons
const ScreenColour kRed{255, 59, 48};     // Stop Stress Test

// How long the test lets the stress test run before it stops it: the run the
// user watches for a few seconds, not a wait for something to happen.
constexpr auto kRunLength = std::chrono::seconds(3);

// How a program is started: itself, or as another user through setpriv
// (the environment kept), once the user's folders are made that user's.
struct Command {
    std::filesystem::path program;
    std::vector<std::string> arguments;

    static Command of(const std::filesystem::path& program, const ApplicationHome& home, std::optional<uid_t> user)
    {
        if (!user) {
            return {program, {}};
        }
        EXPECT_EQ(::chown(home.folder.c_str(), *user, *user), 0);
        const std::string id = std::to_string(*user);
        return {"/usr/bin/setpriv", {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program.string()}};
    }
};

// The application on the display, with the user's folders of its own and
// the user's locale; run as another user when one is given.
class RunningApplication {
public:
    RunningApplication(const std::filesystem::path& program, const VirtualDisplay& display,
                       std::optional<uid_t> user = std::nullopt,
                       const UserLocaleCase& locale = userLocaleNamed("C.UTF-8"))
        : platform_("QT_QPA_PLATFORM", "xcb")
        , display_("DISPLAY", display.name())
        , locale_(locale)
        , command_(Command::of(program, home_, user))
        , process_(command_.program, command_.arguments)
    {}

    pid_t pid() const { return process_.pid(); }
    bool hasEnded() const { return processHasEnded(process_.pid()); }
    std::string log() const { return home_.log(); }
    const ApplicationHome& home() const { return home_; }
    // Whether the log has a line with the text, or the application ended.
    bool logsOrEnded(const std::string& text) const { return log().find(text) != std::string::npos || hasEnded(); }

    // Ends it as the system does (SIGTERM); its exit status.
    int quit()
    {
        process_.signal(SIGTERM);
        eventually([this] { return hasEnded(); });
        return process_.collect();
    }

private:
    ApplicationHome home_;
    ScopedEnvironment platform_;
    ScopedEnvironment display_;
    UserLocale locale_;
    Command command_;
    ChildProcess process_;
};

class InstalledApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the installed daemon and the root helpers run as root; this test needs root";
        }
        if (const std::string tool = missingDisplayTool(); !tool.empty()) {
            GTEST_SKIP() << tool << " is missing (the packages xvfb, x11-utils, x11-apps and xdotool)";
        }
        if (kStaging.empty()) {
            GTEST_SKIP() << "this build installs into the system's own folders; the staged dev build runs this test";
        }
        if (kDaemonSocket.native().size() > sizeof(sockaddr_un{}.sun_path) - 1) {
            GTEST_SKIP() << "the staged daemon's socket path is longer than a Unix socket address holds: "
                         << kDaemonSocket;
        }
        // The daemon that the approval helper starts in a session of its own
        // becomes this process's child, to be collected here.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // A fresh machine: no daemon of an earlier run that was cut short
        // (it listens on this build's staged socket), no install, no approval.
        stopListeningDaemon(kDaemonSocket);
        removeStagedInstall();
        folder_.emplace();
        display_.emplace(folder_->path());
        ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    }

    void TearDown() override
    {
        display_.reset();
        // The daemon that the approval started for this test, and its tool.
        if (const auto daemon = stopListeningDaemon(kDaemonSocket)) {
            EXPECT_TRUE(WIFEXITED(daemon->status) && WEXITSTATUS(daemon->status) == 0) << "the daemon stops cleanly";
            EXPECT_TRUE(daemon->childrenEnded) << "its powermetrics tool ends with it";
        }
        removeStagedInstall();
    }

    // Installs the staged build as the README's run command installs it.
    static void install()
    {
        const auto installed =
            runProcess(KELVANE_TEST_CMAKE, {"--install", KELVANE_TEST_BINARY_DIR}, std::chrono::seconds(60));
        ASSERT_EQ(installed.exitCode, 0) << installed.standardError;
        ASSERT_TRUE(std::filesystem::exists(kInstalledApplication));
    }

    static void removeStagedInstall()
    {
        std::error_code ignored;
        std::filesystem::remove_all(kStaging, ignored);
    }

    // The one capsule of the colour on the screen, away from `away` (the
    // place of the button pressed before, which a window not yet redrawn may
    // still show).
    std::optional<ScreenRegion> capsule(ScreenColour colour, const std::optional<ScreenRegion>& away) const
    {
        const auto image = display_->capture();
        if (!image) {
            return std::nullopt;
        }
        for (const ScreenRegion& region : filledCapsules(*image, colour)) {
            if (!away || !away->contains(region.centreX(), region.centreY())) {
                return region;
            }
        }
        return std::nullopt;
    }

    // Presses the capsule of the colour until the application shows that it
    // took the press (`took`), as a user presses again a button that did not
    // react; the capsule pressed, or nothing.
    std::optional<ScreenRegion> press(ScreenColour colour, const std::optional<ScreenRegion>& away,
                                      const std::function<bool()>& took)
    {
        std::optional<ScreenRegion> pressed;
        const bool done = eventually(
            [&] {
                const auto button = capsule(colour, away);
                if (!button) {
                    return took();
                }
                pressed = button;
                display_->click(button->centreX(), button->centreY());
                return eventually(took, std::chrono::seconds(3));
            },
            std::chrono::seconds(20));
        return done ? pressed : std::nullopt;
    }

    std::optional<TemporaryDirectory> folder_;
    std::optional<VirtualDisplay> display_;
};

// The report file that the log line "Test: saved report to <file> (<n> samples, ..." names.
std::string savedReportName(const std::string& log)
{
    const std::string marker = "] Test: saved report to ";
    const auto at = log.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const auto start = at + marker.size();
    return log.substr(start, log.find(" (", start) - start);
}

}  // namespace

TEST_F(InstalledApplicationTest, GrantedAuthorizationLeadsToPrivilegedTelemetryATestAndItsReport)
{
    ASSERT_NO_FATAL_FAILURE(install());

    // As a German user runs it: numbers with a decimal comma.
    RunningApplication application(kInstalledApplication, *display_, std::nullopt, userLocaleNamed("German"));
    ASSERT_GT(application.pid(), 0);
    ASSERT_TRUE(eventually([&] { return application.hasEnded() || display_->showsWindow(kMainWindowTitle); }))
        << "the main window never mapped";
    ASSERT_FALSE(application.hasEnded()) << application.log();
    EXPECT_EQ(application.log().find("Sensor access: daemon already approved"), std::string::npos)
        << "a fresh install has no approval";

    // "Grant Authorization": the daemon is registered and awaits approval.
    const auto grant = press(kAmber, std::nullopt, [&] {
        return application.logsOrEnded("] SensorAccess: daemon setup → requiresApproval");
    });
    ASSERT_TRUE(grant) << "no Grant Authorization button took a press\n" << application.log();
    ASSERT_FALSE(application.hasEnded()) << application.log();

    // "Open System Settings": the approval helper (run directly, as root)
    // records the approval and starts the daemon.
    const auto approve =
        press(kAmber, grant, [&] { return socketListener(kDaemonSocket).has_value() || application.hasEnded(); });
    ASSERT_TRUE(approve) << "the approval did not start the daemon\n" << application.log();
    ASSERT_FALSE(application.hasEnded()) << application.log();

    // "Start Stress Test", which the dashboard offers once the daemon's
    // samples reach it: the loads start and, once the GPU and Neural Engine
    // powers that only the daemon reports here show full load, the recording.
    const auto start = press(kAmber, approve, [&] { return application.logsOrEnded("] Test: starting (duration: "); });
    ASSERT_TRUE(start) << "no Start Stress Test button took a press\n" << application.log();
    ASSERT_TRUE(
        eventually([&] { return application.logsOrEnded("] Test: recording started"); }, std::chrono::seconds(30)))
        << application.log();
    EXPECT_EQ(application.log().find("collector.running=true"), std::string::npos)
        << "the daemon, not the fallback collector, feeds the application";
    ASSERT_FALSE(application.hasEnded()) << application.log();
    std::this_thread::sleep_for(kRunLength);

    // "Stop Stress Test": the report is saved and its window opens.
    const auto stop = press(kRed, std::nullopt, [&] { return application.logsOrEnded("] Test: stopped by user"); });
    ASSERT_TRUE(stop) << "no Stop Stress Test button took a press\n" << application.log();
    ASSERT_TRUE(eventually([&] { return application.logsOrEnded("] Test: saved report to "); })) << application.log();
    ASSERT_FALSE(application.hasEnded()) << application.log();
    const std::string log = application.log();
    EXPECT_EQ(linesEnding(log, "Test: finishing (completed: false)"), 1) << log;

    const std::string name = savedReportName(log);
    ASSERT_FALSE(name.empty()) << log;
    const auto report = application.home().resultsFolder() / name;
    ASSERT_TRUE(std::filesystem::is_regular_file(report)) << report;
    // The recorded samples carry the powers that only the daemon reports.
    const std::string stored = readFile(report);
    for (const char* key : {"\"cpuPowerW\":", "\"gpuPowerW\":", "\"nePowerW\":"}) {
        const auto at = stored.find(key);
        ASSERT_NE(at, std::string::npos) << key << " in " << stored.substr(0, 2000);
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stored[at + std::strlen(key)]))) << stored.substr(at, 40);
    }
    EXPECT_TRUE(eventually([&] { return display_->showsWindow("Test Report"); })) << "the report window never opened";

    const int status = application.quit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(application.log().ends_with("] === Session End ===\n")) << application.log();
}

TEST_F(InstalledApplicationTest, TheBuildTreesApplicationNamesTheMissingInstallInsteadOfWaiting)
{
    // Nothing is installed: the daemon's unit is missing.
    // With only the numbers of a German user's locale.
    RunningApplication application(std::filesystem::path(KELVANE_TEST_BUNDLE_DIR) / "Contents" / "MacOS" / "Kelvane",
                                   *display_, std::nullopt, userLocaleNamed("German numbers only"));
    ASSERT_GT(application.pid(), 0);
    const std::string said = "] SensorAccess: daemon setup → unavailable(";
    const auto grant = press(kAmber, std::nullopt, [&] { return application.logsOrEnded(said); });
    ASSERT_TRUE(grant) << "no Grant Authorization button took a press\n" << application.log();
    ASSERT_FALSE(application.hasEnded()) << application.log();
    const std::string log = application.log();
    const std::string line = log.substr(log.find(said), log.find('\n', log.find(said)) - log.find(said));
    EXPECT_NE(line.find("Daemon not installed: " + kDaemonUnit + " is missing."), std::string::npos) << line;
    EXPECT_EQ(log.find("Approval polling: started"), std::string::npos) << "nothing waits for an approval\n" << log;

    const int status = application.quit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(InstalledApplicationTest, ForANormalUserWithoutAPolkitServiceTheAccessCardSaysWhyAtOnce)
{
    // This machine runs no polkit service: pkexec cannot reach the authority.
    ASSERT_NO_FATAL_FAILURE(install());
    constexpr uid_t nobody = 65534;
    RunningApplication application(kInstalledApplication, *display_, nobody);
    ASSERT_GT(application.pid(), 0);
    ASSERT_TRUE(eventually([&] { return application.hasEnded() || display_->showsWindow(kMainWindowTitle); }))
        << "the main window never mapped\n"
        << application.log();
    ASSERT_FALSE(application.hasEnded()) << application.log();

    // "Grant Authorization": the daemon is registered and awaits approval.
    const auto grant = press(kAmber, std::nullopt, [&] {
        return application.logsOrEnded("] SensorAccess: daemon setup → requiresApproval");
    });
    ASSERT_TRUE(grant) << "no Grant Authorization button took a press\n" << application.log();

    // "Open System Settings": the administrator prompt cannot be shown, and
    // the card says so at once instead of waiting for an approval.
    const std::string reason =
        "Daemon approval failed: The polkit service cannot be reached: no administrator prompt can be shown.";
    std::optional<ScreenRegion> openSettings;
    ASSERT_TRUE(eventually([&] { return (openSettings = capsule(kAmber, grant)).has_value(); }))
        << "no Open System Settings button\n"
        << application.log();
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(display_->click(openSettings->centreX(), openSettings->centreY()));
    const bool said =
        eventually([&] { return application.logsOrEnded("] Sensor access: unavailable(\"" + reason + "\")"); },
                   std::chrono::seconds(2));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    ASSERT_TRUE(said) << "nothing said why within 2 s\n" << application.log();
    ASSERT_FALSE(application.hasEnded()) << application.log();
    EXPECT_TRUE(eventually([&] { return application.logsOrEnded("] Approval polling: stopped"); }))
        << "nothing waits for an approval\n"
        << application.log();
    EXPECT_EQ(linesEnding(application.log(), "SensorAccess: " + reason), 1) << application.log();
    RecordProperty("ReasonAfterMilliseconds", static_cast<int>(took.count()));

    // The approval panel has given way to the dashboard, which offers Grant
    // Authorization again below the line that says why.
    EXPECT_TRUE(eventually([&] {
        const auto image = display_->capture();
        if (!image) {
            return false;
        }
        const auto amber = filledCapsules(*image, kAmber);
        return amber.size() == 1 && !openSettings->contains(amber.front().centreX(), amber.front().centreY());
    })) << "the approval panel stayed";

    const int status = application.quit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(InstalledApplicationTest, TheInstallPutsKelvaneInTheMenuAndTheRemovalTakesAwayAllThatItAndItsUseMade)
{
    ASSERT_NO_FATAL_FAILURE(install());

    // In the desktop's application menu: an entry that starts the installed
    // application, with its icon; and the "kelvane" command.
    const std::string entry = readFile(kDesktopEntry);
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    for (const std::string& line :
         std::vector<std::string>{"Type=Application", "Name=Kelvane", "Exec=\"" + kInstalledApplication.string() + "\"",
                                  "Icon=" + kDesktopIcon.string(), "Terminal=false"}) {
        EXPECT_NE(entry.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << entry;
    }
    EXPECT_NE(readFile(kDesktopIcon).find("<svg"), std::string::npos) << kDesktopIcon;
    std::error_code error;
    EXPECT_TRUE(std::filesystem::equivalent(kCommandLink, kInstalledApplication, error)) << kCommandLink;

    // Used as root: the daemon approved and started, which leaves its
    // approval record and its socket folder with the lock file.
    const auto approved = runProcess(KELVANE_TEST_APPROVAL_HELPER, {"approve"}, std::chrono::seconds(30));
    ASSERT_EQ(approved.exitCode, 0) << approved.standardOutput << approved.standardError;
    const auto daemon = socketListener(kDaemonSocket);
    ASSERT_TRUE(daemon) << "the approval did not start the daemon";
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(kDaemonSocket).replace_extension(".lock")));

    // Only root may remove it.
    {
        const auto refused = runProcess(
            "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", KELVANE_TEST_UNINSTALL});
        EXPECT_EQ(refused.exitCode, 1) << refused.standardOutput;
        EXPECT_TRUE(std::filesystem::exists(kInstalledApplication));
    }
    const auto removed = runProcess(KELVANE_TEST_UNINSTALL, {}, std::chrono::seconds(60));
    ASSERT_EQ(removed.exitCode, 0) << removed.standardOutput << removed.standardError;
    EXPECT_NE(removed.standardOutput.find("rm -rf ~/.local/share/Kelvane ~/.local/state/Kelvane ~/.config/Kelvane"),
              std::string::npos)
        << removed.standardOutput;
    EXPECT_FALSE(socketListener(kDaemonSocket)) << "the daemon still listens";
    int status = -1;
    ASSERT_EQ(::waitpid(*daemon, &status, 0), *daemon);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the daemon stops cleanly";

    // Nothing is left but the folders every system has.
    const std::set<std::filesystem::path> everySystemHas = {"usr",
                                                            "usr/local",
                                                            "usr/local/bin",
                                                            "usr/local/lib",
                                                            "usr/local/share",
                                                            "usr/share",
                                                            "usr/share/polkit-1",
                                                            "usr/share/polkit-1/actions",
                                                            "var",
                                                            "var/lib",
                                                            "run"};
    std::vector<std::string> left;
    for (const auto& item : std::filesystem::recursive_directory_iterator(kStaging)) {
        const auto relative = item.path().lexically_relative(kStaging);
        if (!item.is_directory(error) || item.is_symlink(error) || !everySystemHas.contains(relative)) {
            left.push_back(relative.string());
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}
