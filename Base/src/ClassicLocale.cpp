#include "Base/ClassicLocale.h"

#include <algorithm>

namespace base {

// Kept for the life of the process: threads may hold it in force until they end.
locale_t classicLocale() noexcept
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

ClassicLocale::ClassicLocale() noexcept
    : previous_(classicLocale() != static_cast<locale_t>(nullptr) ? uselocale(classicLocale())
                                                                  : static_cast<locale_t>(nullptr))
{}

ClassicLocale::~ClassicLocale()
{
    if (previous_ != static_cast<locale_t>(nullptr)) {
        uselocale(previous_);
    }
}

std::string asciiLower(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) { return asciiLower(c); });
    return lowered;
}

}  // namespace base
