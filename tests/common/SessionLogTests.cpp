#include <gtest/gtest.h>

#include <QRegularExpression>

#include <fstream>
#include <sstream>

#include "FakePlatform.h"
#include "Platform/Bundle.h"
#include "common/SessionLog.h"
#include "TemporaryDirectory.h"

namespace {

std::vector<std::string> lines(const std::filesystem::path& path)
{
    std::ifstream stream(path);
    std::vector<std::string> result;
    for (std::string line; std::getline(stream, line);) {
        result.push_back(line);
    }
    return result;
}

// The message of a line, after its "[HH:mm:ss.SSS] " prefix (checked).
std::string message(const std::string& line)
{
    static const QRegularExpression prefix(QStringLiteral("^\\[\\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] "));
    EXPECT_TRUE(prefix.match(QString::fromStdString(line)).hasMatch()) << line;
    return line.size() >= 15 ? line.substr(15) : std::string();
}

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
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"last_session.log", "previous_session.log"}));
    EXPECT_EQ(message(lines(log.previousFile())[7]), "Test: run second");
    EXPECT_EQ(message(lines(log.currentFile())[7]), "Test: run third");
}

TEST_F(SessionLogTest, MissingValuesReadAsQuestionMarksAndUnknown)
{
    SessionLog log(folder);
    sysctl.remove("hw.model");
    TemporaryDirectory empty;
    platform::Bundle noInfo(empty.path() / "None.app");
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
    log.end();
    std::map<int, int> next;
    int count = 0;
    for (const auto& line : lines(log.currentFile())) {
        int t = 0;
        int i = 0;
        if (std::sscanf(message(line).c_str(), "Test: thread %d line %d", &t, &i) == 2) {
            EXPECT_EQ(i, next[t]++);
            ++count;
        }
    }
    EXPECT_EQ(count, 200);
}
