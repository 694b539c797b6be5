/*
 * Feeds pieces of a byte stream to a framer that cuts it into samples at NUL bytes. Each table
 * case gets a fresh framer and runs its deliveries in order, since unfinished bytes and the
 * skipping of an oversized sample carry over from one delivery to the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "SampleFramer.h"

using heliond::SampleFramer;
using namespace std::string_literals;

namespace {

struct Delivery {
    std::string bytes;
    std::optional<std::string> sample;  // what the delivery completes
    // Only its length is compared with the framer's; the text is there for the reader.
    std::string bufferAfter;
    // Set just for the delivery that passes the cap, not for later pieces of the same sample.
    bool overflow = false;
};

struct Case {
    const char* name;
    std::size_t capacity;
    std::vector<Delivery> deliveries;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const Case& framing, std::ostream* out)
{
    *out << framing.name;
}

class SampleFramerTable : public ::testing::TestWithParam<Case> {};

TEST_P(SampleFramerTable, CutsTheStreamAtNulBytes)
{
    SampleFramer framer(GetParam().capacity);
    std::string buffered;
    int step = 0;
    for (const Delivery& delivery : GetParam().deliveries) {
        SCOPED_TRACE("delivery " + std::to_string(step++));
        const auto result = framer.append(delivery.bytes);
        EXPECT_EQ(result.sample ? std::optional<std::string>(*result.sample) : std::nullopt, delivery.sample);
        EXPECT_EQ(result.overflowed, delivery.overflow);
        EXPECT_EQ(framer.bufferedSize(), delivery.bufferAfter.size());
    }
}

const std::size_t big = SampleFramer::defaultCapacity;

// Literals with a NUL inside need the s suffix, or the string would end at the first NUL. With a
// cap of 8, "1234" is buffered and "56789" would make 9 bytes, so that sample is dropped; the NUL
// ends the skipping and "ok" comes out of the same call. The NUL does not count towards the cap.
INSTANTIATE_TEST_SUITE_P(
    Framing, SampleFramerTable,
    ::testing::Values(
        Case{"SplitSample", big, {{"<S1 first", std::nullopt, "<S1 first"}, {" half>\0"s, "<S1 first half>", ""}}},
        Case{"SeveralSamplesInOneRead", big, {{"S1\0S2\0S3 start"s, "S2", "S3 start"}}},
        Case{"ReadStartingWithNul",
             big,
             {{"all of S3", std::nullopt, "all of S3"}, {"\0S4 half"s, "all of S3", "S4 half"}}},
        Case{"OnlyNulBytes", big, {{"\0\0"s, std::nullopt, ""}}},
        Case{"EmptyPiecesBetweenSamples", big, {{"\0S1\0\0\0"s, "S1", ""}}},
        Case{"SampleOfExactlyTheCap", 8, {{"12345678\0"s, "12345678", ""}}},
        Case{"OverflowSkipsToTheNextSample",
             8,
             {{"123456789", std::nullopt, "", true},
              {"still the same sample", std::nullopt, ""},
              {"end\0S2\0"s, "S2", ""}}},
        Case{"OverflowAcrossReadsEndedInTheSameRead",
             8,
             {{"1234", std::nullopt, "1234"}, {"56789\0ok\0"s, "ok", "", true}}},
        Case{"OverflowThenNextSampleSplit", 8, {{"123456789\0S"s, std::nullopt, "S", true}, {"2\0"s, "S2", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SampleFramer, ResetForgetsTheUnfinishedSampleAndTheSkipping)
{
    SampleFramer framer(4);
    // Six bytes without a NUL pass the cap of four. Without the reset, "new" would be skipped as
    // the tail of this sample.
    framer.append("123456");
    ASSERT_TRUE(framer.isSkipping());
    framer.reset();
    EXPECT_FALSE(framer.isSkipping());
    EXPECT_EQ(*framer.append("new\0"s).sample, "new");
}

}  // namespace
