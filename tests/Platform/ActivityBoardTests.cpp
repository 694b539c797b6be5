// The activity board: the record's layout and strict reading, and the file
// checks a root reader relies on.

#include <cmath>
#include <cstring>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ActivityRecords.h"
#include "FakePlatform.h"
#include "virtualsoc/ActivityBoard.h"
#include "TemporaryDirectory.h"

using namespace std::chrono_literals;
using platform::ActivityBoard;
using platform::ActivityRecord;

namespace {

// Files the tests write belong to this process, so one uid serves both as the writer named in a
// record and as the owner of the file.
const auto kUid = static_cast<std::uint32_t>(::getuid());
// A fixed present passed to the reader, so that a record's age is the same in each run and does
// not depend on the machine's clock.
constexpr std::chrono::nanoseconds kNow = std::chrono::hours(5);

// The default stamp lies half a second before kNow, so a test can shift the reader's clock either
// way: later to age the record, or more than 500 ms earlier to put the stamp in the future.
ActivityRecord sampleRecord(std::chrono::nanoseconds stamp = kNow - 500ms)
{
    return activityRecord(stamp, kUid);
}

// Computes 64-bit FNV-1a over everything but the last eight bytes, which hold the hash itself.
// Call it after the last change to the record: a later change leaves the hash stale, and the
// record is then refused for that alone.
void rewriteChecksum(ActivityBoard::Bytes& bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < ActivityBoard::kRecordSize - 8; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    std::memcpy(bytes.data() + ActivityBoard::kRecordSize - 8, &hash, 8);
}

void writeBytes(const std::filesystem::path& path, const void* data, std::size_t size)
{
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // the caller opens it for reading.
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

TEST(ActivityBoard, RecordRoundTrips)
{
    const auto bytes = ActivityBoard::encode(sampleRecord());
    ASSERT_TRUE(bytes);
    const auto record = ActivityBoard::decode(*bytes, kUid, kNow);
    ASSERT_TRUE(record);
    const auto expected = sampleRecord();
    EXPECT_EQ(record->timestamp, expected.timestamp);
    EXPECT_EQ(record->thermalPressure, expected.thermalPressure);
    EXPECT_EQ(record->gpuBusy, expected.gpuBusy);
    EXPECT_EQ(record->gpuPowerW, expected.gpuPowerW);
    EXPECT_EQ(record->packageTemperatureC, expected.packageTemperatureC);
    // The sizes are asserted, not just expected: the lines below index into the vectors and would
    // read past the end of a shorter one.
    ASSERT_EQ(record->clusters.size(), 3u);
    EXPECT_EQ(record->clusters[1].name, "P0-Cluster");
    EXPECT_EQ(record->clusters[2].firstCore, 5u);
    EXPECT_EQ(record->clusters[2].frequencyMHz, 3000.0);
    ASSERT_EQ(record->cores.size(), 8u);
    EXPECT_EQ(record->cores[7].cpu, 7u);
    EXPECT_EQ(record->cores[7].frequencyMHz, 2750.0);
}

TEST(ActivityBoard, ReaderRejectsShortStaleForeignAndGarbageRecords)
{
    const auto good = *ActivityBoard::encode(sampleRecord());
    const std::span<const std::uint8_t> all(good);
    EXPECT_FALSE(ActivityBoard::decode(all.first(ActivityBoard::kRecordSize - 1), kUid, kNow)) << "short";
    std::vector<std::uint8_t> longer(good.begin(), good.end());
    longer.push_back(0);
    EXPECT_FALSE(ActivityBoard::decode(longer, kUid, kNow)) << "long";
    // The stamp is kNow - 500 ms, so the age here is 500 + 1600 = 2100 ms, over the limit. With
    // 1500 ms it is exactly 2000 ms and still passes: the limit is inclusive.
    EXPECT_FALSE(ActivityBoard::decode(good, kUid, kNow + 1600ms)) << "older than two seconds";
    EXPECT_TRUE(ActivityBoard::decode(good, kUid, kNow + 1500ms)) << "exactly two seconds old";
    // One second before kNow is 500 ms before the stamp, which makes the age negative.
    EXPECT_FALSE(ActivityBoard::decode(good, kUid, kNow - 1s)) << "from the future";
    EXPECT_FALSE(ActivityBoard::decode(good, kUid + 1, kNow)) << "another writer";

    ActivityBoard::Bytes garbage;
    // A formula instead of random bytes, so a failure repeats. Values wrap at 256: index 2 gives 2
    // * 131 + 7 = 269, stored as 13.
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    EXPECT_FALSE(ActivityBoard::decode(garbage, kUid, kNow)) << "garbage";
    ActivityBoard::Bytes zero{};
    EXPECT_FALSE(ActivityBoard::decode(zero, kUid, kNow)) << "zeros";

    // One way to spoil a good record. With fixChecksum the hash is made to match again, so a
    // refusal must come from the check of the field itself; without it the stale hash is what
    // gives the record away.
    struct Case {
        const char* name;
        std::function<void(ActivityBoard::Bytes&)> change;
        bool fixChecksum;
    };
    // Offsets count from the start of the record. Clusters begin at 104 with 40 bytes each, so
    // three of them end at 224, where the cores begin with 8 bytes each; 224 + 8 * 8 = 288 is the
    // first slot after the sample's eight cores. The second cluster normally starts at core 2, so
    // writing 3 there leaves core 2 in no cluster.
    const std::vector<Case> cases = {
        {"a flipped byte", [](auto& b) { b[60] ^= 0x01; }, false},
        {"wrong magic", [](auto& b) { b[0] = 'X'; }, true},
        {"newer version", [](auto& b) { b[8] = 2; }, true},
        {"NaN power",
         [](auto& b) {
             // Comparisons with NaN are false, so a check that only refuses values below or above
             // a bound would let it through.
             const double nan = NAN;
             std::memcpy(b.data() + 56, &nan, 8);
         },
         true},
        {"busy above one",
         [](auto& b) {
             const double two = 2;
             std::memcpy(b.data() + 32, &two, 8);
         },
         true},
        {"unknown pressure", [](auto& b) { b[28] = 4; }, true},
        {"too many cores",
         [](auto& b) {
             const std::uint32_t n = 300;
             std::memcpy(b.data() + 100, &n, 4);
         },
         true},
        {"clusters leave a gap", [](auto& b) { b[104 + 40 + 20] = 3; }, true},
        {"performance cluster named like efficiency", [](auto& b) { std::memcpy(b.data() + 104 + 40, "E0", 2); }, true},
        {"bytes after a name", [](auto& b) { b[104 + 15] = 'x'; }, true},
        {"unused core slot not zero", [](auto& b) { b[224 + 8 * 8] = 1; }, true},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so the damage of one cannot cause the refusal of the
        // next.
        auto bytes = good;
        c.change(bytes);
        if (c.fixChecksum) {
            rewriteChecksum(bytes);
        }
        EXPECT_FALSE(ActivityBoard::decode(bytes, kUid, kNow)) << c.name;
    }
}

TEST(ActivityBoard, ClusterNameFillsItsFieldUpToItsTerminator)
{
    auto record = sampleRecord();
    record.clusters[1].name = "P0-Cluster-1234";  // 15 characters: with the terminator, the whole field
    const auto bytes = ActivityBoard::encode(record);
    ASSERT_TRUE(bytes);
    // The second cluster's name field covers bytes 144 to 159. Fifteen characters fill 144 to 158,
    // which leaves 159 for the zero.
    EXPECT_EQ((*bytes)[104 + 40 + 15], 0) << "terminator";
    const auto decoded = ActivityBoard::decode(*bytes, kUid, kNow);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->clusters[1].name, "P0-Cluster-1234");
    EXPECT_EQ(decoded->clusters[1].firstCore, 2u) << "the fields after the name";
    EXPECT_EQ(decoded->clusters[2].name, "P1-Cluster");

    record.clusters[1].name = "P0-Cluster-12345";
    EXPECT_FALSE(ActivityBoard::encode(record)) << "no room for the terminator";
    record.clusters[1].name.clear();
    EXPECT_FALSE(ActivityBoard::encode(record)) << "empty";
}

TEST(ActivityBoard, FileReaderTakesOnlyPlainFilesOfTheirUser)
{
    TemporaryDirectory folder;
    const auto board = folder.path() / "board";
    ASSERT_TRUE(ActivityBoard::write(board, sampleRecord()));
    EXPECT_EQ(std::filesystem::file_size(board), ActivityBoard::kRecordSize);
    EXPECT_TRUE(ActivityBoard::read(board, kUid, kNow));
    EXPECT_FALSE(ActivityBoard::read(board, kUid + 1, kNow)) << "owned by someone else";

    const auto link = folder.path() / "link";
    std::filesystem::create_symlink(board, link);
    // The link leads to the board that was just read successfully, so only the link itself can be
    // the reason for the refusal.
    EXPECT_FALSE(ActivityBoard::read(link, kUid, kNow)) << "symbolic link";

    const auto hard = folder.path() / "hard";
    std::filesystem::create_hard_link(board, hard);
    // The original name is read here, not the new one: the second link counts against the file
    // under either name. Removing it below brings the link count back to one.
    EXPECT_FALSE(ActivityBoard::read(board, kUid, kNow)) << "a second name for the file";
    std::filesystem::remove(hard);

    const auto bytes = *ActivityBoard::encode(sampleRecord());
    const auto shortFile = folder.path() / "short";
    writeBytes(shortFile, bytes.data(), bytes.size() - 8);
    EXPECT_FALSE(ActivityBoard::read(shortFile, kUid, kNow));
    EXPECT_FALSE(ActivityBoard::read(folder.path(), kUid, kNow)) << "a folder";
    // Opening a pipe to read normally waits for a writer, and there is none here. A reader that
    // opened it in blocking mode would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ActivityBoard::read(folder.path() / "fifo", kUid, kNow)) << "a pipe";
}

TEST(ActivityBoard, PlacesBoards)
{
    TemporaryDirectory root;
    // The order matters: the per-user runtime folder does not exist yet, so the path falls back to
    // the shared folder, where the uid in the file name keeps users apart. Once the folder is
    // created below, it takes precedence.
    EXPECT_EQ(ActivityBoard::pathForUser(kUid, root.path()),
              root.path() / "dev/shm" / ("kelvane-activity-" + std::to_string(kUid) + ".board"));
    const auto runtime = root.path() / "run/user" / std::to_string(kUid);
    std::filesystem::create_directories(runtime);
    EXPECT_EQ(ActivityBoard::pathForUser(kUid, root.path()), runtime / "kelvane-activity.board");
}

using platform::ActivityBoardPublisher;

TEST(ActivityBoardPublisher, NeverReplacesANewerRecordAndRemovesItsFile)
{
    TemporaryDirectory folder;
    const auto path = folder.path() / "board";
    FakeHostStatistics host;
    FakeMachineClock clock(kNow);
    // The inputs hold plain pointers, so host and clock are declared before soc and outlive it.
    platform::VirtualSoc::Inputs inputs;
    inputs.hostStatistics = &host;
    inputs.clock = &clock;
    platform::VirtualSoc soc(*platform::VirtualSocDescriptor::builtIn().descriptor, inputs);
    {
        // The inner scope ends the publisher's life before the last check, since its destructor is
        // what removes the file.
        ActivityBoardPublisher publisher(path, kUid);
        auto newer = soc.state();
        auto older = newer;
        older.time -= 1s;
        // Marks the older state: reading back 1 would mean that it had replaced the newer one,
        // whose value is 0.
        older.gpuBusy = 1;
        publisher.publish(newer, soc.topology());
        publisher.publish(older, soc.topology());
        const auto record = ActivityBoard::read(path, kUid, kNow);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->gpuBusy, 0.0);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}
