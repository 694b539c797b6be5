/*
 * Looks up the executable path of a process by its id, for this test program and for children it
 * forks, and expects no path for an id that is zero or already reaped, or for a process in a mount
 * namespace of its own.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Base/ProcessExecutable.h"

namespace {

TEST(ProcessExecutable, NamesTheRealPathOfALiveProcessOnly)
{
    const auto own = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(base::executableOf(::getpid()), own.native());
    EXPECT_TRUE(base::runsExecutable(::getpid(), own));
    EXPECT_FALSE(base::runsExecutable(::getpid(), "/bin/true"));
    EXPECT_EQ(base::realExecutablePath(own), own);

    const pid_t ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    ::waitpid(ended, nullptr, 0);
    // The child has been reaped, so its id has no entry in /proc; before waitpid it could still be
    // there as a zombie.
    EXPECT_FALSE(base::executableOf(ended));
    EXPECT_FALSE(base::executableOf(0));
}

TEST(ProcessExecutable, AProcessOfAMountNamespaceOfItsOwnHasNone)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a mount namespace of its own needs root here";
    }
    // Whoever makes a namespace of their own can put any file at any path
    // in it: its executable's name proves nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const char result = ::unshare(CLONE_NEWNS) == 0 ? 'y' : 'n';
        [[maybe_unused]] const auto written = ::write(ready[1], &result, 1);
        ::pause();
        ::_exit(0);
    }
    char result = 0;
    // The child writes its byte after unshare, so this blocking read keeps the lookup below from
    // running while the child still shares our namespace.
    ASSERT_EQ(::read(ready[0], &result, 1), 1);
    EXPECT_EQ(result, 'y');
    EXPECT_FALSE(base::executableOf(child));
    ::kill(child, SIGKILL);  // this test's own child
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
