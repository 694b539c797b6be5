/*
 * Runs one table of number texts twice, first in the locale the test program has and then under a
 * locale whose decimal sign is a comma. The expected texts are the same both times, which shows
 * that formatting and parsing do not follow the locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

#include "CommaLocale.h"
#include "common/NumberFormat.h"
#include "QStringPrinter.h"

namespace {

struct FixedCase {
    double value;
    int decimals;
    const char* text;
};

// The flag is off under the comma locale because snprintf follows it and would print "41,2".
// Values that are not finite are compared with the table alone.
void expectFixedCases(bool compareWithPrintf)
{
    const FixedCase cases[] = {
        {41.25, 1, "41.2"},  // binary value just below .25: rounds down as printf does
        {2.0, 1, "2.0"},
        {1234567.891, 2, "1234567.89"},
        {-0.5, 0, "-0"},
        {0.125, 2, "0.12"},  // an exact tie goes to even, as printf does
        {3.0, 0, "3"},
        {std::numeric_limits<double>::quiet_NaN(), 2, "nan"},
        {-std::numeric_limits<double>::infinity(), 1, "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberFormat::fixed(c.value, c.decimals), QString::fromLatin1(c.text)) << c.value;
        char printed[64];
        if (compareWithPrintf && std::isfinite(c.value)) {
            std::snprintf(printed, sizeof printed, "%.*f", c.decimals, c.value);
            EXPECT_EQ(NumberFormat::fixedString(c.value, c.decimals), printed);
        }
    }
    // The texts have as many digits as the value needs: 100.0 has no point, 0.1 + 0.2 needs 17
    // digits. Negative zero loses its sign here, though fixed keeps it in "-0".
    EXPECT_EQ(NumberFormat::decimal(1.5), "1.5");
    EXPECT_EQ(NumberFormat::decimal(100.0), "100");
    EXPECT_EQ(NumberFormat::decimal(0.0001), "0.0001");
    EXPECT_EQ(NumberFormat::decimal(-0.0), "0");
    EXPECT_EQ(NumberFormat::decimal(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(NumberFormat::integer(-1234567), "-1234567");
    EXPECT_EQ(NumberFormat::parseDouble(QStringView(u"1.5")), 1.5);
    EXPECT_EQ(NumberFormat::parseDouble(QStringView(u"+42")), 42.0);
    // The whole text must be one number: blanks, a comma, trailing letters or a second sign refuse
    // it.
    for (const char16_t* bad : {u"", u" 1", u"1,5", u"1.5x", u"+-1", u"++1"}) {
        EXPECT_EQ(NumberFormat::parseDouble(QStringView(bad)), std::nullopt);
    }
}

}  // namespace

TEST(NumberFormat, WritesAndReadsWithAPointAndNoGrouping)
{
    expectFixedCases(true);
}

TEST(NumberFormat, IgnoresACommaDecimalLocale)
{
    const CommaLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine (scripts/setup generates it)";
    }
    expectFixedCases(false);
}
