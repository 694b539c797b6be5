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
// can have (withinRange below): whatever the writer writes reads back.

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "history/StoredJsonValues.h"

struct StoredSample;
struct StoredTest;

namespace StoredJson {

// What the application's own writer can store is what every reader accepts;
// the ranges below refuse only what no recording has.
//
// A test's durations and its samples' elapsed times are differences of two
// readings of the wall clock: a clock stepped back during a test (a time
// sync, a change by hand) makes them negative, one stepped forward longer
// than any test. Either way they lie within 2^63 milliseconds, the span a
// 64-bit count of milliseconds between two moments holds.
inline constexpr double maximumElapsedSeconds = 9'223'372'036'854'775.807;
// Sample, core and cluster counts are counts the model holds as an int: the
// virtual chip has as many cores as its host has processors.
inline constexpr std::int64_t maximumCount = std::numeric_limits<int>::max();
// The most memory a stored machine may have, in GB.
inline constexpr double maximumMemoryGB = 1024.0 * 1024;

// Whether the members of a test (its samples aside) lie in the ranges a
// recording can have: durations within maximumElapsedSeconds either way of
// 0, sample, core and cluster counts from 0 to maximumCount, memory from 0 to
// maximumMemoryGB.
bool withinRange(const StoredTest& test);
// Whether a sample's elapsed time lies within maximumElapsedSeconds of the
// start, before or after it.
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
