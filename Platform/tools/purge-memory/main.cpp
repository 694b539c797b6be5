// kelvane-purge-memory: the dashboard's "Purge RAM", the stand-in for the
// system's purge tool. Run as root through pkexec with no arguments, it
// writes dirty pages back and drops the clean page cache, then exits 0. It
// takes nothing from its caller: no argument, no path, no environment.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char**)
{
    if (argc != 1) {
        std::fprintf(stderr, "kelvane-purge-memory: takes no arguments\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "kelvane-purge-memory: must run as root\n");
        return 3;
    }
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "kelvane-purge-memory: the page cache cannot be dropped\n");
        return 4;
    }
    const bool written = ::write(fd, "1", 1) == 1;
    ::close(fd);
    if (!written) {
        std::fprintf(stderr, "kelvane-purge-memory: the page cache cannot be dropped\n");
        return 4;
    }
    return 0;
}
