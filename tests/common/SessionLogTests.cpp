/*
 * Drives SessionLog through whole runs, start, log and end, and then reads its files back from
 * disk. A run writes seven header lines, its messages and a closing line, so the first message
 * sits at index 7 throughout. Starting again moves the last run's file aside as the previous one.
 * The later tests put this under strain with several threads, a full disk and a previous file that
 * cannot be replaced.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "FakePlatform.h"
#include "FullFileSystem.h"
#include "Platform/Bundle.h"
#include "common/SessionLog.h"
#include "TemporaryDirectory.h"
#include "QStringPrinter.h"

namespace {

// getline drops the line end, so a last line cut short looks like a whole one here; a test that
// cares looks at bytesOf instead.
std::vector<std::string> lines(const std::filesystem::path& path)
{
    std::ifstream stream(path);
    std::vector<std::string> result;
    for (std::string line; std::getline(stream, line);) {
        result.push_back(line);
    }
    return result;
}

std::string bytesOf(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// The message of a line, after its "[HH:mm:ss.SSS] " prefix (checked).
std::string message(const std::string& line)
{
    static const QRegularExpression prefix(QStringLiteral("^\\[\\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] "));
    // An EXPECT, so a bad prefix is reported and the function still returns. The prefix is 15
    // characters long: 12 for the time, two brackets and a blank. A shorter line gives an empty
    // message, since substr(15) would throw on it.
    EXPECT_TRUE(prefix.match(QString::fromStdString(line)).hasMatch()) << line;
    return line.size() >= 15 ? line.substr(15) : std::string();
}

// The identity holds pointers to the fixture's own members, so a test that changes sysctl before
// start changes what the header says. The folder is built from home and must stay declared after
// it.
class SessionLogTest : public ::testing::Test {
protected:
    SessionLogTest()
    {
        sysctl.setString("hw.model", "Mac14,6");
        sysctl.setString("machdep.cpu.brand_string", "Apple M2 Max");
        identity = SessionLogIdentity{&bundle, &sysctl, &processInfo};
    }

    TemporaryDirectory home;
    std::filesystem::path folder = home.path() / "Kelvane" / "logs";
    platform::Bundle bundle{KELVANE_TEST_BUNDLE_DIR};
    FakeSysctl sysctl;
    FakeProcessInfo processInfo;
    SessionLogIdentity identity;
};

}  // namespace

TEST_F(SessionLogTest, FirstLaunchMakesTheFolderAndWritesTheHeader)
{
    SessionLog log(folder);
    log.log("Test: dropped before start");
    log.start(identity);
    log.log("Test: recording started");
    log.log("");
    log.end();
    log.log("Test: dropped after end");

    EXPECT_FALSE(std::filesystem::exists(log.previousFile()));
    const auto written = lines(log.currentFile());
    // Seven header lines, the message, the empty message and the closing line make 10; the
    // messages logged before start and after end are not among them.
    ASSERT_EQ(written.size(), 10u);
    const std::string build = *bundle.infoString("CFBundleVersion");
    const std::string version = *bundle.infoString("CFBundleShortVersionString");
    EXPECT_EQ(message(written[0]), "=== Kelvane Session Start ===");
    EXPECT_EQ(message(written[1]), "Version: " + version + " (" + build + ")");
    EXPECT_EQ(message(written[2]), "macOS: Version 15.1 (Build 24B83)");
    EXPECT_EQ(message(written[3]), "Hardware: Mac14,6");
    EXPECT_EQ(message(written[4]), "Chip: Apple M2 Max");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Date: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}$"))
                    .match(QString::fromStdString(message(written[5])))
                    .hasMatch())
        << written[5];
    EXPECT_EQ(message(written[6]), std::string(32, '='));
    EXPECT_EQ(message(written[7]), "Test: recording started");
    EXPECT_EQ(written[8].size(), 15u) << "an empty message keeps its prefix and blank";
    EXPECT_EQ(message(written[9]), "=== Session End ===");
}

TEST_F(SessionLogTest, ThreeLaunchesKeepTheTwoLatestRuns)
{
    SessionLog log(folder);
    for (const char* run : {"first", "second", "third"}) {
        log.start(identity);
        log.log(QStringLiteral("Test: run ") + QLatin1String(run));
        log.end();
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"last_session.log", "previous_session.log"}));
    // The third start replaced the previous file, which held the first run, with the second run's.
    EXPECT_EQ(message(lines(log.previousFile())[7]), "Test: run second");
    EXPECT_EQ(message(lines(log.currentFile())[7]), "Test: run third");
}

TEST_F(SessionLogTest, MissingValuesReadAsQuestionMarksAndUnknown)
{
    SessionLog log(folder);
    sysctl.remove("hw.model");
    TemporaryDirectory empty;
    platform::Bundle noInfo(empty.path() / "None.app");
    // The bundle's folder was never written, so both version values are missing, and hw.model was
    // removed from the sysctl that the identity points to.
    log.start(SessionLogIdentity{&noInfo, &sysctl, &processInfo});
    log.end();
    const auto written = lines(log.currentFile());
    EXPECT_EQ(message(written[1]), "Version: ? (?)");
    EXPECT_EQ(message(written[3]), "Hardware: unknown");
}

TEST_F(SessionLogTest, LinesFromManyThreadsStayWholeAndInOrderPerThread)
{
    SessionLog log(folder);
    log.start(identity);
    constexpr int threadCount = 4;
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 50; ++i) {
                log.log(QStringLiteral("Test: thread %1 line %2").arg(t).arg(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The threads are joined before this, because lines logged after end are dropped.
    log.end();
    std::map<int, int> next;
    int count = 0;
    for (const auto& line : lines(log.currentFile())) {
        int t = 0;
        int i = 0;
        if (std::sscanf(message(line).c_str(), "Test: thread %d line %d", &t, &i) == 2) {
            // The map starts each thread at 0, so every line must carry the next number of its own
            // thread. How the threads interleave is left open; header and closing lines do not
            // match the pattern and are not counted.
            EXPECT_EQ(i, next[t]++);
            ++count;
        }
    }
    EXPECT_EQ(count, 200);
}

TEST_F(SessionLogTest, AFullDiskLosesWholeLinesOnlyAndKeepsTheEarlierRun)
{
    FullFileSystem disk;
    if (!disk.available()) {
        GTEST_SKIP() << disk.problem();
    }
    SessionLog log(disk.path() / "logs");
    for (const char* run : {"first", "second"}) {
        log.start(identity);
        log.log(QStringLiteral("Test: run ") + QLatin1String(run));
        log.end();
    }
    // The second run's file, which the next start must move aside unchanged although the disk is
    // nearly full.
    const std::string earlier = bytesOf(log.currentFile());
    // One page left: the lines fill it, and one of them fits only in part.
    ASSERT_TRUE(disk.fill(4096));
    log.start(identity);
    const QString padding(40, QLatin1Char('x'));
    // A line with a two-digit number takes 70 bytes: 15 of prefix, 14 of text, 40 of padding and
    // the line end. The 200 lines come to about 14000 bytes, far more than the 4096 left.
    for (int line = 0; line < 200; ++line) {
        log.log(QStringLiteral("Test: line ") + QString::number(line) + QLatin1Char(' ') + padding);
    }
    log.end();

    EXPECT_EQ(bytesOf(log.previousFile()), earlier);
    const std::string written = bytesOf(log.currentFile());
    EXPECT_GT(written.size(), 2000u);
    EXPECT_TRUE(written.ends_with('\n')) << "the last line is whole";
    const std::vector<std::string> kept = lines(log.currentFile());
    ASSERT_GT(kept.size(), 7u);
    EXPECT_EQ(message(kept[0]), "=== Kelvane Session Start ===");
    // The lines up to the first that did not fit, then at most the shorter
    // last one, if it still did.
    std::size_t line = 7;
    // Message n stands at index n + 7. The loop stops at the first line that breaks the sequence,
    // so a message written after a lost one would fail the check below.
    while (line < kept.size() &&
           message(kept[line]) == "Test: line " + std::to_string(line - 7) + " " + std::string(40, 'x')) {
        ++line;
    }
    // Beyond index 20 means that at least 14 messages were kept.
    EXPECT_GT(line, 20u);
    if (line < kept.size()) {
        EXPECT_EQ(line + 1, kept.size());
        EXPECT_EQ(message(kept[line]), "=== Session End ===");
    }
    EXPECT_EQ(disk.names(), std::set<std::string>{"logs"});
}

TEST_F(SessionLogTest, AnEarlierRunsFileThatCannotBeMovedAsideIsContinuedNotReplaced)
{
    SessionLog log(folder);
    log.start(identity);
    log.log(QStringLiteral("Test: run first"));
    log.end();
    // A folder with something in it where the earlier file would go.
    std::filesystem::create_directories(log.previousFile() / "kept");
    // A file cannot be renamed over a folder that is not empty, so the new run has to go on in the
    // current file.
    log.start(identity);
    log.log(QStringLiteral("Test: run second"));
    log.end();

    std::vector<std::string> messages;
    for (const std::string& line : lines(log.currentFile())) {
        messages.push_back(message(line));
    }
    // Two runs of nine lines each: the second header starts at index 9 and its message is at 16.
    ASSERT_EQ(messages.size(), 18u);
    EXPECT_EQ(messages[0], "=== Kelvane Session Start ===");
    EXPECT_EQ(messages[7], "Test: run first");
    EXPECT_EQ(messages[9], "=== Kelvane Session Start ===");
    EXPECT_EQ(messages[16], "Test: run second");
    EXPECT_TRUE(std::filesystem::exists(log.previousFile() / "kept"));
}
