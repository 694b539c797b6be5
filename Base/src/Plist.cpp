/*
 * Turns property-list bytes into a libplist tree, reads typed values out of its nodes and prints a
 * node as XML. Parsing checks the shape of the bytes before libplist sees them, and the tree it
 * returns is owned by a Node. The readers take plain node pointers and check the type first, so a
 * null node or one of another type gives an empty result. The integer and number readers share one
 * helper that settles the sign.
 */
#include "Base/Plist.h"

#include <cstdlib>
#include <limits>

#include "Base/ClassicLocale.h"
#include "PlistShape.h"

namespace base::plist {

void NodeDeleter::operator()(void* node) const noexcept
{
    if (node != nullptr) {
        plist_free(static_cast<plist_t>(node));
    }
}

Node parse(std::string_view bytes)
{
    // The upper limit makes the narrowing to libplist's 32-bit length below lossless.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return Node{};
    }
    plist_t root = nullptr;
    // libplist reads <real> values with strtod.
    const ClassicLocale classic;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // Bytes without the binary signature are taken as XML. The root stays null when the shape
    // check refuses them or libplist cannot read them, so both cases give an empty Node.
    if (plist_is_binary(bytes.data(), length)) {
        if (shape::isBoundedBinaryDocument(bytes, maxNestingDepth)) {
            plist_from_bin(bytes.data(), length, &root);
        }
    } else if (shape::isBoundedXmlDocument(bytes, maxNestingDepth)) {
        plist_from_xml(bytes.data(), length, &root);
    }
    return Node{root};
}

std::optional<std::string> toXml(plist_t node)
{
    if (node == nullptr) {
        return std::nullopt;
    }
    char* xml = nullptr;
    std::uint32_t length = 0;
    // libplist prints <real> values with the C library.
    const ClassicLocale classic;
    plist_to_xml(node, &xml, &length);
    if (xml == nullptr) {
        return std::nullopt;
    }
    // The buffer belongs to libplist, so the text is copied before it is released.
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

bool isDictionary(plist_t node)
{
    return node != nullptr && plist_get_node_type(node) == PLIST_DICT;
}

bool isArray(plist_t node)
{
    return node != nullptr && plist_get_node_type(node) == PLIST_ARRAY;
}

std::optional<std::string> stringValue(plist_t node)
{
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    char* value = nullptr;
    plist_get_string_val(node, &value);
    // A string node that yields no text counts as an empty string, not as a missing value.
    if (value == nullptr) {
        return std::string{};
    }
    std::string text(value);
    std::free(value);
    return text;
}

namespace {

// The bits are in two's complement when negative is set: -1 is held as 2^64 - 1 with negative
// true.
struct Integer {
    std::uint64_t bits = 0;
    bool negative = false;
};

// libplist keeps an integer as 64 bits and a width it does not expose: with
// the top bit set, the bits are a negative signed number or an unsigned one
// of 2^63 or more. Its XML writer prints each as it was read, so that rare
// case asks the writer.
std::optional<Integer> integerOf(plist_t node)
{
    if (node == nullptr || plist_get_node_type(node) != PLIST_UINT) {
        return std::nullopt;
    }
    Integer integer;
    plist_get_uint_val(node, &integer.bits);
    // Values up to 2^63 - 1 have only one reading and skip the printing. For -1 the writer gives
    // "<integer>-1", which sets the flag; for 2^63 there is no minus sign. If the writer fails,
    // the value counts as unsigned.
    if (integer.bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        const auto xml = toXml(node);
        integer.negative = xml && xml->find("<integer>-") != std::string::npos;
    }
    return integer;
}

}  // namespace

std::optional<std::int64_t> integerValue(plist_t node)
{
    const auto integer = integerOf(node);
    // An unsigned 2^63 does not fit and gives nothing, while the same bits marked negative pass
    // and become -2^63 in the cast below.
    if (!integer ||
        (!integer->negative && integer->bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(integer->bits);
}

std::optional<std::uint64_t> unsignedValue(plist_t node)
{
    const auto integer = integerOf(node);
    if (!integer || integer->negative) {
        return std::nullopt;
    }
    return integer->bits;
}

std::optional<double> realValue(plist_t node)
{
    if (node == nullptr || plist_get_node_type(node) != PLIST_REAL) {
        return std::nullopt;
    }
    double value = 0;
    plist_get_real_val(node, &value);
    return value;
}

std::optional<bool> booleanValue(plist_t node)
{
    if (node == nullptr || plist_get_node_type(node) != PLIST_BOOLEAN) {
        return std::nullopt;
    }
    std::uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

// Integers and booleans are accepted too, with true as 1. An integer beyond 2^53 may be rounded,
// as a double cannot hold each one exactly.
std::optional<double> numberValue(plist_t node)
{
    if (auto real = realValue(node)) {
        return real;
    }
    if (const auto integer = integerOf(node)) {
        // The signed cast comes first for a negative value; without it -1 would turn into about
        // 1.8e19.
        return integer->negative ? static_cast<double>(static_cast<std::int64_t>(integer->bits))
                                 : static_cast<double>(integer->bits);
    }
    if (auto boolean = booleanValue(node)) {
        return *boolean ? 1.0 : 0.0;
    }
    return std::nullopt;
}

// The node returned still belongs to the dictionary's tree: the caller must not free it or use it
// after the tree is gone.
plist_t member(plist_t dictionary, const char* key)
{
    if (!isDictionary(dictionary) || key == nullptr) {
        return nullptr;
    }
    return plist_dict_get_item(dictionary, key);
}

std::vector<std::pair<std::string, plist_t>> members(plist_t dictionary)
{
    std::vector<std::pair<std::string, plist_t>> result;
    if (!isDictionary(dictionary)) {
        return result;
    }
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dictionary, &iter);
    if (iter == nullptr) {
        return result;
    }
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dictionary, iter, &key, &value);
        // A null key marks the end of the dictionary. Each key is a copy handed to the caller and
        // is freed here, while the value stays owned by the tree.
        if (key == nullptr) {
            break;
        }
        result.emplace_back(key, value);
        std::free(key);
    }
    std::free(iter);
    return result;
}

// The pointers are borrowed from the array and last only as long as its tree. An empty array and a
// node that is no array both give an empty vector, so a caller that must tell them apart asks
// isArray first.
std::vector<plist_t> elements(plist_t array)
{
    std::vector<plist_t> result;
    if (!isArray(array)) {
        return result;
    }
    const std::uint32_t count = plist_array_get_size(array);
    result.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        result.push_back(plist_array_get_item(array, i));
    }
    return result;
}

}  // namespace base::plist
