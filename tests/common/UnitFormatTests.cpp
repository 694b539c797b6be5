#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "CommaLocale.h"
#include "common/UnitFormat.h"

namespace {

TEST(UnitFormat, ReadingsCarryTheirUnitAndMissingOnesAreADash)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> value;
        int decimals;
        const char* unit;
        QString text;
    };
    const Case cases[] = {
        {12.04, 1, "W", "12.0 W"},
        {71.26, 1, "\u00b0C", "71.3 \u00b0C"},
        {97.6, 0, "%", "98 %"},
        {2.346, 2, "GHz", "2.35 GHz"},
        {10.0, 0, "\u00b0C", "10 \u00b0C"},
        {3.5, 2, "", "3.50"},
        {std::nullopt, 1, "W", "\u2014"},
        {nan, 1, "W", "\u2014"},
        {-inf, 0, "\u00b0C", "\u2014"},
    };
    CommaLocale comma;  // the user's decimal comma must not leak into figures
    for (const Case& c : cases) {
        EXPECT_EQ(UnitFormat::reading(c.value, c.decimals, QString::fromUtf8(c.unit)), c.text);
    }
    EXPECT_EQ(UnitFormat::number(1.5, 2), "1.50");
    EXPECT_EQ(UnitFormat::number(nan, 2), "\u2014");
    EXPECT_EQ(UnitFormat::number(std::optional<double>(), 2), "\u2014");
}

}  // namespace
