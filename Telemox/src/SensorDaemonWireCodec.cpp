/*
 * Encodes and decodes the frames exchanged with the sensor daemon and cuts them out of a byte
 * stream. A frame is a twelve-byte header (magic, type, flags, two reserved bytes, body size) and
 * a body; integers are big-endian. Received bytes go through append(), and next() uses scan() to
 * find each whole frame, which the decoder for its type then takes apart. The decoders run scan()
 * again through wholeFrameBody(), so they also work on bytes that did not come from the buffer.
 * The encoders apply the same size and UTF-8 limits as the decoders.
 */
#include "Telemox/SensorDaemonWireCodec.h"

#include <algorithm>

#include "Telemox/SensorDaemonXPCProtocol.h"
#include "UnicodeText.h"

namespace telemox {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t frameMagic[4] = {0x4B, 0x56, 0x58, 0x50};  // "KVXP"
constexpr std::uint8_t replyHasData = 0x01;
constexpr std::uint8_t replyHasMessage = 0x02;

// Bytes of a body apart from its variable parts: version and name length (2 + 2) for a hello,
// request ID and selector length (8 + 2) for a request, request ID, data size and message size (8
// + 4 + 4) for a reply.
constexpr std::size_t helloFixedSize = 4;
constexpr std::size_t requestFixedSize = 10;
constexpr std::size_t replyFixedSize = 16;

SensorDaemonWireError wireError(SensorDaemonWireError::Kind kind, std::string message)
{
    return SensorDaemonWireError{kind, std::move(message)};
}

// A range check: it holds only while the frame types are numbered without gaps from hello to
// reply. A new type needs a place in this range and a case in both size functions below.
bool isKnownType(std::uint8_t type) noexcept
{
    return type >= static_cast<std::uint8_t>(SensorDaemonFrameType::hello) &&
           type <= static_cast<std::uint8_t>(SensorDaemonFrameType::reply);
}

// Names may not be empty, hence the extra byte for hello and request; a reply may lack both data
// and message. The decoders rely on this minimum when they read fixed fields without checking for
// their presence.
std::size_t minimumBodySize(SensorDaemonFrameType type) noexcept
{
    switch (type) {
    case SensorDaemonFrameType::hello: return helloFixedSize + 1;
    case SensorDaemonFrameType::request: return requestFixedSize + 1;
    case SensorDaemonFrameType::reply: return replyFixedSize;
    }
    return 0;
}

// For a reply this bounds only the sum of data and message; decodeReply checks each against its
// own limit.
std::size_t maximumBodySize(SensorDaemonFrameType type) noexcept
{
    switch (type) {
    case SensorDaemonFrameType::hello: return helloFixedSize + SensorDaemonWireCodec::maximumNameSize;
    case SensorDaemonFrameType::request: return requestFixedSize + SensorDaemonWireCodec::maximumNameSize;
    case SensorDaemonFrameType::reply:
        return replyFixedSize + SensorDaemonWireCodec::maximumDataSize + SensorDaemonWireCodec::maximumMessageSize;
    }
    return 0;
}

// The first byte is the most significant: 00 00 01 02 gives 258. Beyond eight bytes the leading
// ones would be shifted out.
std::uint64_t readBigEndian(Bytes bytes) noexcept
{
    std::uint64_t value = 0;
    for (const std::uint8_t byte : bytes) {
        value = (value << 8) | byte;
    }
    return value;
}

// Writes the lowest size bytes of value, highest first: 258 in two bytes becomes 01 02. Higher
// bits are dropped silently, so callers check the range beforehand.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t size)
{
    for (std::size_t i = size; i > 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
    }
}

// Empty text counts as UTF-8.
bool isUtf8(std::string_view text) noexcept
{
    std::size_t offset = 0;
    while (offset < text.size()) {
        if (telemox::unicode::nextScalar(text, offset) == telemox::unicode::invalidScalar) {
            return false;
        }
    }
    return true;
}

std::string_view asText(Bytes bytes) noexcept
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Bounds-checked reading of a frame body.
class BodyReader {
public:
    explicit BodyReader(Bytes body)
        : body_(body)
    {}

    std::size_t remaining() const noexcept { return body_.size(); }

    std::optional<std::uint64_t> integer(std::size_t size) noexcept
    {
        auto bytes = take(size);
        if (!bytes) {
            return std::nullopt;
        }
        return readBigEndian(*bytes);
    }

    // Cuts size bytes off the front, or returns nothing and leaves the body as it was. The result
    // is a view into the caller's frame, not a copy, and is valid only as long as those bytes are.
    std::optional<Bytes> take(std::size_t size) noexcept
    {
        if (size > body_.size()) {
            return std::nullopt;
        }
        Bytes taken = body_.first(size);
        body_ = body_.subspan(size);
        return taken;
    }

private:
    Bytes body_;
};

// A frame's header, with room reserved for its body.
std::vector<std::uint8_t> header(SensorDaemonFrameType type, std::uint8_t flags, std::size_t bodySize)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(SensorDaemonWireCodec::headerSize + bodySize);
    // Byte by byte: GCC 12 takes a range insert of the magic into the
    // reserved vector for a write past its storage (-Wstringop-overflow),
    // which it is not.
    for (const std::uint8_t byte : frameMagic) {
        frame.push_back(byte);
    }
    frame.push_back(static_cast<std::uint8_t>(type));
    frame.push_back(flags);
    // The two reserved bytes; scan() rejects a frame in which they are not zero.
    frame.push_back(0);
    frame.push_back(0);
    appendBigEndian(frame, bodySize, 4);
    return frame;
}

// The body of one whole frame of the given type, or why there is none.
telemox::Expected<Bytes, SensorDaemonWireError> wholeFrameBody(Bytes frame, SensorDaemonFrameType expected)
{
    const SensorDaemonFrameScan scan = SensorDaemonWireCodec::scan(frame);
    switch (scan.status) {
    case SensorDaemonFrameScan::Status::invalid: return unexpected(*scan.error);
    case SensorDaemonFrameScan::Status::incomplete:
        return unexpected(wireError(SensorDaemonWireError::Kind::truncated, "The frame ends before its last byte."));
    case SensorDaemonFrameScan::Status::complete: break;
    }
    if (scan.type != expected) {
        return unexpected(
            wireError(SensorDaemonWireError::Kind::unexpectedFrameType, "The frame is of another type than expected."));
    }
    if (frame.size() != scan.frameSize) {
        return unexpected(wireError(SensorDaemonWireError::Kind::malformed, "Bytes follow the end of the frame."));
    }
    return frame.subspan(SensorDaemonWireCodec::headerSize);
}

// A length-prefixed name (protocol or selector) that fills the rest of a body.
telemox::Expected<std::string, SensorDaemonWireError> readName(BodyReader& reader)
{
    // A missing length, zero and a length above the limit are all refused here, before the length
    // is compared with the body.
    const auto length = reader.integer(2);
    if (!length || *length == 0 || *length > SensorDaemonWireCodec::maximumNameSize) {
        return unexpected(wireError(SensorDaemonWireError::Kind::malformed, "The name length is out of range."));
    }
    // The name is the last field, so its length must match the rest exactly. In a nine-byte hello
    // body, version and length take four bytes and the length must say 5. This also makes the take
    // below certain to succeed.
    if (*length != reader.remaining()) {
        return unexpected(
            wireError(SensorDaemonWireError::Kind::malformed, "The name length disagrees with the body length."));
    }
    const Bytes name = *reader.take(*length);
    if (!isUtf8(asText(name))) {
        return unexpected(wireError(SensorDaemonWireError::Kind::malformed, "The name is not UTF-8."));
    }
    return std::string(asText(name));
}

}  // namespace

SensorDaemonHello SensorDaemonHello::current() noexcept
{
    return SensorDaemonHello{SensorDaemonWireCodec::wireVersion, std::string(SensorDaemonXPCProtocol::protocolName)};
}

// Both must be equal; there is no range of compatible versions.
bool SensorDaemonHello::matchesCurrentProtocol() const noexcept
{
    return version == SensorDaemonWireCodec::wireVersion && protocolName == SensorDaemonXPCProtocol::protocolName;
}

// Judges the frame at the start of buffer, however little of it has arrived. Each header field is
// checked as soon as its bytes are there, so a bad stream is refused without waiting for the rest.
// For an unfinished frame, frameSize is the size known so far: the header's until the header is
// complete, then the whole frame's.
SensorDaemonFrameScan SensorDaemonWireCodec::scan(std::span<const std::uint8_t> buffer) noexcept
{
    using Status = SensorDaemonFrameScan::Status;
    using Kind = SensorDaemonWireError::Kind;
    SensorDaemonFrameScan result;
    auto invalid = [&result](Kind kind, const char* message) {
        result.status = Status::invalid;
        result.frameSize = 0;
        result.error = wireError(kind, message);
    };

    const std::size_t available = buffer.size();
    // Compares only the magic bytes present; an empty buffer passes and is merely unfinished.
    for (std::size_t i = 0; i < std::min<std::size_t>(available, sizeof frameMagic); ++i) {
        if (buffer[i] != frameMagic[i]) {
            invalid(Kind::badMagic, "The bytes are not a sensor daemon frame.");
            return result;
        }
    }
    // The type byte has not arrived, so type stays unset and the header is all that can be asked
    // for.
    if (available <= 4) {
        result.frameSize = headerSize;
        return result;
    }
    if (!isKnownType(buffer[4])) {
        invalid(Kind::unknownFrameType, "The frame type is unknown.");
        return result;
    }
    const auto type = static_cast<SensorDaemonFrameType>(buffer[4]);
    result.type = type;
    if (available > 5) {
        // Only replies have flags. A hello or request with a flag bit set is refused, as is a
        // reply with a bit such as 0x04.
        const std::uint8_t allowed = type == SensorDaemonFrameType::reply ? (replyHasData | replyHasMessage) : 0;
        if ((buffer[5] & ~allowed) != 0) {
            invalid(Kind::malformed, "The frame has unknown flags.");
            return result;
        }
    }
    // With seven bytes available only byte 6 is checked; byte 7 is checked on a later scan.
    for (std::size_t i = 6; i < std::min<std::size_t>(available, 8); ++i) {
        if (buffer[i] != 0) {
            invalid(Kind::malformed, "The frame's reserved bytes are not zero.");
            return result;
        }
    }
    if (available < headerSize) {
        result.frameSize = headerSize;
        return result;
    }
    const std::uint64_t bodySize = readBigEndian(buffer.subspan(8, 4));
    // Checked from the header alone, before the body arrives, so that a receiver never collects
    // bytes for a frame that will be refused.
    if (bodySize > maximumBodySize(type)) {
        invalid(Kind::oversize, "The frame is larger than allowed.");
        return result;
    }
    if (bodySize < minimumBodySize(type)) {
        invalid(Kind::malformed, "The frame body is shorter than its fixed fields.");
        return result;
    }
    // A body size of 5 gives a frame of 17 bytes: with 16 available it is incomplete, with 17 or
    // more it is complete. Bytes beyond the frame are no error here, as they may belong to the
    // next one.
    result.frameSize = headerSize + static_cast<std::size_t>(bodySize);
    result.status = available < result.frameSize ? Status::incomplete : Status::complete;
    return result;
}

telemox::Expected<SensorDaemonHello, SensorDaemonWireError>
SensorDaemonWireCodec::decodeHello(std::span<const std::uint8_t> frame) noexcept
{
    const auto body = wholeFrameBody(frame, SensorDaemonFrameType::hello);
    if (!body) {
        return unexpected(body.error());
    }
    BodyReader reader(*body);
    // Present for certain, because scan() requires at least five body bytes of a hello; so version
    // is dereferenced below without a check.
    const auto version = reader.integer(2);
    auto name = readName(reader);
    if (!name) {
        return unexpected(name.error());
    }
    return SensorDaemonHello{static_cast<std::uint16_t>(*version), std::move(*name)};
}

telemox::Expected<SensorDaemonRequest, SensorDaemonWireError>
SensorDaemonWireCodec::decodeRequest(std::span<const std::uint8_t> frame) noexcept
{
    const auto body = wholeFrameBody(frame, SensorDaemonFrameType::request);
    if (!body) {
        return unexpected(body.error());
    }
    BodyReader reader(*body);
    // The minimum body size of a request guarantees these eight bytes.
    const auto requestID = reader.integer(8);
    const auto selector = readName(reader);
    if (!selector) {
        return unexpected(selector.error());
    }
    // The protocol has a single request, so the selector is only compared and not kept; the result
    // carries the request ID alone.
    if (*selector != SensorDaemonXPCProtocol::fetchLatestPlistSelector) {
        return unexpected(wireError(SensorDaemonWireError::Kind::unknownMessage,
                                    "The request names a message the protocol does not have."));
    }
    return SensorDaemonRequest{*requestID};
}

telemox::Expected<SensorDaemonReply, SensorDaemonWireError>
SensorDaemonWireCodec::decodeReply(std::span<const std::uint8_t> frame) noexcept
{
    using Kind = SensorDaemonWireError::Kind;
    const auto body = wholeFrameBody(frame, SensorDaemonFrameType::reply);
    if (!body) {
        return unexpected(body.error());
    }
    // wholeFrameBody has accepted the header, so this byte exists and holds no bits but the two
    // known flags.
    const std::uint8_t flags = frame[5];
    BodyReader reader(*body);
    SensorDaemonReply reply;
    // The sixteen bytes every reply body has cover the ID and both sizes, so this read and the
    // next cannot come up empty.
    reply.requestID = *reader.integer(8);

    const std::uint64_t dataSize = *reader.integer(4);
    if (dataSize > maximumDataSize) {
        return unexpected(wireError(Kind::oversize, "The reply's data is larger than allowed."));
    }
    // The flag tells absent data from empty data: set with size 0 means present but empty, while a
    // clear flag allows no bytes at all.
    if ((flags & replyHasData) == 0 && dataSize != 0) {
        return unexpected(wireError(Kind::malformed, "The reply has data bytes but no data."));
    }
    // The data and the message length must fit in what is left of the body.
    if (dataSize + 4 > reader.remaining()) {
        return unexpected(wireError(Kind::malformed, "The reply's data length disagrees with the body length."));
    }
    // With a 21-byte body and a data size of 5, nine bytes are left at this point: five of data
    // and four for the message size.
    const Bytes data = *reader.take(static_cast<std::size_t>(dataSize));

    // The check above left room for these four bytes after the data.
    const std::uint64_t messageSize = *reader.integer(4);
    if (messageSize > maximumMessageSize) {
        return unexpected(wireError(Kind::oversize, "The reply's message is longer than allowed."));
    }
    if ((flags & replyHasMessage) == 0 && messageSize != 0) {
        return unexpected(wireError(Kind::malformed, "The reply has message bytes but no message."));
    }
    // The message ends the body, so any difference means missing or surplus bytes.
    if (messageSize != reader.remaining()) {
        return unexpected(wireError(Kind::malformed, "The reply's message length disagrees with the body length."));
    }
    const std::string_view message = asText(*reader.take(static_cast<std::size_t>(messageSize)));
    if (!isUtf8(message)) {
        return unexpected(wireError(Kind::malformed, "The reply's message is not UTF-8."));
    }

    // The flags, not the sizes, decide what is present in the reply.
    if ((flags & replyHasData) != 0) {
        reply.data.emplace(data.begin(), data.end());
    }
    if ((flags & replyHasMessage) != 0) {
        reply.message.emplace(message);
    }
    return reply;
}

telemox::Expected<std::vector<std::uint8_t>, SensorDaemonWireError>
SensorDaemonWireCodec::encodeHello(const SensorDaemonHello& hello) noexcept
{
    const std::string& name = hello.protocolName;
    // The limits readName applies, checked here so that no hello is sent that the other side would
    // refuse.
    if (name.empty() || name.size() > maximumNameSize || !isUtf8(name)) {
        return unexpected(
            wireError(SensorDaemonWireError::Kind::malformed, "The protocol name is empty, too long or not UTF-8."));
    }
    std::vector<std::uint8_t> frame = header(SensorDaemonFrameType::hello, 0, helloFixedSize + name.size());
    appendBigEndian(frame, hello.version, 2);
    appendBigEndian(frame, name.size(), 2);
    frame.insert(frame.end(), name.begin(), name.end());
    return frame;
}

std::vector<std::uint8_t> SensorDaemonWireCodec::encodeRequest(const SensorDaemonRequest& request) noexcept
{
    // The selector is a compile-time constant, so there is nothing to refuse and no error to
    // return.
    constexpr std::string_view selector = SensorDaemonXPCProtocol::fetchLatestPlistSelector;
    std::vector<std::uint8_t> frame = header(SensorDaemonFrameType::request, 0, requestFixedSize + selector.size());
    appendBigEndian(frame, request.requestID, 8);
    appendBigEndian(frame, selector.size(), 2);
    frame.insert(frame.end(), selector.begin(), selector.end());
    return frame;
}

// An absent part is sent as size 0 with its flag clear, an empty one as size 0 with its flag set,
// so decodeReply can tell them apart.
telemox::Expected<std::vector<std::uint8_t>, SensorDaemonWireError>
SensorDaemonWireCodec::encodeReply(std::uint64_t requestID, std::optional<std::span<const std::uint8_t>> data,
                                   std::optional<std::string_view> message) noexcept
{
    using Kind = SensorDaemonWireError::Kind;
    const std::size_t dataSize = data ? data->size() : 0;
    const std::size_t messageSize = message ? message->size() : 0;
    if (dataSize > maximumDataSize) {
        return unexpected(wireError(Kind::oversize, "The reply's data is larger than allowed."));
    }
    if (messageSize > maximumMessageSize) {
        return unexpected(wireError(Kind::oversize, "The reply's message is longer than allowed."));
    }
    if (message && !isUtf8(*message)) {
        return unexpected(wireError(Kind::malformed, "The reply's message is not UTF-8."));
    }
    const std::uint8_t flags = (data ? replyHasData : 0) | (message ? replyHasMessage : 0);
    // Five data bytes and three message bytes make a body of 16 + 5 + 3 = 24 bytes and a frame of
    // 36.
    std::vector<std::uint8_t> frame =
        header(SensorDaemonFrameType::reply, flags, replyFixedSize + dataSize + messageSize);
    appendBigEndian(frame, requestID, 8);
    appendBigEndian(frame, dataSize, 4);
    if (data) {
        frame.insert(frame.end(), data->begin(), data->end());
    }
    // Written even without a message, since both size fields belong to the fixed part of the body.
    appendBigEndian(frame, messageSize, 4);
    if (message) {
        frame.insert(frame.end(), message->begin(), message->end());
    }
    return frame;
}

// Takes bytes in pieces of any size; frame boundaries need not match the calls. After a failure
// new bytes are ignored.
void SensorDaemonFrameBuffer::append(std::span<const std::uint8_t> bytes) noexcept
{
    if (failure_) {
        return;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// Returns one frame per call, so call it until it gives an empty optional, which means that more
// bytes are needed. An error is final: each later call returns it again.
telemox::Expected<std::optional<SensorDaemonFrame>, SensorDaemonWireError> SensorDaemonFrameBuffer::next() noexcept
{
    if (failure_) {
        return unexpected(*failure_);
    }
    const std::span<const std::uint8_t> pending = std::span<const std::uint8_t>(buffer_).subspan(start_);
    const SensorDaemonFrameScan scan = SensorDaemonWireCodec::scan(pending);
    switch (scan.status) {
    case SensorDaemonFrameScan::Status::invalid:
        // Once a header is wrong, nothing tells where the next frame begins, so the stream is
        // given up for good.
        failure_ = scan.error;
        buffer_ = {};
        start_ = 0;
        return unexpected(*failure_);
    case SensorDaemonFrameScan::Status::incomplete:
        // Bytes of frames already handed out are removed only now, so the remainder moves once and
        // not after every frame. After three 17-byte frames and 4 further bytes, start_ is 51 and
        // the erase leaves those 4. It also ends the validity of pending, which views buffer_.
        if (start_ > 0) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
            start_ = 0;
        }
        return std::optional<SensorDaemonFrame>{};
    case SensorDaemonFrameScan::Status::complete: break;
    }
    // Copies the frame out, so that it outlives later changes to the buffer; this must come before
    // the clear below.
    SensorDaemonFrame frame{
        *scan.type,
        std::vector<std::uint8_t>(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(scan.frameSize))};
    start_ += scan.frameSize;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return std::optional<SensorDaemonFrame>{std::move(frame)};
}

// How many more bytes the current frame needs as far as is known. 0 means that next() has
// something to report: a whole frame, a bad one or the earlier failure.
std::size_t SensorDaemonFrameBuffer::bytesWanted() const noexcept
{
    if (failure_) {
        return 0;
    }
    const auto pending = std::span<const std::uint8_t>(buffer_).subspan(start_);
    const SensorDaemonFrameScan scan = SensorDaemonWireCodec::scan(pending);
    if (scan.status != SensorDaemonFrameScan::Status::incomplete) {
        return 0;
    }
    // An empty buffer gives 12, the header; once a header announcing five body bytes is in, the
    // result is 5. An unfinished frame is larger than what is pending, so this does not wrap.
    return scan.frameSize - pending.size();
}

}  // namespace telemox
