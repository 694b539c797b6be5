/*
 * Checks how Bundle finds a bundle and reads its identity, resources and Info.plist values. The
 * first test reads the bundle the build produced, the second works on paths that need not exist,
 * and the last makes a small bundle in a temporary folder. The tests share no state, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Bundle.h"
#include "TemporaryDirectory.h"

using platform::Bundle;

namespace {

// The folders come first because a file stream does not create them.
void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

}  // namespace

TEST(Bundle, BuiltBundleCarriesItsIdentity)
{
    Bundle bundle(KELVANE_TEST_BUNDLE_DIR);
    EXPECT_EQ(bundle.bundleIdentifier(), "com.orvenna.Kelvane");
    ASSERT_TRUE(bundle.infoString("CFBundleShortVersionString"));
    const auto build = bundle.infoString("CFBundleVersion");
    ASSERT_TRUE(build);
    // stoll throws unless the text starts with a number, so a build made of words fails here too.
    EXPECT_GT(std::stoll(*build), 0);
    // The update feed and key are present and empty by default.
    EXPECT_EQ(bundle.infoString("UpdateFeedURL"), "");
    EXPECT_EQ(bundle.infoString("UpdatePublicEDKey"), "");
}

TEST(Bundle, FindsTheBundleAroundAnExecutable)
{
    const auto found = Bundle::containing("/opt/x/Kelvane.app/Contents/Library/HelperTools/Heliond");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bundlePath(), "/opt/x/Kelvane.app");
    // The layout inside is right, but no folder on this path ends in .app.
    EXPECT_EQ(Bundle::containing("/opt/x/Kelvane/Contents/MacOS/Kelvane"), std::nullopt);
    EXPECT_EQ(Bundle::containing("/usr/bin/true"), std::nullopt);
    // The test program itself lies outside any bundle.
    EXPECT_EQ(Bundle::main(), std::nullopt);
}

TEST(Bundle, ResourcesAndInfoValues)
{
    TemporaryDirectory folder;
    const auto root = folder.path() / "Demo.app";
    writeFile(root / "Contents/Resources/mac_models.json", "{}");
    std::filesystem::create_directories(root / "Contents/Resources/Model.mlmodelc");
    writeFile(root / "Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
              "<key>CFBundleVersion</key><integer>7</integer>"
              "<key>CFBundleShortVersionString</key><string>2.1</string></dict></plist>");
    Bundle bundle(root);

    EXPECT_EQ(bundle.resource("mac_models", "json"), root / "Contents/Resources/mac_models.json");
    EXPECT_EQ(bundle.resource("Model", "mlmodelc"), root / "Contents/Resources/Model.mlmodelc");
    EXPECT_EQ(bundle.resource("missing", "json"), std::nullopt);
    // Info.plist does exist one level up, so the empty result shows that the name is refused for
    // leaving Resources, not for being missing.
    EXPECT_EQ(bundle.resource("../Info", "plist"), std::nullopt);

    EXPECT_EQ(bundle.infoString("CFBundleShortVersionString"), "2.1");
    EXPECT_EQ(bundle.infoString("CFBundleVersion"), std::nullopt) << "not a string";
    // The integer is there for infoValue, while infoString gives back strings only.
    EXPECT_NE(bundle.infoValue("CFBundleVersion"), nullptr);
    EXPECT_EQ(Bundle(folder.path() / "None.app").infoString("CFBundleVersion"), std::nullopt);
}
