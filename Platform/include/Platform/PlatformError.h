#pragma once

// A failure shaped like a platform error object: a domain, a small code and
// the message that the platform keeps under its localized-description key.

#include <string>

namespace platform {

struct PlatformError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;

    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

}  // namespace platform
