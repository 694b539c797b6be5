#pragma once

// Builders of property-list values for fakes. Each returns a new node that
// the receiver (a dictionary, an array, a fake's setter) takes over.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include <plist/plist.h>

namespace plistbuild {

inline plist_t integer(std::int64_t value)
{
    return plist_new_uint(static_cast<std::uint64_t>(value));  // read back signed by plist::integerValue
}
inline plist_t real(double value)
{
    return plist_new_real(value);
}
inline plist_t text(const std::string& value)
{
    return plist_new_string(value.c_str());
}
inline plist_t boolean(bool value)
{
    return plist_new_bool(value ? 1 : 0);
}

inline plist_t dictionary(std::initializer_list<std::pair<const char*, plist_t>> members)
{
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : members) {
        plist_dict_set_item(dict, key, value);
    }
    return dict;
}

}  // namespace plistbuild
