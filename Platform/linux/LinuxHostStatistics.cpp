/*
 * Turns the text of proc files below root_ into processor ticks, memory page counts and load
 * averages, keeping nothing between calls. Ticks pass from parseProcStat() through
 * numberedProcessorTicks() to processorLoadInfo(), which drops the processor numbers. Memory
 * figures are balanced in kB first and divided into pages last, using pageSize(), which asks the
 * system and not root_.
 */
#include "linux/LinuxHostStatistics.h"

#include <algorithm>
#include <map>
#include <string>

#include <unistd.h>

#include "linux/TextFile.h"

namespace platform {
namespace {

// Keeps the low 32 bits: 4294967301 becomes 5. Sums are formed in 64 bits before they are cut.
std::uint32_t wrap32(std::uint64_t value)
{
    return static_cast<std::uint32_t>(value & 0xFFFFFFFFULL);
}

// "Name:   1234 kB" lines; values in kB (or plain counts).
std::map<std::string, std::uint64_t, std::less<>> parseMeminfo(std::string_view text)
{
    // The transparent comparator lets a string_view be looked up without building a string. If a
    // name occurs twice, emplace keeps the first value.
    std::map<std::string, std::uint64_t, std::less<>> values;
    for (const auto line : textfile::lines(text)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const auto parts = textfile::fields(line.substr(colon + 1));
        if (parts.empty()) {
            continue;
        }
        if (auto value = textfile::parseUnsigned(parts[0])) {
            values.emplace(std::string(line.substr(0, colon)), *value);
        }
    }
    return values;
}

}  // namespace

std::vector<NumberedProcessorTicks> parseProcStat(std::string_view text)
{
    std::vector<NumberedProcessorTicks> result;
    for (const auto line : textfile::lines(text)) {
        // The digit test rejects the aggregate line, where a space follows "cpu".
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') {
            continue;
        }
        const auto parts = textfile::fields(line);
        if (parts.size() < 5) {
            continue;
        }
        const auto number = textfile::parseUnsigned(parts[0].substr(3));
        std::uint64_t column[8] = {};
        // The bound keeps the number well inside int for the cast below.
        bool valid = number.has_value() && *number < 1u << 20;
        // Needs the name and four counters; later columns that are absent stay 0, and those past
        // the eighth are ignored. One unreadable column among those used drops the whole line.
        const std::size_t available = std::min<std::size_t>(parts.size() - 1, 8);
        for (std::size_t i = 0; valid && i < available; ++i) {
            const auto value = textfile::parseUnsigned(parts[i + 1]);
            valid = value.has_value();
            column[i] = value.value_or(0);
        }
        if (!valid) {
            continue;
        }
        // user nice system idle iowait irq softirq steal
        NumberedProcessorTicks entry;
        entry.cpu = static_cast<int>(*number);
        entry.ticks.user = wrap32(column[0]);
        entry.ticks.nice = wrap32(column[1]);
        // For "cpu0 100 5 30 800 20 1 4 0" system is 30 + 1 + 4 = 35 and idle is 800 + 20 = 820.
        entry.ticks.system = wrap32(column[2] + column[5] + column[6]);
        entry.ticks.idle = wrap32(column[3] + column[4]);
        result.push_back(entry);
    }
    return result;
}

LinuxHostStatistics::LinuxHostStatistics(std::filesystem::path root)
    : root_(std::move(root))
{}

std::optional<std::vector<NumberedProcessorTicks>> LinuxHostStatistics::numberedProcessorTicks()
{
    const auto text = textfile::read(root_ / "proc/stat", 4 << 20);
    if (!text) {
        return std::nullopt;
    }
    auto ticks = parseProcStat(*text);
    if (ticks.empty()) {
        return std::nullopt;
    }
    return ticks;
}

std::optional<std::vector<ProcessorTicks>> LinuxHostStatistics::processorLoadInfo()
{
    auto numbered = numberedProcessorTicks();
    if (!numbered) {
        return std::nullopt;
    }
    // Positions follow the file, not the processor numbers: with cpu1 offline, index 1 holds cpu2.
    std::vector<ProcessorTicks> ticks;
    ticks.reserve(numbered->size());
    for (const auto& entry : *numbered) {
        ticks.push_back(entry.ticks);
    }
    return ticks;
}

std::optional<VmStatistics64> LinuxHostStatistics::vmStatistics64()
{
    const auto text = textfile::read(root_ / "proc/meminfo");
    const auto page = pageSize();
    if (!text || !page || *page == 0) {
        return std::nullopt;
    }
    const auto values = parseMeminfo(*text);
    const auto kb = [&](std::string_view name) -> std::uint64_t {
        const auto found = values.find(name);
        return found != values.end() ? found->second : 0;
    };
    // Only these two are indispensable; any other missing name counts as 0.
    if (values.find("MemTotal") == values.end() || values.find("MemFree") == values.end()) {
        return std::nullopt;
    }
    const std::uint64_t total = kb("MemTotal");
    // Capping free at total keeps the bounds of the clamp below in order, which std::clamp
    // requires, and the clamp in turn keeps both later subtractions from wrapping below zero.
    const std::uint64_t memFree = std::min(kb("MemFree"), total);
    std::uint64_t available =
        values.count("MemAvailable") != 0 ? kb("MemAvailable") : memFree + kb("Buffers") + kb("Cached");
    available = std::clamp(available, memFree, total);

    // Shares out used memory so that no kB is counted twice. With total 16000, free 2000 and
    // available 10000, used is 6000; requests of 1500, 500 and 3000 are granted in full and
    // inactive gets the last 1000. The order of the calls decides who goes short when the requests
    // exceed used.
    std::uint64_t usedLeft = total - available;
    const auto take = [&](std::uint64_t wanted) {
        const std::uint64_t granted = std::min(wanted, usedLeft);
        usedLeft -= granted;
        return granted;
    };
    const std::uint64_t wired = take(kb("SUnreclaim") + kb("KernelStack") + kb("PageTables") + kb("Unevictable"));
    const std::uint64_t compressor = take(kb("Zswap"));
    const std::uint64_t active = take(kb("Active(anon)"));
    const std::uint64_t inactive = take(usedLeft);

    // At least 1, so the divisions hold for a page under 1024 bytes. Each count rounds down
    // separately, so their sum can fall a few pages short.
    const std::uint64_t pageKb = std::max<std::uint64_t>(*page / 1024, 1);
    VmStatistics64 stats;
    stats.freeCount = memFree / pageKb;
    stats.speculativeCount = (available - memFree) / pageKb;
    stats.wireCount = wired / pageKb;
    stats.compressorPageCount = compressor / pageKb;
    stats.activeCount = active / pageKb;
    stats.inactiveCount = inactive / pageKb;
    return stats;
}

std::optional<std::uint64_t> LinuxHostStatistics::pageSize()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    if (size <= 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size);
}

int LinuxHostStatistics::loadAverages(double* averages, int count)
{
    if (averages == nullptr || count <= 0) {
        return -1;
    }
    const auto line = textfile::readLine(root_ / "proc/loadavg");
    if (!line) {
        return -1;
    }
    const auto parts = textfile::fields(*line);
    int filled = 0;
    // Stops at the first bad value and returns how many were stored; later elements of averages
    // are left untouched. The limit of 3 matters because the fourth field of the file is not a
    // load.
    for (int i = 0; i < std::min(count, 3) && i < static_cast<int>(parts.size()); ++i) {
        const auto value = textfile::parseReal(parts[static_cast<std::size_t>(i)]);
        if (!value || *value < 0) {
            break;
        }
        averages[i] = *value;
        ++filled;
    }
    return filled > 0 ? filled : -1;
}

}  // namespace platform
