#pragma once

// Telemox is built with hidden visibility; only declarations marked with
// TELEMOX_EXPORT are part of the library's interface.
//
// Nothing the library exports throws: failures are values (telemox::Expected,
// optionals). Its functions are noexcept, so a failed memory allocation ends
// the process, as it would anywhere else in the product.
#define TELEMOX_EXPORT __attribute__((visibility("default")))
