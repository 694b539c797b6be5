// A program that keeps engine threads busy, named as the application's load
// engines name theirs, until it is ended.
//
//   EngineLoad gpu|ne|both

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::atomic<unsigned long> work{0};

void spin(const char* name)
{
    ::pthread_setname_np(::pthread_self(), name);
    while (true) {
        work.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    const bool gpu = std::strcmp(argv[1], "gpu") == 0 || std::strcmp(argv[1], "both") == 0;
    const bool ne = std::strcmp(argv[1], "ne") == 0 || std::strcmp(argv[1], "both") == 0;
    std::vector<std::thread> threads;
    if (gpu) {
        threads.emplace_back(spin, "kelvane-gpu");
    }
    if (ne) {
        threads.emplace_back(spin, "kelvane-ne");
    }
    while (true) {
        ::pause();
    }
}
