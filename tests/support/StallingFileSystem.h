#pragma once

// A file system that can be made to hang, for tests of code that must never
// wait on a file system someone else chose: a FUSE mount, served by a thread
// of the test, that holds one file. Once stall() is called it stops answering
// the kernel's requests for a file's attributes (and forgets those it had
// given), as a hung network mount would, while reads still work, so that a
// program run from it keeps running.
//
// Needs root and /dev/fuse; mounted() says whether it worked. The mount is
// detached and its connection aborted when the object goes, which ends every
// request still held.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

class StallingFileSystem {
public:
    StallingFileSystem(std::filesystem::path mountPoint, std::string fileName, std::string contents);
    ~StallingFileSystem();

    StallingFileSystem(const StallingFileSystem&) = delete;
    StallingFileSystem& operator=(const StallingFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& problem() const { return problem_; }
    std::filesystem::path filePath() const { return mountPoint_ / fileName_; }

    // From now on a request for attributes is never answered.
    void stall();

private:
    void serve();
    void handle(const char* request, std::size_t size);
    void reply(std::uint64_t unique, int error, const void* body = nullptr, std::size_t bodySize = 0);

    std::filesystem::path mountPoint_;
    std::string fileName_;
    std::string contents_;
    int device_ = -1;
    int wake_ = -1;
    bool mounted_ = false;
    std::string problem_;
    std::atomic<bool> stalled_{false};
    std::atomic<bool> stopping_{false};
    std::mutex writeMutex_;  // one message to the device at a time
    std::thread server_;
};
