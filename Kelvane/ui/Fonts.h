#pragma once

// Fonts of the interface. Sizes are device-independent pixels (a design
// "pt"), set with setPixelSize and never in points, so a text is as large on
// every screen as the design says. Weights follow the design's names.

#include <QFont>

namespace Fonts {

// The design's weight names.
inline constexpr QFont::Weight regular = QFont::Normal;
inline constexpr QFont::Weight medium = QFont::Medium;
inline constexpr QFont::Weight semibold = QFont::DemiBold;
inline constexpr QFont::Weight bold = QFont::Bold;
inline constexpr QFont::Weight heavy = QFont::ExtraBold;

// The system font at the size in pixels (rounded to whole pixels) and weight,
// with the given letter tracking in pixels (0: none).
QFont system(double pixelSize, QFont::Weight weight = regular, double tracking = 0.0);
// The system's monospaced design at that size and weight.
QFont monospaced(double pixelSize, QFont::Weight weight = regular);
// The system font whose digits all have one width, for figures that change
// in place (clocks, live values). The system fonts of this platform draw
// tabular digits already, so this is the system font; callers use it to say
// what they need.
QFont monospacedDigits(double pixelSize, QFont::Weight weight = regular);
// The font with the letter tracking in pixels.
QFont tracked(QFont font, double tracking);

}  // namespace Fonts
