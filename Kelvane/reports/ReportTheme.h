#pragma once

// The report's own light and dark palettes: the report window and its PDF
// follow the theme chosen in the window, not the system's.

#include <QPalette>

namespace ReportTheme {

QPalette palette(bool dark);

}  // namespace ReportTheme
