/*
 * Turns numbers into text and back through std::to_chars and std::from_chars, which ignore the
 * locale. The std::string functions do the formatting and the QString ones wrap them, so both give
 * the same characters. Infinities and not-a-number are answered by nonFinite before any digits are
 * made.
 */
#include "common/NumberFormat.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace NumberFormat {
namespace {

std::optional<std::string> nonFinite(double value)
{
    if (std::isnan(value)) {
        return std::string("nan");
    }
    if (std::isinf(value)) {
        return std::string(value < 0 ? "-inf" : "inf");
    }
    return std::nullopt;
}

}  // namespace

std::string fixedString(double value, int decimals)
{
    if (auto text = nonFinite(value)) {
        return *text;
    }
    if (decimals < 0) {
        decimals = 0;
    }
    // to_chars with an explicit precision rounds the exact binary value, as
    // printf does, and never looks at the C or C++ locale.
    std::array<char, 400> buffer{};
    auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    // The largest doubles have 309 digits before the point, so with a sign and the point 89
    // decimals still fit; a longer result gives "nan" even for a finite value.
    if (error != std::errc{}) {
        return "nan";
    }
    return std::string(buffer.data(), end);
}

QString fixed(double value, int decimals)
{
    return QString::fromStdString(fixedString(value, decimals));
}

std::string decimalString(double value)
{
    if (auto text = nonFinite(value)) {
        return *text;
    }
    std::array<char, 400> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (error != std::errc{}) {
        return "nan";
    }
    std::string text(buffer.data(), end);
    // Drops the sign of negative zero. fixedString keeps it: -0.04 with 1 decimal is "-0.0".
    if (text == "-0") {
        text = "0";
    }
    return text;
}

QString decimal(double value)
{
    return QString::fromStdString(decimalString(value));
}

QString integer(std::int64_t value)
{
    return QString::number(static_cast<qlonglong>(value));
}

std::optional<double> parseDouble(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (*begin == '+') {
        ++begin;  // from_chars takes no plus sign
        // Without this test "+-1" would read as -1, since from_chars takes a minus sign itself.
        if (begin == end || *begin == '-' || *begin == '+') {
            return std::nullopt;
        }
    }
    double value = 0;
    auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // "1.5x" stops early and "1e999" is out of range, so both give nothing; "inf" and "nan" are
    // accepted.
    if (error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseDouble(QStringView text)
{
    return parseDouble(std::string_view(text.toString().toStdString()));
}

}  // namespace NumberFormat
