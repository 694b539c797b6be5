#pragma once

// A small file system of its own, for tests of what a full disk does to a
// save: a tmpfs of a few pages, mounted in a private mount namespace that a
// child process of the test holds, and reached from the test through that
// child's root (/proc/<child>/root/...). Nothing outside the child's
// namespace sees the mount, and it goes with the child when this object
// goes or the test process ends, however it ends.
//
// Needs root (a mount namespace and a mount of its own); available() says
// whether it worked and problem() why not, for a skip with a reason.
//
// A link inside it must name its target relatively: an absolute one would be
// resolved in the test's own namespace, not in the child's.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

#include "TemporaryDirectory.h"

class FullFileSystem {
public:
    explicit FullFileSystem(std::size_t bytes = std::size_t{256} * 1024);
    ~FullFileSystem();
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;

    bool available() const { return available_; }
    const std::string& problem() const { return problem_; }
    // The file system's root folder, as this process reaches it.
    const std::filesystem::path& path() const { return path_; }

    // Fills the file system with a hidden filler file until no more than
    // `leftBytes` (rounded down to whole pages) are free. False when that
    // cannot be done.
    bool fill(std::size_t leftBytes = 0);
    // The bytes still free.
    std::size_t freeBytes() const;
    // The names in path() but the filler's.
    std::set<std::string> names() const;
    // The filler's name in path(), which a test expects to find there.
    static constexpr const char* fillerName = ".filler";

private:
    TemporaryDirectory mountPoint_;
    pid_t holder_ = -1;
    int release_ = -1;  // closed: the holder ends
    bool available_ = false;
    std::string problem_;
    std::filesystem::path path_;
};
