/*
 * Turns each colour name into a reference to a colour object in one switch: the first seven names
 * go to the palette, the others to the system colours.
 */
#include "reports/ReportColors.h"

#include "ui/Palette.h"

namespace ReportColors {

const ui::DynamicColor& dynamic(ReportColor color)
{
    switch (color) {
    case ReportColor::cpu: return Palette::cpuColor();
    case ReportColor::gpu: return Palette::gpuColor();
    case ReportColor::neuralEngine: return Palette::neuralEngineColor();
    case ReportColor::pCore: return Palette::pCoreColor();
    case ReportColor::eCore: return Palette::eCoreColor();
    case ReportColor::package: return Palette::packageColor();
    case ReportColor::battery: return Palette::batteryColor();
    case ReportColor::gray: return ui::SystemColor::gray();
    case ReportColor::green: return ui::SystemColor::green();
    case ReportColor::yellow: return ui::SystemColor::yellow();
    case ReportColor::orange: return ui::SystemColor::orange();
    case ReportColor::red: return ui::SystemColor::red();
    case ReportColor::blue: return ui::SystemColor::blue();
    }
    // Reached only by a value outside the enumerators, such as a cast can make. The switch has no
    // default, so a compiler can warn when a new enumerator lacks its case.
    return ui::SystemColor::gray();
}

}  // namespace ReportColors
