// The I/O helpers under a storm of signals that interrupt system calls (no
// SA_RESTART), across transfers larger than a pipe holds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Base/Io.h"
#include "TemporaryDirectory.h"

namespace {

std::atomic<int> interruptions{0};

void countInterruption(int)
{
    interruptions.fetch_add(1, std::memory_order_relaxed);
}

// A SIGALRM every 200 µs to this thread, for the life of the object; system
// calls it interrupts fail with EINTR instead of restarting.
class SignalStorm {
public:
    SignalStorm()
    {
        struct sigaction action {};
        action.sa_handler = countInterruption;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGALRM, &action, &previous_);
        const itimerval every{{0, 200}, {0, 200}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~SignalStorm()
    {
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &previous_, nullptr);
    }

private:
    struct sigaction previous_ {};
};

// Starts a thread that does not take SIGALRM, so the storm hits the test's thread.
template <typename Work> std::thread quietThread(Work work)
{
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &alarm, &before);
    std::thread thread(std::move(work));
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
}

struct Pipe {
    base::UniqueFd readEnd;
    base::UniqueFd writeEnd;
    explicit Pipe(int flags = 0)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | flags) == 0) {
            readEnd.reset(fds[0]);
            writeEnd.reset(fds[1]);
        }
    }
};

std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    }
    return bytes;
}

TEST(Io, WholeTransfersSurviveSignalsAndShortWrites)
{
    // Each size in a table: below a pipe's buffer, at it, and many times it
    // (the writer then blocks and is interrupted mid-transfer).
    for (const std::size_t size : {std::size_t{1}, std::size_t{65536}, std::size_t{3} << 20}) {
        SCOPED_TRACE(size);
        const std::string sent = pattern(size);
        Pipe pipe;
        ASSERT_TRUE(pipe.readEnd);
        std::optional<std::string> received;
        // The reader takes no signals; the writer, on this thread, takes them all.
        std::thread reader = quietThread([&] { received = base::readUpTo(pipe.readEnd.get(), size + 1); });
        SignalStorm storm;
        EXPECT_TRUE(base::writeAll(pipe.writeEnd.get(), sent));
        pipe.writeEnd.reset();
        reader.join();
        ASSERT_TRUE(received);
        EXPECT_TRUE(*received == sent);
    }
}

TEST(Io, BlockedReadCarriesOnAcrossSignals)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.readEnd);
    interruptions = 0;
    std::thread writer = quietThread([&] {
        // Writes once the reader has been interrupted a good many times.
        while (interruptions.load() < 20) {
            std::this_thread::yield();
        }
        base::writeAll(pipe.writeEnd.get(), "late");
        pipe.writeEnd.reset();
    });
    std::optional<std::string> received;
    {
        SignalStorm storm;
        received = base::readUpTo(pipe.readEnd.get(), 100);
    }
    writer.join();
    EXPECT_EQ(received, "late");
    EXPECT_GE(interruptions.load(), 20);
}

TEST(Io, ReportsTheRealOutcome)
{
    // readUpTo stops at its limit and leaves the rest.
    Pipe pipe;
    ASSERT_TRUE(base::writeAll(pipe.writeEnd.get(), "0123456789"));
    EXPECT_EQ(base::readUpTo(pipe.readEnd.get(), 4), "0123");
    char rest[16];
    EXPECT_EQ(base::readSome(pipe.readEnd.get(), rest, sizeof rest), 6);

    // A failing read is nothing, with errno saying why.
    errno = 0;
    EXPECT_EQ(base::readUpTo(pipe.writeEnd.get(), 4), std::nullopt);
    EXPECT_EQ(errno, EBADF);

    // A full non-blocking pipe is a failed writeAll with EAGAIN, not a loop.
    Pipe full(O_NONBLOCK);
    EXPECT_FALSE(base::writeAll(full.writeEnd.get(), pattern(std::size_t{1} << 20)));
    EXPECT_EQ(errno, EAGAIN);

    // A closed reader is EPIPE (with SIGPIPE ignored), not a hang.
    Pipe broken;
    broken.readEnd.reset();
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(base::writeAll(broken.writeEnd.get(), "x"));
    EXPECT_EQ(errno, EPIPE);
    ::signal(SIGPIPE, previous);
}

TEST(Io, PollAndWaitLastTheirWholeTimeAcrossSignals)
{
    Pipe pipe;
    pollfd entry{pipe.readEnd.get(), POLLIN, 0};
    SignalStorm storm;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(base::pollFor(&entry, 1, 30), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(7);
    }
    int status = 0;
    EXPECT_EQ(base::waitForChild(child, &status), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST(Io, OpeningRefusesLinksWhereAsked)
{
    TemporaryDirectory folder;
    const auto file = folder.path() / "file";
    const auto link = folder.path() / "link";
    const auto linkedFolder = folder.path() / "folder-link";
    ASSERT_TRUE(base::writeAll(base::openNoFollow(file, O_WRONLY | O_CREAT, 0600).get(), "x"));
    std::filesystem::create_symlink(file, link);
    std::filesystem::create_directory_symlink(folder.path(), linkedFolder);

    EXPECT_TRUE(base::openNoFollow(file, O_RDONLY));
    EXPECT_FALSE(base::openNoFollow(link, O_RDONLY));
    EXPECT_EQ(errno, ELOOP);

    EXPECT_TRUE(base::openDirectory(linkedFolder));
    EXPECT_FALSE(base::openDirectory(linkedFolder, O_NOFOLLOW));
    const auto directory = base::openDirectory(folder.path(), O_NOFOLLOW);
    ASSERT_TRUE(directory);
    EXPECT_TRUE(base::openAt(directory.get(), "file", O_RDONLY));
    EXPECT_FALSE(base::openAt(directory.get(), "link", O_RDONLY | O_NOFOLLOW));
    EXPECT_TRUE(::fcntl(directory.get(), F_GETFD) & FD_CLOEXEC);
}

}  // namespace
