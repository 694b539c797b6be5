#include "Telemox/PowermetricsError.h"

PowermetricsError PowermetricsError::executionFailed(std::string message)
{
    return PowermetricsError(Kind::executionFailed, std::move(message));
}

PowermetricsError PowermetricsError::malformedOutput()
{
    return PowermetricsError(Kind::malformedOutput, {});
}

std::string PowermetricsError::errorDescription() const
{
    switch (kind_) {
    case Kind::executionFailed: return message_;
    case Kind::malformedOutput: break;
    }
    return "powermetrics returned malformed output.";
}
