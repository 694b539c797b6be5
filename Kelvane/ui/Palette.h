#pragma once

// The colour palette: one fixed colour per measured component, shared by the
// dashboard, the menu-bar panel and the report charts, so a component looks
// the same everywhere. Nine named constants; system colours follow the
// appearance, the three custom ones are fixed sRGB values. Each is made once,
// on first use (thread-safe), and never changes. Views derive variants (a
// lower opacity) with DynamicColor::withOpacity().

#include "model/ColorRole.h"
#include "ui/Colors.h"

namespace Palette {

const ui::DynamicColor& cpuColor();             // system cyan
const ui::DynamicColor& gpuColor();             // sRGB 1.0, 0.2, 0.6
const ui::DynamicColor& neuralEngineColor();    // system orange
const ui::DynamicColor& ramColor();             // system gray
const ui::DynamicColor& secondaryValueColor();  // the primary label colour at 0.7
const ui::DynamicColor& pCoreColor();           // system cyan, a constant of its own
const ui::DynamicColor& eCoreColor();           // sRGB 0.3, 0.5, 1.0
const ui::DynamicColor& packageColor();         // sRGB 0.7, 0.4, 1.0
const ui::DynamicColor& batteryColor();         // system green

// The colour of a role: the palette's colour of a component, or the standard
// colour of the same name; both follow the appearance.
const ui::DynamicColor& color(ColorRole role);

// A colour in the sRGB colour space from components 0 to 1, at opacity 1.
ui::DynamicColor makeSRGBColor(double red, double green, double blue);

}  // namespace Palette
