#include "Base/Error.h"

#include <cstring>

namespace base {

Error posixError(int code)
{
    return Error{kPosixErrorDomain, code, errorText(code)};
}

std::string errorText(int code)
{
    // The C library's own table, never its translations.
    const char* description = ::strerrordesc_np(code);
    return description != nullptr ? std::string(description) : "Unknown error " + std::to_string(code);
}

}  // namespace base
