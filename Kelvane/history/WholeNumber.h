#pragma once

// Conversions from floating-point numbers to whole numbers with a defined
// result for every input: a value that is not finite, or whose truncation does
// not fit the target type, becomes 0 instead of undefined behaviour.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace WholeNumber {

// The value truncated toward zero; nothing when it is not finite or out of range.
inline std::optional<std::int64_t> truncated(double value)
{
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double whole = std::trunc(value);
    // -2^63 is exactly representable; 2^63 is the first value past the top.
    constexpr double lowest = -9223372036854775808.0;
    constexpr double pastHighest = 9223372036854775808.0;
    if (whole < lowest || whole >= pastHighest) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

// The value truncated toward zero, or 0 when it is not finite or out of range.
inline std::int64_t truncatedOrZero(double value)
{
    return truncated(value).value_or(0);
}

// The value rounded up to a whole number, or 0 when not finite or out of range.
inline std::int64_t ceilingOrZero(double value)
{
    return std::isfinite(value) ? truncatedOrZero(std::ceil(value)) : 0;
}

// A 64-bit count narrowed to int, or 0 when it does not fit.
inline int narrowedOrZero(std::int64_t value)
{
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return 0;
    }
    return static_cast<int>(value);
}

}  // namespace WholeNumber
