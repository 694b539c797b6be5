/*
 * Builds the errors for a powermetrics run and turns them into text: a failed execution keeps the
 * message it was given, while malformed output gets one fixed sentence.
 */
#include "Telemox/PowermetricsError.h"

namespace telemox {

PowermetricsError PowermetricsError::executionFailed(std::string message) noexcept
{
    return PowermetricsError(Kind::executionFailed, std::move(message));
}

PowermetricsError PowermetricsError::malformedOutput() noexcept
{
    return PowermetricsError(Kind::malformedOutput, {});
}

std::string PowermetricsError::errorDescription() const noexcept
{
    switch (kind_) {
    case Kind::executionFailed: return message_;
    case Kind::malformedOutput: break;
    }
    return "powermetrics returned malformed output.";
}

}  // namespace telemox
