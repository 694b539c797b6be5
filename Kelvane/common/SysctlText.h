#pragma once

#include <QString>

#include <optional>
#include <string_view>

namespace platform {
class Sysctl;
}

// A text value of `sysctl`: the bytes up to the first NUL, decoded as UTF-8
// with invalid bytes replaced. Nothing when the value cannot be read.
std::optional<QString> sysctlText(platform::Sysctl& sysctl, std::string_view name);
