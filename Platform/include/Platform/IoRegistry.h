#pragma once

// The I/O registry: services found by class, their properties as
// property-list values, and user-client connections to a service (the SMC
// speaks through one). Shaped like the kernel's registry interface: objects
// are numbered handles that the caller releases once read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Plist.h"

namespace platform {

using IoObject = std::uint32_t;   // 0 is no object
using IoConnect = std::uint32_t;  // 0 is no connection
using IoReturn = int;

constexpr IoReturn kIoReturnSuccess = 0;
constexpr IoReturn kIoReturnError = -536870212;        // general error
constexpr IoReturn kIoReturnNotFound = -536870160;     // no such object or key
constexpr IoReturn kIoReturnBadArgument = -536870206;  // malformed call
constexpr IoReturn kIoReturnUnsupported = -536870201;  // the service offers no such thing
constexpr IoReturn kIoReturnNotOpen = -536870195;      // no such connection

class IoRegistry {
public:
    virtual ~IoRegistry() = default;

    // The first service of the class, or 0. The caller releases it.
    virtual IoObject matchingService(std::string_view className) = 0;
    // Every service of the class, in registry order. The caller releases each.
    virtual std::vector<IoObject> matchingServices(std::string_view className) = 0;
    // A copy of the service's property, or an empty node when it has none.
    virtual base::plist::Node property(IoObject service, std::string_view key) = 0;
    // The service's registry name.
    virtual std::optional<std::string> name(IoObject service) = 0;
    virtual void release(IoObject object) = 0;

    // Opens a user-client connection of the given type to the service.
    virtual IoReturn open(IoObject service, std::uint32_t type, IoConnect* connection) = 0;
    // Calls a struct method of an open connection: the input bytes go in, the
    // output is written to `output`, whose capacity `outputSize` gives and
    // which is set to the bytes written.
    virtual IoReturn callStructMethod(IoConnect connection, std::uint32_t selector, const void* input,
                                      std::size_t inputSize, void* output, std::size_t* outputSize) = 0;
    virtual IoReturn close(IoConnect connection) = 0;
};

}  // namespace platform
