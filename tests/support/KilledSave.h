#pragma once

// What a save killed midway leaves behind, made for real: a child process
// writes a temporary into the folder as every atomic save does
// (base::StagedFile) and is killed (SIGKILL) before it renames it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "Base/AtomicFile.h"
#include "Base/Io.h"

// True when the child wrote its temporary before it was killed.
inline bool leaveASaveKilledMidway(const std::filesystem::path& folder, std::size_t bytes = std::size_t{1} << 20)
{
    int ready[2];
    if (::pipe(ready) != 0) {
        return false;
    }
    const pid_t saver = ::fork();
    if (saver == 0) {
        const base::UniqueFd directory = base::openDirectory(folder);
        base::StagedFile file(directory.get(), {.mode = 0600});
        const char written = file.write(std::string(bytes, 's')) ? 'n' : 'y';
        [[maybe_unused]] const auto told = ::write(ready[1], &written, 1);
        ::pause();
        ::_exit(0);
    }
    char written = 'n';
    const bool told = saver > 0 && ::read(ready[0], &written, 1) == 1;
    if (saver > 0) {
        ::kill(saver, SIGKILL);  // the child made here
        ::waitpid(saver, nullptr, 0);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    return told && written == 'y';
}
