#pragma once

// The symbols and bundle images of the interface. The design names its
// symbols in one vocabulary ("bolt.fill", "lock.fill", ...) and its bundle
// images by fixed names beginning "icon_", "mac_" or "chip_"; each name maps
// here, in one table, to one of our own SVG icons (from Bootstrap Icons,
// MIT, licence in Resources/icons/LICENSE), compiled into the library. An
// icon is drawn in one colour: the SVG is rendered and then tinted by
// compositing its shape with the colour.
//
// No Apple logo and no Apple product art: "apple.logo" is a neutral
// desktop-system glyph, and the pictures of Macs ("mac_…") and chips
// ("chip_…") are a neutral laptop and processor glyph.
//
// A symbol has a weight, as text has: the design gives it as the font weight
// the symbol is drawn with. Heavier weights draw the same shape with thicker
// lines (the outline of the shape stroked outward), about as much heavier as
// the text of that weight is.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

#include "ui/Colors.h"

class QLabel;
class QWidget;

namespace Symbols {

// The compiled-in SVG that a symbol or bundle-image name draws with; nothing
// for a name the table does not know (its place then stays empty).
std::optional<QString> resourceFor(const QString& name);
// Every symbol name of the table (not the bundle images' prefixes).
QStringList symbolNames();

// The symbol as a square pixmap whose side is pixelSize device-independent
// pixels (the design's font size of the symbol), tinted in the colour, at the
// device pixel ratio and weight. A null pixmap for an unknown name. Drawn
// pixmaps are cached, so a widget may ask for its symbol on every paint.
QPixmap pixmap(const QString& name, const QColor& tint, int pixelSize, qreal devicePixelRatio = 1.0,
               QFont::Weight weight = QFont::Normal);
// Shows the symbol in the label, which takes the symbol's size; the tint
// follows the label's appearance.
void show(QLabel* label, const QString& name, const ui::DynamicColor& tint, int pixelSize,
          QFont::Weight weight = QFont::Normal);
// A new label showing the symbol, as show() does.
QLabel* label(const QString& name, int pixelSize, const ui::DynamicColor& tint, QWidget* parent = nullptr);
// The same as an icon in one fixed tint (buttons).
QIcon icon(const QString& name, const QColor& tint, int pixelSize = 16);
// An icon whose tint is resolved for the application's appearance each time
// it is drawn (menu items, tabs), so it follows a change of appearance.
QIcon icon(const QString& name, const ui::DynamicColor& tint, int pixelSize = 16);
// The symbol drawn to read on any surroundings, dark or light, whose colour
// the application cannot know (the desktop's panel): a light shape outlined
// in a dark line.
QPixmap outlinedPixmap(const QString& name, int pixelSize, qreal devicePixelRatio = 1.0);
QIcon outlinedIcon(const QString& name, int pixelSize);
// The application's own icon (an amber bolt on a graphite tile), for the
// windows and the desktop.
QIcon applicationImage();
// The application's icon as a fixed square label of the given size; an empty
// square when the application has no icon.
QLabel* applicationIcon(int size, QWidget* parent = nullptr);

}  // namespace Symbols
