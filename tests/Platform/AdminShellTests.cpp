#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include "Platform/AdminShell.h"
#include "TemporaryDirectory.h"
#include "TestText.h"

namespace {

using Outcome = platform::AdminShellResult::Outcome;

// A folder whose name holds blanks, quotes, a dollar sign and a semicolon.
const char* const kAwkwardName = "with blanks 'single' \"double\" $HOME; `x`";

std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body)
{
    // The stream must be closed before the script is run, because Linux refuses to execute a file
    // that is still open for writing. As a temporary it closes at the end of this statement.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

// Member order matters: folder is initialised from temporary, so temporary must be declared first.
// The scripts are written in the constructor body, after the folder has been created.
class AdminShellTest : public ::testing::Test {
protected:
    AdminShellTest()
    {
        std::filesystem::create_directories(folder);
        // The program prints each argument on a line of its own, then the
        // variables it was given.
        program =
            writeScript(folder / "print arguments", "for a in \"$@\"; do echo \"$a\"; done\necho --\nenv | sort\n");
        // The pkexec stand-in records how it was called, then answers as told.
        // pkexec's own words for each way it ends without running the program.
        pkexec =
            writeScript(folder / "fake pkexec",
                        "echo \"$#\" > \"$0.calls\"\ncase \"$STATUS\" in\n"
                        "  126) echo 'Error executing command as another user: Request dismissed' >&2; exit 126 ;;\n"
                        "  127) printf 'Error executing command as another user: Not authorized\\n\\n"
                        "This incident has been reported.\\n' >&2; exit 127 ;;\n"
                        "  agent) echo 'Error executing command as another user: "
                        "No authentication agent found.' >&2; exit 127 ;;\n"
                        "  authority) echo 'Error getting authority: Error initializing authority: "
                        "Could not connect: No such file or directory' >&2; exit 127 ;;\n"
                        "  cannot-run) echo \"Cannot run program $1: No such file or directory\" >&2; exit 127 ;;\n"
                        "esac\nexec \"$@\"\n");
    }

    TemporaryDirectory temporary;
    std::filesystem::path folder = temporary.path() / kAwkwardName;
    std::filesystem::path program;
    std::filesystem::path pkexec;
};

}  // namespace

TEST_F(AdminShellTest, ArgumentsWithBlanksAndQuotesStayOneArgumentEach)
{
    platform::PkexecAdminShell shell(pkexec, /*runDirectlyAsRoot=*/false);
    const std::vector<std::string> arguments = {"812", "a b", "it's", "\"quoted\"", "$(id)", "; rm -rf /", ""};
    const auto result = shell.runAsAdministrator(program, arguments);
    ASSERT_EQ(result.outcome, Outcome::exited);
    EXPECT_EQ(result.exitStatus, 0);
    auto printed = lines(result.standardOutput);
    // Drops the separator and the environment that the program prints after its arguments. The
    // last argument is empty and must show up as an empty line; if it were lost, the separator
    // would stand in its place and the comparison would fail.
    printed.resize(arguments.size());
    EXPECT_EQ(printed, arguments);
    std::ifstream calls(pkexec.string() + ".calls");
    int count = 0;
    calls >> count;
    EXPECT_EQ(count, static_cast<int>(arguments.size()) + 1) << "pkexec gets the program and each argument once";
}

TEST_F(AdminShellTest, PkexecStatusesBecomeOutcomes)
{
    platform::PkexecAdminShell shell(pkexec, /*runDirectlyAsRoot=*/false);
    // Four of these cases end with status 127, so the status alone cannot tell them apart: the
    // outcome has to come from what pkexec wrote to standard error.
    struct Case {
        const char* status;
        Outcome outcome;
        std::string summary;
    };
    const std::vector<Case> cases = {
        {"126", Outcome::dismissed, "Error executing command as another user: Request dismissed"},
        {"127", Outcome::denied, "Error executing command as another user: Not authorized"},
        // Nobody refused anything: a piece that the prompt needs is missing.
        {"agent", Outcome::noPrompt, "No polkit authentication agent is running in this session."},
        {"authority", Outcome::noPrompt, "The polkit service cannot be reached: no administrator prompt can be shown."},
        // pkexec could not run the program: a failure with its message, not a denial.
        {"cannot-run", Outcome::failed, "Cannot run program " + program.string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ScopedEnvironment status("STATUS", c.status);
        const auto result = shell.runAsAdministrator(program, {});
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.errorSummary(), c.summary);
    }
    const auto failing = writeScript(folder / "failing", "printf 'bad things\\001\\n second line' >&2; exit 3\n");
    const auto result = shell.runAsAdministrator(failing, {});
    // A program that ran and returned 3 still counts as exited. Callers must look at exitStatus as
    // well, since this outcome does not mean success.
    EXPECT_EQ(result.outcome, Outcome::exited);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.errorSummary(), "bad things") << "first line, printable characters only";

    EXPECT_EQ(shell.runAsAdministrator("relative/program", {}).outcome, Outcome::failed);
}

TEST_F(AdminShellTest, AMissingPromptIsNamedAtOnce)
{
    platform::PkexecAdminShell shell(pkexec, /*runDirectlyAsRoot=*/false);
    {
        ScopedEnvironment status("STATUS", "agent");
        const auto result = shell.runAsAdministrator(program, {});
        EXPECT_EQ(result.outcome, Outcome::noPrompt);
        EXPECT_EQ(result.errorSummary(), "No polkit authentication agent is running in this session.");
    }
    // With direct running turned off, even a root process has to go through pkexec, so its absence
    // shows whoever runs the test.
    platform::PkexecAdminShell missing(folder / "no pkexec here", false);
    const auto result = missing.runAsAdministrator(program, {});
    EXPECT_EQ(result.outcome, Outcome::noPrompt);
    EXPECT_EQ(result.errorSummary(), "pkexec is missing: install the policykit-1 package.");
    // A program that is not there, run directly as root, is a failure, not a missing prompt.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a program that is not there, run directly: only root runs a program without pkexec";
    }
    platform::PkexecAdminShell direct(folder / "no pkexec here", true);
    EXPECT_EQ(direct.runAsAdministrator(folder / "no program here", {}).outcome, Outcome::failed);
}

// A program that could not be started says why in pkexec's words, whether
// pkexec or this process (as root) was to start it; one that a signal ended
// says which.
TEST_F(AdminShellTest, AProgramThatCannotRunSaysWhy)
{
    const auto notExecutable = folder / "not executable";
    // A new file gets no execute permission, and without any execute bit even root cannot run it.
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    struct Case {
        std::filesystem::path program;
        // False for the relative path, which is refused for any user and is reported as such even
        // though pkexec is missing too.
        bool needsRoot;
        std::string summary;
    };
    const Case cases[] = {
        {folder / "no program here", true,
         "Cannot run program " + (folder / "no program here").string() + ": No such file or directory"},
        {notExecutable, true, "Cannot run program " + notExecutable.string() + ": Permission denied"},
        {"relative/program", false, "Cannot run program relative/program: its path is not absolute"},
    };
    platform::PkexecAdminShell direct(folder / "no pkexec here", true);
    std::string notRun;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.string());
        if (c.needsRoot && ::geteuid() != 0) {
            // Collects the cases that could not run and goes on, because GTEST_SKIP returns from
            // the test at once. Skipping here would also drop the relative path and the killed
            // program below.
            notRun += "\n  " + c.program.string();
            continue;
        }
        const auto result = direct.runAsAdministrator(c.program, {});
        EXPECT_EQ(result.outcome, Outcome::failed);
        EXPECT_EQ(result.errorSummary(), c.summary);
    }
    // The program's own message comes first.
    platform::PkexecAdminShell shell(pkexec, /*runDirectlyAsRoot=*/false);
    // Each script in the chain is started with exec, so $$ is the very process the shell waits
    // for, and the signal is seen as the way the run ended.
    const auto killed = writeScript(folder / "killed", "echo 'about to go' >&2; kill -KILL $$\n");
    const auto result = shell.runAsAdministrator(killed, {});
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_EQ(result.errorSummary(), "about to go");
    if (!notRun.empty()) {
        GTEST_SKIP() << "only root runs a program without pkexec; not run:" << notRun;
    }
}

TEST_F(AdminShellTest, OutputIsCapped)
{
    platform::PkexecAdminShell shell(pkexec, /*runDirectlyAsRoot=*/false);
    // Produces 200000 characters, which must stay above outputLimit for the cap to be tested.
    const auto chatty = writeScript(folder / "chatty", "head -c 200000 /dev/zero | tr '\\0' x\n");
    const auto result = shell.runAsAdministrator(chatty, {});
    // Output that was cut short still gives a normal outcome, so the outcome does not tell a
    // caller that text is missing.
    EXPECT_EQ(result.outcome, Outcome::exited);
    EXPECT_EQ(result.standardOutput.size(), platform::AdminShell::outputLimit);
}

TEST_F(AdminShellTest, CancelEndsAPendingRun)
{
    platform::PkexecAdminShell shell(pkexec, /*runDirectlyAsRoot=*/false);
    // With exec, sleep takes the place of the script, so the signal ends it directly and no child
    // is left behind.
    const auto waiting = writeScript(folder / "waiting", "exec sleep 30\n");
    // The task uses shell and waiting by reference. The future is declared after them and its
    // destructor waits for the task, so both stay valid even if an assertion leaves the test
    // early. cancelAll is called while another thread is inside runAsAdministrator.
    auto run = std::async(std::launch::async, [&] { return shell.runAsAdministrator(waiting, {}); });
    // Cancel until the run, once begun, has ended.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // A cancel that comes before the child has started may have nothing to end, hence the
        // repeats: up to 1000 rounds of 10 ms, about 10 seconds. With the further 10 seconds below
        // that stays under the 30 seconds of sleep, so the run cannot pass by simply finishing.
        shell.cancelAll();
        if (run.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
            break;
        }
    }
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto result = run.get();
    EXPECT_EQ(result.outcome, Outcome::failed) << "ended by a signal";
    // The script wrote nothing to standard error, so the summary names the signal instead,
    // together with the requested program and not pkexec.
    EXPECT_EQ(result.errorSummary(), waiting.string() + " was ended by signal 15 (Terminated).");
}

TEST_F(AdminShellTest, RootRunsTheProgramDirectlyWithAMinimalEnvironment)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    ScopedEnvironment secret("KELVANE_SECRET", "leak");
    // The pkexec path leads nowhere, so a successful run proves that root did not go through it.
    // The second argument is left out to test the default.
    platform::PkexecAdminShell shell(folder / "no pkexec here");
    const auto result = shell.runAsAdministrator(program, {"one"});
    ASSERT_EQ(result.outcome, Outcome::exited);
    const auto printed = lines(result.standardOutput);
    ASSERT_GE(printed.size(), 2u);
    EXPECT_EQ(printed[0], "one");
    // The program prints its whole environment, so a variable passed on from this process would
    // appear in the output.
    EXPECT_EQ(result.standardOutput.find("KELVANE_SECRET"), std::string::npos);
}
