#pragma once

// The commands of the session's faces for window tests: each call counted,
// the chosen length kept. The faces' state needs no fake: a test writes a
// LiveTelemetry or a TestControl of its own.

#include "session/faces/TestControl.h"

class FakeTestCommands final : public TestCommands {
public:
    void setSelectedDurationPreset(DurationPreset preset) override { selected = preset; }
    void startTest() override { ++starts; }
    void stopTest() override { ++stops; }

    DurationPreset selected = DurationPreset::twentyMinutes;
    int starts = 0;
    int stops = 0;
};
