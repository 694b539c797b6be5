#pragma once

// Owning handles and safe readers over libplist.
//
// libplist reports a failed parse as a NULL root and stores every integer as
// an unsigned 64-bit value; these helpers turn both into explicit results.
// What reaches libplist is bounded first: it reads and frees nested values by
// recursion, so deep nesting would overflow the thread's stack.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <plist/plist.h>

namespace base::plist {

struct NodeDeleter {
    void operator()(void* node) const noexcept;
};

// An owned property-list tree (the root of a parse, or a node built to be sent).
using Node = std::unique_ptr<std::remove_pointer_t<plist_t>, NodeDeleter>;

// How deep arrays and dictionaries may nest in what parse() accepts (the root
// container counts as one). Real samples nest fewer than ten deep.
inline constexpr std::size_t maxNestingDepth = 64;

// Parses one whole XML or binary property list. Returns an empty handle when
// the bytes do not decode, are empty or are too large for the library, nest
// deeper than maxNestingDepth, hold a text or key with a NUL character
// (binary lists can), or are not one whole document: XML cut short (even when
// only its closing "</plist>" is missing), followed by anything but white
// space, or holding a second document or a second value.
Node parse(std::string_view bytes);

// Serialises a tree as XML. Empty when the library cannot write it.
std::optional<std::string> toXml(plist_t node);

// Typed views of a node; nothing when the node is null or of another type.
bool isDictionary(plist_t node);
bool isArray(plist_t node);
std::optional<std::string> stringValue(plist_t node);
// An integer as a signed number: negative values come back as written;
// nothing for an integer of 2^63 or more, which only unsignedValue holds.
std::optional<std::int64_t> integerValue(plist_t node);
// An integer that is not negative, up to 2^64 - 1; nothing for a negative one.
std::optional<std::uint64_t> unsignedValue(plist_t node);
std::optional<double> realValue(plist_t node);
std::optional<bool> booleanValue(plist_t node);
// A number of either kind (integer of any sign or size, real, or boolean as
// 1 or 0).
std::optional<double> numberValue(plist_t node);

// A dictionary member, borrowed from its parent; null when absent.
plist_t member(plist_t dictionary, const char* key);
// The members of a dictionary in the library's order, borrowed.
std::vector<std::pair<std::string, plist_t>> members(plist_t dictionary);
// The elements of an array, borrowed.
std::vector<plist_t> elements(plist_t array);

}  // namespace base::plist
