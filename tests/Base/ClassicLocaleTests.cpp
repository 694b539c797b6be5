// Machine formats read and written the same way whatever locale the user's
// environment puts in force, and the system's error texts in English in all.

#include "Base/ClassicLocale.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "Base/Error.h"
#include "Base/Plist.h"
#include "UserLocale.h"

namespace plist = base::plist;

namespace {

// A probe for the locale in force: snprintf takes its decimal separator from the calling thread's
// locale, so 1.5 comes out as "1,50" under a German one and as "1.50" under the classic one.
std::string printed(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

}  // namespace

TEST(ClassicLocale, PropertyListRealsReadAndWriteTheSameUnderEveryUserLocale)
{
    // Reals as powermetrics and the machine descriptor write them.
    const double reals[] = {0.715009, 0.25, 1e-3, -2.5, 6.18173e8, 1278, 44.0773};
    // The same seven numbers in the same order as in `reals`, since the loops below compare them
    // by index.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
        "<real>0.715009</real><real>0.25</real><real>1e-3</real><real>-2.5</real>"
        "<real>6.18173e8</real><real>1278</real><real>44.0773</real></array></plist>\n";
    for (const UserLocaleCase& row : userLocales()) {
        SCOPED_TRACE(row.what);
        // A named object, so that it lives through the whole pass; a temporary would be gone
        // before the parsing starts.
        const UserLocale locale(row);

        const plist::Node parsed = plist::parse(xml);
        ASSERT_TRUE(parsed);
        const auto elements = plist::elements(parsed.get());
        ASSERT_EQ(elements.size(), std::size(reals));
        for (std::size_t i = 0; i < elements.size(); ++i) {
            EXPECT_EQ(plist::realValue(elements[i]), reals[i]) << "element " << i;
        }

        // What the writer prints, the reader reads back to the same value.
        const auto written = plist::toXml(parsed.get());
        ASSERT_TRUE(written);
        // No number here is written with a comma, so one in the output would be a locale's decimal
        // or grouping separator.
        EXPECT_EQ(written->find(','), std::string::npos) << *written;
        const plist::Node again = plist::parse(*written);
        const auto rereadElements = plist::elements(again.get());
        ASSERT_EQ(rereadElements.size(), std::size(reals));
        for (std::size_t i = 0; i < rereadElements.size(); ++i) {
            EXPECT_EQ(plist::realValue(rereadElements[i]), reals[i]) << "element " << i << " in\n" << *written;
        }
    }
}

TEST(ClassicLocale, HoldsForItsOwnThreadAndItsOwnLifeOnly)
{
    // Relies on the second row of the table being the German one; the assertion below stops the
    // test if it is not.
    const UserLocale german(userLocales()[1]);
    ASSERT_EQ(printed(1.5), "1,50") << "the German locale is in force";
    {
        const base::ClassicLocale outer;
        EXPECT_EQ(printed(1.5), "1.50");
        std::string elsewhere;
        // Joined within the same statement, so `elsewhere` is written before it is read.
        std::thread([&] { elsewhere = printed(1.5); }).join();
        EXPECT_EQ(elsewhere, "1,50") << "another thread keeps the process's locale";
        {
            const base::ClassicLocale inner;
            EXPECT_EQ(printed(2.5), "2.50");
        }
        EXPECT_EQ(printed(2.5), "2.50") << "the inner one gives back the outer one's";
    }
    EXPECT_EQ(printed(1.5), "1,50") << "the thread's locale comes back";
}

TEST(ClassicLocale, AsciiLowerMapsOnlyAToZWhateverTheUsersCaseMapping)
{
    for (const UserLocaleCase& row : userLocales()) {
        SCOPED_TRACE(row.what);
        const UserLocale locale(row);
        EXPECT_EQ(base::asciiLower("E-CLUSTER IDLE_RATIO"), "e-cluster idle_ratio");
        // The bytes are İ and Ö in UTF-8, which a locale's own mapping could lower. The z and the
        // l also end the hex escapes, as neither is a hex digit.
        EXPECT_EQ(base::asciiLower("\xC4\xB0z \xC3\x96l"), "\xC4\xB0z \xC3\x96l") << "other bytes stay as they are";
        EXPECT_EQ(base::asciiLower('I'), 'i');
    }
}

TEST(ClassicLocale, SystemErrorTextsAreEnglishUnderEveryUserLocale)
{
    // Every other text reaches the user in English; the system's reasons too.
    for (const UserLocaleCase& row : userLocales()) {
        SCOPED_TRACE(row.what);
        const UserLocale locale(row);
        EXPECT_EQ(base::posixError(ENOSPC).message, "No space left on device");
        EXPECT_EQ(base::errorText(EACCES), "Permission denied");
        EXPECT_EQ(base::errorText(ENOENT), "No such file or directory");
        // No errno constant is negative, so the text falls back to the number, sign included.
        EXPECT_EQ(base::errorText(-7), "Unknown error -7");
    }
}
