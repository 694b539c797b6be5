/*
 * Pins down how SensorAccessState behaves as a value: which states are equal, which carry a
 * reason, and how a state is written as text. States come from the named factories or the default
 * constructor and are held against literal expectations, mostly in tables. The tests share no
 * state, so they can run in any order.
 */
#include "Telemox/SensorAccessState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using telemox::SensorAccessState;

namespace {

TEST(SensorAccessState, EqualityComparesCasesAndReasons)
{
    struct Entry {
        SensorAccessState state;
        std::string identity;  // equal identities <=> equal states
    };
    // The second and third entries repeat a reason and the default constructor stands beside
    // standby(), so equal pairs occur off the diagonal too. The other reasons differ only in
    // letter case, a trailing space or being empty.
    const std::vector<Entry> entries = {
        {SensorAccessState::unavailable(""), "unavailable:"},
        {SensorAccessState::unavailable("Daemon not found."), "unavailable:Daemon not found."},
        {SensorAccessState::unavailable("Daemon not found."), "unavailable:Daemon not found."},
        {SensorAccessState::unavailable("daemon not found."), "unavailable:daemon not found."},
        {SensorAccessState::unavailable("Daemon not found. "), "unavailable:Daemon not found. "},
        {SensorAccessState::standby(), "standby"},
        {SensorAccessState(), "standby"},
        {SensorAccessState::requiresApproval(), "requiresApproval"},
        {SensorAccessState::ready(), "ready"},
    };
    // Nine entries give 81 ordered pairs, so symmetry and comparison with itself are covered as
    // well.
    for (const Entry& lhs : entries) {
        for (const Entry& rhs : entries) {
            SCOPED_TRACE(lhs.identity + " vs " + rhs.identity);
            EXPECT_EQ(lhs.state == rhs.state, lhs.identity == rhs.identity);
            EXPECT_EQ(lhs.state != rhs.state, lhs.identity != rhs.identity);
        }
    }
}

TEST(SensorAccessState, ReasonBelongsToUnavailableOnly)
{
    EXPECT_EQ(SensorAccessState::unavailable("No helper.").reason(), "No helper.");
    // An empty reason is still present, unlike the nullopt that ready() gives.
    EXPECT_EQ(SensorAccessState::unavailable("").reason(), "");
    EXPECT_EQ(SensorAccessState::ready().reason(), std::nullopt);
    EXPECT_EQ(SensorAccessState::unavailable("x").kind(), SensorAccessState::Case::unavailable);
    EXPECT_EQ(SensorAccessState().kind(), SensorAccessState::Case::standby);
}

TEST(SensorAccessState, TextFormEscapesTheReason)
{
    struct Case {
        SensorAccessState state;
        std::string text;
    };
    const Case cases[] = {
        {SensorAccessState::standby(), "standby"},
        {SensorAccessState::requiresApproval(), "requiresApproval"},
        {SensorAccessState::ready(), "ready"},
        {SensorAccessState::unavailable(""), R"(unavailable(""))"},
        {SensorAccessState::unavailable("Helper said \"no\"."), R"(unavailable("Helper said \"no\"."))"},
        {SensorAccessState::unavailable("C:\\path"), R"(unavailable("C:\\path"))"},
        {SensorAccessState::unavailable("it's fine"), R"(unavailable("it's fine"))"},
        {SensorAccessState::unavailable("a\nb\rc\td"), R"(unavailable("a\nb\rc\td"))"},
        {SensorAccessState::unavailable(std::string("nul\0end", 7)), R"(unavailable("nul\0end"))"},
        {SensorAccessState::unavailable("\x01\x1b[31m\x7f"), R"(unavailable("\u{01}\u{1B}[31m\u{7F}"))"},
        // C1 controls are control characters too; other non-ASCII text stays.
        {SensorAccessState::unavailable("\u0085caf\u00e9 \u2014 \u00fcber"),
         "unavailable(\"\\u{85}caf\u00e9 \u2014 \u00fcber\")"},
        // A byte that is not UTF-8 shows as U+FFFD.
        {SensorAccessState::unavailable("bad\xff"), "unavailable(\"bad\uFFFD\")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.state.description(), c.text);
    }
}

}  // namespace
