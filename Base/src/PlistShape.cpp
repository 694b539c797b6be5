#include "PlistShape.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace base::plist::shape {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool startsWithAt(std::string_view text, std::size_t at, std::string_view prefix) noexcept
{
    return text.substr(at, prefix.size()) == prefix;
}

// The index just past the first `terminator` at or after `from`; npos without one.
std::size_t pastTerminator(std::string_view text, std::size_t from, std::string_view terminator) noexcept
{
    const std::size_t found = text.find(terminator, from);
    return found == npos ? npos : found + terminator.size();
}

// The index of the '>' that closes a tag or a declaration, skipping quoted
// texts and, in a document-type declaration, its internal subset in
// brackets; npos when it never closes or a tag meets a '<' first.
std::size_t markupClose(std::string_view text, std::size_t from, bool declaration) noexcept
{
    char quote = 0;
    int brackets = 0;
    for (std::size_t at = from; at < text.size(); ++at) {
        const char c = text[at];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (declaration && (c == '[' || c == ']')) {
            brackets += c == '[' ? 1 : -1;
        } else if (c == '>' && brackets <= 0) {
            return at;
        } else if (c == '<' && !declaration) {
            return npos;
        }
    }
    return npos;
}

// The element name at the start of a tag's inside.
std::string_view nameOf(std::string_view inside) noexcept
{
    std::size_t end = 0;
    while (end < inside.size() && !isSpace(inside[end]) && inside[end] != '/') {
        ++end;
    }
    return inside.substr(0, end);
}

struct OpenElement {
    std::string_view name;
    bool isContainer = false;
};

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t size) noexcept
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

}  // namespace

bool isBoundedXmlDocument(std::string_view bytes, std::size_t maxDepth)
{
    std::size_t at = 0;
    std::vector<OpenElement> open;
    std::size_t containers = 0;
    bool rootSeen = false;
    bool rootIsPlist = false;
    std::size_t plistValues = 0;
    while (at < bytes.size()) {
        if (bytes[at] != '<') {
            const std::size_t next = std::min(bytes.find('<', at), bytes.size());
            if (open.empty()) {
                for (; at < next; ++at) {
                    if (!isSpace(bytes[at])) {
                        return false;  // text outside the root element
                    }
                }
            }
            at = next;
            continue;
        }
        if (startsWithAt(bytes, at, "<!--")) {
            at = pastTerminator(bytes, at + 4, "-->");
        } else if (startsWithAt(bytes, at, "<?")) {
            at = pastTerminator(bytes, at + 2, "?>");
        } else if (startsWithAt(bytes, at, "<![CDATA[")) {
            if (open.empty()) {
                return false;
            }
            at = pastTerminator(bytes, at + 9, "]]>");
        } else if (startsWithAt(bytes, at, "<!")) {
            if (rootSeen) {
                return false;  // a declaration after the root began
            }
            at = markupClose(bytes, at + 2, true);
            at = at == npos ? npos : at + 1;
        } else {
            const std::size_t close = markupClose(bytes, at + 1, false);
            if (close == npos) {
                return false;
            }
            if (bytes[at + 1] == '/') {
                const std::string_view name = nameOf(bytes.substr(at + 2, close - at - 2));
                if (open.empty() || open.back().name != name) {
                    return false;
                }
                containers -= open.back().isContainer ? 1 : 0;
                open.pop_back();
            } else {
                const bool selfClosing = bytes[close - 1] == '/';
                const std::string_view name = nameOf(bytes.substr(at + 1, close - at - 1));
                if (name.empty()) {
                    return false;
                }
                if (open.empty()) {
                    if (rootSeen) {
                        return false;  // a second root
                    }
                    rootSeen = true;
                    rootIsPlist = name == "plist";
                } else if (open.size() == 1 && rootIsPlist && ++plistValues > 1) {
                    return false;  // a second value in the plist element
                }
                const bool isContainer = name == "dict" || name == "array";
                if ((isContainer && containers + 1 > maxDepth) || open.size() + 1 > maxDepth + 2) {
                    return false;
                }
                if (!selfClosing) {
                    open.push_back(OpenElement{name, isContainer});
                    containers += isContainer ? 1 : 0;
                }
            }
            at = close + 1;
        }
        if (at == npos) {
            return false;  // a comment, instruction or section that never ends
        }
    }
    return rootSeen && open.empty();
}

bool isBoundedBinaryDocument(std::string_view bytes, std::size_t maxDepth)
{
    constexpr std::size_t headerSize = 8;
    constexpr std::size_t trailerSize = 32;
    if (bytes.size() < headerSize + trailerSize || maxDepth > 250) {
        return false;
    }
    const std::size_t trailer = bytes.size() - trailerSize;
    const std::size_t offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
    const std::size_t refSize = static_cast<unsigned char>(bytes[trailer + 7]);
    const std::uint64_t objectCount = bigEndian(bytes, trailer + 8, 8);
    const std::uint64_t topObject = bigEndian(bytes, trailer + 16, 8);
    const std::uint64_t table = bigEndian(bytes, trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objectCount == 0
        || topObject >= objectCount || table < headerSize || table > trailer
        || objectCount > (trailer - table) / offsetSize) {
        return false;
    }

    struct Object {
        bool valid = false;
        bool isContainer = false;
        std::size_t refs = 0;
        std::uint64_t refCount = 0;
    };
    // Objects lie between the header and the offset table.
    const auto objectAt = [&](std::uint64_t index) {
        Object object;
        const std::uint64_t offset = bigEndian(bytes, table + index * offsetSize, offsetSize);
        if (offset < headerSize || offset >= table) {
            return object;
        }
        const auto marker = static_cast<unsigned char>(bytes[offset]);
        const unsigned type = marker >> 4;
        const bool isText = type == 0x5 || type == 0x6;  // ASCII, UTF-16
        object.valid = true;
        if (type != 0xA && type != 0xC && type != 0xD && !isText) {  // array, set, dictionary
            return object;
        }
        object.valid = false;
        std::uint64_t count = marker & 0x0F;
        std::size_t position = offset + 1;
        if (count == 0x0F) {  // the count follows as an integer object
            if (position >= table) {
                return object;
            }
            const auto countMarker = static_cast<unsigned char>(bytes[position]);
            const std::size_t countSize = std::size_t{1} << (countMarker & 0x0F);
            if ((countMarker >> 4) != 0x1 || countSize > 8 || position + 1 + countSize > table) {
                return object;
            }
            count = bigEndian(bytes, position + 1, countSize);
            position += 1 + countSize;
        }
        if (isText) {
            // libplist keeps a text (a key too) as a C string and aborts when
            // asked for one that holds a NUL: such a text is refused here.
            const std::size_t unit = type == 0x5 ? 1 : 2;
            if (count > (table - position) / unit) {
                return object;
            }
            const std::string_view text = bytes.substr(position, static_cast<std::size_t>(count) * unit);
            for (std::size_t at = 0; at < text.size(); at += unit) {
                if (text[at] == '\0' && (unit == 1 || text[at + 1] == '\0')) {
                    return object;
                }
            }
            object.valid = true;
            return object;
        }
        const std::uint64_t room = (table - position) / refSize;
        const std::uint64_t perEntry = type == 0xD ? 2 : 1;  // a dictionary lists keys, then values
        if (count > room / perEntry) {
            return object;
        }
        object.valid = true;
        object.isContainer = true;
        object.refs = position;
        object.refCount = count * perEntry;
        return object;
    };

    enum : std::uint8_t { unseen, walking, done };
    std::vector<std::uint8_t> state(objectCount, unseen);
    std::vector<std::uint8_t> height(objectCount, 0);  // containers below and including the object
    struct Frame {
        std::uint64_t index = 0;
        std::size_t nextRef = 0;
        std::uint64_t refsLeft = 0;
        std::size_t height = 1;
    };
    std::vector<Frame> stack;
    // Starts the walk of an object: a leaf is done at once, a container is
    // pushed. False for an object that does not read or nests too deep.
    const auto enter = [&](std::uint64_t index) {
        const Object object = objectAt(index);
        if (!object.valid) {
            return false;
        }
        if (!object.isContainer) {
            state[index] = done;
            return true;
        }
        if (stack.size() >= maxDepth) {
            return false;
        }
        state[index] = walking;
        stack.push_back(Frame{index, object.refs, object.refCount, 1});
        return true;
    };

    if (!enter(topObject)) {
        return false;
    }
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.refsLeft == 0) {
            const std::size_t finished = frame.height;
            state[frame.index] = done;
            height[frame.index] = static_cast<std::uint8_t>(finished);
            stack.pop_back();
            if (!stack.empty()) {
                stack.back().height = std::max(stack.back().height, finished + 1);
                if (stack.back().height > maxDepth) {
                    return false;
                }
            }
            continue;
        }
        const std::uint64_t child = bigEndian(bytes, frame.nextRef, refSize);
        frame.nextRef += refSize;
        --frame.refsLeft;
        if (child >= objectCount || state[child] == walking) {
            return false;  // out of range, or a cycle
        }
        if (state[child] == done) {
            frame.height = std::max<std::size_t>(frame.height, height[child] + 1u);
            if (frame.height > maxDepth) {
                return false;
            }
        } else if (!enter(child)) {
            return false;
        }
    }
    return true;
}

}  // namespace base::plist::shape
