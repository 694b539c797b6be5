// The memory purge: the fixed program with no arguments, one run at a time,
// off the calling thread, and a prompt still open when the purge goes away is
// ended rather than waited for. The real root program refuses arguments and
// a caller that is not root; it is not run as root here, because dropping the
// page cache would slow every other program on the machine.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "FakeAdminShell.h"
#include "Platform/AdminShell.h"
#include "access/MemoryPurge.h"

namespace {

using namespace std::chrono_literals;

bool waitUntilIdle(const MemoryPurge& purge)
{
    for (int i = 0; i < 1000 && purge.isRunning(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    return !purge.isRunning();
}

TEST(MemoryPurgeTest, RunsTheFixedProgramOneRunAtATime)
{
    FakeAdminShell shell;
    shell.answerOutcome(platform::AdminShellResult::Outcome::dismissed);
    shell.gate().hold();
    MemoryPurge purge(shell, "/opt/kelvane/kelvane-purge-memory");

    EXPECT_TRUE(purge.start());
    ASSERT_TRUE(shell.gate().waitForArrivals(1)) << "the run goes on while the caller returned";
    EXPECT_TRUE(purge.isRunning());
    EXPECT_FALSE(purge.start()) << "a second press while the prompt is open starts nothing";
    shell.gate().release();
    ASSERT_TRUE(waitUntilIdle(purge));

    EXPECT_TRUE(purge.start()) << "a dismissed prompt leaves the button working";
    ASSERT_TRUE(shell.gate().waitForArrivals(2));
    ASSERT_TRUE(waitUntilIdle(purge));
    const auto calls = shell.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].program, "/opt/kelvane/kelvane-purge-memory");
    EXPECT_TRUE(calls[0].arguments.empty());
}

TEST(MemoryPurgeTest, GoingAwayEndsAPromptStillOpen)
{
    FakeAdminShell shell;
    shell.gate().hold();
    int cancels = 0;
    {
        MemoryPurge purge(shell, "/opt/kelvane/kelvane-purge-memory", [&] {
            ++cancels;
            shell.gate().release();
        });
        ASSERT_TRUE(purge.start());
        ASSERT_TRUE(shell.gate().waitForArrivals(1));
    }
    EXPECT_EQ(cancels, 1);
}

// The program's exit status, run as the user `asUser` (when this test runs
// as root) with one argument or none.
int runProgram(const char* program, const char* argument, std::optional<uid_t> asUser = std::nullopt)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (asUser && (::setgid(*asUser) != 0 || ::setuid(*asUser) != 0)) {
            ::_exit(126);
        }
        ::execl(program, program, argument, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MemoryPurgeTest, TheRootProgramTakesNoArgumentsAndOnlyRoot)
{
    EXPECT_EQ(runProgram(KELVANE_TEST_PURGE_PROGRAM, "/etc/passwd"), 2);
    const std::optional<uid_t> nobody = ::geteuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt;
    EXPECT_EQ(runProgram(KELVANE_TEST_PURGE_PROGRAM, nullptr, nobody), 3);
}

}  // namespace
