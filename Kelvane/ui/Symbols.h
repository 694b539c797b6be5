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

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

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
// device pixel ratio. A null pixmap for an unknown name.
QPixmap pixmap(const QString& name, const QColor& tint, int pixelSize, qreal devicePixelRatio = 1.0);
// The same as an icon (tray icons, menu items, tab icons).
QIcon icon(const QString& name, const QColor& tint, int pixelSize = 16);
// The application's own icon (an amber bolt on a graphite tile), for the
// windows and the desktop.
QIcon applicationImage();
// The application's icon as a fixed square label of the given size; an empty
// square when the application has no icon.
QLabel* applicationIcon(int size, QWidget* parent = nullptr);

}  // namespace Symbols
