/*
 * Takes the two ends of a pipe through construction, move, move assignment, release and reset of
 * an owning descriptor, and asks the kernel which end is still open.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "Base/UniqueFd.h"

namespace {

bool isOpen(int fd)
{
    // F_GETFD changes nothing and fails on a number that is not open, so -1 means closed.
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceWhateverHappensToIt)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const int readEnd = fds[0];
    const int writeEnd = fds[1];
    {
        base::UniqueFd owner(readEnd);
        EXPECT_TRUE(owner);
        base::UniqueFd moved(std::move(owner));
        EXPECT_FALSE(owner);  // NOLINT(bugprone-use-after-move): a moved-from UniqueFd must own nothing
        EXPECT_EQ(moved.get(), readEnd);

        base::UniqueFd other(writeEnd);
        other = std::move(moved);  // closes the write end, takes the read end
        EXPECT_FALSE(isOpen(writeEnd));
        EXPECT_TRUE(isOpen(readEnd));
        EXPECT_EQ(other.get(), readEnd);
    }
    EXPECT_FALSE(isOpen(readEnd));

    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    {
        base::UniqueFd owner(fds[0]);
        EXPECT_EQ(owner.release(), fds[0]);
        EXPECT_FALSE(owner);
        // After release the owner is empty, so taking fds[1] closes nothing; the reset without an
        // argument then closes it.
        owner.reset(fds[1]);
        owner.reset();
        EXPECT_FALSE(isOpen(fds[1]));
    }
    EXPECT_TRUE(isOpen(fds[0]));  // released: its closing is the caller's
    ::close(fds[0]);
}

}  // namespace
