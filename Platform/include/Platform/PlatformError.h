#pragma once

// A failure of a platform facility: a domain, a small code and the message
// that the platform keeps under its localized-description key. The ground
// floor's error value itself, so that one type travels through every layer.

#include "Base/Error.h"

namespace platform {

using PlatformError = base::Error;

}  // namespace platform
