/*
 * Pins the identifier that the history store derives from a hardware profile, the clock, two
 * bundle strings and the disk size. testID packs those outside inputs into the store's services,
 * builds a fresh store and returns its answer, so a test controls what the profile does not hold.
 * Fixed digests keep the field order, separators and number formatting in place, since a change to
 * one character gives another hash. The other tests cover locale independence and the millisecond
 * resolution.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <chrono>

#include "CommaLocale.h"
#include "HistoryTestData.h"
#include "history/TestHistoryStore.h"
#include "QStringPrinter.h"

namespace {

// An empty optional plays a value the system could not supply; it still takes its place in the
// hashed line, as 0 or 0.0.
struct Inputs {
    std::chrono::system_clock::time_point now;
    std::optional<QString> version;
    std::optional<QString> build;
    std::optional<std::int64_t> disk;
};

QString testID(const SystemProfile& profile, const Inputs& inputs)
{
    const TestHistoryStore store(TestHistoryStore::Services{
        .now = [&] { return inputs.now; },
        .bundleInfoString =
            [&](const char* key) {
                // The key is compared as text, because two char pointers would compare by address.
                // A key other than the short version gets the build.
                return std::string_view(key) == "CFBundleShortVersionString" ? inputs.version : inputs.build;
            },
        .rootFileSystemSize = [&] { return inputs.disk; },
        .log = [](const QString&) {},
    });
    return store.makeTestID(profile);
}

// 2025-03-14 09:30:00.123 UTC plus 0.9 ms, which the identifier truncates away.
const std::chrono::system_clock::time_point saveTime{std::chrono::nanoseconds(1741944600123900000LL)};

}  // namespace

// The expected digests were computed by hand:
//   printf '%s' '<line>' | sha256sum
TEST(TestIdentifierTest, DigestOfTheNineFields)
{
    const SystemProfile profile = HistoryTestData::profile();
    // "Mac14,12|Apple M2 Pro|32.0|12|19|494384795648|Version 15.1 (Build 24B83)|1.2.3.456|1741944600123"
    EXPECT_EQ(testID(profile, {saveTime, QStringLiteral("1.2.3"), QStringLiteral("456"), 494384795648}),
              "d79dfcbc68cc8e0bc8b9631b64bc5ec0007f7f5229ee86375a7a82d8029c206b");

    // No GPU core count, no version entries, no disk size, 24.5 GB:
    // "Mac14,12|Apple M2 Pro|24.5|12|0|0|Version 15.1 (Build 24B83)|0.0|1741944600123"
    SystemProfile sparse = profile;
    sparse.gpuCoreCount.reset();
    // Memory is written with one decimal, so 24.5 stays 24.5 while a whole 32 becomes 32.0.
    sparse.totalMemoryGB = 24.5;
    EXPECT_EQ(testID(sparse, {saveTime, std::nullopt, std::nullopt, std::nullopt}),
              "cd521979ae204986f4f145ce5adf35f59bea4d00d3bf6e5329af7ad15359b692");
}

TEST(TestIdentifierTest, SameDigestUnderACommaLocale)
{
    // With a decimal comma in force, a locale-aware formatter would write 32,0 and change the
    // digest.
    CommaLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
    }
    EXPECT_EQ(
        testID(HistoryTestData::profile(), {saveTime, QStringLiteral("1.2.3"), QStringLiteral("456"), 494384795648}),
        "d79dfcbc68cc8e0bc8b9631b64bc5ec0007f7f5229ee86375a7a82d8029c206b");
}

TEST(TestIdentifierTest, EachMillisecondGivesANewIdentifierOfSixtyFourHexDigits)
{
    const SystemProfile profile = HistoryTestData::profile();
    const QString first = testID(profile, {saveTime, std::nullopt, std::nullopt, 1});
    // 123.9 ms plus 0.05 ms is 123.95 ms, still millisecond 123; a full millisecond more gives
    // 124.9 and so 124.
    const QString sameMillisecond =
        testID(profile, {saveTime + std::chrono::microseconds(50), std::nullopt, std::nullopt, 1});
    const QString next = testID(profile, {saveTime + std::chrono::milliseconds(1), std::nullopt, std::nullopt, 1});
    EXPECT_EQ(first, sameMillisecond);
    EXPECT_NE(first, next);
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    EXPECT_TRUE(hex.match(first).hasMatch()) << first.toStdString();
    // A clock before 1970 still gives a defined identifier.
    EXPECT_TRUE(hex.match(testID(profile, {std::chrono::system_clock::time_point(std::chrono::hours(-24)), std::nullopt,
                                           std::nullopt, 1}))
                    .hasMatch());
}
