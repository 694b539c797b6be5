#pragma once

// What the sensor diagnostics need of the application besides its model:
// the probe's scheduler and load generators, where the dump reads the
// registry, bundle and clock, the save panel of "Dump All Sensors", and the
// log. The application makes one and hands it to its windows.

#include "common/LogSink.h"
#include "diagnostics/SensorDump.h"
#include "diagnostics/SensorProbe.h"

namespace platform {
class SavePanel;
}

struct SensorDiagnosticsServices {
    platform::Scheduler* scheduler = nullptr;
    SensorProbe::LoadFactory makeLoad;  // a new stress controller per phase
    SensorDump::Sources dump;
    platform::SavePanel* savePanel = nullptr;
    LogSink log;
};
