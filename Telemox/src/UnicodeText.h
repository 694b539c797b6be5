#pragma once

// Unicode helpers over UTF-8 text, backed by ICU and independent of the
// process locale. Bytes that are not UTF-8 read as one invalid scalar each
// (invalidScalar), so no input makes these functions fail.

#include <cstddef>
#include <string>
#include <string_view>

namespace telemox::unicode {

inline constexpr char32_t invalidScalar = 0xFFFFFFFF;

// Reads the scalar at `offset` and moves `offset` past it. Precondition:
// offset < text.size().
char32_t nextScalar(std::string_view text, std::size_t& offset) noexcept;

void appendUtf8(std::string& out, char32_t scalar);

// Full Unicode lower-casing with the root locale's rules (no Turkish or other
// language-specific mappings), whatever locale the process runs in.
std::string lowercased(std::string_view text);

// The text without Unicode white space and line ends at either end.
std::string_view trimmed(std::string_view text) noexcept;

// Letters, marks and digits: the general categories L*, M* and N*.
bool isAlphanumeric(char32_t scalar) noexcept;

// Control characters: the general category Cc (C0, DEL and C1).
bool isControl(char32_t scalar) noexcept;

}  // namespace telemox::unicode
