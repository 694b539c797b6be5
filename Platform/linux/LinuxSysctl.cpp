/*
 * Serves named values as raw bytes. byName looks in fixed_ first and asks liveValue only for names
 * not found there, so a fixed value hides a live one of the same name. Either way the bytes go
 * through sysctlAnswer, which gives the result. fixed_ has no lock, so the setters must not run
 * while another thread is in byName.
 */
#include "linux/LinuxSysctl.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "linux/TextFile.h"

namespace platform {
namespace {

// Copies the object's memory in native byte order, so T must be trivially copyable.
template <typename T> std::vector<char> bytesOf(const T& value)
{
    std::vector<char> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

std::optional<double> pressureAverage10(std::string_view text, std::string_view kind)
{
    for (const auto line : textfile::lines(text)) {
        const auto parts = textfile::fields(line);
        if (parts.size() < 2 || parts[0] != kind) {
            continue;
        }
        for (const auto part : parts) {
            if (part.substr(0, 6) == "avg10=") {
                return textfile::parseReal(part.substr(6));
            }
        }
    }
    return std::nullopt;
}

}  // namespace

LinuxSysctl::LinuxSysctl(std::filesystem::path root)
    : root_(std::move(root))
{}

void LinuxSysctl::setString(std::string name, std::string_view value)
{
    std::vector<char> bytes(value.begin(), value.end());
    bytes.push_back('\0');
    fixed_[std::move(name)] = std::move(bytes);
}

void LinuxSysctl::setInt32(std::string name, std::int32_t value)
{
    fixed_[std::move(name)] = bytesOf(value);
}

std::vector<char> LinuxSysctl::liveValue(std::string_view name, bool* known) const
{
    *known = true;
    if (name == "vm.swapusage") {
        const auto text = textfile::read(root_ / "proc/meminfo");
        if (!text) {
            *known = false;
            return {};
        }
        std::uint64_t totalKb = 0;
        std::uint64_t freeKb = 0;
        for (const auto line : textfile::lines(*text)) {
            const auto parts = textfile::fields(line);
            if (parts.size() >= 2 && parts[0] == "SwapTotal:") {
                totalKb = textfile::parseUnsigned(parts[1]).value_or(0);
            } else if (parts.size() >= 2 && parts[0] == "SwapFree:") {
                freeKb = textfile::parseUnsigned(parts[1]).value_or(0);
            }
        }
        // The subtraction below is unsigned and would wrap if free exceeded total. With 2048 kB
        // total and 512 kB free, used is 1536 * 1024 = 1572864 bytes.
        freeKb = std::min(freeKb, totalKb);
        SwapUsage usage;
        usage.total = totalKb * 1024;
        usage.available = freeKb * 1024;
        usage.used = (totalKb - freeKb) * 1024;
        const long page = ::sysconf(_SC_PAGESIZE);
        usage.pageSize = page > 0 ? static_cast<std::uint32_t>(page) : 4096;
        return bytesOf(usage);
    }
    if (name == "kern.memorystatus_vm_pressure_level") {
        std::int32_t level = 1;
        if (const auto text = textfile::read(root_ / "proc/pressure/memory", textfile::kSmallFileLimit)) {
            // "full" is tested first because time when all tasks stall also counts as "some"; the
            // other order would report 2 where 4 is due.
            if (pressureAverage10(*text, "full").value_or(0) >= 10.0) {
                level = 4;
            } else if (pressureAverage10(*text, "some").value_or(0) >= 10.0) {
                level = 2;
            }
        }
        return bytesOf(level);
    }
    *known = false;
    return {};
}

int LinuxSysctl::byName(std::string_view name, void* output, std::size_t* size)
{
    if (size == nullptr) {
        return -1;
    }
    std::vector<char> bytes;
    // The map's transparent comparator lets a string_view be looked up without building a string.
    if (const auto found = fixed_.find(name); found != fixed_.end()) {
        bytes = found->second;
    } else {
        bool known = false;
        bytes = liveValue(name, &known);
        if (!known) {
            return -1;
        }
    }
    return sysctlAnswer(bytes.data(), bytes.size(), output, size);
}

}  // namespace platform
