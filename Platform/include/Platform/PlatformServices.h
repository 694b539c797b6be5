#pragma once

// The platform facilities a component is given. Non-owning: whoever builds
// the services (the application at start-up, a test with fakes) keeps them
// alive for as long as the components that use them.

#include "Platform/EngineActivity.h"
#include "Platform/HostStatistics.h"
#include "Platform/IoRegistry.h"
#include "Platform/PowerSources.h"
#include "Platform/ProcessInfo.h"
#include "Platform/Sysctl.h"

namespace platform {

struct PlatformServices {
    IoRegistry* ioRegistry = nullptr;
    PowerSources* powerSources = nullptr;
    Sysctl* sysctl = nullptr;
    HostStatistics* hostStatistics = nullptr;
    ProcessInfo* processInfo = nullptr;
    EngineActivity* engineActivity = nullptr;
};

}  // namespace platform
