// The property-list reader on any bytes: the shape checks keep libplist from
// anything it cannot read safely (deep nesting, cut or trailing documents,
// broken binary tables); what it accepts nests no deeper than promised, reads
// through the typed views consistently, and is written as XML that it reads
// back.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/Plist.h"
#include "FuzzCheck.h"

namespace {

namespace plist = base::plist;

// The typed views of one node agree with each other.
void checkScalar(plist_t node)
{
    const auto integer = plist::integerValue(node);
    const auto unsignedInteger = plist::unsignedValue(node);
    const auto real = plist::realValue(node);
    const auto boolean = plist::booleanValue(node);
    const auto number = plist::numberValue(node);
    if (integer && *integer >= 0) {
        FUZZ_CHECK(unsignedInteger && *unsignedInteger == static_cast<std::uint64_t>(*integer));
    }
    if (integer && *integer < 0) {
        FUZZ_CHECK(!unsignedInteger);
    }
    if (integer) {
        FUZZ_CHECK(number && *number == static_cast<double>(*integer));
    } else if (unsignedInteger) {
        FUZZ_CHECK(number && *number == static_cast<double>(*unsignedInteger));
    }
    if (real) {
        FUZZ_CHECK(!integer && !unsignedInteger && number &&
                   (std::isnan(*real) ? std::isnan(*number) : *number == *real));
    }
    if (boolean) {
        FUZZ_CHECK(number && *number == (*boolean ? 1.0 : 0.0));
    }
    if (!integer && !unsignedInteger && !real && !boolean) {
        FUZZ_CHECK(!number);
    }
}

// Every node of a tree, depth first, without recursion; returns the depth of
// the deepest container (the root container counts as one).
std::size_t walk(plist_t root)
{
    std::vector<std::pair<plist_t, std::size_t>> pending{{root, 0}};
    std::size_t deepest = 0;
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        FUZZ_CHECK(node != nullptr);
        checkScalar(node);
        if (plist::isDictionary(node)) {
            deepest = std::max(deepest, depth + 1);
            for (const auto& [key, value] : plist::members(node)) {
                FUZZ_CHECK(plist::member(node, key.c_str()) != nullptr);
                pending.emplace_back(value, depth + 1);
            }
        } else if (plist::isArray(node)) {
            deepest = std::max(deepest, depth + 1);
            for (plist_t element : plist::elements(node)) {
                pending.emplace_back(element, depth + 1);
            }
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const plist::Node root = plist::parse(bytes);
    if (!root) {
        return 0;
    }
    FUZZ_CHECK(walk(root.get()) <= plist::maxNestingDepth);

    // What was read is written as XML that reads back as one whole document.
    // (Not always to the same tree: libplist writes texts that XML cannot
    // carry, such as control characters, as they are, and a binary list's
    // object reference as a dictionary.)
    const auto xml = plist::toXml(root.get());
    FUZZ_CHECK(xml.has_value());
    const plist::Node again = plist::parse(*xml);
    FUZZ_CHECK(again != nullptr);
    walk(again.get());
    return 0;
}
