#pragma once

// Colours of the interface: the light and dark appearance, the platform's
// named standard colours, the hierarchical text styles (primary to
// quaternary) and the amber accent of the call-to-action buttons.
//
// A colour that follows the appearance is a DynamicColor: one value for the
// light and one for the dark appearance, resolved against the palette of the
// widget that draws it. Fixed colours are DynamicColors whose two values are
// equal.

#include <QColor>

class QPalette;
class QWidget;

namespace ui {

enum class Appearance { light, dark };

// Dark when the palette's window colour is dark.
Appearance appearanceOf(const QPalette& palette);
// The widget's palette, or the application's without a widget.
Appearance appearanceOf(const QWidget* widget);

struct DynamicColor {
    QColor light;
    QColor dark;

    // One colour for both appearances.
    static DynamicColor fixed(const QColor& color) { return {color, color}; }

    QColor resolved(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
    QColor resolved(const QWidget* widget) const { return resolved(appearanceOf(widget)); }
    // The same colour with its opacity multiplied by the factor.
    DynamicColor withOpacity(double factor) const;

    friend bool operator==(const DynamicColor&, const DynamicColor&) = default;
};

// The platform's named standard colours.
namespace SystemColor {
const DynamicColor& red();
const DynamicColor& orange();
const DynamicColor& yellow();
const DynamicColor& green();
const DynamicColor& mint();
const DynamicColor& teal();
const DynamicColor& cyan();
const DynamicColor& blue();
const DynamicColor& indigo();
const DynamicColor& purple();
const DynamicColor& pink();
const DynamicColor& brown();
const DynamicColor& gray();
}  // namespace SystemColor

// The hierarchical text styles: primary for titles and values, secondary for
// captions, tertiary and quaternary for what matters least.
namespace TextStyle {
const DynamicColor& primary();
const DynamicColor& secondary();
const DynamicColor& tertiary();
const DynamicColor& quaternary();
}  // namespace TextStyle

// The amber accent, sRGB (1.0, 0.68, 0.22) at full opacity: the fill of the
// call-to-action buttons and the outline of the authorization badge. It is
// not one of the palette's colours.
QColor amberAccent();

// Sets the colour a widget writes its text in (QLabel and the like).
void setTextColor(QWidget* widget, const QColor& color);

}  // namespace ui
