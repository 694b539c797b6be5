/*
 * Reads a named sysctl value as bytes and decodes them to a QString, passing on a failed read.
 */
#include "common/SysctlText.h"

#include "Platform/Sysctl.h"

std::optional<QString> sysctlText(platform::Sysctl& sysctl, std::string_view name)
{
    const auto bytes = platform::sysctlString(sysctl, name);
    if (!bytes) {
        return std::nullopt;
    }
    return QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size()));
}
