#pragma once

// The JSON coding of a stored test. Internal to the history library.
//
// Writing produces compact UTF-8 text with the members in their table order;
// it refuses numbers that are not finite. Reading takes two roads to one
// result: a fast reader for documents in the plain shape the writer makes
// (it declines anything else: escapes in texts, integers written with a
// fraction or an exponent, duplicate members, unusual nesting), and Qt's JSON
// reader, which decides every document the fast reader declines. The fast
// reader never accepts a document that Qt's reader would refuse or read
// differently; the tests hold the two against each other.
//
// Reading fails on a text that is not JSON, a root that is not an object, a
// missing or null required member, a member of the wrong form, an integer
// member that is not a whole number in the range of a signed 64-bit integer,
// a text holding a NUL character, and a duration or count that no recording
// can have (withinRange below).

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <functional>
#include <optional>

#include "history/StoredJsonValues.h"

struct StoredSample;
struct StoredTest;

namespace StoredJson {

// The longest duration a stored test may have: a month. A test runs an hour
// at most; a stopped one runs shorter.
inline constexpr double maximumDurationSeconds = 31.0 * 24 * 3600;
// The most samples a stored test may count: more than two a second over the
// longest duration.
inline constexpr std::int64_t maximumSampleCount = 10'000'000;
// The most cores or clusters of one kind a stored machine may have, far
// beyond any chip.
inline constexpr std::int64_t maximumCoreCount = 4096;
// The most memory a stored machine may have, in GB.
inline constexpr double maximumMemoryGB = 1024.0 * 1024;

// Whether the members of a test (its samples aside) lie in the ranges a
// recording can have: durations from 0 to maximumDurationSeconds, a sample
// count from 0 to maximumSampleCount, core and cluster counts from 0 to
// maximumCoreCount, memory from 0 to maximumMemoryGB.
bool withinRange(const StoredTest& test);
// Whether a sample's elapsed time lies within maximumDurationSeconds of the
// start, before or after it (a clock set back during a test gives a negative one).
bool withinRange(const StoredSample& sample);

// The document's bytes, or nothing when a number is not finite.
std::optional<QByteArray> write(const StoredTest& test);

// The test of a document in the writer's plain shape, or nothing when the
// document is damaged or takes a form this reader leaves to readWithQt().
std::optional<StoredTest> readFast(const QByteArray& bytes);
// The same, handing each sample to `sampleRead` as it is read instead of
// keeping it (the test given back has no samples), after telling `expect` the
// stored sample count when the document gives it before its samples. On a
// decline, the samples handed over so far are the start of a document that
// is not read this way.
std::optional<StoredTest> readFast(const QByteArray& bytes, const std::function<void(const StoredSample&)>& sampleRead,
                                   const std::function<void(std::int64_t count)>& expect = {});

// The test of any document, through Qt's JSON reader, or nothing.
std::optional<StoredTest> readWithQt(const QByteArray& bytes);

}  // namespace StoredJson
