#include "Base/Error.h"

#include <system_error>

namespace base {

Error posixError(int code)
{
    return Error{kPosixErrorDomain, code, std::generic_category().message(code)};
}

}  // namespace base
