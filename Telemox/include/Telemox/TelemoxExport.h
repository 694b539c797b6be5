#pragma once

// Telemox is built with hidden visibility; only declarations marked with
// TELEMOX_EXPORT are part of the library's interface.
#define TELEMOX_EXPORT __attribute__((visibility("default")))
