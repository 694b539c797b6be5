/*
 * Checks how an optional reading becomes text. A finite value is rounded to the asked decimals and
 * joined to its unit, while a missing, NaN or infinite one becomes a lone em dash. The second test
 * pins which values count as present at all.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "CommaLocale.h"
#include "common/UnitFormat.h"
#include "QStringPrinter.h"

namespace {

TEST(UnitFormat, ReadingsCarryTheirUnitAndMissingOnesAreADash)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using enum UnitFormat::PercentSign;
    struct Case {
        std::optional<double> value;
        int decimals;
        const char* unit;
        UnitFormat::PercentSign percent;
        QString text;
    };
    // No value sits on a rounding tie, so its binary form cannot tip a row: 2.346 at two decimals
    // gives 2.35, 97.6 at none gives 98.
    const Case cases[] = {
        {12.04, 1, "W", spaced, "12.0 W"},
        {71.26, 1, "\u00b0C", spaced, "71.3 \u00b0C"},
        {97.6, 0, "%", spaced, "98 %"},
        {2.346, 2, "GHz", spaced, "2.35 GHz"},
        {10.0, 0, "\u00b0C", spaced, "10 \u00b0C"},
        {3.5, 2, "", spaced, "3.50"},
        {std::nullopt, 1, "W", spaced, "\u2014"},
        {nan, 1, "W", spaced, "\u2014"},
        {-inf, 0, "\u00b0C", spaced, "\u2014"},
        // Attached, only the percent sign moves up to the figure.
        {12.46, 1, "%", attached, "12.5%"},
        {4.26, 1, "W", attached, "4.3 W"},
        {2.346, 2, "GHz", attached, "2.35 GHz"},
        {3.5, 2, "", attached, "3.50"},
        {inf, 1, "%", attached, "\u2014"},
        {std::nullopt, 0, "%", attached, "\u2014"},
    };
    CommaLocale comma;  // the user's decimal comma must not leak into figures
    for (const Case& c : cases) {
        // The degree sign takes two bytes in UTF-8, so the unit is decoded explicitly.
        EXPECT_EQ(UnitFormat::reading(c.value, c.decimals, QString::fromUtf8(c.unit), c.percent), c.text)
            << c.unit << (c.percent == attached ? " attached" : "");
    }
    EXPECT_EQ(UnitFormat::number(1.5, 2), "1.50");
    EXPECT_EQ(UnitFormat::number(nan, 2), "\u2014");
    EXPECT_EQ(UnitFormat::number(std::optional<double>(), 2), "\u2014");
}

TEST(UnitFormat, OnlyAFiniteReadingCountsAsPresent)
{
    // Zero is a real reading: presence rests on being finite, not on being non-zero.
    EXPECT_EQ(UnitFormat::finite(0.0), 0.0);
    EXPECT_EQ(UnitFormat::finite(-3.5), -3.5);
    EXPECT_FALSE(UnitFormat::finite(std::nullopt));
    EXPECT_FALSE(UnitFormat::finite(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(UnitFormat::finite(-std::numeric_limits<double>::infinity()));
}

}  // namespace
