#pragma once

// The one fake machine of the tests above the platform: an I/O registry,
// power sources, sysctl, host statistics and a process, each holding plain
// values a test sets, and the platform services that point at them.

#include <cstdint>

#include "FakeIoRegistry.h"
#include "FakePlatform.h"
#include "FakePowerSources.h"
#include "Platform/PlatformServices.h"
#include "PlistBuilders.h"

struct FakeMachine {
    platform::PlatformServices platformServices()
    {
        return platform::PlatformServices{
            .ioRegistry = &registry,
            .powerSources = &power,
            .sysctl = &sysctl,
            .hostStatistics = &host,
            .processInfo = &process,
        };
    }

    // Gives a registry service the device power state (4: on, 0: off).
    void setDevicePowerState(FakeIoRegistry::ServiceId service, std::int64_t state)
    {
        registry.setProperty(service, "IOPowerManagement",
                             plistbuild::dictionary({{"DevicePowerState", plistbuild::integer(state)}}));
    }

    FakeIoRegistry registry;
    FakePowerSources power;
    FakeSysctl sysctl;
    FakeHostStatistics host;
    FakeProcessInfo process;
};
