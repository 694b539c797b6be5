#pragma once

// Colours of the interface: the light and dark appearance, the platform's
// named standard colours, the hierarchical text styles (primary to
// quaternary) and the amber accent of the call-to-action buttons.
//
// A colour that follows the appearance is a DynamicColor: one value for the
// light and one for the dark appearance, resolved against the palette of the
// widget that draws it. Fixed colours are DynamicColors whose two values are
// equal.
//
// Colours follow the appearance as it changes, however the platform applies
// the change. A widget that paints itself resolves its colours in
// paintEvent(); a colour handed to a widget to keep (a label's text colour, a
// tinted symbol, a divider) is bound to the widget with followAppearance(),
// which applies it again after every change that can take it away: a change
// of the widget's palette (the application's, an ancestor's, the widget's
// own, or a whole palette a platform theme sets on every widget), of its
// style or style sheet, or of the desktop's theme.

#include <QColor>
#include <QPalette>

#include <functional>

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

// Runs `apply` with the widget's appearance now, and again with the
// widget's appearance after each change of its palette, style or theme, for
// the life of the widget. `apply` must be idempotent: run again with the same
// appearance it changes nothing (what it changes of the widget itself is not
// followed). One binding per widget and key: binding a key again replaces the
// previous one (a label recoloured each second keeps one binding).
void followAppearance(QWidget* widget, const char* key, std::function<void(Appearance)> apply);

// Sets the colour a widget writes its text in (QLabel and the like), resolved
// for the widget's appearance now and after every change of it.
void setTextColor(QWidget* widget, const DynamicColor& color);
// A fixed colour, the same in both appearances.
void setTextColor(QWidget* widget, const QColor& color);
// Sets one colour role of a widget's palette (a text field's base, say), in
// every colour group, resolved for the widget's appearance now and after
// every change of it.
void setPaletteColor(QWidget* widget, QPalette::ColorRole role, const DynamicColor& color);

}  // namespace ui
