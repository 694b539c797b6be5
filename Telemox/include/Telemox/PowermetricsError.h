#pragma once

// The failures of running powermetrics and of reading its output.

#include <string>

#include "Telemox/TelemoxExport.h"

class TELEMOX_EXPORT PowermetricsError {
public:
    enum class Kind {
        executionFailed,  // the tool could not be run; carries the failure message
        malformedOutput,  // the output holds no usable sample
    };

    static PowermetricsError executionFailed(std::string message);
    static PowermetricsError malformedOutput();

    Kind kind() const noexcept { return kind_; }

    // The failure message for executionFailed; "powermetrics returned
    // malformed output." for malformedOutput.
    std::string errorDescription() const;

private:
    PowermetricsError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};
