#pragma once

// Checks on the shape of property-list bytes made before libplist sees them.
// libplist 2.2 reads and frees nested arrays and dictionaries by recursion,
// and its XML reader takes the first value of a document and ignores what
// follows; these scans run without recursion and in bounded memory.

#include <cstddef>
#include <string_view>

namespace base::plist::shape {

// XML bytes that hold one whole document: an optional prologue (declaration,
// comments, document type), exactly one root element that is closed, at most
// one value inside a "plist" root, and nothing but white space, comments and
// processing instructions after it. Arrays and dictionaries nest at most
// `maxDepth` deep, and no element nests deeper than two levels below that.
bool isBoundedXmlDocument(std::string_view bytes, std::size_t maxDepth);

// Binary ("bplist00") bytes whose trailer, offset table, container
// references and texts lie inside the bytes, whose containers hold no cycle,
// whose arrays and dictionaries nest at most `maxDepth` deep from the top
// object, and whose texts (keys included) hold no NUL character.
bool isBoundedBinaryDocument(std::string_view bytes, std::size_t maxDepth);

}  // namespace base::plist::shape
