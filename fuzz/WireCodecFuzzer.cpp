// The daemon's wire codec on any bytes: a frame that decodes encodes back to
// the same bytes, and a stream fed in pieces of any size hands out the same
// frames, and stops at the same broken header, as scanning it whole does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzCheck.h"
#include "Telemox/SensorDaemonWireCodec.h"

namespace {

using telemox::SensorDaemonFrameBuffer;
using telemox::SensorDaemonFrameScan;
using telemox::SensorDaemonFrameType;
using telemox::SensorDaemonWireCodec;
using Bytes = std::span<const std::uint8_t>;

bool sameBytes(const std::vector<std::uint8_t>& encoded, Bytes frame)
{
    return encoded.size() == frame.size() && std::equal(encoded.begin(), encoded.end(), frame.begin());
}

// One whole frame of the given type: decoding it and encoding the result
// gives its bytes back; decoding it as another type fails.
void checkFrame(SensorDaemonFrameType type, Bytes frame)
{
    const auto hello = SensorDaemonWireCodec::decodeHello(frame);
    const auto request = SensorDaemonWireCodec::decodeRequest(frame);
    const auto reply = SensorDaemonWireCodec::decodeReply(frame);
    FUZZ_CHECK(int(hello.has_value()) + int(request.has_value()) + int(reply.has_value()) <= 1);
    if (hello) {
        FUZZ_CHECK(type == SensorDaemonFrameType::hello);
        const auto encoded = SensorDaemonWireCodec::encodeHello(*hello);
        FUZZ_CHECK(encoded && sameBytes(*encoded, frame));
    }
    if (request) {
        FUZZ_CHECK(type == SensorDaemonFrameType::request);
        FUZZ_CHECK(sameBytes(SensorDaemonWireCodec::encodeRequest(*request), frame));
    }
    if (reply) {
        FUZZ_CHECK(type == SensorDaemonFrameType::reply);
        std::optional<Bytes> data;
        if (reply->data) {
            data = Bytes(*reply->data);
        }
        const auto encoded = SensorDaemonWireCodec::encodeReply(reply->requestID, data, reply->message);
        FUZZ_CHECK(encoded && sameBytes(*encoded, frame));
    }
}

// The frames of a whole stream, scanned front to back, and whether it breaks.
struct Scanned {
    std::vector<Bytes> frames;
    bool broken = false;
};

Scanned scanWhole(Bytes stream)
{
    Scanned scanned;
    while (!stream.empty()) {
        const SensorDaemonFrameScan scan = SensorDaemonWireCodec::scan(stream);
        if (scan.status == SensorDaemonFrameScan::Status::invalid) {
            FUZZ_CHECK(scan.error.has_value() && scan.frameSize == 0);
            scanned.broken = true;
            break;
        }
        if (scan.status == SensorDaemonFrameScan::Status::incomplete) {
            FUZZ_CHECK(scan.frameSize > stream.size());
            FUZZ_CHECK(scan.frameSize <= SensorDaemonWireCodec::maximumFrameSize);
            break;
        }
        FUZZ_CHECK(scan.type.has_value());
        FUZZ_CHECK(scan.frameSize >= SensorDaemonWireCodec::headerSize && scan.frameSize <= stream.size());
        const Bytes frame = stream.first(scan.frameSize);
        checkFrame(*scan.type, frame);
        // A decoder takes one whole frame and nothing more.
        if (stream.size() > frame.size()) {
            FUZZ_CHECK(!SensorDaemonWireCodec::decodeHello(stream) && !SensorDaemonWireCodec::decodeRequest(stream) &&
                       !SensorDaemonWireCodec::decodeReply(stream));
        }
        scanned.frames.push_back(frame);
        stream = stream.subspan(scan.frameSize);
    }
    return scanned;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte picks the sizes of the pieces the rest arrives in.
    const std::uint8_t pieces = data[0];
    const Bytes stream(data + 1, size - 1);
    const Scanned whole = scanWhole(stream);

    SensorDaemonFrameBuffer buffer;
    std::vector<std::vector<std::uint8_t>> frames;
    bool broken = false;
    std::size_t offset = 0;
    std::size_t step = 0;
    while (offset < stream.size() && !broken) {
        const std::size_t piece = std::min<std::size_t>(stream.size() - offset, 1 + ((pieces + 37 * step++) % 61));
        buffer.append(stream.subspan(offset, piece));
        offset += piece;
        for (;;) {
            auto next = buffer.next();
            if (!next) {
                broken = true;
                FUZZ_CHECK(buffer.bytesWanted() == 0);
                break;
            }
            if (!*next) {
                // Waiting for more: never more than one frame and one piece held.
                FUZZ_CHECK(buffer.bufferedSize() <= SensorDaemonWireCodec::maximumFrameSize + piece);
                FUZZ_CHECK(buffer.bytesWanted() > 0 || buffer.bufferedSize() == 0);
                break;
            }
            frames.push_back(std::move((*next)->bytes));
        }
    }
    FUZZ_CHECK(broken == whole.broken);
    FUZZ_CHECK(frames.size() == whole.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        FUZZ_CHECK(sameBytes(frames[i], whole.frames[i]));
    }
    return 0;
}
