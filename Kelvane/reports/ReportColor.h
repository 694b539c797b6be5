#pragma once

// The colours of the report's marks, legends and figures, by name. The
// builders hand out these names; the window maps them onto the palette and the
// system colours of its theme, so no builder depends on widgets.

enum class ReportColor {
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
