#pragma once

#include <QByteArray>

#include <optional>
#include <string_view>

namespace platform {
class Bundle;
}

// The bytes of the bundle's resource "<name>.<extension>"; nothing when it is
// missing or cannot be read.
std::optional<QByteArray> readBundleResource(const platform::Bundle& bundle, std::string_view name,
                                             std::string_view extension);
