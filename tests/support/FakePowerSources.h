#pragma once

// Power sources a test sets: one description dictionary per source.

#include <vector>

#include <plist/plist.h>

#include "Base/Plist.h"
#include "Platform/PowerSources.h"

class FakePowerSources final : public platform::PowerSources {
public:
    // Adds a source; takes over `description`.
    void add(plist_t description) { sources_.emplace_back(description); }
    void clear() { sources_.clear(); }

    std::vector<base::plist::Node> sourceDescriptions() override
    {
        std::vector<base::plist::Node> copies;
        for (const auto& source : sources_) {
            copies.emplace_back(plist_copy(source.get()));
        }
        return copies;
    }

private:
    std::vector<base::plist::Node> sources_;
};
