#pragma once

// A bundle written into a folder for a test: "<path>/Contents/Resources"
// holding the given files.

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Bundle.h"

inline platform::Bundle writeTestBundle(const std::filesystem::path& bundlePath,
                                        const std::vector<std::pair<std::string, std::string>>& resources)
{
    const auto folder = bundlePath / "Contents" / "Resources";
    std::filesystem::create_directories(folder);
    for (const auto& [name, contents] : resources) {
        std::ofstream(folder / name, std::ios::binary) << contents;
    }
    return platform::Bundle(bundlePath);
}
