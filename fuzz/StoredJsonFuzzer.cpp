// The stored-test reader on any bytes. The fast reader may decline a
// document, but what it accepts Qt's JSON reader accepts with the same
// content; the streaming road hands out the same samples; decode() and the
// history list's overview end where Qt's reader ends.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QByteArray>

#include "FuzzCheck.h"
#include "history/StabilityScore.h"
#include "history/StoredJson.h"
#include "history/StoredSample.h"
#include "history/StoredTest.h"

namespace {

// The content of a test as the (deterministic) writer spells it.
QByteArray content(const StoredTest& test)
{
    return test.encode().value_or("not encodable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray document(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto fast = StoredJson::readFast(document);
    const auto qt = StoredJson::readWithQt(document);
    if (fast) {
        FUZZ_CHECK(qt.has_value());
        FUZZ_CHECK(content(*fast) == content(*qt));
        FUZZ_CHECK(fast->startedAt == qt->startedAt &&
                   fast->startedAt.offsetFromUtc() == qt->startedAt.offsetFromUtc());
        FUZZ_CHECK(fast->endedAt == qt->endedAt && fast->endedAt.offsetFromUtc() == qt->endedAt.offsetFromUtc());

        std::vector<StoredSample> samples;
        const auto header =
            StoredJson::readFast(document, [&samples](const StoredSample& sample) { samples.push_back(sample); });
        FUZZ_CHECK(header.has_value() && header->samples.empty());
        StoredTest streamed = *header;
        streamed.samples = std::move(samples);
        FUZZ_CHECK(content(streamed) == content(*fast));
    }

    const auto decoded = StoredTest::decode(document);
    FUZZ_CHECK(decoded.has_value() == qt.has_value());
    if (decoded) {
        FUZZ_CHECK(content(*decoded) == content(*qt));
    }
    const auto overview = StoredTestOverview::decode(document);
    FUZZ_CHECK(overview.has_value() == qt.has_value());
    if (overview) {
        FUZZ_CHECK(overview->test.samples.empty());
        StoredTest header = *qt;
        header.samples.clear();
        FUZZ_CHECK(content(overview->test) == content(header));
        const double expected = overallStabilityPercent(qt->makeReportData().samples);
        FUZZ_CHECK(overview->stabilityPercent == expected ||
                   (overview->stabilityPercent != overview->stabilityPercent && expected != expected));
    }
    return 0;
}
