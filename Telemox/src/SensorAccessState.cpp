/*
 * Builds, describes and compares a value that is in one of four states of sensor access. Only the
 * unavailable state carries a reason: the other factories store an empty one, which reason() hides
 * and operator== ignores. description() renders the state as text and escapes the reason, so that
 * quotes, line ends and control characters in it stay visible.
 */
#include "Telemox/SensorAccessState.h"

#include "UnicodeText.h"

namespace telemox {

SensorAccessState SensorAccessState::unavailable(std::string reason) noexcept
{
    return SensorAccessState(Case::unavailable, std::move(reason));
}

SensorAccessState SensorAccessState::standby() noexcept
{
    return SensorAccessState(Case::standby, {});
}

SensorAccessState SensorAccessState::requiresApproval() noexcept
{
    return SensorAccessState(Case::requiresApproval, {});
}

SensorAccessState SensorAccessState::ready() noexcept
{
    return SensorAccessState(Case::ready, {});
}

std::optional<std::string> SensorAccessState::reason() const noexcept
{
    if (kind_ != Case::unavailable) {
        return std::nullopt;
    }
    return reason_;
}

namespace {

void appendEscaped(std::string& out, std::string_view text)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::size_t offset = 0;
    while (offset < text.size()) {
        const char32_t scalar = telemox::unicode::nextScalar(text, offset);
        // nextScalar has already moved offset, so each continue goes straight to the next scalar;
        // only scalars without a short escape reach the checks below the switch.
        switch (scalar) {
        case U'"': out += "\\\""; continue;
        case U'\\': out += "\\\\"; continue;
        case U'\0': out += "\\0"; continue;
        case U'\t': out += "\\t"; continue;
        case U'\n': out += "\\n"; continue;
        case U'\r': out += "\\r"; continue;
        default: break;
        }
        if (scalar == telemox::unicode::invalidScalar) {
            // What does not decode as UTF-8 shows as the replacement character, so the output
            // stays valid UTF-8.
            telemox::unicode::appendUtf8(out, 0xFFFD);
        } else if (telemox::unicode::isControl(scalar)) {
            // Every control character lies below U+00A0: two digits suffice.
            out += "\\u{";
            out.push_back(hexDigits[(scalar >> 4) & 0xF]);
            out.push_back(hexDigits[scalar & 0xF]);
            out += '}';
        } else {
            telemox::unicode::appendUtf8(out, scalar);
        }
    }
}

}  // namespace

std::string SensorAccessState::description() const noexcept
{
    switch (kind_) {
    case Case::standby: return "standby";
    case Case::requiresApproval: return "requiresApproval";
    case Case::ready: return "ready";
    case Case::unavailable: break;
    }
    std::string text = "unavailable(\"";
    appendEscaped(text, reason_);
    text += "\")";
    return text;
}

bool operator==(const SensorAccessState& lhs, const SensorAccessState& rhs) noexcept
{
    if (lhs.kind_ != rhs.kind_) {
        return false;
    }
    // Kinds are equal here, so only two unavailable states still need their reasons compared.
    return lhs.kind_ != SensorAccessState::Case::unavailable || lhs.reason_ == rhs.reason_;
}

}  // namespace telemox
