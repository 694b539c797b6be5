// The fast reader of stored tests against Qt's JSON reader: whatever the fast
// reader accepts, Qt's reader accepts with the same content; the documents
// the writer makes take the fast road.

#include <gtest/gtest.h>

#include <QFile>

#include <bit>
#include <cstring>
#include <limits>
#include <random>

#include "HistoryTestData.h"
#include "history/StabilityScore.h"
#include "history/StoredJson.h"
#include "history/StoredTest.h"
#include "QStringPrinter.h"

using namespace HistoryTestData;

namespace {

// A file that won't open is recorded as a failure, but the test runs on: readAll() then gives an
// empty array, and the caller's own checks fail on that as well.
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(KELVANE_TEST_FIXTURES_DIR "/history/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// The content of a test, as the (deterministic) writer spells it.
QByteArray content(const StoredTest& test)
{
    // Comparing encoded bytes covers each member the writer stores without listing them here. The
    // fallback text keeps an encode() that gives nothing from being dereferenced.
    return test.encode().value_or("not encodable");
}

// The fast reader may decline, but never accept differently from Qt's reader;
// decode() always ends where Qt's reader ends.
void expectAgreement(const QByteArray& document, const std::string& what)
{
    // Both readers are called directly, since decode() doesn't tell which of them gave its answer.
    const auto fast = StoredJson::readFast(document);
    const auto qt = StoredJson::readWithQt(document);
    if (fast) {
        // This must be fatal because the next line dereferences qt. An ASSERT leaves only this
        // helper, though: the calling test goes on, and a loop that wants to stop has to look at
        // HasFailure().
        ASSERT_TRUE(qt.has_value()) << "fast reader accepted what Qt's refuses: " << what;
        EXPECT_EQ(content(*fast), content(*qt)) << what;
    }
    EXPECT_EQ(StoredTest::decode(document).has_value(), qt.has_value()) << what;

    // The report read straight from the document is the one the decoded test makes.
    const auto report = StoredTest::decodeReport(document);
    ASSERT_EQ(report.has_value(), qt.has_value()) << what;
    if (report) {
        // fromReport() takes the identifier as an argument of its own. Both sides get the same
        // one, empty if the document has none, so a difference below can only come from the
        // reports.
        const QString id = qt->testID.value_or(QString());
        EXPECT_EQ(content(StoredTest::fromReport(*report, id)),
                  content(StoredTest::fromReport(qt->makeReportData(), id)))
            << what;
        EXPECT_EQ(report->summary.sampleCount, qt->makeReportData().summary.sampleCount) << what;
    }

    // The history list's reading ends where Qt's reader ends, with the score
    // of the samples Qt's reader gives.
    const auto overview = StoredTestOverview::decode(document);
    ASSERT_EQ(overview.has_value(), qt.has_value()) << what;
    if (overview) {
        // The overview drops the samples, so its score has to be worked out while reading. Here it
        // is checked against the score of the full sample list.
        EXPECT_EQ(overview->stabilityPercent, overallStabilityPercent(qt->makeReportData().samples)) << what;
        EXPECT_TRUE(overview->test.samples.empty());
        // Clearing the samples of Qt's result leaves what an overview should carry, so the two can
        // be compared as encoded bytes.
        StoredTest header = *qt;
        header.samples.clear();
        EXPECT_EQ(content(overview->test), content(header)) << what;
    }
}

}  // namespace

TEST(StoredJsonTest, WrittenDocumentsTakeTheFastRoadAndReadBackExactly)
{
    std::vector<MetricSample> samples{fullSample(0), bareSample(1), fullSample(2)};
    samples[2].cpuPowerWatts = 5e-324;  // smallest subnormal
    // The largest finite double. Together with the subnormal above it puts both ends of the range
    // through the writer's number format.
    samples[2].gpuPowerWatts = std::numeric_limits<double>::max();
    samples[2].nePowerWatts = -0.0;
    samples[2].temperatures.eCoreAvg = 1e-7;  // written with an exponent
    samples[2].temperatures.pCoreAvg = 1e22;
    ReportData data = report(samples);
    // The name holds characters of two, three and four UTF-8 bytes (U+00FC, U+2019 and U+1F600),
    // all of which the fast reader has to take unescaped.
    data.profile.hostName = QString::fromUtf8("J\u00fcrgen\u2019s Mac \U0001F600");
    // The limit itself must still be accepted, so a check that refused counts equal to the maximum
    // would fail here.
    data.profile.cpuCoreCount = static_cast<int>(StoredJson::maximumCount);

    const QByteArray bytes = *StoredTest::fromReport(data, QStringLiteral("id")).encode();
    const auto fast = StoredJson::readFast(bytes);
    ASSERT_TRUE(fast.has_value()) << "the writer's own documents must not need Qt's reader";
    const auto qt = StoredJson::readWithQt(bytes);
    ASSERT_TRUE(qt.has_value());
    // Compared with the original bytes and not just with each other: reading and writing again
    // must change nothing, even if both readers made the same mistake.
    EXPECT_EQ(content(*fast), bytes);
    EXPECT_EQ(content(*qt), bytes);
    EXPECT_EQ(fast->hostName, data.profile.hostName);
    // The bits are compared because -0.0 == 0.0 is true, so a plain comparison would miss a kept
    // sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*fast->samples[2].nePowerW), 0u) << "-0 is stored as 0";
    EXPECT_EQ(fast->samples[2].cpuPowerW, 5e-324);

    // Texts that need escapes: written so that Qt's reader gets them back.
    StoredTest escaped = *fast;
    // JSON allows no raw control character in a text, so the tab, the newline and the bell need
    // escapes just as the quote and the backslash do.
    escaped.chip = QStringLiteral("quote \" backslash \\ tab \t newline \n bell \a");
    const QByteArray escapedBytes = *escaped.encode();
    EXPECT_EQ(StoredJson::readWithQt(escapedBytes)->chip, escaped.chip);
    EXPECT_EQ(StoredTest::decode(escapedBytes)->chip, escaped.chip);
    expectAgreement(escapedBytes, "escaped chip");
}

TEST(StoredJsonTest, RandomNumbersReadBackBitForBitOnBothRoads)
{
    // A fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    StoredTest test = StoredTest::fromReport(report({bareSample(0)}), QStringLiteral("id"));
    for (int round = 0; round < 50; ++round) {
        std::vector<double> values;
        while (values.size() < 200) {
            // Random bit patterns spread over all exponents, which a uniform range of values would
            // not. Patterns with all exponent bits set, about 1 in 2048, are infinities or NaN and
            // are drawn again, as encode() refuses them.
            const double value = std::bit_cast<double>(random());
            if (std::isfinite(value)) {
                values.push_back(value);
            }
        }
        test.samples[0].pClusterFreqs = values;
        const QByteArray bytes = *test.encode();
        const auto fast = StoredJson::readFast(bytes);
        const auto qt = StoredJson::readWithQt(bytes);
        ASSERT_TRUE(qt.has_value());
        // Declining is allowed for the fast reader, so its values are checked only if it gave
        // some. Qt's reader has to succeed in each round.
        if (fast) {
            EXPECT_EQ(fast->samples[0].pClusterFreqs, values);
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(qt->samples[0].pClusterFreqs[i]),
                      std::bit_cast<std::uint64_t>(values[i]))
                << values[i];
        }
    }
}

TEST(StoredJsonTest, DecimalTextsReadAsQtReadsThem)
{
    // Numbers as other writers may spell them: short and long digit strings,
    // fractions, exponents, leading zeros in the fraction, 19 and 20 digits.
    std::mt19937_64 random(3);
    QByteArray valid = fixture("minimal.json");
    valid.replace("\"cpuCoreCount\": 8.0", "\"cpuCoreCount\": 8");  // 8.0 takes Qt's road
    for (int round = 0; round < 40; ++round) {
        QByteArray list;
        for (int i = 0; i < 100; ++i) {
            std::string token = (random() % 4 == 0) ? "-" : "";
            // Between 1 and 21 digits, so some mantissas pass 18446744073709551615, the largest
            // unsigned 64-bit number, and can't be gathered in one integer.
            const int digits = 1 + static_cast<int>(random() % 21);
            // The first digit is 1 to 9 because JSON forbids a leading zero before further digits.
            std::string mantissa = std::to_string(1 + random() % 9);
            for (int d = 1; d < digits; ++d) {
                mantissa += static_cast<char>('0' + random() % 10);
            }
            // The point may fall anywhere, both ends included. For the mantissa 427, 0 gives
            // 0.427, 1 gives 4.27 and 3 gives 427 without a point, since JSON wants a digit on
            // each side of it.
            const int point = static_cast<int>(random() % (mantissa.size() + 1));
            token += point == 0 ? "0." + mantissa
                                : mantissa.substr(0, point) +
                                      (point < static_cast<int>(mantissa.size()) ? "." + mantissa.substr(point) : "");
            if (random() % 2 == 0) {
                // Exponents run from -30 to 30. With at most 21 digits before them the values stay
                // far inside the range of a double.
                token += "e" + std::to_string(static_cast<int>(random() % 61) - 30);
            }
            list += (i == 0 ? "" : ", ") + QByteArray::fromStdString(token);
        }
        QByteArray document = valid;
        document.replace("\"eClusterFreqs\": [0.0, 0.1, 2.0]", "\"eClusterFreqs\": [" + list + "]");
        // Acceptance is demanded here because expectAgreement() lets the fast reader decline, and
        // a reader that declined each of these lists would pass it.
        ASSERT_TRUE(StoredJson::readFast(document).has_value()) << list.toStdString();
        expectAgreement(document, list.toStdString());
    }
}

TEST(StoredJsonTest, FastReaderNeverAcceptsWhatQtRefusesOrReadsDifferently)
{
    const QByteArray valid = fixture("minimal.json");
    // No verdict is listed beside the edits: Qt's reader decides whether each one is valid, and
    // the fast reader is held to that.
    const struct {
        const char* from;
        const char* to;
    } edits[] = {
        {"\"chip\": \"Apple M1\"", "\"chip\": \"Apple \\u004d1\""},
        {"\"chip\": \"Apple M1\"", "\"chip\": \"Apple M1\", \"chip\": \"Apple M2\""},
        {"\"chip\": \"Apple M1\"", "\"ch\\u0069p\": \"Apple M1\""},
        {"\"chip\": \"Apple M1\"", "\"chip\": \"Apple \xff M1\""},
        {"\"chip\": \"Apple M1\"", "\"chip\": \"Apple \xc3\xa9 M1\""},
        {"\"chip\": \"Apple M1\"", "\"chip\": \"Apple\tM1\""},
        {"\"addedByALaterVersion\"", "\"added\xff\""},
        {"\"addedByALaterVersion\"", "\"added\xc3\xa9\""},
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": 7.0"},
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": 7e0"},
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": 07"},
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": -0"},
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": 9223372036854775807"},
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": 9223372036854775808"},
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": -9223372036854775808"},
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": +7"},
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": null"},
        {"\"gpuClusterCount\": null", "\"gpuClusterCount\": 2.5"},
        {"\"peakGPU\": 97", "\"peakGPU\": 97."},
        {"\"peakGPU\": 97", "\"peakGPU\": .97"},
        {"\"peakGPU\": 97", "\"peakGPU\": 9.7e1"},
        {"\"peakGPU\": 97", "\"peakGPU\": 9.7E+1"},
        {"\"peakGPU\": 97", "\"peakGPU\": 1e400"},
        {"\"peakGPU\": 97", "\"peakGPU\": 1e-400"},
        {"\"peakGPU\": 97", "\"peakGPU\": NaN"},
        {"\"peakGPU\": 97", "\"peakGPU\": Infinity"},
        {"\"peakGPU\": 97", "\"peakGPU\": \"97\""},
        {"\"peakGPU\": 97", "\"peakGPU\": true"},
        {"\"startedAt\": 763637400.25", "\"startedAt\": 1e300"},
        {"\"startedAt\": 763637400.25", "\"startedAt\": -763637400.25"},
        {"{\"anything\": [1, \"two\", null]}",
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"},
        {"{\"anything\": [1, \"two\", null]}", "{\"a\": {\"b\": [true, false, -1.5e-3, {}]}}"},
        {"{\"anything\": [1, \"two\", null]}", "[tru]"},
        {"{\"anything\": [1, \"two\", null]}", "[1,]"},
        {"\"unknownSampleMember\": true", "\"unknownSampleMember\": true, \"ts\": 1"},
        {"\"nePowerW\": 0", "\"nePowerW\": 0, \"nePowerW\": null"},
        {"\"eClusterFreqs\": [0.0, 0.1, 2.0]", "\"eClusterFreqs\": [0.0 0.1]"},
        {"\"eClusterFreqs\": [0.0, 0.1, 2.0]", "\"eClusterFreqs\": null"},
        {"\"pClusterFreqs\": []", "\"pClusterFreqs\": [ ]"},
        {"\"testID\": \"", "\"testID\": null, \"x\": \""},
        {"\"hostName\": \"Air\"", "\"hostName\": \"Air\",\r\n\t \"completed\": false"},
    };
    // Run first, so that a fault in the fixture itself isn't mistaken for the effect of an edit.
    expectAgreement(valid, "the fixture as it is");
    for (const auto& edit : edits) {
        QByteArray edited = valid;
        // Without this check an edit whose text is no longer in the fixture would quietly test the
        // unchanged document.
        ASSERT_TRUE(edited.contains(edit.from)) << edit.from;
        edited.replace(edit.from, edit.to);
        expectAgreement(edited, edit.to);
    }
    // These change the document around its root object: nothing at all, an array, a byte order
    // mark, text, a newline or a NUL after the end, spaces before it, and the closing byte cut
    // off.
    for (const QByteArray& whole : {QByteArray(), QByteArray("[]"), QByteArray("\xef\xbb\xbf") + valid, valid + " x",
                                    valid + "\n", valid + '\0', "  " + valid, valid.left(valid.size() - 1)}) {
        expectAgreement(whole, whole.left(40).toStdString());
    }
}

TEST(StoredJsonTest, DamagedBytesNeverSlipThroughTheFastRoad)
{
    // A small written test, damaged at random: a byte changed, removed or
    // doubled, a few thousand times.
    const QByteArray original = *StoredTest::fromReport(report({fullSample(0), bareSample(1)}), "id").encode();
    // Seeded with a constant, so the round number in a failure message is enough to make the same
    // damage again.
    std::mt19937 random(11);
    // Mostly bytes that mean something in JSON, so that many damaged documents stay close to
    // valid. The last two are a UTF-8 lead byte and one that never occurs in UTF-8.
    const char alphabet[] = "{}[]:,\"\\ 0123456789.eE+-ntrufalsx\xc3\xff";
    for (int round = 0; round < 3000; ++round) {
        QByteArray damaged = original;
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int change = 0; change < changes; ++change) {
            // The position is drawn afresh for each change, because a removal or an insertion has
            // altered the size.
            const auto at = static_cast<qsizetype>(random() % static_cast<unsigned>(damaged.size()));
            switch (random() % 3) {
            // One is taken off the size to leave out the literal's closing NUL.
            case 0: damaged[at] = alphabet[random() % (sizeof alphabet - 1)]; break;
            case 1: damaged.remove(at, 1); break;
            default: damaged.insert(at, damaged.at(at)); break;
            }
        }
        expectAgreement(damaged, "round " + std::to_string(round));
        // Stops at the first bad round, as one fault in a reader could otherwise fill the log with
        // thousands of reports.
        if (HasFailure()) {
            break;
        }
    }
}
