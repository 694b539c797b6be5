#pragma once

// Where the installed root programs of the platform layer and their folders
// lie: build settings, never read from the environment or a file.

#include <filesystem>

namespace platform::PrivilegedPrograms {

// The helper that approves and starts the sensor daemon.
std::filesystem::path approvalHelper();
// The fallback collector's root program.
std::filesystem::path directSampler();
// The root-owned folder under which that program writes its samples.
std::filesystem::path directSamplesRoot();

// The memory purge's root program (drops the page cache; takes no arguments).
std::filesystem::path memoryPurge();

}  // namespace platform::PrivilegedPrograms
