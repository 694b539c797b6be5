#pragma once

#include "Telemox/TelemoxExport.h"

extern "C" {
// The project's version number.
TELEMOX_EXPORT extern const double TelemoxVersionNumber;
// "@(#)PROGRAM:Telemox  PROJECT:Kelvane-<version number>\n", NUL-terminated.
TELEMOX_EXPORT extern const unsigned char TelemoxVersionString[];
}
