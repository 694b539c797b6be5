#pragma once

// The power-source information: one description dictionary per source
// ("Current Capacity", "Max Capacity", "Power Source State", ...).

#include <vector>

#include "Base/Plist.h"

namespace platform {

class PowerSources {
public:
    virtual ~PowerSources() = default;

    // The description of every power source, first source first; empty when
    // the machine reports none.
    virtual std::vector<base::plist::Node> sourceDescriptions() = 0;
};

}  // namespace platform
