#pragma once

// Turns the output of powermetrics in property-list mode (one property list
// per sample, each ended by a NUL byte) into a PrivilegedTelemetrySnapshot.
//
// The parser does not depend on the tool's exact key names. It flattens every
// sample into lower-case key paths ("processor.clusters[0].freq_hz"), gives
// loosely structured sensor records ({name, value, unit}) a key path of their
// own ("sensors[2].cpu-die.celsius"), and classifies readings by the words in
// their key paths, scaling frequencies to GHz and powers from mW to W.
// Frequency-state tables count only for what they are: an element that carries
// a residency ("used_ns" or "used_ratio") lists a ladder step, not a current
// frequency, and a key whose last part names a time or a ratio is no frequency.
//
// The parser keeps no state; any number of calls may run at once on any
// threads. Nothing is logged and nothing throws. A sample must be one whole
// property-list document whose arrays and dictionaries nest at most
// base::plist::maxNestingDepth (64) deep; anything else is a sample that does
// not decode, refused before the decoder reads it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "Telemox/Expected.h"
#include "Telemox/PowermetricsError.h"
#include "Telemox/PrivilegedTelemetrySnapshot.h"
#include "Telemox/TelemoxExport.h"

namespace telemox {

// The property-list decoder rejected a sample.
struct PropertyListDecodingError {
    std::string message;
};

// Why parsing failed: the decoder's error for a sample that does not decode,
// or PowermetricsError::malformedOutput() when no usable sample remains.
using PowermetricsParseError = std::variant<PropertyListDecodingError, PowermetricsError>;
using PowermetricsParseResult = Expected<PrivilegedTelemetrySnapshot, PowermetricsParseError>;

class TELEMOX_EXPORT PowermetricsParser {
public:
    PowermetricsParser() = default;

    // One snapshot over every sample of the output: each reading averages the
    // readings of all samples; the thermal pressure is the earliest sample's.
    // Fails with the decoder's error at the first sample that does not decode
    // (nested too deep or not one whole document included),
    // and with malformedOutput when no sample is a dictionary. Samples whose
    // root is not a dictionary are skipped.
    PowermetricsParseResult parse(std::span<const std::uint8_t> data) const noexcept;
    PowermetricsParseResult parse(std::string_view data) const noexcept
    {
        return parse(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    }

    // The snapshot of the last sample alone. Fails with malformedOutput when
    // there is no sample or the last one is not a dictionary, and with the
    // decoder's error when the last one does not decode.
    PowermetricsParseResult parseLast(std::span<const std::uint8_t> data) const noexcept;
    PowermetricsParseResult parseLast(std::string_view data) const noexcept
    {
        return parseLast(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    }
};

}  // namespace telemox
