#pragma once

// The failures of running powermetrics and of reading its output.

#include <string>

#include "Telemox/TelemoxExport.h"

namespace telemox {

class TELEMOX_EXPORT PowermetricsError {
public:
    enum class Kind {
        executionFailed,  // the tool could not be run; carries the failure message
        malformedOutput,  // the output holds no usable sample
    };

    static PowermetricsError executionFailed(std::string message) noexcept;
    static PowermetricsError malformedOutput() noexcept;

    Kind kind() const noexcept { return kind_; }

    // The failure message for executionFailed; "powermetrics returned
    // malformed output." for malformedOutput.
    std::string errorDescription() const noexcept;

private:
    PowermetricsError(Kind kind, std::string message) noexcept
        : kind_(kind)
        , message_(std::move(message))
    {}

    Kind kind_;
    std::string message_;
};

}  // namespace telemox
