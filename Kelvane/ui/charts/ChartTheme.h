#pragma once

// The look of every chart, live and in the report, held once: the palette's
// colours resolved for the light or the dark appearance, the value-axis
// style and pens. Sizes are device-independent pixels (design points); fonts
// come from ui/Fonts.h.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPen>

#include <initializer_list>

#include "ui/Colors.h"

namespace charts {

// The value axis: about `tickCount` automatic marks, each with a dashed
// grid line (0.5 wide, 2 on 3 off, gray at `gridOpacity`) and a label in
// gray at `labelPixelSize`, medium weight.
struct AxisStyle {
    int tickCount = 4;
    int labelPixelSize = 11;
    double gridOpacity = 0.2;

    // The live dashboard's charts: four marks, 11 px labels, grid at 0.2.
    static AxisStyle live() { return {4, 11, 0.2}; }
    // The report's charts: six marks, 13 px labels, grid at 0.3.
    static AxisStyle report() { return {6, 13, 0.3}; }
};

struct ChartTheme {
    bool dark = false;

    // The platform's named gray: value labels, rules, the system bar.
    QColor gray;

    // The palette's component colours (ui/Palette.h), resolved.
    QColor cpu;
    QColor gpu;
    QColor neuralEngine;
    QColor pCore;
    QColor eCore;
    QColor package;
    QColor battery;

    static ChartTheme forAppearance(ui::Appearance appearance);
    // Light or dark as the palette's window colour is.
    static ChartTheme forPalette(const QPalette& palette);

    // The theme's gray at the given opacity (0 to 1).
    QColor grayAt(double opacity) const;
};

// A colour at the given opacity (0 to 1), the colour's own alpha kept as is
// otherwise.
QColor withOpacity(QColor color, double opacity);

// A pen `width` pixels wide with butt caps and mitred joins (limit 10); a
// non-empty `dash` gives the on and off lengths in pixels, as the design
// states them (QPen counts them in pen widths; this converts).
QPen chartPen(const QColor& color, double width, std::initializer_list<double> dash = {});

}  // namespace charts
