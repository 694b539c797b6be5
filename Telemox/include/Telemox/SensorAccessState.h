#pragma once

// How far privileged telemetry is available to the application.
//
// A value type with four cases. Only `unavailable` carries a payload: the
// reason, one English sentence shown to the user. States never leave the
// process that made them: they have no ordering, no hash and no stored form.

#include <optional>
#include <string>

#include "Telemox/TelemoxExport.h"

namespace telemox {

class TELEMOX_EXPORT SensorAccessState {
public:
    enum class Case {
        unavailable,       // privileged telemetry cannot be had
        standby,           // neither available nor refused: before set-up, and while access is requested
        requiresApproval,  // the daemon is registered and waits for the user's approval
        ready,             // privileged telemetry flows, from the daemon or the fallback collector
    };

    // The state before any set-up.
    SensorAccessState() = default;

    static SensorAccessState unavailable(std::string reason) noexcept;
    static SensorAccessState standby() noexcept;
    static SensorAccessState requiresApproval() noexcept;
    static SensorAccessState ready() noexcept;

    Case kind() const noexcept { return kind_; }
    // The reason of an `unavailable` state; nothing for the other cases.
    std::optional<std::string> reason() const noexcept;

    // The text written into log lines: the case name ("standby",
    // "requiresApproval", "ready"), or for `unavailable` the case name followed
    // by the reason in parentheses as a double-quoted text, for example
    //   unavailable("Helper said \"no\"\n")
    // A double quote or backslash in the reason is preceded by a backslash;
    // control characters are written \0, \t, \n, \r, or else \u{XX} with two
    // upper-case hexadecimal digits. Bytes that are not UTF-8 are written as
    // U+FFFD. Everything else is kept as it is.
    std::string description() const noexcept;

    // Equal when the cases are equal and, for `unavailable`, the reasons are
    // the same text (byte for byte, so letter case matters).
    friend TELEMOX_EXPORT bool operator==(const SensorAccessState& lhs, const SensorAccessState& rhs) noexcept;

private:
    SensorAccessState(Case kind, std::string reason) noexcept
        : kind_(kind)
        , reason_(std::move(reason))
    {}

    Case kind_ = Case::standby;
    std::string reason_;
};

}  // namespace telemox
