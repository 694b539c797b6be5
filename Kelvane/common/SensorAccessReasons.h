#pragma once

// The reason of the unavailable sensor-access state after the user dismissed
// the administrator prompt: the one failure the user chose, which the access
// card does not repeat back to them.

inline constexpr const char* kSensorAuthorizationCanceledReason =
    "Sensor authorization was canceled. Tap the button below to try again.";
