/*
 * Drives the fallback collector through its life without root: a scripted admin shell answers
 * start() with the process identifier of a pretended sampler loop, and the tests write the sample
 * files such a loop would leave. The collector and the loop share a folder per user, where samples
 * lie in the files and a stop marker in the control folder tells the loop to end. A substituted
 * liveness check decides whether the loop still runs. Real processes appear only where process
 * existence itself matters, in the check for ended processes and in the cleanup of stale files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "access/DirectSensorCollector.h"
#include "FakeAdminShell.h"
#include "ProcessWatch.h"
#include "TemporaryDirectory.h"
#include "QStringPrinter.h"

using namespace std::chrono_literals;

namespace {

using Outcome = platform::AdminShellResult::Outcome;

// These two values reappear in what the tests expect: 4123 in the file names and as the program's
// first argument, 1000 as its second argument and as the name of the user's folder.
constexpr pid_t kApplication = 4123;
constexpr uid_t kUser = 1000;

// The smallest property list that the tests need: a dictionary with cpu_power inside processor.
// The differing number tells one sample from another.
std::string sampleWithCpuPower(int milliwatts)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>processor</key><dict>"
           "<key>cpu_power</key><integer>" +
           std::to_string(milliwatts) + "</integer></dict></dict></plist>\n";
}

// Replaces what the file held. The stream is a temporary, so it is closed when the statement ends
// and the bytes are there for the next read.
void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A copy of this process that waits until it is killed: another process
// running the same program.
struct ForkedCopy {
    // The child stays inside this branch and leaves with _exit, so it never goes on into the test
    // or runs the parent's destructors.
    ForkedCopy()
    {
        pid = ::fork();
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    // The wait after the kill collects the child, which would otherwise remain as a zombie and
    // keep its identifier in use.
    ~ForkedCopy()
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
};

// A collector over a temporary folder, with fixed process and user identifiers. Members are built
// in the order they are declared: the locations need the folder, and the collector needs the
// shell, the locations and the set of killed loops. It is destroyed first, while the folder is
// still there for a stop marker.
class DirectSensorCollectorTest : public ::testing::Test {
protected:
    // The control folder lies inside the samples folder, so creating it with its parents creates
    // both.
    DirectSensorCollectorTest() { std::filesystem::create_directories(locations.controlDirectory); }

    std::filesystem::path samples(const std::string& name) const { return locations.samplesDirectory / name; }
    std::filesystem::path control(const std::string& name) const { return locations.controlDirectory / name; }

    TemporaryDirectory folder;
    FakeAdminShell shell;
    DirectSensorCollector::Locations locations = DirectSensorCollector::locationsFor(
        "/usr/libexec/kelvane/kelvane-direct-sampler", folder.path() / "samples root", kUser);
    // The loops that were killed; every other loop runs.
    std::set<std::int32_t> killedLoops;
    // The check looks at the set instead of the system, so a scripted identifier such as 812
    // counts as running whether or not this machine has such a process.
    DirectSensorCollector collector{shell, locations, kApplication, kUser,
                                    [this](std::int32_t loop) { return !killedLoops.contains(loop); }};
};

}  // namespace

TEST(DirectSensorCollectorNames, FilesAreNamedAfterTheProcess)
{
    EXPECT_EQ(DirectSensorCollector::outputFileName(4123), QStringLiteral("kelvane-pm-4123.plist"));
    EXPECT_EQ(DirectSensorCollector::temporaryFileName(4123), QStringLiteral("kelvane-pm-4123.plist.tmp"));
    EXPECT_EQ(DirectSensorCollector::stopMarkerName(4123), QStringLiteral("kelvane-pm-4123.stop"));

    const auto locations = DirectSensorCollector::locationsFor("/opt/sampler", "/run/kelvane-direct", 1000);
    EXPECT_EQ(locations.samplesDirectory, "/run/kelvane-direct/1000");
    EXPECT_EQ(locations.controlDirectory, "/run/kelvane-direct/1000/control");
}

// The accepted form is an optional single sign, decimal digits and at most one newline at the end,
// within 32 signed bits. So "812\n" gives 812 but "812\n\n" gives nothing, and 2147483647 is taken
// while 2147483648, one more, is refused.
TEST(DirectSensorCollectorNames, ProcessIdentifierAnswers)
{
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
        {"812", 812},
        {"812\n", 812},
        {"+812", 812},
        {"-5", -5},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"812a", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"99999999999", std::nullopt},
        {"2147483648", std::nullopt},
        {" 812", std::nullopt},
        {"812\n\n", std::nullopt},
        {"+-1", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(DirectSensorCollector::parseProcessIdentifier(text), expected) << '"' << text << '"';
    }
}

TEST_F(DirectSensorCollectorTest, StartRunsTheFixedProgramWithTheProcessAndUserOnly)
{
    // The program's standard output is the identifier of the loop it started.
    shell.answerExit(0, "812\n");
    writeFile(control("kelvane-pm-4123.stop"), "");  // left by an earlier loop of this process

    EXPECT_FALSE(collector.start().has_value());
    ASSERT_EQ(shell.calls().size(), 1u);
    EXPECT_EQ(shell.calls()[0].program, "/usr/libexec/kelvane/kelvane-direct-sampler");
    // No path is passed along: the program gets nothing but the two numbers.
    EXPECT_EQ(shell.calls()[0].arguments, (std::vector<std::string>{"4123", "1000"}));
    EXPECT_FALSE(std::filesystem::exists(control("kelvane-pm-4123.stop"))) << "so the new loop does not end at once";
    EXPECT_TRUE(collector.isRunning());
    EXPECT_EQ(collector.outputFileURL(), samples("kelvane-pm-4123.plist"));

    // The scripted loop 812 still counts as alive after this, so isRunning() turns false because
    // the collector lets go of the loop. The marker it leaves is the request to end.
    collector.stop();
    EXPECT_FALSE(collector.isRunning());
    EXPECT_FALSE(collector.outputFileURL().has_value());
    EXPECT_TRUE(std::filesystem::exists(control("kelvane-pm-4123.stop")));
    EXPECT_FALSE(collector.readLatestPlist().has_value());
}

// One collector goes through all the answers in turn, so a failed start must also leave it fit for
// the next. Error code 1 covers a program that did not run or did not succeed, code 2 a success
// whose output is no process identifier. Error text from the program is used without its newline;
// where there is none, a general sentence stands in, such as the one naming exit status 4.
TEST_F(DirectSensorCollectorTest, FailuresBecomeErrorsAndRecordNothing)
{
    struct Case {
        platform::AdminShellResult answer;
        platform::PlatformError error;
    };
    const std::vector<Case> cases = {
        {{Outcome::dismissed, -1, {}, {}}, {"Kelvane.DirectSensor", 1, "User canceled."}},
        {{Outcome::denied, -1, {}, {}}, {"Kelvane.DirectSensor", 1, "Admin authorization denied."}},
        // Not denials: the sampler could not be run, or ran and failed.
        {{Outcome::failed, -1, {}, {}}, {"Kelvane.DirectSensor", 1, "The fallback sampler could not be run."}},
        {{Outcome::failed, 127, {}, "Cannot run program /x: No such file or directory\n"},
         {"Kelvane.DirectSensor", 1, "Cannot run program /x: No such file or directory"}},
        {{Outcome::noPrompt, -1, {}, {}, platform::AdminShellResult::noAgentReason},
         {"Kelvane.DirectSensor", 1, "No polkit authentication agent is running in this session."}},
        {{Outcome::noPrompt, -1, {}, {}, platform::AdminShellResult::noAuthorityReason},
         {"Kelvane.DirectSensor", 1, "The polkit service cannot be reached: no administrator prompt can be shown."}},
        {{Outcome::exited, 3, {}, "kelvane-direct-sampler: must run as root\n"},
         {"Kelvane.DirectSensor", 1, "kelvane-direct-sampler: must run as root"}},
        {{Outcome::exited, 4, {}, {}}, {"Kelvane.DirectSensor", 1, "The fallback sampler failed with exit status 4."}},
        {{Outcome::exited, 0, "812a\n", {}}, {"Kelvane.DirectSensor", 2, "Could not read powermetrics PID."}},
        {{Outcome::exited, 0, "", {}}, {"Kelvane.DirectSensor", 2, "Could not read powermetrics PID."}},
        {{Outcome::exited, 0, "99999999999\n", {}}, {"Kelvane.DirectSensor", 2, "Could not read powermetrics PID."}},
    };
    for (const auto& [answer, error] : cases) {
        shell.answer(answer);
        EXPECT_EQ(collector.start(), error) << error.message;
        EXPECT_FALSE(collector.isRunning());
    }
    // No start has succeeded, so there is no loop to ask and no marker may appear.
    collector.stop();
    EXPECT_FALSE(std::filesystem::exists(control("kelvane-pm-4123.stop"))) << "stop() on an idle collector";
}

// The file can hold several samples with a zero byte between them, and the last one counts: of
// 1000 and 2000 the reader must return 2000.
TEST_F(DirectSensorCollectorTest, ReadsTheLatestCompleteSample)
{
    shell.answerExit(0, "812");
    ASSERT_FALSE(collector.start().has_value());
    const auto output = *collector.outputFileURL();
    EXPECT_FALSE(collector.readLatestPlist().has_value()) << "no file yet";

    // The zero byte is built with a count because the literal "\0", converted to a string, would
    // be empty.
    writeFile(output, sampleWithCpuPower(1000) + std::string(1, '\0') + sampleWithCpuPower(2000));
    const auto sample = collector.readLatestPlist();
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->value(QStringLiteral("processor")).toMap().value(QStringLiteral("cpu_power")).toInt(), 2000);

    // Zero bytes alone, an empty file, and a valid property list whose root is an array instead of
    // a dictionary.
    for (const std::string& unusable :
         {std::string(5, '\0'), std::string(), std::string("<plist version=\"1.0\"><array/></plist>")}) {
        writeFile(output, unusable);
        EXPECT_FALSE(collector.readLatestPlist().has_value());
    }
}

// The age comes from the file's modification time, which is set back here so that the test need
// not wait. The cases at 2900 and 3100 ms stand 100 ms on either side of the limit.
TEST_F(DirectSensorCollectorTest, ASampleFileOlderThanThreeSecondsIsNoSample)
{
    shell.answerExit(0, "812");
    ASSERT_FALSE(collector.start().has_value());
    const auto output = *collector.outputFileURL();
    writeFile(output, sampleWithCpuPower(1000));
    const auto now = std::filesystem::file_time_type::clock::now();

    struct Case {
        std::chrono::milliseconds age;
        bool served;
    };
    for (const Case& age : {Case{0ms, true}, Case{2900ms, true}, Case{3100ms, false}, Case{60s, false}}) {
        std::filesystem::last_write_time(output, now - age.age);
        EXPECT_EQ(collector.readLatestPlist().has_value(), age.served) << age.age.count() << " ms old";
    }
}

// The file stays fresh and readable throughout, so the refusal after the kill can only come from
// the liveness check.
TEST_F(DirectSensorCollectorTest, ALoopThatWasKilledIsNoticed)
{
    shell.answerExit(0, "812");
    ASSERT_FALSE(collector.start().has_value());
    writeFile(*collector.outputFileURL(), sampleWithCpuPower(1000));
    ASSERT_TRUE(collector.readLatestPlist().has_value());

    // Nothing tells the collector of this; it finds out when it next asks the check.
    killedLoops.insert(812);
    EXPECT_FALSE(collector.isRunning());
    EXPECT_FALSE(collector.readLatestPlist().has_value()) << "its last sample is no live one";
    // A new loop may be started.
    shell.answerExit(0, "813");
    // The dead loop does not stand in the way of a start without stop() before it. The new loop,
    // 813, is not in the killed set and so counts as running.
    ASSERT_FALSE(collector.start().has_value());
    EXPECT_TRUE(collector.isRunning());
}

TEST(DirectSensorCollectorLoop, AProcessExistsUntilItHasEnded)
{
    EXPECT_TRUE(DirectSensorCollector::processExists(::getpid()));
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // The child has been waited for, so not even a zombie holds its identifier any more.
    EXPECT_FALSE(DirectSensorCollector::processExists(child));
    // Zero names no single process; to kill() it means the caller's own process group, so it needs
    // an answer of its own.
    EXPECT_FALSE(DirectSensorCollector::processExists(0));
}

// Cleanup goes by the identifier in the name of an output file. It spares the caller's own, here
// 123, and those of a live process running this same program; for the rest it deletes the output
// and its temporary file and leaves a stop marker. Names that do not have the exact form are not
// touched, for instance with letters, a leading zero or no number.
TEST_F(DirectSensorCollectorTest, StaleFileCleanupSparesThisProcessesFiles)
{
    std::filesystem::create_directories(locations.samplesDirectory);
    const std::vector<std::string> kept = {
        "kelvane-pm-123.plist",  // this process's own
        "kelvane-pm-123.plist.tmp",
        "kelvane-pm-55.plist.tmp",  // lone files are handled through their output file only
        "kelvane-pm-abc.plist",     // not a name this application makes
        "kelvane-pm-0123.plist",    "kelvane-pm-.plist", "notes.plist",
    };
    for (const auto& name : kept) {
        writeFile(samples(name), "x");
    }
    // This marker has no output file beside it, so the cleanup must leave it as it is.
    writeFile(control("kelvane-pm-55.stop"), "");
    // A run that is gone (no process can have this identifier).
    writeFile(samples("kelvane-pm-4999999.plist"), "x");
    // Linux process identifiers end at 4194304 at the most, so 4999999 is free on any machine.
    writeFile(samples("kelvane-pm-4999999.plist.tmp"), "x");
    // Another instance of this very program that still runs.
    ForkedCopy other;
    // The forked child runs the same executable as this test, which is what makes its file that of
    // another live instance.
    const std::string otherName = "kelvane-pm-" + std::to_string(other.pid) + ".plist";
    writeFile(samples(otherName), "x");

    DirectSensorCollector::removeStaleFiles(locations, 123);

    for (const auto& name : kept) {
        EXPECT_TRUE(std::filesystem::exists(samples(name))) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(samples(otherName))) << "another running instance's loop";
    // A marker here would end the sampler of an instance that is still in use.
    EXPECT_FALSE(std::filesystem::exists(control("kelvane-pm-" + std::to_string(other.pid) + ".stop")));
    EXPECT_FALSE(std::filesystem::exists(samples("kelvane-pm-4999999.plist")));
    EXPECT_FALSE(std::filesystem::exists(samples("kelvane-pm-4999999.plist.tmp")));
    EXPECT_TRUE(std::filesystem::exists(control("kelvane-pm-4999999.stop"))) << "a loop still running ends on it";
    EXPECT_FALSE(std::filesystem::exists(control("kelvane-pm-123.stop")));
    EXPECT_FALSE(std::filesystem::exists(control("kelvane-pm-abc.stop")));
    EXPECT_TRUE(std::filesystem::exists(control("kelvane-pm-55.stop")));

    // start() cleans up first.
    writeFile(samples("kelvane-pm-4999998.plist"), "x");
    // The file named after 4999998 must be gone once start() returns, without a separate call for
    // the cleanup.
    shell.answerExit(0, "812");
    ASSERT_FALSE(collector.start().has_value());
    EXPECT_FALSE(std::filesystem::exists(samples("kelvane-pm-4999998.plist")));
}

// The loop is not ended by the collector's destruction as such, so the destructor has to leave the
// marker. The fixture's own collector is never started here, so the marker can only come from the
// local one.
TEST_F(DirectSensorCollectorTest, DestroyingARunningCollectorStopsItsLoop)
{
    {
        DirectSensorCollector running(shell, locations, kApplication, kUser);
        shell.answerExit(0, "812");
        ASSERT_FALSE(running.start().has_value());
    }
    // Checked after the inner scope has closed, when the destructor has run.
    EXPECT_TRUE(std::filesystem::exists(control("kelvane-pm-4123.stop")));
}
