/*
 * Mounts a FUSE file system and answers the kernel's requests for it from one thread. The
 * constructor opens the device, mounts, and only then starts serve(), which reads a request at a
 * time and passes it to handle(); answers go back through reply(). stall() runs on the caller's
 * thread, so it shares the atomic flag and the write lock with the server. A failed setup leaves
 * its reason in problem_ instead of throwing, and the destructor copes with whichever steps were
 * completed.
 */
#include "StallingFileSystem.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint64_t rootNode = FUSE_ROOT_ID;
constexpr std::uint64_t fileNode = 2;
constexpr std::uint32_t maximumWrite = 128 * 1024;

}  // namespace

StallingFileSystem::StallingFileSystem(std::filesystem::path mountPoint, std::string fileName, std::string contents)
    : mountPoint_(std::move(mountPoint))
    , fileName_(std::move(fileName))
    , contents_(std::move(contents))
{
    device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device_ < 0) {
        problem_ = std::string("/dev/fuse: ") + std::strerror(errno);
        return;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::filesystem::create_directories(mountPoint_);
    // The mount is tied to this descriptor by number. rootmode is octal, 40000 being a directory;
    // allow_other lets users besides the mounting one in, and default_permissions has the kernel
    // check the mode bits.
    const std::string options =
        "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=0,group_id=0,default_permissions,allow_other";
    if (::mount("kelvane-stalling", mountPoint_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        problem_ = std::string("mount: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
    // The kernel's FUSE_INIT waits in the device until this thread reads it, so starting after the
    // mount loses nothing.
    server_ = std::thread([this] { serve(); });
}

StallingFileSystem::~StallingFileSystem()
{
    // The flag is set before the wake-up, so the thread sees it when poll returns. The join comes
    // before the descriptors are closed, because serve() still uses them until it ends.
    stopping_ = true;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    }
    if (server_.joinable()) {
        server_.join();
    }
    if (mounted_) {
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    // Closing the device aborts the connection: every held request ends.
    if (device_ >= 0) {
        ::close(device_);
    }
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

void StallingFileSystem::stall()
{
    // Set before the notice goes out: otherwise a request caused by the notice could still be
    // answered, with attributes valid for another hour.
    stalled_ = true;
    // The attributes the kernel holds go stale, so that the next look at them
    // must ask, and is held.
    struct {
        fuse_out_header header;
        fuse_notify_inval_inode_out body;
    } notice{};
    notice.header.len = sizeof notice;
    // A message the kernel did not ask for has a unique of zero, and its error field carries the
    // notification code.
    notice.header.error = FUSE_NOTIFY_INVAL_INODE;
    notice.body.ino = fileNode;
    notice.body.off = -1;  // the attributes only, not the cached contents
    std::lock_guard lock(writeMutex_);
    [[maybe_unused]] const auto written = ::write(device_, &notice, sizeof notice);
}

void StallingFileSystem::serve()
{
    // One read must take a whole request, so there is room for the largest write plus its headers:
    // 131072 + 65536 = 196608 bytes.
    std::vector<char> buffer(maximumWrite + 64 * 1024);
    while (!stopping_) {
        // Without a time limit, poll needs the second descriptor: the destructor's write to it
        // ends the wait when no request comes.
        pollfd fds[2]{{device_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (stopping_ || (fds[0].revents & (POLLERR | POLLHUP))) {
            return;
        }
        if (!(fds[0].revents & POLLIN)) {
            continue;
        }
        const ssize_t got = ::read(device_, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOENT) {
                continue;  // ENOENT: a request interrupted before it was read
            }
            return;
        }
        handle(buffer.data(), static_cast<std::size_t>(got));
    }
}

void StallingFileSystem::reply(std::uint64_t unique, int error, const void* body, std::size_t bodySize)
{
    // Header and body go out in a single write, since the device takes each write as one complete
    // message whose size must equal len. An error is a negative errno value.
    std::vector<char> message(sizeof(fuse_out_header) + bodySize);
    fuse_out_header header{};
    header.len = static_cast<std::uint32_t>(message.size());
    header.error = error;
    header.unique = unique;
    std::memcpy(message.data(), &header, sizeof header);
    if (bodySize > 0) {
        std::memcpy(message.data() + sizeof header, body, bodySize);
    }
    std::lock_guard lock(writeMutex_);
    [[maybe_unused]] const auto written = ::write(device_, message.data(), message.size());
}

void StallingFileSystem::handle(const char* request, std::size_t size)
{
    if (size < sizeof(fuse_in_header)) {
        return;
    }
    fuse_in_header in{};
    std::memcpy(&in, request, sizeof in);
    const char* body = request + sizeof in;
    const std::size_t bodySize = size - sizeof in;

    const auto attributesOf = [this](std::uint64_t node) {
        fuse_attr attr{};
        attr.ino = node;
        attr.uid = 0;
        attr.gid = 0;
        attr.blksize = 4096;
        if (node == rootNode) {
            attr.mode = S_IFDIR | 0755;
            attr.nlink = 2;
        } else {
            attr.mode = S_IFREG | 0755;
            attr.nlink = 1;
            attr.size = contents_.size();
            // Rounded up to 512-byte blocks: 512 bytes give 1, 513 give 2.
            attr.blocks = (contents_.size() + 511) / 512;
        }
        return attr;
    };
    // Attributes stay valid for an hour: until stall() says otherwise, the
    // kernel asks only once.
    constexpr std::uint64_t validSeconds = 3600;

    switch (in.opcode) {
    case FUSE_INIT: {
        fuse_init_in init{};
        std::memcpy(&init, body, std::min(bodySize, sizeof init));
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        // The lower minor version of the two sides is used, so neither meets a message it does not
        // know.
        out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        out.max_write = maximumWrite;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.time_gran = 1;
        reply(in.unique, 0, &out, sizeof out);
        return;
    }
    case FUSE_LOOKUP: {
        // The name in the body ends with a zero byte; strnlen keeps the scan inside the request
        // even if that is absent.
        const std::string name(body, strnlen(body, bodySize));
        if (in.nodeid != rootNode || name != fileName_) {
            reply(in.unique, -ENOENT);
            return;
        }
        fuse_entry_out out{};
        out.nodeid = fileNode;
        out.entry_valid = validSeconds;
        out.attr_valid = validSeconds;
        out.attr = attributesOf(fileNode);
        reply(in.unique, 0, &out, sizeof out);
        return;
    }
    case FUSE_GETATTR: {
        // Only the caller waiting on this request hangs. The server thread goes back to its loop
        // and still answers reads and opens.
        if (stalled_) {
            return;  // held: never answered
        }
        fuse_attr_out out{};
        out.attr_valid = validSeconds;
        out.attr = attributesOf(in.nodeid == rootNode ? rootNode : fileNode);
        reply(in.unique, 0, &out, sizeof out);
        return;
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
        fuse_open_out out{};
        // Pages already cached survive a new open, so they need not be read again.
        out.open_flags = FOPEN_KEEP_CACHE;
        reply(in.unique, 0, &out, sizeof out);
        return;
    }
    case FUSE_READ: {
        fuse_read_in read{};
        std::memcpy(&read, body, std::min(bodySize, sizeof read));
        // Both values are clamped to the contents. With 10 bytes, a read of 4096 at offset 8 gives
        // 2 bytes, and one at offset 20 gives none, which means end of file.
        const std::size_t offset = std::min<std::size_t>(read.offset, contents_.size());
        const std::size_t count = std::min<std::size_t>(read.size, contents_.size() - offset);
        reply(in.unique, 0, contents_.data() + offset, count);
        return;
    }
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR:
    case FUSE_FLUSH: reply(in.unique, 0); return;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT: return;  // no answer is expected
    // Reading the folder's entries lands here too, so the file is reached by its name, not by
    // listing.
    default: reply(in.unique, -ENOSYS); return;
    }
}
