/*
 * Checks the frame codec from both sides: encoder output against bytes built by hand, and the
 * decoders against whole, cut, oversized, malformed and random input. Small helpers build the
 * frames, and validFrames() supplies the good ones that the truncation, reassembly and noise tests
 * start from. Tests hand them to scan(), to a decode call, or to a SensorDaemonFrameBuffer that
 * splits a stream into frames. The global operator new is replaced for the whole program, so that
 * an AllocationProbe can report the largest single request made during its lifetime.
 */
#include "Telemox/SensorDaemonWireCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "Telemox/SensorDaemonXPCProtocol.h"

using telemox::SensorDaemonFrameBuffer;
using telemox::SensorDaemonFrameScan;
using telemox::SensorDaemonHello;
using telemox::SensorDaemonWireCodec;
using telemox::SensorDaemonWireError;

// Records the largest single allocation while a test asks for it, so that a
// test can show that an announced length was refused before it was allocated.
namespace {
// Both variables are constant-initialized and atomic, because operator new can run before main()
// and on several threads. Recording is off unless a probe is alive.
std::atomic<bool> trackingAllocations{false};
std::atomic<std::size_t> largestAllocation{0};
}  // namespace

// Serves the whole test binary, including the vectors and strings inside the codec, since
// std::allocator ends up here.
void* operator new(std::size_t size)
{
    if (trackingAllocations.load(std::memory_order_relaxed)) {
        std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends as soon as another thread has stored
        // something at least as large. With size 64 and seen 16, a rival store of 128 makes seen
        // 128 and nothing is written.
        while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    // malloc(0) may return null, which would look like exhausted memory here, so a request for
    // zero bytes asks for one.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// Never inlined: GCC would then see free() take what new gave and warn of a
// mismatch; the pair is malloc() and free() throughout.
[[gnu::noinline]] void operator delete(void* memory) noexcept
{
    std::free(memory);
}

[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using Status = SensorDaemonFrameScan::Status;
using Kind = SensorDaemonWireError::Kind;

// Works through the two globals above, so only one probe may be alive at a time: a second would
// clear the first one's maximum and stop its recording when destroyed.
class AllocationProbe {
public:
    AllocationProbe()
    {
        // Cleared before recording starts; in the other order a size already recorded could be
        // wiped.
        largestAllocation = 0;
        trackingAllocations = true;
    }
    ~AllocationProbe() { trackingAllocations = false; }
    std::size_t largest() const { return largestAllocation.load(); }
};

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void. On
// failure the caller gets an empty frame and goes on with the test already marked as failed.
Bytes helloFrame(const SensorDaemonHello& hello = SensorDaemonHello::current())
{
    auto frame = SensorDaemonWireCodec::encodeHello(hello);
    EXPECT_TRUE(frame.has_value());
    return frame ? *frame : Bytes{};
}

// The views borrow from the by-value parameters, which outlive the encode call. Absent and empty
// stay distinct: nullopt gives no view, while an empty vector gives a view of length zero.
Bytes replyFrame(std::uint64_t id, std::optional<Bytes> data, std::optional<std::string> message)
{
    std::optional<std::span<const std::uint8_t>> dataView;
    if (data) {
        dataView = std::span<const std::uint8_t>(*data);
    }
    std::optional<std::string_view> messageView;
    if (message) {
        messageView = *message;
    }
    auto frame = SensorDaemonWireCodec::encodeReply(id, dataView, messageView);
    EXPECT_TRUE(frame.has_value());
    return frame ? *frame : Bytes{};
}

// A frame header with the given type, flags and body length.
Bytes header(std::uint8_t type, std::uint8_t flags, std::uint32_t bodyLength)
{
    // Twelve bytes: magic at 0 to 3, type at 4, flags at 5, two reserved bytes, then the body
    // length with its high byte first. A length of 260 ends in 00 00 01 04. No body is added and
    // the length is not checked, so a test can announce one that is not there.
    return Bytes{'K',
                 'V',
                 'X',
                 'P',
                 type,
                 flags,
                 0,
                 0,
                 static_cast<std::uint8_t>(bodyLength >> 24),
                 static_cast<std::uint8_t>(bodyLength >> 16),
                 static_cast<std::uint8_t>(bodyLength >> 8),
                 static_cast<std::uint8_t>(bodyLength)};
}

// Writes the low size bytes of value, high byte first: append(out, 26, 2) adds 00 1A. The size
// must not exceed 8, as a larger shift would be undefined for a 64-bit value.
void append(Bytes& out, std::uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::vector<Bytes> validFrames()
{
    Bytes sample = bytesOf("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
    sample.push_back(0);  // data may hold any byte
    // The five replies cover no fields, filled data, empty data, a message alone and both
    // together, so tests that loop over this list meet the different combinations of optional
    // fields.
    return {
        helloFrame(),
        SensorDaemonWireCodec::encodeRequest({42}),
        replyFrame(42, std::nullopt, std::nullopt),
        replyFrame(7, sample, std::nullopt),
        replyFrame(7, Bytes{}, std::nullopt),
        replyFrame(9, std::nullopt, "Sensor daemon failed."),
        replyFrame(9, sample, "both"),
    };
}

// --- Layout and round trips ---------------------------------------------------

TEST(SensorDaemonWireCodec, RequestHasTheDocumentedLayout)
{
    // The body is an 8-byte id, a 2-byte selector length and the 26 characters of the selector, 36
    // bytes in all. Each byte of the id differs, so a wrong byte order cannot go unnoticed.
    Bytes expected = header(2, 0, 10 + 26);
    append(expected, 0x0102030405060708, 8);
    append(expected, 26, 2);
    const Bytes selector = bytesOf("fetchLatestPlistWithReply:");
    expected.insert(expected.end(), selector.begin(), selector.end());

    EXPECT_EQ(SensorDaemonWireCodec::encodeRequest({0x0102030405060708}), expected);
}

TEST(SensorDaemonWireCodec, ReplyHasTheDocumentedLayout)
{
    // Flag 0x01 marks data and 0x02 a message, hence 0x03 for both. The fixed 16 bytes are the
    // 8-byte id and two 4-byte lengths, each length standing directly before its field.
    Bytes expected = header(3, 0x03, 16 + 2 + 2);
    append(expected, 5, 8);
    append(expected, 2, 4);
    expected.push_back(0xAB);
    expected.push_back(0x00);
    append(expected, 2, 4);
    expected.push_back('n');
    expected.push_back('o');

    EXPECT_EQ(replyFrame(5, Bytes{0xAB, 0x00}, "no"), expected);
}

TEST(SensorDaemonWireCodec, FramesRoundTrip)
{
    const auto hello = SensorDaemonWireCodec::decodeHello(helloFrame());
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(hello->version, SensorDaemonWireCodec::wireVersion);
    EXPECT_EQ(hello->protocolName, "SensorDaemonXPCProtocol");

    // Both ends of the range are used, since no id is reserved and all 64 bits must survive.
    for (const std::uint64_t id : {std::uint64_t{0}, std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()}) {
        const auto request = SensorDaemonWireCodec::decodeRequest(SensorDaemonWireCodec::encodeRequest({id}));
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->requestID, id);
    }

    // Exactly at the data cap, which is still allowed. Because 31 is odd, the pattern repeats only
    // after 256 bytes, so a lost or shifted byte shows up in the comparison.
    Bytes large(SensorDaemonWireCodec::maximumDataSize);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<std::uint8_t>(i * 31);
    }
    struct Case {
        std::optional<Bytes> data;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {Bytes{}, std::nullopt},  // present but empty is not absent
        {Bytes{0, 1, 2, 0}, std::nullopt},
        {large, std::nullopt},
        {std::nullopt, ""},
        {std::nullopt, "Capteur indisponible \u2013 r\u00e9essayez."},
        {Bytes{1}, std::string(SensorDaemonWireCodec::maximumMessageSize, 'x')},
    };
    for (const Case& c : cases) {
        const auto reply = SensorDaemonWireCodec::decodeReply(replyFrame(77, c.data, c.message));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->requestID, 77u);
        // Comparing optionals also compares presence, so empty data that came back as absent would
        // fail here.
        EXPECT_EQ(reply->data, c.data);
        EXPECT_EQ(reply->message, c.message);
    }
}

TEST(SensorDaemonWireCodec, ReplyWithAMessageIsAFailureEvenWithData)
{
    const auto both = SensorDaemonWireCodec::decodeReply(replyFrame(3, Bytes{1, 2, 3}, "Daemon says no."));
    ASSERT_TRUE(both.has_value());
    EXPECT_TRUE(both->isFailure());
    EXPECT_EQ(both->message, "Daemon says no.");

    // Failure follows from the message being present, not from its text, so an empty one counts
    // too.
    const auto emptyMessage = SensorDaemonWireCodec::decodeReply(replyFrame(3, Bytes{1}, ""));
    ASSERT_TRUE(emptyMessage.has_value());
    EXPECT_TRUE(emptyMessage->isFailure());

    const auto nothing = SensorDaemonWireCodec::decodeReply(replyFrame(3, std::nullopt, std::nullopt));
    ASSERT_TRUE(nothing.has_value());
    EXPECT_FALSE(nothing->isFailure());
    EXPECT_FALSE(nothing->data.has_value());  // a success without a sample
}

// --- Handshake ---------------------------------------------------------------

TEST(SensorDaemonWireCodec, HandshakeNamesProtocolAndVersion)
{
    EXPECT_TRUE(SensorDaemonHello::current().matchesCurrentProtocol());

    // Each entry departs from the current hello in one respect: a newer version, version zero,
    // another name, or the same name in lower case. All of them still decode, because a mismatch
    // is for matchesCurrentProtocol() to find and not a wire error.
    const SensorDaemonHello others[] = {
        {static_cast<std::uint16_t>(SensorDaemonWireCodec::wireVersion + 1), "SensorDaemonXPCProtocol"},
        {0, "SensorDaemonXPCProtocol"},
        {SensorDaemonWireCodec::wireVersion, "OtherDaemonProtocol"},
        {SensorDaemonWireCodec::wireVersion, "sensordaemonxpcprotocol"},
    };
    for (const SensorDaemonHello& other : others) {
        const auto decoded = SensorDaemonWireCodec::decodeHello(helloFrame(other));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_FALSE(decoded->matchesCurrentProtocol()) << decoded->protocolName << " " << decoded->version;
    }

    // A peer that answers with anything but a hello has no handshake at all.
    EXPECT_FALSE(SensorDaemonWireCodec::decodeHello(SensorDaemonWireCodec::encodeRequest({1})).has_value());
    EXPECT_FALSE(SensorDaemonWireCodec::decodeHello(bytesOf("HTTP/1.1 400 Bad Request\r\n\r\n")).has_value());
}

TEST(SensorDaemonWireCodec, HelloNamesAreChecked)
{
    // A name needs 1 to 255 bytes of valid UTF-8. The byte 0xFF never occurs in UTF-8, so the
    // third name is refused for its content rather than its length.
    EXPECT_FALSE(SensorDaemonWireCodec::encodeHello({1, ""}).has_value());
    EXPECT_FALSE(SensorDaemonWireCodec::encodeHello({1, std::string(256, 'a')}).has_value());
    EXPECT_FALSE(SensorDaemonWireCodec::encodeHello({1, "\xff"}).has_value());
    EXPECT_TRUE(SensorDaemonWireCodec::encodeHello({1, std::string(255, 'a')}).has_value());
}

// --- Incremental reading and truncation ------------------------------------

TEST(SensorDaemonWireCodec, EveryTruncationIsIncompleteNeverAccepted)
{
    for (const Bytes& frame : validFrames()) {
        const auto whole = SensorDaemonWireCodec::scan(frame);
        ASSERT_EQ(whole.status, Status::complete);
        EXPECT_EQ(whole.frameSize, frame.size());
        for (std::size_t length = 0; length < frame.size(); ++length) {
            SCOPED_TRACE(length);
            const std::span<const std::uint8_t> cut(frame.data(), length);
            const auto scan = SensorDaemonWireCodec::scan(cut);
            EXPECT_EQ(scan.status, Status::incomplete);
            EXPECT_GT(scan.frameSize, length);
            EXPECT_LE(scan.frameSize, frame.size());
            // Until the header is whole, scan() can promise only the header; after that it knows
            // the full size. For a 48-byte request, a cut at 5 reports 12, while cuts at 12 and 47
            // both report 48.
            EXPECT_EQ(scan.frameSize,
                      length < SensorDaemonWireCodec::headerSize ? SensorDaemonWireCodec::headerSize : frame.size());
            const auto hello = SensorDaemonWireCodec::decodeHello(cut);
            const auto request = SensorDaemonWireCodec::decodeRequest(cut);
            const auto reply = SensorDaemonWireCodec::decodeReply(cut);
            ASSERT_FALSE(hello.has_value() || request.has_value() || reply.has_value());
            // This holds for cut hello and request frames as well, so a missing end is reported
            // ahead of a wrong frame type.
            EXPECT_EQ(reply.error().kind, Kind::truncated);
        }
    }
}

TEST(SensorDaemonWireCodec, FrameBufferReassemblesByteByByte)
{
    const std::vector<Bytes> frames = validFrames();
    Bytes stream;
    for (const Bytes& frame : frames) {
        stream.insert(stream.end(), frame.begin(), frame.end());
    }

    SensorDaemonFrameBuffer buffer;
    std::vector<Bytes> received;
    for (const std::uint8_t byte : stream) {
        // Finished frames are taken out at once, so the buffer is always short of something here.
        // A zero would leave a reader that asks for this many bytes stuck.
        ASSERT_GT(buffer.bytesWanted(), 0u);
        buffer.append(std::span(&byte, 1));
        auto next = buffer.next();
        ASSERT_TRUE(next.has_value());
        // The result has two layers: the outer one is empty for a broken stream, the inner one
        // when no whole frame has arrived yet.
        if (*next) {
            received.push_back((*next)->bytes);
        }
    }
    EXPECT_EQ(received, frames);
    EXPECT_EQ(buffer.bufferedSize(), 0u);

    // The same stream in one piece gives the same frames, one per call.
    SensorDaemonFrameBuffer whole;
    whole.append(stream);
    for (const Bytes& frame : frames) {
        auto next = whole.next();
        ASSERT_TRUE(next.has_value() && next->has_value());
        EXPECT_EQ((*next)->bytes, frame);
    }
    // Running out of frames is not an error: the outer result holds a value and the inner one is
    // empty.
    EXPECT_FALSE(whole.next()->has_value());
}

TEST(SensorDaemonWireCodec, BytesWantedCountsToTheEndOfTheFrame)
{
    // The request is 12 + 36 = 48 bytes long. The wanted count goes 12, then 7 after five bytes,
    // 33 after fifteen and 0 at the end, moving from header to body without a call to next().
    const Bytes frame = SensorDaemonWireCodec::encodeRequest({1});
    SensorDaemonFrameBuffer buffer;
    EXPECT_EQ(buffer.bytesWanted(), SensorDaemonWireCodec::headerSize);
    buffer.append(std::span(frame).first(5));
    EXPECT_EQ(buffer.bytesWanted(), SensorDaemonWireCodec::headerSize - 5);
    buffer.append(std::span(frame).subspan(5, 10));
    EXPECT_EQ(buffer.bytesWanted(), frame.size() - 15);
    buffer.append(std::span(frame).subspan(15));
    EXPECT_EQ(buffer.bytesWanted(), 0u);
}

// --- Caps --------------------------------------------------------------------

TEST(SensorDaemonWireCodec, OversizeLengthIsRejectedBeforeAllocation)
{
    // A reply's largest body is its 16 fixed bytes plus both fields at their own caps.
    const std::size_t replyCap =
        16 + SensorDaemonWireCodec::maximumDataSize + SensorDaemonWireCodec::maximumMessageSize;
    // Only headers, with no body behind them, so the verdict must come from the announced length
    // alone. The last two announce 256 bytes beyond the fixed 4 of a hello and 10 of a request.
    const Bytes oversize[] = {
        header(3, 0x01, 0xFFFFFFFF),
        header(3, 0x01, static_cast<std::uint32_t>(replyCap + 1)),
        header(1, 0, 4 + 256),
        header(2, 0, 10 + 256),
    };
    for (const Bytes& frame : oversize) {
        // Made anew for each header, so the maximum covers just this round's scan and buffer.
        AllocationProbe probe;
        const auto scan = SensorDaemonWireCodec::scan(frame);
        ASSERT_EQ(scan.status, Status::invalid);
        EXPECT_EQ(scan.error->kind, Kind::oversize);

        SensorDaemonFrameBuffer buffer;
        buffer.append(frame);
        const auto next = buffer.next();
        ASSERT_FALSE(next.has_value());
        EXPECT_EQ(next.error().kind, Kind::oversize);
        // A refused stream wants nothing more, so a reader guided by this count does not wait for
        // the announced body.
        EXPECT_EQ(buffer.bytesWanted(), 0u);
        // The first header announces almost 4 GiB, so an allocation based on it would stand far
        // above this limit.
        EXPECT_LT(probe.largest(), 4096u);
    }
    // Exactly at the cap is a frame that waits for its body.
    EXPECT_EQ(SensorDaemonWireCodec::scan(header(3, 0x01, static_cast<std::uint32_t>(replyCap))).status,
              Status::incomplete);
}

TEST(SensorDaemonWireCodec, OversizeFieldInsideAFrameIsRejectedBeforeAllocation)
{
    // The body length is small, but the data length inside claims 4 GiB.
    Bytes frame = header(3, 0x01, 16);
    append(frame, 1, 8);
    // The frame itself is complete, as 8 + 4 + 4 fills the announced 16 bytes. The error is
    // oversize and not malformed, so the field's cap is checked before the bytes that remain.
    append(frame, 0xFFFFFFFF, 4);
    append(frame, 0, 4);
    // Started once the frame is built, so that only decoding is measured.
    AllocationProbe probe;
    const auto reply = SensorDaemonWireCodec::decodeReply(frame);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, Kind::oversize);
    EXPECT_LT(probe.largest(), 4096u);
}

TEST(SensorDaemonWireCodec, EncodingRefusesWhatExceedsTheCaps)
{
    const Bytes tooMuch(SensorDaemonWireCodec::maximumDataSize + 1);
    const auto data = SensorDaemonWireCodec::encodeReply(1, std::span<const std::uint8_t>(tooMuch), std::nullopt);
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(data.error().kind, Kind::oversize);

    const std::string longMessage(SensorDaemonWireCodec::maximumMessageSize + 1, 'm');
    const auto message = SensorDaemonWireCodec::encodeReply(1, std::nullopt, std::string_view(longMessage));
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error().kind, Kind::oversize);

    // The byte 0xC3 opens a two-byte UTF-8 sequence, but an opening parenthesis cannot continue
    // it. The encoder therefore refuses text that the decoder would reject.
    EXPECT_FALSE(SensorDaemonWireCodec::encodeReply(1, std::nullopt, std::string_view("\xc3(")).has_value());
}

// --- Malformed frames ----------------------------------------------------------

TEST(SensorDaemonWireCodec, MalformedFramesAreErrors)
{
    const Bytes request = SensorDaemonWireCodec::encodeRequest({1});
    const Bytes reply = replyFrame(1, Bytes{1, 2}, std::nullopt);
    // Takes the frame by value, so request and reply stay intact for the other cases.
    auto changed = [](Bytes frame, std::size_t offset, std::uint8_t value) {
        frame[offset] = value;
        return frame;
    };
    // The lengths agree with each other, which leaves the selector's name as the sole reason for
    // refusal.
    Bytes unknownSelector = header(2, 0, 10 + 3);
    append(unknownSelector, 1, 8);
    append(unknownSelector, 3, 2);
    unknownSelector.insert(unknownSelector.end(), {'f', 'o', 'o'});
    Bytes hiddenData = header(3, 0x00, 16 + 1);  // data bytes without the data flag
    append(hiddenData, 1, 8);
    append(hiddenData, 1, 4);
    hiddenData.push_back(0xEE);
    append(hiddenData, 0, 4);
    Bytes badMessage = header(3, 0x02, 16 + 2);
    append(badMessage, 1, 8);
    append(badMessage, 0, 4);
    append(badMessage, 2, 4);
    badMessage.insert(badMessage.end(), {0xED, 0xA0});  // a cut, surrogate-range sequence
    // The header still announces the old length. A decoder wants exactly one frame, whereas scan()
    // accepts further bytes behind it, as a stream needs.
    Bytes withTrailing = reply;
    withTrailing.push_back(0);

    struct Case {
        const char* what;
        Bytes frame;
        Kind kind;
        // Picks the decoder, because a sound frame of the wrong type has an error kind of its own.
        bool asReply;
    };
    // Offsets past 12 count into the body. 12 + 9 is the low byte of the selector length, turning
    // 26 into 25 and leaving one byte over; 12 + 11 is the low byte of the data length, turning 2
    // into 3 so that the message length no longer fits. Flag 0x05 adds the unknown bit 0x04 to the
    // data flag.
    const Case cases[] = {
        {"magic", changed(request, 0, 'k'), Kind::badMagic, false},
        {"type 0", changed(request, 4, 0), Kind::unknownFrameType, false},
        {"type 4", changed(request, 4, 4), Kind::unknownFrameType, false},
        {"flags on a request", changed(request, 5, 0x01), Kind::malformed, false},
        {"unknown reply flag", changed(reply, 5, 0x05), Kind::malformed, true},
        {"reserved byte", changed(request, 7, 1), Kind::malformed, false},
        {"selector length", changed(request, 12 + 9, 25), Kind::malformed, false},
        {"unknown selector", unknownSelector, Kind::unknownMessage, false},
        {"data without flag", hiddenData, Kind::malformed, true},
        {"data length too long", changed(reply, 12 + 11, 3), Kind::malformed, true},
        {"message not UTF-8", badMessage, Kind::malformed, true},
        {"trailing byte", withTrailing, Kind::malformed, true},
        {"reply as request", reply, Kind::unexpectedFrameType, false},
        {"request as reply", request, Kind::unexpectedFrameType, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asReply) {
            const auto decoded = SensorDaemonWireCodec::decodeReply(c.frame);
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().kind, c.kind);
        } else {
            const auto decoded = SensorDaemonWireCodec::decodeRequest(c.frame);
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().kind, c.kind);
        }
    }
}

TEST(SensorDaemonWireCodec, BrokenStreamStaysBroken)
{
    SensorDaemonFrameBuffer buffer;
    buffer.append(bytesOf("GET / HTTP/1.1\r\n"));
    ASSERT_FALSE(buffer.next().has_value());
    const Bytes request = SensorDaemonWireCodec::encodeRequest({1});
    // A good frame after the bad bytes does not revive the stream: next() repeats the first error,
    // and the new bytes are not kept either.
    buffer.append(request);
    const auto next = buffer.next();
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error().kind, Kind::badMagic);
    EXPECT_EQ(buffer.bufferedSize(), 0u);
}

// --- Robustness ---------------------------------------------------------------

// A valid frame with a few bytes changed: most damage hits the body.
Bytes damagedFrame(const std::vector<Bytes>& frames, int round, std::mt19937& random,
                   std::uniform_int_distribution<int>& byte)
{
    // The caller passes even rounds, so halving steps through the frames one by one: rounds 0, 2
    // and 4 take frames 0, 1 and 2, and round 14 starts again at 0.
    Bytes data = frames[static_cast<std::size_t>(round / 2) % frames.size()];
    // One to three writes. A write may hit the same offset again or store the value already there,
    // so some frames come out unchanged.
    const int flips = 1 + round % 3;
    for (int i = 0; i < flips; ++i) {
        data[std::uniform_int_distribution<std::size_t>(0, data.size() - 1)(random)] =
            static_cast<std::uint8_t>(byte(random));
    }
    return data;
}

// A valid header over random bytes.
Bytes headerOverNoise(int round, std::mt19937& random, std::uniform_int_distribution<int>& byte)
{
    // The type stays within 1 to 3 and the flags within the two known bits, so that the noise gets
    // past the header checks and reaches the body parsing.
    Bytes data = header(static_cast<std::uint8_t>(1 + round % 3), static_cast<std::uint8_t>(byte(random) & 0x03),
                        static_cast<std::uint32_t>(byte(random)));
    // The real body size is drawn apart from the announced one, so the body may be too short,
    // exact or followed by surplus bytes.
    data.resize(data.size() + static_cast<std::size_t>(byte(random)));
    for (std::size_t i = SensorDaemonWireCodec::headerSize; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(byte(random));
    }
    return data;
}

// Whatever decodes as a reply encodes back to the same bytes.
void expectReplyEncodesBack(const telemox::SensorDaemonReply& reply, const Bytes& exact)
{
    std::optional<std::span<const std::uint8_t>> data;
    if (reply.data) {
        data = std::span<const std::uint8_t>(*reply.data);
    }
    std::optional<std::string_view> message;
    if (reply.message) {
        message = *reply.message;
    }
    const auto again = SensorDaemonWireCodec::encodeReply(reply.requestID, data, message);
    // A fatal failure leaves only this helper; the calling test goes on with its next step.
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, exact);
}

TEST(SensorDaemonWireCodec, GarbageNeverCrashesOrOverreads)
{
    // The fixed seed makes a failing round repeat on the next run with the same standard library.
    std::mt19937 random(83);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::vector<Bytes> frames = validFrames();
    int decoded = 0;
    for (int round = 0; round < 4000; ++round) {
        const Bytes data =
            round % 2 == 0 ? damagedFrame(frames, round, random, byte) : headerOverNoise(round, random, byte);
        // Exact-size copies let the address sanitizer see any read past the end.
        const auto scan = SensorDaemonWireCodec::scan(data);
        // Surplus bytes are cut off when a whole frame was found, since the decoders refuse
        // trailing bytes. Otherwise the input is passed on in full.
        const Bytes exact(
            data.begin(),
            data.begin() + static_cast<std::ptrdiff_t>(scan.status == Status::complete ? scan.frameSize : data.size()));
        decoded += SensorDaemonWireCodec::decodeHello(exact).has_value();
        decoded += SensorDaemonWireCodec::decodeRequest(exact).has_value();
        const auto reply = SensorDaemonWireCodec::decodeReply(exact);
        decoded += reply.has_value();
        if (reply) {
            expectReplyEncodesBack(*reply, exact);
        }
        SensorDaemonFrameBuffer buffer;
        buffer.append(data);
        // Ends on an error or when no whole frame is left. Each frame returned uses up at least a
        // header's worth of bytes, so the loop cannot run forever.
        while (true) {
            auto next = buffer.next();
            if (!next || !*next) {
                break;
            }
        }
    }
    // Shows that some input got through a decoder, so the rounds did not exercise refusals alone.
    EXPECT_GT(decoded, 0);
}

}  // namespace
