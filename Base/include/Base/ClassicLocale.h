#pragma once

// Machine formats read and written the same way whatever the user's locale.
//
// The C library reads and prints numbers with the decimal separator of the
// locale in force, and a Qt application puts the user's locale in force at
// start-up: under a German LC_NUMERIC, strtod reads "0.25" as 0. Code that
// hands a machine format to a library which reads or prints numbers through
// the C library (libplist does) holds a ClassicLocale around the call: for
// its life the calling thread alone uses the "C" locale, and the thread's
// locale before it comes back after. It is a per-thread switch, so it is
// cheap, nests, and never disturbs another thread, whatever the process's
// locale and whenever it changes.
//
// The C library's case mapping follows the locale too: a Turkish locale
// leaves 'I' as it is in tolower. Keys and names of machine formats are
// compared with the ASCII mapping below.

#include <locale.h>

#include <string>
#include <string_view>

namespace base {

// The "C" locale, for the C library's *_l functions (strtod_l); made once and
// kept for the life of the process. Null only where the C library cannot
// make it.
locale_t classicLocale() noexcept;

class ClassicLocale {
public:
    ClassicLocale() noexcept;
    ~ClassicLocale();
    ClassicLocale(const ClassicLocale&) = delete;
    ClassicLocale& operator=(const ClassicLocale&) = delete;

private:
    locale_t previous_;
};

constexpr char asciiLower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with A–Z mapped to a–z and every other byte kept.
std::string asciiLower(std::string_view text);

}  // namespace base
