/*
 * Holds version 83 as a number and within a text.
 */
#include "Telemox/TelemoxVersion.h"

extern "C" {
const double TelemoxVersionNumber = 83;
const unsigned char TelemoxVersionString[] = "@(#)PROGRAM:Telemox  PROJECT:Kelvane-83\n";
}
