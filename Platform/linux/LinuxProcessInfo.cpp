/*
 * Answers questions about the machine and this process, mostly from small text files below root_.
 * Each lookup tries its best source first and falls back to the next, ending in sysconf, a fixed
 * word or no value. shellAssignment is shared by the version string and the host name, and both
 * treat an empty value like an absent one. Nothing is cached, so every call reads its sources
 * again.
 */
#include "linux/LinuxProcessInfo.h"

#include <sched.h>
#include <unistd.h>

#include "Base/ProcessExecutable.h"
#include "linux/TextFile.h"

#ifndef KELVANE_INSTALLED_APPLICATION_EXECUTABLE
#error "KELVANE_INSTALLED_APPLICATION_EXECUTABLE must name the installed application executable"
#endif

namespace platform {

std::optional<std::string> shellAssignment(std::string_view text, std::string_view key)
{
    // The first line that assigns the key settles the result, even when its value is malformed.
    for (auto line : textfile::lines(text)) {
        line = textfile::trim(line);
        // The length test must come first, as it makes line[key.size()] a valid index. The '='
        // test keeps VERSION from matching VERSION_ID=12, where '_' stands at index 7.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') {
            continue;
        }
        std::string_view raw = line.substr(key.size() + 1);
        std::string value;
        if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
            const char quote = raw.front();
            bool closed = false;
            for (std::size_t i = 1; i < raw.size(); ++i) {
                const char c = raw[i];
                if (c == quote) {
                    closed = true;
                    break;
                }
                // Only double quotes have escapes: "a\"b" gives a"b, while within single quotes a
                // backslash is kept. The bound on i + 1 keeps ++i inside the text.
                if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
                    value.push_back(raw[++i]);
                    continue;
                }
                value.push_back(c);
            }
            if (!closed) {
                return std::nullopt;
            }
        } else {
            value = std::string(raw);
        }
        return value;
    }
    return std::nullopt;
}

LinuxProcessInfo::LinuxProcessInfo(std::filesystem::path root, std::function<ThermalState()> thermalState,
                                   std::filesystem::path countedExecutable)
    : root_(std::move(root))
    , thermalState_(std::move(thermalState))
    , countedExecutable_(std::move(countedExecutable))
{}

std::filesystem::path LinuxProcessInfo::installedApplicationExecutable()
{
    return KELVANE_INSTALLED_APPLICATION_EXECUTABLE;
}

int LinuxProcessInfo::activeProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread: one bound to 4 of 16 processors gets 4. The call fails when
    // the kernel's mask is larger than cpu_set_t, and the online count is used then.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

std::uint64_t LinuxProcessInfo::physicalMemory()
{
    if (const auto text = textfile::read(root_ / "proc/meminfo")) {
        for (const auto line : textfile::lines(*text)) {
            if (line.substr(0, 9) == "MemTotal:") {
                const auto parts = textfile::fields(line.substr(9));
                if (!parts.empty()) {
                    if (auto kb = textfile::parseUnsigned(parts[0])) {
                        // The file counts in units of 1024 bytes: 16384000 becomes 16777216000.
                        return *kb * 1024;
                    }
                }
            }
        }
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    // Both factors are widened before multiplying, so a 32-bit long cannot overflow. 0 means the
    // size is unknown.
    return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
}

std::string LinuxProcessInfo::operatingSystemVersionString()
{
    auto osRelease = textfile::read(root_ / "etc/os-release", textfile::kSmallFileLimit);
    // The second path is tried only when the first cannot be read, not when it lacks the keys.
    if (!osRelease) {
        osRelease = textfile::read(root_ / "usr/lib/os-release", textfile::kSmallFileLimit);
    }
    std::string version;
    if (osRelease) {
        for (const char* key : {"VERSION_ID", "VERSION", "NAME"}) {
            if (auto value = shellAssignment(*osRelease, key); value && !value->empty()) {
                version = *value;
                break;
            }
        }
    }
    if (version.empty()) {
        version = "Linux";
    }
    std::string text = "Version " + version;
    if (auto kernel = textfile::readLine(root_ / "proc/sys/kernel/osrelease"); kernel && !kernel->empty()) {
        text += " (Build " + *kernel + ")";
    }
    return text;
}

std::optional<std::string> LinuxProcessInfo::localizedHostName()
{
    if (auto machineInfo = textfile::read(root_ / "etc/machine-info", textfile::kSmallFileLimit)) {
        if (auto pretty = shellAssignment(*machineInfo, "PRETTY_HOSTNAME"); pretty && !pretty->empty()) {
            return pretty;
        }
    }
    if (auto name = textfile::readLine(root_ / "proc/sys/kernel/hostname"); name && !name->empty()) {
        return name;
    }
    return std::nullopt;
}

ThermalState LinuxProcessInfo::thermalState()
{
    // Calling an empty std::function would throw, hence the test.
    return thermalState_ ? thermalState_() : ThermalState::nominal;
}

int LinuxProcessInfo::processIdentifier()
{
    return static_cast<int>(::getpid());
}

bool LinuxProcessInfo::samplerCountsEngineWork()
{
    return base::runsExecutable(::getpid(), countedExecutable_);
}

}  // namespace platform
