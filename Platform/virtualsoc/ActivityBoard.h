#pragma once

// The activity board: where the application's machine model publishes its
// latest state for the powermetrics tool, which runs as root in another
// process. One fixed-size binary record per user, replaced whole by a rename
// at each model update.
//
// Location (decided from the user id alone, never from the environment):
//   /run/user/<uid>/kelvane-activity.board   when /run/user/<uid> is a folder
//                                            owned by that user (not a link)
//   /dev/shm/kelvane-activity-<uid>.board    otherwise
//
// Record (kRecordSize bytes, little-endian):
//      0   8  magic "KLVBOARD"
//      8   4  version (1)
//     12   4  record size
//     16   8  time stamp, ns of CLOCK_BOOTTIME
//     24   4  writer's user id
//     28   4  thermal pressure (0 Nominal, 1 Moderate, 2 Heavy, 3 Trapping)
//     32   8  GPU busy fraction            (0..1)
//     40   8  Neural Engine busy fraction  (0..1)
//     48   8  GPU frequency, MHz           (0..100000)
//     56   8  CPU power, W                 (0..10000)
//     64   8  GPU power, W                 (0..10000)
//     72   8  Neural Engine power, W       (0..10000)
//     80   8  system power, W              (0..10000)
//     88   8  package temperature, °C      (15..130)
//     96   4  cluster count (2..3)
//    100   4  core count (2..kMaxCores)
//    104 120  3 clusters of 40 bytes: name (16, NUL-padded, printable),
//             efficiency (4: 1 for the first, 0 for the others), first core
//             (4), core count (4), zero (4), frequency MHz (8); unused slots zero
//    224 2048 kMaxCores cores of 8 bytes: host processor number (4), frequency
//             MHz (4, float); unused slots zero
//   2272   8  FNV-1a 64 of bytes 0 to 2271
//
// A reader checks all of it: size, magic, version, the check sum, every
// bound, the cluster layout, zero padding, the writer against the file's
// owner, and the age: a record older than kFreshness (or from the future)
// counts as no record, that is, an idle machine.
//
// Root reading for another user: the tool takes no path from anyone. It
// walks the two fixed places above, opens each candidate without following
// links, relative to a folder it opened itself (also without following), and
// reads it only when it is a regular file with one link, exactly
// kRecordSize long, owned by the user its place names (and, under /run/user,
// inside a folder that user owns). A user can therefore only make root read
// a small file that user wrote; among the fresh records, the newest wins.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "virtualsoc/VirtualSoc.h"

namespace platform {

struct ActivityRecord {
    struct Cluster {
        std::string name;
        bool efficiency = false;
        std::uint32_t firstCore = 0;
        std::uint32_t coreCount = 0;
        double frequencyMHz = 0;
    };
    struct Core {
        std::uint32_t cpu = 0;  // the host processor the core reads
        double frequencyMHz = 0;
    };

    std::chrono::nanoseconds timestamp{0};
    std::uint32_t writerUid = 0;
    ThermalPressure thermalPressure = ThermalPressure::nominal;
    double gpuBusy = 0;
    double neuralEngineBusy = 0;
    double gpuFrequencyMHz = 0;
    double cpuPowerW = 0;
    double gpuPowerW = 0;
    double neuralEnginePowerW = 0;
    double systemPowerW = 0;
    double packageTemperatureC = 0;
    std::vector<Cluster> clusters;
    std::vector<Core> cores;

    static ActivityRecord from(const SocState& state, const SocTopology& topology, std::uint32_t writerUid);
};

class ActivityBoard {
public:
    static constexpr std::size_t kRecordSize = 2280;
    static constexpr std::size_t kMaxCores = 256;
    static constexpr std::chrono::nanoseconds kFreshness = std::chrono::seconds(2);

    using Bytes = std::array<std::uint8_t, kRecordSize>;

    // Nothing when the record cannot be laid out (too many cores or clusters).
    static std::optional<Bytes> encode(const ActivityRecord& record);
    // Nothing for a short, long, malformed, foreign or stale record.
    static std::optional<ActivityRecord> decode(std::span<const std::uint8_t> bytes, std::uint32_t expectedUid,
                                                std::chrono::nanoseconds now);

    // The user's board under `root` ("/" on the machine).
    static std::filesystem::path pathForUser(std::uint32_t uid, const std::filesystem::path& root = "/");

    // Replaces the file at `path` whole (temporary file and rename).
    static bool write(const std::filesystem::path& path, const ActivityRecord& record);
    // The record of one board file written by `uid`, under the checks above.
    static std::optional<ActivityRecord> read(const std::filesystem::path& path, std::uint32_t uid,
                                              std::chrono::nanoseconds now);
};

// Publishes a model's states to one board file, never replacing a newer
// record by an older one. Thread-safe.
class ActivityBoardPublisher {
public:
    ActivityBoardPublisher(std::filesystem::path path, std::uint32_t uid);
    // Removes the board file.
    ~ActivityBoardPublisher();

    ActivityBoardPublisher(const ActivityBoardPublisher&) = delete;
    ActivityBoardPublisher& operator=(const ActivityBoardPublisher&) = delete;

    void publish(const SocState& state, const SocTopology& topology);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::uint32_t uid_;
    std::mutex mutex_;
    std::chrono::nanoseconds lastWritten_{-1};
};

}  // namespace platform
