#pragma once

// The wire form of SensorDaemonXPCProtocol on a Unix-domain stream socket.
//
// The codec is pure: bytes in, values out. The daemon and the application do
// their own reading and writing; SensorDaemonWireCodec::scan tells a reader
// that holds part of the stream whether a whole frame is there yet, how many
// bytes it takes, or that the stream is broken. Nothing here throws, and no
// input, however malformed or cut short, makes it crash: every length is
// checked against its cap before anything is allocated for it.
//
// A connection runs like this:
//   1. The application sends a hello frame naming the protocol and the wire
//      version it speaks; the daemon answers with its own hello. Either side
//      closes the connection when the other's hello does not match its own
//      (SensorDaemonHello::matchesCurrentProtocol); for the application
//      that is the case "XPC proxy is unavailable.".
//   2. The application sends request frames, each with a request identifier
//      of its choice; the daemon answers each with one reply frame that
//      carries the same identifier.
//
// Byte layout. Every integer is unsigned and big-endian (network order).
//
//   Header, 12 bytes, in front of every frame:
//     offset  size  field
//     0       4     magic "KVXP" (0x4B 0x56 0x58 0x50)
//     4       1     frame type: 1 hello, 2 request, 3 reply
//     5       1     flags; zero except in a reply:
//                     bit 0 (0x01) the reply carries data
//                     bit 1 (0x02) the reply carries a message
//                   every other bit is zero
//     6       2     reserved, zero
//     8       4     body length: the number of bytes after the header
//
//   Hello body (type 1), 4 + n bytes:
//     0       2     wire version (wireVersion)
//     2       2     protocol name length n, 1 to maximumNameSize
//     4       n     protocol name, UTF-8 ("SensorDaemonXPCProtocol")
//
//   Request body (type 2), 10 + n bytes:
//     0       8     request identifier
//     8       2     selector length n, 1 to maximumNameSize
//     10      n     selector, UTF-8; the protocol's one message,
//                   "fetchLatestPlistWithReply:"
//
//   Reply body (type 3), 16 + d + m bytes:
//     0       8     request identifier of the request it answers
//     8       4     data length d, at most maximumDataSize; 0 without data
//     12      d     data: the sample's bytes
//     12+d    4     message length m, at most maximumMessageSize; 0 without one
//     16+d    m     message, UTF-8
//
// The body length must equal the sum of its parts exactly. A frame is
// rejected when the magic, type, flags or reserved bytes are wrong, when a
// length exceeds its cap or disagrees with the body length, when a text is not
// UTF-8, or when a request names another message. A rejected frame leaves the
// stream unusable: the reader closes the connection.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Telemox/Expected.h"
#include "Telemox/TelemoxExport.h"

namespace telemox {

enum class SensorDaemonFrameType : std::uint8_t {
    hello = 1,
    request = 2,
    reply = 3,
};

// What each side announces when the connection opens.
struct TELEMOX_EXPORT SensorDaemonHello {
    std::uint16_t version = 0;
    std::string protocolName;

    // This side's hello: the current wire version and the protocol's name.
    static SensorDaemonHello current() noexcept;
    // True when the peer speaks exactly this side's protocol and version.
    bool matchesCurrentProtocol() const noexcept;
};

// One fetchLatestPlistWithReply: request.
struct SensorDaemonRequest {
    std::uint64_t requestID = 0;
};

// The answer to one request.
struct SensorDaemonReply {
    std::uint64_t requestID = 0;
    // The newest complete sample; absent before the daemon has one.
    std::optional<std::vector<std::uint8_t>> data;
    // A failure message; the daemon leaves it absent.
    std::optional<std::string> message;

    // A reply that carries a message is a failed request, even when it also
    // carries data: the caller takes the message as the failure's description
    // and ignores the data. A reply with neither is a success without sample.
    bool isFailure() const noexcept { return message.has_value(); }
};

struct SensorDaemonWireError {
    enum class Kind {
        truncated,            // fewer bytes than the frame needs
        badMagic,             // the bytes are not a frame of this protocol
        unknownFrameType,     // a frame type this side does not know
        unexpectedFrameType,  // a whole frame, but not of the type asked for
        oversize,             // a length above its cap
        malformed,            // inconsistent lengths, flags, reserved bytes or texts
        unknownMessage,       // a request for a message the protocol does not have
    };
    Kind kind = Kind::malformed;
    std::string message;
};

// What a reader learns from the bytes it holds.
struct SensorDaemonFrameScan {
    enum class Status {
        incomplete,  // no error so far; wait for more bytes
        complete,    // the buffer starts with one whole frame
        invalid,     // the stream is broken; see error
    };
    Status status = Status::incomplete;
    // incomplete: the total number of bytes the frame needs as far as is known
    //             (the header size while the header is incomplete);
    // complete:   the number of bytes the frame takes;
    // invalid:    0.
    std::size_t frameSize = 0;
    // The frame type, once the header says it.
    std::optional<SensorDaemonFrameType> type;
    std::optional<SensorDaemonWireError> error;
};

class TELEMOX_EXPORT SensorDaemonWireCodec {
public:
    static constexpr std::uint16_t wireVersion = 1;
    static constexpr std::size_t headerSize = 12;
    // Caps: a sample is a few tens of kilobytes in practice.
    static constexpr std::size_t maximumDataSize = std::size_t{16} * 1024 * 1024;
    static constexpr std::size_t maximumMessageSize = std::size_t{64} * 1024;
    static constexpr std::size_t maximumNameSize = 255;
    // The largest frame of any type.
    static constexpr std::size_t maximumFrameSize = headerSize + 16 + maximumDataSize + maximumMessageSize;

    // Looks at the start of a stream buffer. Reads only the header, so it is
    // cheap to call after every read; a broken header is reported as soon as
    // its first wrong byte has arrived.
    static SensorDaemonFrameScan scan(std::span<const std::uint8_t> buffer) noexcept;

    // Each decoder takes exactly one whole frame of its type.
    static Expected<SensorDaemonHello, SensorDaemonWireError> decodeHello(std::span<const std::uint8_t> frame) noexcept;
    static Expected<SensorDaemonRequest, SensorDaemonWireError>
    decodeRequest(std::span<const std::uint8_t> frame) noexcept;
    static Expected<SensorDaemonReply, SensorDaemonWireError> decodeReply(std::span<const std::uint8_t> frame) noexcept;

    // A hello fails to encode only when its name is empty, too long or not UTF-8.
    static Expected<std::vector<std::uint8_t>, SensorDaemonWireError>
    encodeHello(const SensorDaemonHello& hello = SensorDaemonHello::current()) noexcept;
    static std::vector<std::uint8_t> encodeRequest(const SensorDaemonRequest& request) noexcept;
    // Fails when the data or the message exceeds its cap, or the message is not UTF-8.
    static Expected<std::vector<std::uint8_t>, SensorDaemonWireError>
    encodeReply(std::uint64_t requestID, std::optional<std::span<const std::uint8_t>> data,
                std::optional<std::string_view> message) noexcept;
};

// One whole frame taken from a stream.
struct SensorDaemonFrame {
    SensorDaemonFrameType type = SensorDaemonFrameType::hello;
    std::vector<std::uint8_t> bytes;
};

// Collects the bytes of a stream as they arrive and hands out whole frames.
//
//   buffer.append(chunk);
//   while (auto next = buffer.next(); next && *next) { ...decode (*next)->bytes... }
//   if (!next) close the connection
//
// When next() is called after every append, the buffer holds at most one
// frame (at most maximumFrameSize) plus the bytes of that append: a header
// that announces too much is an error before its body arrives.
class TELEMOX_EXPORT SensorDaemonFrameBuffer {
public:
    void append(std::span<const std::uint8_t> bytes) noexcept;

    // The next whole frame; nothing while it is incomplete; an error when the
    // stream is broken (and on every later call).
    Expected<std::optional<SensorDaemonFrame>, SensorDaemonWireError> next() noexcept;

    // How many more bytes the next frame needs at least; 0 when it is whole or
    // the stream is broken. A reader may read exactly this many.
    std::size_t bytesWanted() const noexcept;

    std::size_t bufferedSize() const noexcept { return buffer_.size() - start_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::optional<SensorDaemonWireError> failure_;
};

}  // namespace telemox
