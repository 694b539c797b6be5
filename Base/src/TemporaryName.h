#pragma once

// How the atomic writes name their temporaries; tests replace the source to
// plant files and links at the names the writer will try.

#include <string>

namespace base::detail {

using TemporaryNameSource = std::string (*)();

std::string temporaryName();
// Null restores the random names.
void setTemporaryNameSource(TemporaryNameSource source);

}  // namespace base::detail
