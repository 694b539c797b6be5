/*
 * Binds Unix sockets at paths in temporary folders and checks the outcome on disk: modes, file
 * types and what was left untouched. A result holds a socket on success, and otherwise may carry a
 * problem text. The last test instead offers a socket through the environment, which it changes
 * for the whole test process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "DaemonSocket.h"
#include "TemporaryDirectory.h"

namespace {

// lstat looks at the entry itself, not at a link's target. The mask drops the file type bits, so a
// socket's 0140666 becomes 0666.
mode_t modeOf(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

TEST(DaemonSocket, BindsInAFolderItMakesWithTheGivenMode)
{
    TemporaryDirectory temporary;
    const auto socket = temporary.path() / "run" / "service.sock";
    const auto result = heliond::bindDaemonSocket(socket, 0666, std::nullopt);
    ASSERT_TRUE(result.socket) << result.problem;
    EXPECT_FALSE(result.socket->handedOver);
    // The mode passed in is for the socket alone; the folder made for it gets 0755.
    EXPECT_EQ(modeOf(temporary.path() / "run"), 0755u);
    EXPECT_EQ(modeOf(socket), 0666u);
    struct stat status {};
    ASSERT_EQ(::lstat(socket.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));

    // Non-blocking and closed at exec, so no child inherits it.
    EXPECT_TRUE(::fcntl(result.socket->fd.get(), F_GETFD) & FD_CLOEXEC);
    // Non-blocking is a status flag of the open file, close-on-exec a flag of the descriptor,
    // hence the two different fcntl queries.
    EXPECT_TRUE(::fcntl(result.socket->fd.get(), F_GETFL) & O_NONBLOCK);
}

TEST(DaemonSocket, ReplacesAStaleSocketButNoOtherFile)
{
    TemporaryDirectory temporary;
    const auto socket = temporary.path() / "service.sock";
    ::chmod(temporary.path().c_str(), 0755);
    {
        const auto first = heliond::bindDaemonSocket(socket, 0600, std::nullopt);
        ASSERT_TRUE(first.socket) << first.problem;
    }
    // The first result is destroyed by now, but closing a Unix socket does not remove its file, so
    // binding has to cope with a path already taken.
    const auto again = heliond::bindDaemonSocket(socket, 0600, std::nullopt);
    EXPECT_TRUE(again.socket) << again.problem;

    const auto file = temporary.path() / "file.sock";
    std::ofstream(file) << "keep me";
    const auto onFile = heliond::bindDaemonSocket(file, 0600, std::nullopt);
    EXPECT_FALSE(onFile.socket);
    EXPECT_NE(onFile.problem.find("is not a socket"), std::string::npos);
    // Reading the text back shows that the refused file was neither replaced nor truncated.
    std::ifstream kept(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
}

TEST(DaemonSocket, RefusesAFolderOthersMayChange)
{
    TemporaryDirectory temporary;
    const auto shared = temporary.path() / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask (0777 under 022 gives 0755), so only chmod makes the folder
    // writable by others.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const auto inShared = heliond::bindDaemonSocket(shared / "service.sock", 0666, std::nullopt);
    EXPECT_FALSE(inShared.socket);
    EXPECT_FALSE(std::filesystem::exists(shared / "service.sock"));

    const auto link = temporary.path() / "link";
    ::chmod(temporary.path().c_str(), 0755);
    // The link leads to a folder of mode 0755, which the stale socket test binds in directly, so
    // here the link is what differs.
    std::filesystem::create_directory_symlink(temporary.path(), link);
    const auto throughLink = heliond::bindDaemonSocket(link / "service.sock", 0666, std::nullopt);
    EXPECT_FALSE(throughLink.socket);
}

TEST(DaemonSocket, RefusesAPathThatDoesNotFit)
{
    // This makes 125 characters, while a Unix socket address on Linux holds 108 bytes.
    const auto tooLong = std::filesystem::path("/run") / std::string(120, 'x');
    EXPECT_FALSE(heliond::bindDaemonSocket(tooLong, 0666, std::nullopt).socket);
    EXPECT_FALSE(heliond::bindDaemonSocket("relative.sock", 0666, std::nullopt).socket);
}

TEST(DaemonSocket, TakesNoSocketThatWasHandedToAnotherProcess)
{
    ::setenv("LISTEN_PID", std::to_string(::getpid() + 1).c_str(), 1);
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_FDNAMES", "daemon", 1);
    // LISTEN_PID names another id than ours, which counts as no offer rather than a failure: no
    // socket, and no problem text either.
    const auto result = heliond::takeHandedOverSocket();
    EXPECT_FALSE(result.socket);
    EXPECT_TRUE(result.problem.empty());
    // Gone either way, so that no child sees them.
    EXPECT_EQ(::getenv("LISTEN_PID"), nullptr);
    EXPECT_EQ(::getenv("LISTEN_FDS"), nullptr);
    EXPECT_EQ(::getenv("LISTEN_FDNAMES"), nullptr);
}

}  // namespace
