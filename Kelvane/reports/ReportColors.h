#pragma once

// The report's colour names resolved to the palette and the system colours.

#include <QColor>

#include "reports/ReportColor.h"
#include "ui/Colors.h"

namespace ReportColors {

const ui::DynamicColor& dynamic(ReportColor color);
inline QColor resolved(ReportColor color, ui::Appearance appearance) { return dynamic(color).resolved(appearance); }

}  // namespace ReportColors
