/*
 * Decodes, encodes, lower-cases, trims and classifies UTF-8 text. nextScalar() is the single
 * decoding step: trimming here and the other sources' loops call it repeatedly with an advancing
 * offset. It reports undecodable input as invalidScalar, which the classifying functions sort out
 * before they ask ICU.
 */
#include "UnicodeText.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace telemox::unicode {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const noexcept { ucasemap_close(map); }
};

bool isAscii(std::string_view text) noexcept
{
    for (const char c : text) {
        // Plain char may be signed, in which case bytes from 0x80 up would compare as negative
        // without the cast.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool isWhiteSpace(char32_t scalar) noexcept
{
    // invalidScalar is not a code point and must not reach ICU; it counts as no white space, so
    // trimming keeps undecodable bytes.
    return scalar != invalidScalar && u_isUWhiteSpace(static_cast<UChar32>(scalar));
}

}  // namespace

char32_t nextScalar(std::string_view text, std::size_t& offset) noexcept
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length =
        static_cast<std::int32_t>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(INT32_MAX)));
    auto index = static_cast<std::int32_t>(offset);
    UChar32 scalar = 0;
    // Moves index past what it read and sets scalar negative if that is ill-formed. The bytes C3
    // A9 give U+00E9 and move index by 2.
    U8_NEXT(bytes, index, length, scalar);
    offset = static_cast<std::size_t>(index);
    return scalar < 0 ? invalidScalar : static_cast<char32_t>(scalar);
}

void appendUtf8(std::string& out, char32_t scalar)
{
    // Surrogates and values above U+10FFFF, invalidScalar among them, have no UTF-8 form and
    // become the replacement character.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        scalar = 0xFFFD;
    }
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        // U+00E9 becomes C3 A9: the upper bits go into the lead byte, the lower six into the
        // second.
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        // U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        // U+1F600 becomes F0 9F 98 80.
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

// Never reports an error: text that is too long or that ICU fails on comes back unchanged.
std::string lowercased(std::string_view text)
{
    if (isAscii(text)) {
        // Full lower-casing maps ASCII exactly as this does.
        std::string result(text);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return result;
    }
    // ICU counts in 32-bit signed integers; half their range leaves room for the spare bytes added
    // below.
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 2)) {
        return std::string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale ID selects the root locale's case mappings.
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    if (U_FAILURE(status) || !map) {
        return std::string(text);
    }
    const auto sourceLength = static_cast<std::int32_t>(text.size());
    // Lower-casing can lengthen text, and the spare bytes mostly avoid a second pass. U+0130 grows
    // from two bytes to three, so 17 of them need 51 bytes, one more than the 34 + 16 provided
    // here.
    std::string result(text.size() + 16, '\0');
    std::int32_t written = ucasemap_utf8ToLower(map.get(), result.data(), static_cast<std::int32_t>(result.size()),
                                                text.data(), sourceLength, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && written > 0) {
        // The lower-case form is longer than the text; ICU said by how much.
        status = U_ZERO_ERROR;
        result.assign(static_cast<std::size_t>(written), '\0');
        // Needs the status reset above, because ICU functions do nothing when handed a failed
        // status.
        written = ucasemap_utf8ToLower(map.get(), result.data(), written, text.data(), sourceLength, &status);
    }
    if (U_FAILURE(status) || written < 0) {
        return std::string(text);
    }
    result.resize(static_cast<std::size_t>(written));
    return result;
}

std::string_view trimmed(std::string_view text) noexcept
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        // Reads through a copy of the offset, so that begin stays at the first scalar that is not
        // white space.
        if (!isWhiteSpace(nextScalar(text, next))) {
            break;
        }
        begin = next;
    }
    // Walk forwards, remembering where the last non-space scalar ended, so
    // that multi-byte scalars are never split.
    std::size_t end = begin;
    std::size_t offset = begin;
    while (offset < text.size()) {
        const char32_t scalar = nextScalar(text, offset);
        if (!isWhiteSpace(scalar)) {
            // Inner spaces are kept: for " a b " begin is 1 and end finishes at 4, which gives "a
            // b".
            end = offset;
        }
    }
    return text.substr(begin, end - begin);
}

bool isAlphanumeric(char32_t scalar) noexcept
{
    if (scalar == invalidScalar) {
        return false;
    }
    // A mask with the one bit of the scalar's general category, so a single test covers all three
    // groups.
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isControl(char32_t scalar) noexcept
{
    return scalar != invalidScalar && u_charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR;
}

}  // namespace telemox::unicode
