#include <gtest/gtest.h>

#include "Base/Plist.h"

namespace plist = base::plist;

TEST(Plist, ReadsTypedValuesAndNegativeIntegers)
{
    const std::string xml =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
        "<key>neg</key><integer>-42</integer>"
        "<key>big</key><integer>3228000000</integer>"
        "<key>real</key><real>1.5</real>"
        "<key>yes</key><true/>"
        "<key>text</key><string>Nominal</string>"
        "<key>list</key><array><integer>1</integer><integer>2</integer></array>"
        "</dict></plist>";
    const auto root = plist::parse(xml);
    ASSERT_TRUE(plist::isDictionary(root.get()));
    EXPECT_EQ(plist::integerValue(plist::member(root.get(), "neg")), -42);
    EXPECT_EQ(plist::integerValue(plist::member(root.get(), "big")), 3228000000LL);
    EXPECT_EQ(plist::numberValue(plist::member(root.get(), "neg")), -42.0);
    EXPECT_EQ(plist::realValue(plist::member(root.get(), "real")), 1.5);
    EXPECT_EQ(plist::numberValue(plist::member(root.get(), "yes")), 1.0);
    EXPECT_EQ(plist::stringValue(plist::member(root.get(), "text")), "Nominal");
    EXPECT_EQ(plist::stringValue(plist::member(root.get(), "real")), std::nullopt);
    EXPECT_EQ(plist::elements(plist::member(root.get(), "list")).size(), 2u);
    EXPECT_EQ(plist::members(root.get()).size(), 6u);
    EXPECT_EQ(plist::member(root.get(), "absent"), nullptr);
}

TEST(Plist, RejectsWhatDoesNotDecode)
{
    for (const std::string& bytes : {std::string(), std::string("not a plist"),
                                    std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"),
                                    std::string(8, '\0')}) {
        EXPECT_EQ(plist::parse(bytes), nullptr) << bytes.size();
    }
}

TEST(Plist, WritesXmlThatReadsBack)
{
    plist::Node root(plist_new_dict());
    plist_dict_set_item(root.get(), "value", plist_new_uint(static_cast<std::uint64_t>(-7)));
    const auto xml = plist::toXml(root.get());
    ASSERT_TRUE(xml);
    const auto back = plist::parse(*xml);
    EXPECT_EQ(plist::integerValue(plist::member(back.get(), "value")), -7);
}
