// The update feed on any bytes: every item it accepts points at an https
// archive with a positive length and a 64-byte signature, the newest item
// above a build is above it and the newest; and strict Base64 decodes exactly
// the texts that are the canonical Base64 of their bytes.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include <QByteArray>

#include "FuzzCheck.h"
#include "updates/UpdateFeed.h"
#include "updates/UpdateSignature.h"

namespace {

void checkNewestAbove(const UpdateFeed& feed, std::int64_t running)
{
    const auto newest = feed.newestAbove(running);
    bool anyAbove = false;
    for (const UpdateItem& item : feed.items) {
        anyAbove = anyAbove || item.build > running;
        if (newest) {
            FUZZ_CHECK(item.build <= newest->build);
        }
    }
    FUZZ_CHECK(newest.has_value() == anyAbove);
    if (newest) {
        FUZZ_CHECK(newest->build > running);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto feed = UpdateFeed::decode(bytes)) {
        for (const UpdateItem& item : feed->items) {
            FUZZ_CHECK(item.archiveURL.isValid() && item.archiveURL.scheme() == QLatin1String("https"));
            FUZZ_CHECK(!item.archiveURL.host().isEmpty());
            FUZZ_CHECK(item.length > 0);
            FUZZ_CHECK(item.signature.size() == 64);
        }
        for (const std::int64_t running : {std::numeric_limits<std::int64_t>::min(), std::int64_t{0}, std::int64_t{100},
                                           std::numeric_limits<std::int64_t>::max()}) {
            checkNewestAbove(*feed, running);
        }
        if (!feed->items.empty()) {
            checkNewestAbove(*feed, feed->items.front().build);
        }
    }

    const auto decoded =
        decodeBase64Strict(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (decoded) {
        FUZZ_CHECK(decoded->toBase64() == bytes);
    } else if (!bytes.isEmpty()) {
        const auto qt = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
        FUZZ_CHECK(!qt || qt.decoded.toBase64() != bytes);
    }
    return 0;
}
