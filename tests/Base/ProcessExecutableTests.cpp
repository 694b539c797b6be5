#include <gtest/gtest.h>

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
    EXPECT_FALSE(base::executableOf(ended));
    EXPECT_FALSE(base::executableOf(0));
}

}  // namespace
