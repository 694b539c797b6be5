/*
 * Turns a machine state into a fixed-size byte image, stores it as a file, and reads it back under
 * checks. On the way out, a publisher copies the state into a record, encodes it and replaces the
 * file, all under its mutex. On the way in, the file's type, owner, link count and size are
 * checked before its bytes are decoded, and one failed check drops the whole record. Encoding
 * checks just the counts, the stamp's sign and the name lengths, while decoding also checks every
 * reading's bounds. Both sides spell out the same numeric offsets, so a layout change must be made
 * in both.
 */
#include "virtualsoc/ActivityBoard.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Base/AtomicFile.h"
#include "Base/Io.h"

namespace platform {
namespace {

// put and get copy values in the host's own byte order, so a big-endian build would need byte
// swapping there.
static_assert(std::endian::native == std::endian::little, "the board is laid out little-endian");

constexpr char kMagic[8] = {'K', 'L', 'V', 'B', 'O', 'A', 'R', 'D'};
constexpr std::uint32_t kVersion = 1;
// The offsets build on one another: 104 + 3 * 40 = 224 for the cores, then 224 + 256 * 8 = 2272
// for the check sum. Another cluster slot would shift both, and the assertion below fails until
// kRecordSize follows.
constexpr std::size_t kClusterSlots = 3;
constexpr std::size_t kClusterSize = 40;
constexpr std::size_t kClustersAt = 104;
constexpr std::size_t kCoresAt = kClustersAt + kClusterSlots * kClusterSize;  // 224
constexpr std::size_t kCoreSize = 8;
constexpr std::size_t kChecksumAt = kCoresAt + ActivityBoard::kMaxCores * kCoreSize;  // 2272
constexpr std::size_t kNameSize = 16;
static_assert(kChecksumAt + 8 == ActivityBoard::kRecordSize);

// This name carries no user id because its folder belongs to one user; /dev/shm is shared by all
// users, so names there include the id.
constexpr const char* kRunUserName = "kelvane-activity.board";
constexpr std::string_view kShmPrefix = "kelvane-activity-";
constexpr std::string_view kShmSuffix = ".board";

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size)
{
    // Each byte is mixed in before the multiplication, which wraps modulo 2^64 as unsigned
    // arithmetic does.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Callers name T explicitly, because its size decides how many bytes are written. Nothing checks
// the offset: offset + sizeof(T) must stay inside the record.
template <typename T> void put(std::uint8_t* record, std::size_t offset, T value)
{
    std::memcpy(record + offset, &value, sizeof value);
}

template <typename T> T get(const std::uint8_t* record, std::size_t offset)
{
    // Copying avoids the alignment and aliasing rules that reading through a cast pointer would
    // break.
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

bool inRange(double value, double minimum, double maximum)
{
    // Both ends are included, so a busy fraction of exactly 1 passes; NaN and infinities fail.
    return std::isfinite(value) && value >= minimum && value <= maximum;
}

// Matches anywhere in the name, ignoring ASCII case: "E-Cluster" and "E0-Cluster" match,
// "P0-Cluster" does not, and "Core0" does because it contains "e0". readCluster refuses a slot
// whose name disagrees with its place.
bool readsAsEfficiency(std::string_view name)
{
    std::string text(name);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text.find("e-cluster") != std::string::npos || text.find("e0") != std::string::npos;
}

bool allZero(const std::uint8_t* data, std::size_t size)
{
    return std::all_of(data, data + size, [](std::uint8_t byte) { return byte == 0; });
}

// The busy fractions, frequency, powers and temperature at 32..95, each
// within its bounds.
bool readReadings(const std::uint8_t* p, ActivityRecord& r)
{
    // All fields are filled before the first check, so after a false result the record holds
    // refused values and must be dropped, as decode does. A zeroed temperature fails, since its
    // lower bound is 15.
    r.gpuBusy = get<double>(p, 32);
    r.neuralEngineBusy = get<double>(p, 40);
    r.gpuFrequencyMHz = get<double>(p, 48);
    r.cpuPowerW = get<double>(p, 56);
    r.gpuPowerW = get<double>(p, 64);
    r.neuralEnginePowerW = get<double>(p, 72);
    r.systemPowerW = get<double>(p, 80);
    r.packageTemperatureC = get<double>(p, 88);
    return inRange(r.gpuBusy, 0, 1) && inRange(r.neuralEngineBusy, 0, 1) && inRange(r.gpuFrequencyMHz, 0, 100000) &&
           inRange(r.cpuPowerW, 0, 10000) && inRange(r.gpuPowerW, 0, 10000) &&
           inRange(r.neuralEnginePowerW, 0, 10000) && inRange(r.systemPowerW, 0, 10000) &&
           inRange(r.packageTemperatureC, 15, 130);
}

// One used cluster slot: a printable name with its terminator and zero
// padding, the efficiency flag the slot's place wants, and cores that start
// at `firstCore` and fit in the `coresLeft` not yet taken.
std::optional<ActivityRecord::Cluster> readCluster(const std::uint8_t* slot, bool wantEfficiency,
                                                   std::uint32_t firstCore, std::uint32_t coresLeft)
{
    // The search stops at 16 bytes, so a name without a terminator gives null, and an empty name
    // ends at the slot's start. For "E-Cluster" the terminator is at index 9, and bytes 9 to 15
    // must all be zero.
    const auto* nameEnd = static_cast<const std::uint8_t*>(std::memchr(slot, 0, kNameSize));
    if (nameEnd == nullptr || nameEnd == slot ||
        !allZero(nameEnd, static_cast<std::size_t>(slot + kNameSize - nameEnd))) {
        return std::nullopt;
    }
    ActivityRecord::Cluster cluster;
    cluster.name.assign(reinterpret_cast<const char*>(slot), static_cast<std::size_t>(nameEnd - slot));
    if (!std::all_of(cluster.name.begin(), cluster.name.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; })) {
        return std::nullopt;
    }
    // Kept as a number so that values above 1 can be refused instead of passing for a plain true
    // or false.
    const auto efficiency = get<std::uint32_t>(slot, 16);
    cluster.firstCore = get<std::uint32_t>(slot, 20);
    cluster.coreCount = get<std::uint32_t>(slot, 24);
    cluster.frequencyMHz = get<double>(slot, 32);
    cluster.efficiency = efficiency == 1;
    // The core count is compared with what is left rather than added to firstCore, because that
    // sum could wrap around for a huge count.
    if (efficiency > 1 || cluster.efficiency != wantEfficiency || readsAsEfficiency(cluster.name) != wantEfficiency ||
        get<std::uint32_t>(slot, 28) != 0 || cluster.firstCore != firstCore || cluster.coreCount == 0 ||
        cluster.coreCount > coresLeft || !inRange(cluster.frequencyMHz, 0, 100000)) {
        return std::nullopt;
    }
    return cluster;
}

// The cluster slots: the first `clusterCount` used (the efficiency cluster
// first), covering the `coreCount` cores in order; the others zero.
bool readClusters(const std::uint8_t* p, std::uint32_t clusterCount, std::uint32_t coreCount,
                  std::vector<ActivityRecord::Cluster>& clusters)
{
    // With 10 cores split 4 and 6, the first slot must start at 0 with 10 left, the second at 4
    // with 6 left, and the walk ends at 10. The subtraction below cannot underflow, since
    // readCluster refuses a cluster larger than the rest.
    std::uint32_t nextCore = 0;
    for (std::size_t c = 0; c < kClusterSlots; ++c) {
        const std::uint8_t* slot = p + kClustersAt + c * kClusterSize;
        if (c >= clusterCount) {
            if (!allZero(slot, kClusterSize)) {
                return false;
            }
            continue;
        }
        auto cluster = readCluster(slot, c == 0, nextCore, coreCount - nextCore);
        if (!cluster) {
            return false;
        }
        nextCore += cluster->coreCount;
        clusters.push_back(std::move(*cluster));
    }
    // Clusters that cover fewer cores than the header counts are refused here.
    return nextCore == coreCount;
}

// The core slots: the first `coreCount` used, the others zero.
bool readCores(const std::uint8_t* p, std::uint32_t coreCount, std::vector<ActivityRecord::Core>& cores)
{
    for (std::size_t i = 0; i < ActivityBoard::kMaxCores; ++i) {
        const std::uint8_t* slot = p + kCoresAt + i * kCoreSize;
        if (i >= coreCount) {
            if (!allZero(slot, kCoreSize)) {
                return false;
            }
            continue;
        }
        ActivityRecord::Core core;
        core.cpu = get<std::uint32_t>(slot, 0);
        core.frequencyMHz = get<float>(slot, 4);
        // Processor numbers are stored as found; neither their order nor their uniqueness is
        // checked.
        if (core.cpu >= 65536 || !inRange(core.frequencyMHz, 0, 100000)) {
            return false;
        }
        cores.push_back(core);
    }
    return true;
}

// Opens a folder without following a link in its last component.
base::UniqueFd openFolder(const std::filesystem::path& path)
{
    return base::openDirectory(path, O_NOFOLLOW);
}

// Reads `name` inside an opened folder when it is a plain board file of `uid`.
std::optional<ActivityRecord> readAt(int folder, const char* name, std::uint32_t uid, std::chrono::nanoseconds now)
{
    // Without O_NONBLOCK, opening a FIFO placed under this name would wait for a writer. O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const base::UniqueFd fd = base::openAt(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    // The checks use the opened descriptor, so they describe the very file that is read, even if
    // the name is replaced meanwhile. A file replaced between the open and this check has a link
    // count of 0 and gives no record.
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != uid || info.st_nlink != 1 ||
        info.st_size != static_cast<off_t>(ActivityBoard::kRecordSize)) {
        return std::nullopt;
    }
    const auto text = base::readUpTo(fd.get(), ActivityBoard::kRecordSize);
    // The file can shrink after fstat, and the copy below needs the full length.
    if (!text || text->size() != ActivityBoard::kRecordSize) {
        return std::nullopt;
    }
    ActivityBoard::Bytes bytes{};
    std::memcpy(bytes.data(), text->data(), bytes.size());
    // The same uid is used twice: against the file's owner above and against the writer field
    // inside the record.
    return ActivityBoard::decode(bytes, uid, now);
}

}  // namespace

ActivityRecord ActivityRecord::from(const SocState& state, const SocTopology& topology, std::uint32_t writerUid)
{
    ActivityRecord record;
    record.timestamp = state.time;
    record.writerUid = writerUid;
    record.thermalPressure = state.thermalPressure;
    record.gpuBusy = state.gpuBusy;
    record.neuralEngineBusy = state.neuralEngineBusy;
    record.gpuFrequencyMHz = state.gpuFrequencyMHz;
    record.cpuPowerW = state.cpuPowerW;
    record.gpuPowerW = state.gpuPowerW;
    record.neuralEnginePowerW = state.neuralEnginePowerW;
    record.systemPowerW = state.systemPowerW;
    record.packageTemperatureC = VirtualSoc::sensorReading(state.packageAverageC);
    // The two lists are paired by index: names and core ranges come from the topology, current
    // frequencies from the state. The loop ends with the shorter list.
    for (std::size_t c = 0; c < topology.clusters.size() && c < state.clusters.size(); ++c) {
        const auto& cluster = topology.clusters[c];
        record.clusters.push_back({cluster.name, cluster.efficiency, static_cast<std::uint32_t>(cluster.firstCore),
                                   static_cast<std::uint32_t>(cluster.coreCount), state.clusters[c].frequencyMHz});
    }
    for (const auto& core : state.cores) {
        record.cores.push_back({static_cast<std::uint32_t>(core.cpu), core.frequencyMHz});
    }
    return record;
}

std::optional<ActivityBoard::Bytes> ActivityBoard::encode(const ActivityRecord& r)
{
    // A negative stamp would become a huge unsigned number, which decode refuses.
    if (r.clusters.size() < 2 || r.clusters.size() > kClusterSlots || r.cores.size() < 2 ||
        r.cores.size() > kMaxCores || r.timestamp.count() < 0) {
        return std::nullopt;
    }
    // Starting from zeros matters: unused slots, name padding and the word at slot offset 28 are
    // not written below, yet decode requires them to be zero.
    Bytes bytes{};
    std::uint8_t* p = bytes.data();
    std::memcpy(p, kMagic, sizeof kMagic);
    put<std::uint32_t>(p, 8, kVersion);
    put<std::uint32_t>(p, 12, static_cast<std::uint32_t>(kRecordSize));
    put<std::uint64_t>(p, 16, static_cast<std::uint64_t>(r.timestamp.count()));
    put<std::uint32_t>(p, 24, r.writerUid);
    put<std::uint32_t>(p, 28, static_cast<std::uint32_t>(r.thermalPressure));
    put<double>(p, 32, r.gpuBusy);
    put<double>(p, 40, r.neuralEngineBusy);
    put<double>(p, 48, r.gpuFrequencyMHz);
    put<double>(p, 56, r.cpuPowerW);
    put<double>(p, 64, r.gpuPowerW);
    put<double>(p, 72, r.neuralEnginePowerW);
    put<double>(p, 80, r.systemPowerW);
    put<double>(p, 88, r.packageTemperatureC);
    put<std::uint32_t>(p, 96, static_cast<std::uint32_t>(r.clusters.size()));
    put<std::uint32_t>(p, 100, static_cast<std::uint32_t>(r.cores.size()));
    for (std::size_t c = 0; c < r.clusters.size(); ++c) {
        const auto& cluster = r.clusters[c];
        // At most 15 characters fit, since the terminator takes the sixteenth byte.
        if (cluster.name.empty() || cluster.name.size() >= kNameSize) {
            return std::nullopt;
        }
        std::uint8_t* slot = p + kClustersAt + c * kClusterSize;
        // The name with its terminator; the rest of the field stays zero.
        std::memcpy(slot, cluster.name.c_str(), cluster.name.size() + 1);
        put<std::uint32_t>(slot, 16, cluster.efficiency ? 1 : 0);
        put<std::uint32_t>(slot, 20, cluster.firstCore);
        put<std::uint32_t>(slot, 24, cluster.coreCount);
        put<double>(slot, 32, cluster.frequencyMHz);
    }
    for (std::size_t i = 0; i < r.cores.size(); ++i) {
        std::uint8_t* slot = p + kCoresAt + i * kCoreSize;
        put<std::uint32_t>(slot, 0, r.cores[i].cpu);
        // Narrowed to keep a core slot at 8 bytes; whole MHz values within the reader's bound
        // survive exactly.
        put<float>(slot, 4, static_cast<float>(r.cores[i].frequencyMHz));
    }
    // Must stay the last write, because it covers every byte before it.
    put<std::uint64_t>(p, kChecksumAt, fnv1a(p, kChecksumAt));
    return bytes;
}

std::optional<ActivityRecord> ActivityBoard::decode(std::span<const std::uint8_t> bytes, std::uint32_t expectedUid,
                                                    std::chrono::nanoseconds now)
{
    // Checked first, since every later read uses a fixed offset without a bounds check.
    if (bytes.size() != kRecordSize) {
        return std::nullopt;
    }
    const std::uint8_t* p = bytes.data();
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0 || get<std::uint32_t>(p, 8) != kVersion ||
        get<std::uint32_t>(p, 12) != kRecordSize || get<std::uint64_t>(p, kChecksumAt) != fnv1a(p, kChecksumAt)) {
        return std::nullopt;
    }
    ActivityRecord r;
    const auto stamp = get<std::uint64_t>(p, 16);
    // A larger value would turn negative in the signed conversion below.
    if (stamp > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    // The age limit is inclusive: with now at 10 s, stamps from 8 s to 10 s pass.
    r.timestamp = std::chrono::nanoseconds(static_cast<std::int64_t>(stamp));
    // Stale, or stamped ahead of the reader's clock: no record.
    if (r.timestamp > now || now - r.timestamp > kFreshness) {
        return std::nullopt;
    }
    r.writerUid = get<std::uint32_t>(p, 24);
    const auto pressure = get<std::uint32_t>(p, 28);
    // The bound comes before the cast, so the enum receives only 0 to 3.
    if (r.writerUid != expectedUid || pressure > 3) {
        return std::nullopt;
    }
    r.thermalPressure = static_cast<ThermalPressure>(pressure);
    if (!readReadings(p, r)) {
        return std::nullopt;
    }
    const auto clusterCount = get<std::uint32_t>(p, 96);
    const auto coreCount = get<std::uint32_t>(p, 100);
    if (clusterCount < 2 || clusterCount > kClusterSlots || coreCount < 2 || coreCount > kMaxCores) {
        return std::nullopt;
    }
    if (!readClusters(p, clusterCount, coreCount, r.clusters) || !readCores(p, coreCount, r.cores)) {
        return std::nullopt;
    }
    return r;
}

std::filesystem::path ActivityBoard::pathForUser(std::uint32_t uid, const std::filesystem::path& root)
{
    // The parts are joined without a leading slash, because an absolute right-hand side would
    // discard root.
    const auto runtime = root / "run/user" / std::to_string(uid);
    struct stat info {};
    if (::lstat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid) {
        return runtime / kRunUserName;
    }
    return root / "dev/shm" / (std::string(kShmPrefix) + std::to_string(uid) + std::string(kShmSuffix));
}

bool ActivityBoard::write(const std::filesystem::path& path, const ActivityRecord& record)
{
    const auto bytes = encode(record);
    if (!bytes) {
        return false;
    }
    // Readers check the owner and the mode: the board is the user's alone.
    // It lives in memory-backed folders and is rewritten with every state.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The helper's result tests true on failure, hence the negation.
    return !base::writeFileAtomically(path, text, {.mode = 0600, .durable = false});
}

std::optional<ActivityRecord> ActivityBoard::read(const std::filesystem::path& path, std::uint32_t uid,
                                                  std::chrono::nanoseconds now)
{
    // The file is then opened relative to this descriptor, so renaming the folder meanwhile cannot
    // redirect the lookup.
    const base::UniqueFd folder = openFolder(path.parent_path());
    if (!folder) {
        return std::nullopt;
    }
    return readAt(folder.get(), path.filename().c_str(), uid, now);
}

// Touches no file; the board appears with the first successful publish.
ActivityBoardPublisher::ActivityBoardPublisher(std::filesystem::path path, std::uint32_t uid)
    : path_(std::move(path))
    , uid_(uid)
{}

// Takes no lock, so no publish may still be running. The unlink result is ignored, as the file may
// not have been written yet.
ActivityBoardPublisher::~ActivityBoardPublisher()
{
    ::unlink(path_.c_str());
}

void ActivityBoardPublisher::publish(const SocState& state, const SocTopology& topology)
{
    // Held across the file write too, so that comparing the time and replacing the file form one
    // step between threads.
    std::lock_guard lock(mutex_);
    // A state with the same time is skipped as well. The initial -1 lets a state at time 0
    // through.
    if (state.time <= lastWritten_) {
        return;
    }
    if (ActivityBoard::write(path_, ActivityRecord::from(state, topology, uid_))) {
        // Advanced only on success, so after a failed write the same state can be published again.
        lastWritten_ = state.time;
    }
}

}  // namespace platform
