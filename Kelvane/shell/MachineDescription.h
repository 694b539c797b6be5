#pragma once

// The machine the application models: the bundle's description of the
// virtual SoC, else the copy built into the program. Neither readable is a
// failure the user is told of before the application ends; it is never a
// crash.

#include <QString>

#include <functional>
#include <optional>

#include "Platform/VirtualSocDescriptor.h"

struct MachineDescription {
    std::optional<platform::VirtualSocDescriptor> descriptor;
    // Why the bundle's description was set aside for the built-in one, for
    // the session log; empty when the bundle's was used.
    QString notice;
    // Why neither could be used, for the user; empty when one could.
    QString failure;

    static MachineDescription choose(platform::VirtualSocDescriptor::Result bundled,
                                     const std::function<platform::VirtualSocDescriptor::Result()>& builtIn);
};
