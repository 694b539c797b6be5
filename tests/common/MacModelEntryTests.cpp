/*
 * Checks how a JSON catalogue of Mac models is decoded and looked up by model identifier. The
 * first test hands JSON text straight to decodeCatalogue, the second writes catalogues into
 * throwaway bundles and goes through lookup, and the last reads the catalogue of the bundle at
 * KELVANE_TEST_BUNDLE_DIR both ways. One rule ties them together: a row that does not decode makes
 * the whole catalogue unreadable, so a good row beside it cannot be found either.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "common/MacModelEntry.h"
#include "Platform/Bundle.h"
#include "TemporaryDirectory.h"
#include "TestBundle.h"
#include "QStringPrinter.h"

namespace {

// Rows without the braces around them, so a test can append a row after a comma and close the
// object itself. Between them they hold a full row with an extra key, a row with just name and
// chip, and one with nulls and a whole number written as 32.0.
const char* const kGoodRows = R"json(
  "Mac14,6": {"name": "MacBook Pro 16\" (M2 Max)", "chip": "Apple M2 Max", "year": 2023,
              "image": "images/mbp16.png", "ne_cores": 16, "colour": "space grey"},
  "Mac14,2": {"name": "MacBook Air 13\" (M2)", "chip": "Apple M2"},
  "Mac13,2": {"name": "Mac Studio (M1 Ultra)", "chip": "Apple M1 Ultra", "year": null, "image": null,
              "ne_cores": 32.0})json";

}  // namespace

TEST(MacModelEntry, CatalogueDecodesAllOrNothing)
{
    struct Case {
        const char* name;
        std::string json;
        bool readable;
    };
    // The good rows stand in front in every case, so a refusal comes from what the case adds or
    // breaks, not from the rows themselves.
    const std::string good = kGoodRows;
    const std::vector<Case> cases = {
        {"well formed", "{" + good + "}", true},
        {"a row without chip", "{" + good + R"(, "Mac14,7": {"name": "MacBook Pro 13\""}})", false},
        {"a row without name", "{" + good + R"(, "Mac14,7": {"chip": "Apple M2"}})", false},
        {"a null name", "{" + good + R"(, "Mac14,7": {"name": null, "chip": "Apple M2"}})", false},
        {"a year as text", "{" + good + R"(, "Mac14,7": {"name": "x", "chip": "Apple M2", "year": "2022"}})", false},
        {"a fractional core count", "{" + good + R"(, "Mac14,7": {"name": "x", "chip": "y", "ne_cores": 16.5}})",
         false},
        {"an image as number", "{" + good + R"(, "Mac14,7": {"name": "x", "chip": "y", "image": 3}})", false},
        {"a row that is not an object", "{" + good + R"(, "Mac14,7": "MacBook"})", false},
        {"not JSON", "{" + good, false},
        {"an array", "[{" + good + "}]", false},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(MacModelEntry::decodeCatalogue(QByteArray::fromStdString(entry.json)).has_value(), entry.readable)
            << entry.name;
    }
}

TEST(MacModelEntry, LookupIsExactInTheBundleCatalogue)
{
    TemporaryDirectory folder;
    const std::string good = kGoodRows;
    const platform::Bundle bundle =
        writeTestBundle(folder.path() / "Good.app", {{"mac_models.json", "{" + good + "}"}});

    const auto full = MacModelEntry::lookup(QStringLiteral("Mac14,6"), bundle);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->name, QStringLiteral("MacBook Pro 16\" (M2 Max)"));
    EXPECT_EQ(full->chip, QStringLiteral("Apple M2 Max"));
    EXPECT_EQ(full->year, 2023);
    EXPECT_EQ(full->image, QStringLiteral("images/mbp16.png"));
    EXPECT_EQ(full->ne_cores, 16);

    const auto bare = MacModelEntry::lookup(QStringLiteral("Mac14,2"), bundle);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->year || bare->image || bare->ne_cores);

    // A null optional field reads like an absent one, and 32.0 is taken as the integer 32, whereas
    // 16.5 is refused in the test above.
    const auto nulls = MacModelEntry::lookup(QStringLiteral("Mac13,2"), bundle);
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->year || nulls->image);
    EXPECT_EQ(nulls->ne_cores, 32);

    EXPECT_FALSE(MacModelEntry::lookup(QStringLiteral("mac14,6"), bundle)) << "letter case counts";
    // The trailing blank is part of the key: the identifier is not trimmed before the search.
    EXPECT_FALSE(MacModelEntry::lookup(QStringLiteral("Mac14,6 "), bundle));
    EXPECT_FALSE(MacModelEntry::lookup(QStringLiteral("Mac99,1"), bundle));

    const platform::Bundle broken = writeTestBundle(
        folder.path() / "Broken.app",
        {{"mac_models.json", "{" + good + R"(, "Mac14,7": {"name": "x", "chip": "y", "year": "2022"}})"}});
    EXPECT_FALSE(MacModelEntry::lookup(QStringLiteral("Mac14,6"), broken)) << "one bad row hides every row";

    // A bundle written without mac_models.json gives no entry, the same answer as for an unknown
    // model.
    const platform::Bundle none = writeTestBundle(folder.path() / "None.app", {});
    EXPECT_FALSE(MacModelEntry::lookup(QStringLiteral("Mac14,6"), none));
}

TEST(MacModelEntry, ShippedCatalogueHasTheVirtualMacAndRealModels)
{
    const platform::Bundle app(KELVANE_TEST_BUNDLE_DIR);
    // A file that does not open yields empty bytes, which are not a JSON document, so the ASSERT
    // on the catalogue stops the test.
    const auto bytes = [&] {
        QFile file(QString::fromStdString((app.resourcesPath() / "mac_models.json").string()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const auto catalogue = MacModelEntry::decodeCatalogue(bytes);
    ASSERT_TRUE(catalogue);
    // A lower bound, so adding rows needs no change here.
    EXPECT_GE(catalogue->size(), 48);

    const auto virtualMac = MacModelEntry::lookup(QStringLiteral("VirtualMac1,1"), app);
    ASSERT_TRUE(virtualMac);
    EXPECT_EQ(virtualMac->name, QStringLiteral("Virtual Mac"));
    EXPECT_EQ(virtualMac->chip, QStringLiteral("Apple Virtual SoC"));
    EXPECT_EQ(virtualMac->ne_cores, 16);

    const auto ultra = MacModelEntry::lookup(QStringLiteral("Mac14,14"), app);
    ASSERT_TRUE(ultra);
    EXPECT_EQ(ultra->chip, QStringLiteral("Apple M2 Ultra"));
    EXPECT_EQ(ultra->ne_cores, 32);
    EXPECT_EQ(ultra->year, 2023);
}
