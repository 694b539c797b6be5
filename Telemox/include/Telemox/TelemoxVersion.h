#pragma once

#define TELEMOX_EXPORT __attribute__((visibility("default")))

extern "C" {
// The project's version number.
TELEMOX_EXPORT extern const double TelemoxVersionNumber;
// "@(#)PROGRAM:Telemox  PROJECT:Kelvane-<version number>\n", NUL-terminated.
TELEMOX_EXPORT extern const unsigned char TelemoxVersionString[];
}
