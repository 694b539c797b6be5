#pragma once

// The colours that pure code names: a measured component's colour from the
// palette, or one of the platform's standard colours for a state (a thermal
// state, a memory pressure, a score). Presenters and builders hand out roles;
// the widgets kit resolves them for the appearance (Palette::color in
// ui/Palette.h), so no pure code depends on widgets.

enum class ColorRole {
    cpu,           // the palette's CPU colour (system cyan)
    gpu,           // the palette's GPU colour
    neuralEngine,  // the palette's Neural Engine colour (system orange)
    pCore,         // the palette's P-core colour (system cyan)
    eCore,         // the palette's E-core colour
    package,       // the palette's package colour
    battery,       // the palette's battery colour (system green)
    gray,          // system gray
    green,         // system green
    yellow,        // system yellow
    orange,        // system orange
    red,           // system red
    blue,          // system blue
};
