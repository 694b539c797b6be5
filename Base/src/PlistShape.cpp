#include "PlistShape.h"

#include <algorithm>
#include <cstdint>
#include <optional>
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
            quote = c == quote ? '\0' : quote;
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

// One pass over XML bytes: the elements open so far, and what the root and a
// "plist" root have held.
class XmlWalk {
public:
    XmlWalk(std::string_view bytes, std::size_t maxDepth) noexcept
        : bytes_(bytes)
        , maxDepth_(maxDepth)
    {}

    bool bounded()
    {
        while (at_ < bytes_.size()) {
            const bool read = bytes_[at_] == '<' ? markup() : text();
            if (!read || at_ == npos) {
                return false;  // npos: a comment, instruction or section that never ends
            }
        }
        return rootSeen_ && open_.empty();
    }

private:
    // Text up to the next '<': outside the root element only white space.
    bool text() noexcept
    {
        const std::size_t next = std::min(bytes_.find('<', at_), bytes_.size());
        if (open_.empty()) {
            for (; at_ < next; ++at_) {
                if (!isSpace(bytes_[at_])) {
                    return false;  // text outside the root element
                }
            }
        }
        at_ = next;
        return true;
    }

    bool markup()
    {
        if (startsWithAt(bytes_, at_, "<!--")) {
            at_ = pastTerminator(bytes_, at_ + 4, "-->");
        } else if (startsWithAt(bytes_, at_, "<?")) {
            at_ = pastTerminator(bytes_, at_ + 2, "?>");
        } else if (startsWithAt(bytes_, at_, "<![CDATA[")) {
            if (open_.empty()) {
                return false;
            }
            at_ = pastTerminator(bytes_, at_ + 9, "]]>");
        } else if (startsWithAt(bytes_, at_, "<!")) {
            if (rootSeen_) {
                return false;  // a declaration after the root began
            }
            const std::size_t close = markupClose(bytes_, at_ + 2, true);
            at_ = close == npos ? npos : close + 1;
        } else {
            return tag();
        }
        return true;
    }

    bool tag()
    {
        const std::size_t close = markupClose(bytes_, at_ + 1, false);
        if (close == npos) {
            return false;
        }
        const bool read = bytes_[at_ + 1] == '/' ? endTag(close) : startTag(close);
        at_ = close + 1;
        return read;
    }

    bool endTag(std::size_t close) noexcept
    {
        const std::string_view name = nameOf(bytes_.substr(at_ + 2, close - at_ - 2));
        if (open_.empty() || open_.back().name != name) {
            return false;
        }
        containers_ -= open_.back().isContainer ? 1 : 0;
        open_.pop_back();
        return true;
    }

    bool startTag(std::size_t close)
    {
        const bool selfClosing = bytes_[close - 1] == '/';
        const std::string_view name = nameOf(bytes_.substr(at_ + 1, close - at_ - 1));
        if (name.empty() || !mayStart(name)) {
            return false;
        }
        const bool isContainer = name == "dict" || name == "array";
        if ((isContainer && containers_ + 1 > maxDepth_) || open_.size() + 1 > maxDepth_ + 2) {
            return false;
        }
        if (!selfClosing) {
            open_.push_back(OpenElement{name, isContainer});
            containers_ += isContainer ? 1 : 0;
        }
        return true;
    }

    // Whether an element may start here: one root, and one value in a
    // "plist" root.
    bool mayStart(std::string_view name) noexcept
    {
        if (open_.empty()) {
            if (rootSeen_) {
                return false;  // a second root
            }
            rootSeen_ = true;
            rootIsPlist_ = name == "plist";
            return true;
        }
        return !(open_.size() == 1 && rootIsPlist_ && ++plistValues_ > 1);  // a second value in the plist element
    }

    std::string_view bytes_;
    std::size_t maxDepth_;
    std::size_t at_ = 0;
    std::vector<OpenElement> open_;
    std::size_t containers_ = 0;
    bool rootSeen_ = false;
    bool rootIsPlist_ = false;
    std::size_t plistValues_ = 0;
};

constexpr std::size_t kBinaryHeaderSize = 8;
constexpr std::size_t kBinaryTrailerSize = 32;

// What a binary document's trailer says, checked against the bytes.
struct BinaryLayout {
    std::size_t offsetSize = 0;
    std::size_t refSize = 0;
    std::uint64_t objectCount = 0;
    std::uint64_t topObject = 0;
    std::uint64_t table = 0;  // the offset table; objects lie between the header and it
};

std::optional<BinaryLayout> binaryLayout(std::string_view bytes) noexcept
{
    if (bytes.size() < kBinaryHeaderSize + kBinaryTrailerSize) {
        return std::nullopt;
    }
    const std::size_t trailer = bytes.size() - kBinaryTrailerSize;
    BinaryLayout layout;
    layout.offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
    layout.refSize = static_cast<unsigned char>(bytes[trailer + 7]);
    layout.objectCount = bigEndian(bytes, trailer + 8, 8);
    layout.topObject = bigEndian(bytes, trailer + 16, 8);
    layout.table = bigEndian(bytes, trailer + 24, 8);
    if (layout.offsetSize < 1 || layout.offsetSize > 8 || layout.refSize < 1 || layout.refSize > 8 ||
        layout.objectCount == 0 || layout.topObject >= layout.objectCount || layout.table < kBinaryHeaderSize ||
        layout.table > trailer || layout.objectCount > (trailer - layout.table) / layout.offsetSize) {
        return std::nullopt;
    }
    return layout;
}

// A count too large for a marker's low four bits: an integer object right
// after the marker, at `position`. Moves `position` past it; false when it
// does not read before the offset table.
bool readLongCount(std::string_view bytes, std::uint64_t table, std::size_t& position, std::uint64_t& count) noexcept
{
    if (position >= table) {
        return false;
    }
    const auto countMarker = static_cast<unsigned char>(bytes[position]);
    const std::size_t countSize = std::size_t{1} << (countMarker & 0x0F);
    if ((countMarker >> 4) != 0x1 || countSize > 8 || position + 1 + countSize > table) {
        return false;
    }
    count = bigEndian(bytes, position + 1, countSize);
    position += 1 + countSize;
    return true;
}

// A text of `count` units of `unit` bytes (ASCII 1, UTF-16 2) at `position`
// that lies before the offset table and holds no NUL. libplist keeps a text
// (a key too) as a C string and aborts when asked for one that holds a NUL:
// such a text is refused here.
bool isReadableText(std::string_view bytes, std::uint64_t table, std::size_t position, std::uint64_t count,
                    std::size_t unit) noexcept
{
    if (count > (table - position) / unit) {
        return false;
    }
    const std::string_view text = bytes.substr(position, static_cast<std::size_t>(count) * unit);
    for (std::size_t at = 0; at < text.size(); at += unit) {
        if (text[at] == '\0' && (unit == 1 || text[at + 1] == '\0')) {
            return false;
        }
    }
    return true;
}

struct BinaryObject {
    bool valid = false;
    bool isContainer = false;
    std::size_t refs = 0;  // where a container's references start
    std::uint64_t refCount = 0;
};

BinaryObject binaryObject(std::string_view bytes, const BinaryLayout& layout, std::uint64_t index) noexcept
{
    BinaryObject object;
    const std::uint64_t offset = bigEndian(bytes, layout.table + index * layout.offsetSize, layout.offsetSize);
    if (offset < kBinaryHeaderSize || offset >= layout.table) {
        return object;
    }
    const auto marker = static_cast<unsigned char>(bytes[offset]);
    const unsigned type = marker >> 4;
    const bool isText = type == 0x5 || type == 0x6;              // ASCII, UTF-16
    if (type != 0xA && type != 0xC && type != 0xD && !isText) {  // array, set, dictionary
        object.valid = true;
        return object;
    }
    std::uint64_t count = marker & 0x0F;
    std::size_t position = offset + 1;
    if (count == 0x0F && !readLongCount(bytes, layout.table, position, count)) {
        return object;
    }
    if (isText) {
        object.valid = isReadableText(bytes, layout.table, position, count, type == 0x5 ? 1 : 2);
        return object;
    }
    const std::uint64_t room = (layout.table - position) / layout.refSize;
    const std::uint64_t perEntry = type == 0xD ? 2 : 1;  // a dictionary lists keys, then values
    if (count > room / perEntry) {
        return object;
    }
    object.valid = true;
    object.isContainer = true;
    object.refs = position;
    object.refCount = count * perEntry;
    return object;
}

// A depth-first walk from the top object along the container references,
// on a stack of its own: each object is walked once, and the height of a
// finished container (the containers below and including it) is kept for
// the other containers that refer to it.
class BinaryWalk {
public:
    BinaryWalk(std::string_view bytes, const BinaryLayout& layout, std::size_t maxDepth)
        : bytes_(bytes)
        , layout_(layout)
        , maxDepth_(maxDepth)
        , state_(layout.objectCount, unseen)
        , height_(layout.objectCount, 0)
    {}

    bool bounded()
    {
        if (!enter(layout_.topObject)) {
            return false;
        }
        while (!stack_.empty()) {
            const bool read = stack_.back().refsLeft == 0 ? finish() : step(stack_.back());
            if (!read) {
                return false;
            }
        }
        return true;
    }

private:
    enum : std::uint8_t { unseen, walking, done };
    struct Frame {
        std::uint64_t index = 0;
        std::size_t nextRef = 0;
        std::uint64_t refsLeft = 0;
        std::size_t height = 1;
    };

    // Starts the walk of an object: a leaf is done at once, a container is
    // pushed. False for an object that does not read or nests too deep.
    bool enter(std::uint64_t index)
    {
        const BinaryObject object = binaryObject(bytes_, layout_, index);
        if (!object.valid) {
            return false;
        }
        if (!object.isContainer) {
            state_[index] = done;
            return true;
        }
        if (stack_.size() >= maxDepth_) {
            return false;
        }
        state_[index] = walking;
        stack_.push_back(Frame{index, object.refs, object.refCount, 1});
        return true;
    }

    // Follows the next reference of the container on top.
    bool step(Frame& frame)
    {
        const std::uint64_t child = bigEndian(bytes_, frame.nextRef, layout_.refSize);
        frame.nextRef += layout_.refSize;
        --frame.refsLeft;
        if (child >= layout_.objectCount || state_[child] == walking) {
            return false;  // out of range, or a cycle
        }
        if (state_[child] == done) {
            return raise(frame, height_[child] + std::size_t{1});
        }
        return enter(child);
    }

    // The container on top has followed all its references.
    bool finish()
    {
        const Frame finished = stack_.back();
        state_[finished.index] = done;
        height_[finished.index] = static_cast<std::uint8_t>(finished.height);
        stack_.pop_back();
        return stack_.empty() || raise(stack_.back(), finished.height + 1);
    }

    bool raise(Frame& frame, std::size_t height) const noexcept
    {
        frame.height = std::max(frame.height, height);
        return frame.height <= maxDepth_;
    }

    std::string_view bytes_;
    const BinaryLayout& layout_;
    std::size_t maxDepth_;
    std::vector<std::uint8_t> state_;
    std::vector<std::uint8_t> height_;
    std::vector<Frame> stack_;
};

}  // namespace

bool isBoundedXmlDocument(std::string_view bytes, std::size_t maxDepth)
{
    return XmlWalk(bytes, maxDepth).bounded();
}

bool isBoundedBinaryDocument(std::string_view bytes, std::size_t maxDepth)
{
    if (maxDepth > 250) {
        return false;
    }
    const std::optional<BinaryLayout> layout = binaryLayout(bytes);
    return layout && BinaryWalk(bytes, *layout, maxDepth).bounded();
}

}  // namespace base::plist::shape
