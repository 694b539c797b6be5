/*
 * Checks which property lists the reader accepts, which it refuses, and how typed values come out
 * of the accepted ones. XML input is spelled out or built by repeating tags; binary input is put
 * together byte by byte, so that it can hold cycles, stray references and NULs that a regular
 * writer would not produce. The binary builders share one order: header, then objects while their
 * offsets are noted, then the offset table and trailer made from those offsets. Most tests walk a
 * table of cases and compare whether parsing gave a node with what the row expects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base/Plist.h"

namespace plist = base::plist;

namespace {

// Appends the low `size` bytes of the value, highest first: 0x0102 with size 2 shifts by 8, then
// by 0, and gives 01 02. Bits above those bytes are dropped, so a caller must pick a size that
// holds its value.
void appendBigEndian(std::string& out, std::uint64_t value, int size)
{
    // The shift has to be signed: it ends the loop by going from 0 to -8.
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// The offset table and trailer that end a binary property list whose objects
// start at `offsets` (object 0 is the top one); offsets and references take
// `width` bytes.
void appendOffsetTableAndTrailer(std::string& out, const std::vector<std::uint64_t>& offsets, int width)
{
    // Taken before the first append: the trailer must say where the table starts, which is where
    // the objects end.
    const std::uint64_t table = out.size();
    for (const std::uint64_t offset : offsets) {
        appendBigEndian(out, offset, width);
    }
    // The trailer is 32 bytes, found by counting back from the end of the data: these 6, the two
    // sizes, then three 8-byte numbers. One byte more or less shifts every field in it.
    out += std::string(6, '\0');
    out += static_cast<char>(width);  // offset size
    out += static_cast<char>(width);  // reference size
    appendBigEndian(out, offsets.size(), 8);
    // The index of the top object, hence the rule that object 0 is the top one.
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, table, 8);
}

// A binary property list of arrays only: `arrays[i]` lists the objects that
// array i holds, and array 0 is the top object.
std::string binaryArrays(const std::vector<std::vector<std::uint32_t>>& arrays)
{
    // The header is 8 bytes long, so the first object is at offset 8.
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& refs : arrays) {
        offsets.push_back(out.size());
        // The low half of the marker byte holds counts up to 14. The value 15 says that the count
        // follows as an integer object, here 0x12, an integer of 2^2 = 4 bytes. Two references
        // thus give A2, and twenty give AF 12 00 00 00 14.
        if (refs.size() < 15) {
            out += static_cast<char>(0xA0 | refs.size());
        } else {
            out += static_cast<char>(0xAF);
            out += static_cast<char>(0x12);
            appendBigEndian(out, refs.size(), 4);
        }
        for (const std::uint32_t ref : refs) {
            // References are written unchecked, so a case can point an array at itself or past the
            // last object. Their 4 bytes must agree with the width given to the trailer below.
            appendBigEndian(out, ref, 4);
        }
    }
    appendOffsetTableAndTrailer(out, offsets, 4);
    return out;
}

// A chain in which array i holds array i + 1 and the last one is empty: depth 3 gives {1}, {2},
// {}. Comparing i + 1 with the depth, instead of i with depth - 1, keeps depth 0 from wrapping
// around.
std::string nestedBinaryArrays(std::size_t depth)
{
    std::vector<std::vector<std::uint32_t>> arrays(depth);
    for (std::size_t i = 0; i + 1 < depth; ++i) {
        arrays[i] = {static_cast<std::uint32_t>(i + 1)};
    }
    return binaryArrays(arrays);
}

// A binary property list whose top object, an array (or a dictionary of the
// texts as key, value pairs), holds short texts: ASCII when every unit is,
// else UTF-16.
std::string binaryTexts(bool dictionary, const std::vector<std::u16string>& texts)
{
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets{out.size()};
    const std::size_t entries = dictionary ? texts.size() / 2 : texts.size();
    // A dictionary's count is in pairs, not in texts. It is put straight into the low half of the
    // marker, so this builder holds for at most 14 entries.
    out += static_cast<char>((dictionary ? 0xD0 : 0xA0) | entries);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Object 0 is the container, so text i is object i + 1. One byte for each reference
        // matches the width 1 given to the trailer.
        out += static_cast<char>(i + 1);
    }
    for (const std::u16string& text : texts) {
        offsets.push_back(out.size());
        const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; });
        // The length counts units, not bytes, in both encodings: "ab" becomes 52 61 62, and "éa"
        // becomes 62 00 E9 00 61. As with the entries, a text may have at most 14 units.
        out += static_cast<char>((ascii ? 0x50 : 0x60) | text.size());
        for (const char16_t unit : text) {
            appendBigEndian(out, unit, ascii ? 1 : 2);
        }
    }
    appendOffsetTableAndTrailer(out, offsets, 1);
    return out;
}

// `depth` elements opened by `open` around `inner`, as a plist document.
std::string nestedXml(std::size_t depth, const std::string& open, const std::string& close,
                      const std::string& inner = "")
{
    // With depth 0 only `inner` stands between the plist tags, which lets a caller bring nesting
    // of its own.
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (std::size_t i = 0; i < depth; ++i) {
        xml += open;
    }
    xml += inner;
    for (std::size_t i = 0; i < depth; ++i) {
        xml += close;
    }
    return xml + "</plist>";
}

const std::string header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
// Must stay below `header`: globals of one source file are initialised in the order of their
// definitions, and this one copies the other.
const std::string wholeDocument =
    header + "<plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>";

}  // namespace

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
    // Above 2147483647, so a value cut to 32 bits would show.
    EXPECT_EQ(plist::integerValue(plist::member(root.get(), "big")), 3228000000LL);
    EXPECT_EQ(plist::numberValue(plist::member(root.get(), "neg")), -42.0);
    EXPECT_EQ(plist::realValue(plist::member(root.get(), "real")), 1.5);
    // numberValue takes a boolean as well, with true as 1.
    EXPECT_EQ(plist::numberValue(plist::member(root.get(), "yes")), 1.0);
    EXPECT_EQ(plist::stringValue(plist::member(root.get(), "text")), "Nominal");
    // A value of another type gives nothing; the real is not turned into text.
    EXPECT_EQ(plist::stringValue(plist::member(root.get(), "real")), std::nullopt);
    EXPECT_EQ(plist::elements(plist::member(root.get(), "list")).size(), 2u);
    EXPECT_EQ(plist::members(root.get()).size(), 6u);
    EXPECT_EQ(plist::member(root.get(), "absent"), nullptr);
}

TEST(Plist, RejectsWhatDoesNotDecode)
{
    // The zero bytes are built with a count because a literal would end at the first of them. The
    // message gives the size, as such bytes do not print.
    for (const std::string& bytes :
         {std::string(), std::string("not a plist"),
          std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"), std::string(8, '\0')}) {
        EXPECT_EQ(plist::parse(bytes), nullptr) << bytes.size();
    }
}

TEST(Plist, WritesXmlThatReadsBack)
{
    plist::Node root(plist_new_dict());
    // The dictionary takes over the new node, so releasing the root releases both.
    plist_dict_set_item(root.get(), "value", plist_new_uint(static_cast<std::uint64_t>(-7)));
    const auto xml = plist::toXml(root.get());
    ASSERT_TRUE(xml);
    const auto back = plist::parse(*xml);
    EXPECT_EQ(plist::integerValue(plist::member(back.get(), "value")), -7);
}

TEST(Plist, RefusesNestingDeeperThanTheLimitBeforeDecoding)
{
    const std::size_t limit = plist::maxNestingDepth;
    const std::string dict = "<dict><key>k</key>";
    std::string mixed;  // arrays and dictionaries taking turns, one level too deep
    // Runs up to and including the limit, which makes limit + 1 levels.
    for (std::size_t i = 0; i <= limit; ++i) {
        mixed += i % 2 == 0 ? "<array>" : dict;
    }
    // Closes from the innermost level outwards. The same parity test on the same i picks the end
    // tag that belongs to the start tag above; the decrement inside the condition lets an unsigned
    // i reach 0 without wrapping.
    for (std::size_t i = limit + 1; i-- > 0;) {
        mixed += i % 2 == 0 ? "</array>" : "</dict>";
    }
    // The rows stand on both sides of the limit. An empty container counts as a level, so limit -
    // 1 dictionaries around an empty array are accepted and limit arrays around an empty
    // dictionary are not; an integer inside the deepest array adds none.
    const struct {
        std::string bytes;
        bool accepted;
    } cases[] = {
        {nestedXml(limit, "<array>", "</array>", "<integer>1</integer>"), true},
        {nestedXml(limit - 1, dict, "</dict>", "<array/>"), true},
        {nestedXml(limit + 1, "<array>", "</array>"), false},
        {nestedXml(limit, "<array>", "</array>", "<dict/>"), false},
        {nestedXml(0, "", "", mixed), false},
        {nestedXml(200000, "<array>", "</array>"), false},  // would overflow libplist's stack
        {nestedXml(200000, "<string>", "</string>"), false},
        {nestedBinaryArrays(limit), true},
        {nestedBinaryArrays(limit + 1), false},
        {nestedBinaryArrays(200000), false},
        {binaryArrays({{0}}), false},                // an array that holds itself
        {binaryArrays({{1, 1}, {2, 2}, {}}), true},  // shared, not cyclic
        {binaryArrays({{5}}), false},                // a reference past the objects
    };
    for (const auto& c : cases) {
        // Cut to 60 bytes because the deepest XML rows run to millions of them; the full size
        // tells rows with the same beginning apart.
        SCOPED_TRACE(c.bytes.substr(0, 60) + "... " + std::to_string(c.bytes.size()));
        EXPECT_EQ(plist::parse(c.bytes) != nullptr, c.accepted);
    }
}

// libplist keeps texts as C strings and aborts when asked for a key or a
// text that holds a NUL, which only a binary list can carry.
TEST(Plist, RefusesBinaryTextsThatHoldANul)
{
    using namespace std::string_literals;
    // The s suffix keeps the whole literal: u"a\0b"s has three units, while the plain pointer form
    // would stop after the a. The row with U+0100 and U+2000 has the bytes 01 00 20 00, so a
    // search for NULs must go by unit and not by byte.
    const struct {
        const char* what;
        bool dictionary;
        std::vector<std::u16string> texts;
        bool accepted;
    } cases[] = {
        {"ASCII", false, {u"ab"}, true},
        {"ASCII with a NUL", false, {u"a\0b"s}, false},
        {"UTF-16", false, {u"\u00e9a"}, true},
        {"UTF-16 with a NUL", false, {u"\u00e9\0"s}, false},
        {"UTF-16 whose units have zero bytes", false, {u"\u0100\u2000"}, true},
        {"key and value", true, {u"k", u"v"}, true},
        {"key with a NUL", true, {u"k\0"s, u"v"}, false},
        {"value with a NUL", true, {u"k", u"\0v"s}, false},
    };
    for (const auto& c : cases) {
        const auto root = plist::parse(binaryTexts(c.dictionary, c.texts));
        ASSERT_EQ(root != nullptr, c.accepted) << c.what;
        // Texts of an array and values of a dictionary end up in one vector, so one loop checks
        // both shapes. For a refused row the root is null, and both calls must cope with that.
        std::vector<plist_t> values = plist::elements(root.get());
        for (const auto& [key, value] : plist::members(root.get())) {
            EXPECT_EQ(key, "k") << c.what;
            values.push_back(value);
        }
        for (plist_t value : values) {
            EXPECT_TRUE(plist::stringValue(value)) << c.what;
        }
    }
}

TEST(Plist, ReadsOnlyOneWholeXmlDocument)
{
    const std::string plistOpen = "<plist version=\"1.0\">";
    const std::string value = "<dict><key>a</key><integer>1</integer></dict>";
    // Accepted rows hide markup where it is not structure: in a comment, in a CDATA section, and
    // in a quoted entity value whose > does not end the DOCTYPE. Refused rows break the document
    // before, inside or after its root.
    const struct {
        const char* what;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"whole", wholeDocument, true},
        {"white space and a comment after", wholeDocument + "\n \t<!-- end -->\r\n", true},
        {"internal subset", "<!DOCTYPE plist [<!ENTITY x \"y>\">]>" + plistOpen + value + "</plist>", true},
        {"markup in a comment and a section",
         plistOpen + "<!-- <dict> --><dict><key>a</key><string><![CDATA[<b>]]></string></dict></plist>", true},
        {"root without plist", value, true},
        {"missing </plist>", header + plistOpen + value, false},
        {"missing </dict>", header + plistOpen + "<dict><key>a</key><integer>1</integer></plist>", false},
        {"trailing garbage", wholeDocument + "garbage", false},
        {"trailing element", wholeDocument + "<dict/>", false},
        {"two root documents", wholeDocument + wholeDocument, false},
        {"two values", header + plistOpen + value + value + "</plist>", false},
        {"text before the root", "x" + wholeDocument, false},
        {"unterminated comment", wholeDocument + "<!-- ", false},
        {"mismatched end", plistOpen + "<dict></array></plist>", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plist::parse(c.bytes) != nullptr, c.accepted) << c.what;
    }
}

TEST(Plist, IntegersOfEverySizeKeepTheirSign)
{
    // The values sit at the edges of 64 bits: 2^63 - 1, 2^63, 2^64 - 1, -2^63 and -1.
    const std::string xml =
        "<plist><dict>"
        "<key>top</key><integer>9223372036854775807</integer>"
        "<key>over</key><integer>9223372036854775808</integer>"
        "<key>max</key><integer>18446744073709551615</integer>"
        "<key>min</key><integer>-9223372036854775808</integer>"
        "<key>minusOne</key><integer>-1</integer>"
        "</dict></plist>";
    const auto fromXml = plist::parse(xml);
    ASSERT_NE(fromXml, nullptr);
    char* binary = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(fromXml.get(), &binary, &length);
    ASSERT_NE(binary, nullptr);
    // Copied with its explicit length, since binary data contains zero bytes. The copy also lets
    // the buffer be freed before the result is used.
    const auto fromBinary = plist::parse(std::string(binary, length));
    std::free(binary);
    ASSERT_NE(fromBinary, nullptr);

    // The same expectations for both forms, so a sign lost on the way through the binary one shows
    // up.
    for (plist_t root : {fromXml.get(), fromBinary.get()}) {
        const auto at = [&](const char* key) { return plist::member(root, key); };
        EXPECT_EQ(plist::integerValue(at("top")), INT64_MAX);
        EXPECT_EQ(plist::unsignedValue(at("top")), static_cast<std::uint64_t>(INT64_MAX));
        // One more than INT64_MAX gives nothing instead of wrapping to INT64_MIN.
        EXPECT_EQ(plist::integerValue(at("over")), std::nullopt);
        EXPECT_EQ(plist::unsignedValue(at("over")), std::uint64_t{1} << 63);
        EXPECT_EQ(plist::numberValue(at("over")), 9223372036854775808.0);
        EXPECT_EQ(plist::unsignedValue(at("max")), UINT64_MAX);
        // A double cannot hold 2^64 - 1; the literal and the converted value both round to 2^64.
        EXPECT_EQ(plist::numberValue(at("max")), 18446744073709551615.0);
        EXPECT_EQ(plist::integerValue(at("min")), INT64_MIN);
        // As 64 bits, -2^63 and 2^63 are the same pattern, so this and the "over" checks pass
        // together only if the sign is known apart from the bits.
        EXPECT_EQ(plist::unsignedValue(at("min")), std::nullopt);
        EXPECT_EQ(plist::numberValue(at("min")), -9223372036854775808.0);
        EXPECT_EQ(plist::integerValue(at("minusOne")), -1);
        EXPECT_EQ(plist::numberValue(at("minusOne")), -1.0);
    }
}
