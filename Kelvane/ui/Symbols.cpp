/*
 * Turns symbol names into tinted pictures made from SVG resources. A name leads to a resource
 * path; the file's bytes are kept after the first read, thickened for the weight, rendered as a
 * coverage mask and filled with one colour, and pixmap() keeps the result in QPixmapCache. Icons
 * made from a QColor stay in that colour, while the icon engine resolves its DynamicColor each
 * time it draws. The outlined variant builds its picture from two masks and does not use the
 * pixmap cache. Pixmaps and the unlocked static file table tie this code to the GUI thread.
 */
#include "ui/Symbols.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <utility>

namespace Symbols {

namespace {

struct Entry {
    const char* name;
    const char* file;  // in :/kelvane/icons, without ".svg"
};

// The design's symbol names and the icons that draw them.
constexpr std::array symbolTable{
    Entry{"apple.logo", "window-desktop"},  // the operating system: a neutral desktop glyph
    Entry{"arrow.down.circle", "arrow-down-circle"},
    Entry{"arrow.down.doc", "file-earmark-arrow-down"},
    Entry{"arrow.down.right.and.arrow.up.left", "arrows-angle-contract"},
    Entry{"arrow.trianglehead.2.counterclockwise", "arrow-repeat"},
    Entry{"arrow.up.circle", "arrow-up-circle"},
    Entry{"arrow.up.left.and.arrow.down.right", "arrows-angle-expand"},
    Entry{"bolt.fill", "lightning-charge-fill"},
    Entry{"clock.arrow.circlepath", "clock-history"},
    Entry{"exclamationmark.shield", "shield-exclamation"},
    Entry{"exclamationmark.triangle.fill", "exclamation-triangle-fill"},
    Entry{"gearshape", "gear"},
    Entry{"gearshape.circle.fill", "gear-fill"},
    Entry{"hammer.fill", "hammer"},
    Entry{"info.circle", "info-circle"},
    Entry{"lock.fill", "lock-fill"},
    Entry{"lock.open", "unlock"},
    Entry{"lock.shield", "shield-lock"},
    Entry{"play.fill", "play-fill"},
    Entry{"safari", "compass"},
    Entry{"stop.fill", "stop-fill"},
    Entry{"tablecells", "table"},
    Entry{"thermometer.medium", "thermometer-half"},
    Entry{"trash", "trash"},
    Entry{"waveform.path.ecg", "activity"},
    Entry{"xmark", "x-lg"},
};

// The bundle's card icons.
constexpr std::array imageTable{
    Entry{"icon_ram", "memory"},
    Entry{"icon_cpu", "cpu"},
    Entry{"icon_gpu", "gpu-card"},
    Entry{"icon_ne", "diagram-3"},
    Entry{"icon_ssd", "device-ssd"},
    Entry{"icon_battery", "battery-half"},
    Entry{"icon_battery_charging", "battery-charging"},
    Entry{"icon_plug", "plug"},
};

QString resourcePath(const char* file)
{
    return QStringLiteral(":/kelvane/icons/") + QLatin1String(file) + QStringLiteral(".svg");
}

}  // namespace

// Exact names come first, then the two prefixes, so a table entry that began with "mac_" or
// "chip_" would win over the general glyph. The match is case-sensitive. An unknown name gives
// nullopt, which the drawing functions turn into a null pixmap or icon.
std::optional<QString> resourceFor(const QString& name)
{
    // The two arrays can differ in length and so in type; as spans, one loop searches both.
    for (const auto& table : {std::span<const Entry>(symbolTable), std::span<const Entry>(imageTable)}) {
        for (const Entry& entry : table) {
            if (name == QLatin1String(entry.name)) {
                return resourcePath(entry.file);
            }
        }
    }
    // Pictures of a Mac or of a chip: neutral glyphs, never product art.
    if (name.startsWith(QLatin1String("mac_"))) {
        return resourcePath("laptop");
    }
    if (name.startsWith(QLatin1String("chip_"))) {
        return resourcePath("cpu");
    }
    return std::nullopt;
}

// Lists the symbol table only; resourceFor() also accepts the card icons and the prefixed names.
QStringList symbolNames()
{
    QStringList names;
    for (const Entry& entry : symbolTable) {
        names.append(QLatin1String(entry.name));
    }
    return names;
}

namespace {

// How much thicker than the drawing's own lines a weight draws, in units of
// a 16-unit drawing (Bootstrap Icons' grid): the outline stroked this wide.
double strokeForWeight(QFont::Weight weight)
{
    // Each test is an upper limit, so they must stay in rising order. A weight between two names
    // takes the heavier step: 650 draws like bold, at 0.8.
    if (weight <= QFont::Normal) {
        return 0.0;
    }
    if (weight <= QFont::Medium) {
        return 0.35;
    }
    if (weight <= QFont::DemiBold) {
        return 0.55;
    }
    if (weight <= QFont::Bold) {
        return 0.8;
    }
    return 1.05;
}

// The drawing of the file at the weight: the regular drawing, or the same
// shapes with their outline stroked in the fill's colour.
QByteArray drawingAt(const QString& path, QFont::Weight weight)
{
    static QHash<QString, QByteArray> files;
    auto found = files.find(path);
    if (found == files.end()) {
        QFile file(path);
        // A file that cannot be opened is stored as empty bytes, so it is not tried again; shape()
        // then finds no valid drawing and returns a null image.
        found = files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    const double stroke = strokeForWeight(weight);
    // This reference points into the table, and an insertion can invalidate it, so no file may be
    // added before the function returns.
    const QByteArray& drawing = *found;
    if (stroke <= 0.0 || drawing.isEmpty()) {
        return drawing;
    }
    const qsizetype open = drawing.indexOf("<svg");
    // Searching from the tag onwards passes over the ">" of an XML declaration before it.
    const qsizetype openEnd = open < 0 ? -1 : drawing.indexOf('>', open);
    const qsizetype close = drawing.lastIndexOf("</svg>");
    // Without a separate opening and closing tag there is nowhere to put the group, so the drawing
    // stays at its regular weight.
    if (openEnd < 0 || close < openEnd) {
        return drawing;
    }
    const double side = QSvgRenderer(drawing).viewBoxF().width();
    // The stroke grows with the drawing's own units: bold's 0.8 stays 0.8 in a box 16 wide and
    // becomes 1.6 in one 32 wide, which looks the same once scaled.
    const double width = stroke * (side > 0 ? side / 16.0 : 1.0);
    // Shapes inherit the stroke from this group unless they set their own. Black will do for any
    // tint, because paintIn() later keeps only the coverage.
    const QByteArray group = "<g stroke=\"#000\" stroke-linejoin=\"round\" stroke-linecap=\"round\" stroke-width=\"" +
                             QByteArray::number(width, 'f', 3) + "\">";
    QByteArray weighted = drawing.left(openEnd + 1);
    weighted += group;
    weighted += drawing.mid(openEnd + 1, close - openEnd - 1);
    weighted += "</g>";
    weighted += drawing.mid(close);
    return weighted;
}

// The symbol's shape (opaque black where it covers) in a square image of the
// side, inset by `inset` pixels on every edge.
QImage shape(const QString& path, int side, QFont::Weight weight, double inset = 0.0)
{
    QSvgRenderer renderer(drawingAt(path, weight));
    // Callers detect a missing or broken drawing by the null image.
    if (!renderer.isValid()) {
        return {};
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keep the drawing's proportions inside the square.
    const QSizeF box = renderer.viewBoxF().size();
    QRectF target(inset, inset, side - 2 * inset, side - 2 * inset);
    // render() stretches a drawing to its target, so a box that is not square needs a fitted one.
    // A 20 by 10 box in a 40 px square becomes 40 by 20, placed 10 px down.
    if (box.width() > 0 && box.height() > 0 && box.width() != box.height()) {
        const QSizeF fitted = box.scaled(target.size(), Qt::KeepAspectRatio);
        target = QRectF(target.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    }
    renderer.render(&painter, target);
    return image;
}

// The shape in one colour: it keeps its coverage and takes the colour.
void paintIn(QImage& image, const QColor& colour)
{
    QPainter painter(&image);
    // SourceIn multiplies the colour by the alpha already there: empty pixels stay empty, soft
    // edges stay soft, and a translucent colour stays translucent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
}

int sideFor(int pixelSize, qreal devicePixelRatio)
{
    // 11 px at a ratio of 1.25 is 13.75 and gives 14 device pixels. The minimum of 1 avoids an
    // empty image at very small ratios.
    return std::max(1, static_cast<int>(std::lround(pixelSize * devicePixelRatio)));
}

// An icon that resolves its tint for the application's appearance when drawn.
class AppearanceIconEngine final : public QIconEngine {
public:
    AppearanceIconEngine(QString name, ui::DynamicColor tint)
        : name_(std::move(name))
        , tint_(tint)
    {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        // The engine has no widget to ask, so the application's palette decides the appearance.
        // Resolving here, not in the constructor, lets an existing icon change colour with it.
        const QColor colour = tint_.resolved(ui::appearanceOf(QApplication::palette()));
        QPixmap drawn = Symbols::pixmap(name_, colour, std::min(size.width(), size.height()));
        // The style derives the disabled picture from the normal one, using the palette in the
        // option.
        if (mode == QIcon::Disabled && !drawn.isNull()) {
            QStyleOption option;
            option.palette = QApplication::palette();
            drawn = QApplication::style()->generatedIconPixmap(QIcon::Disabled, drawn, &option);
        }
        return drawn;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        // The rectangle is in logical pixels: 16 px at a ratio of 2 asks for 32 device pixels, and
        // the ratio set next makes them cover 16 again.
        QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
        drawn.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect.topLeft(), drawn);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        // Symbols are square, so the shorter side decides: 24 by 16 gives 16 by 16.
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    // QIcon calls this when a shared icon has to be detached; the caller owns the new engine.
    QIconEngine* clone() const override { return new AppearanceIconEngine(name_, tint_); }
    QString key() const override { return QStringLiteral("KelvaneAppearanceIcon"); }

private:
    QString name_;
    ui::DynamicColor tint_;
};

}  // namespace

QPixmap pixmap(const QString& name, const QColor& tint, int pixelSize, qreal devicePixelRatio, QFont::Weight weight)
{
    const auto path = resourceFor(name);
    if (!path || pixelSize <= 0) {
        return {};
    }
    const int side = sideFor(pixelSize, devicePixelRatio);
    // The key holds the path and the side in device pixels, so names drawn by one file share an
    // entry, as do 12 px at ratio 2 and 24 px at ratio 1. Anything else that changes the pixels
    // must be added here, or a wrong picture would be returned.
    const QString key =
        QStringLiteral("kelvane-symbol|%1|%2|%3|%4").arg(*path).arg(tint.rgba(), 0, 16).arg(side).arg(int(weight));
    QPixmap result;
    if (!QPixmapCache::find(key, &result)) {
        QImage image = shape(*path, side, weight);
        if (image.isNull()) {
            return {};
        }
        paintIn(image, tint);
        result = QPixmap::fromImage(image);
        QPixmapCache::insert(key, result);
    }
    // Set after the lookup because a shared entry may have been stored by a request with another
    // ratio.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

void show(QLabel* label, const QString& name, const ui::DynamicColor& tint, int pixelSize, QFont::Weight weight)
{
    // The fixed size keeps the layout steady even when the name is unknown and the label stays
    // empty.
    label->setFixedSize(pixelSize, pixelSize);
    // Name and tint are captured as copies, because the callback can run after these reference
    // parameters are gone.
    ui::followAppearance(label, "symbol", [label, name, tint, pixelSize, weight](ui::Appearance appearance) {
        label->setPixmap(pixmap(name, tint.resolved(appearance), pixelSize, label->devicePixelRatioF(), weight));
    });
}

QLabel* label(const QString& name, int pixelSize, const ui::DynamicColor& tint, QWidget* parent)
{
    auto* image = new QLabel(parent);
    show(image, name, tint, pixelSize);
    return image;
}

QIcon icon(const QString& name, const QColor& tint, int pixelSize)
{
    QIcon result;
    // One picture for each ratio lets QIcon choose a sharp one for the screen. An unknown name
    // adds none, so the icon stays null.
    for (const qreal ratio : {1.0, 2.0}) {
        const QPixmap drawn = pixmap(name, tint, pixelSize, ratio);
        if (!drawn.isNull()) {
            result.addPixmap(drawn);
        }
    }
    return result;
}

QIcon icon(const QString& name, const ui::DynamicColor& tint, int)
{
    // An icon with an engine does not count as null even if it draws nothing, so an unknown name
    // is caught here. The size parameter is not needed, since the engine draws at the size it is
    // asked for.
    if (!resourceFor(name)) {
        return {};
    }
    return QIcon(new AppearanceIconEngine(name, tint));
}

QPixmap outlinedPixmap(const QString& name, int pixelSize, qreal devicePixelRatio)
{
    const auto path = resourceFor(name);
    if (!path || pixelSize <= 0) {
        return {};
    }
    const int side = sideFor(pixelSize, devicePixelRatio);
    // The outline is about a twelfth of the side: 2 px around a 22 px symbol.
    const double line = std::max(1.0, side / 12.0);
    // The inset equals the outline's width, which leaves room for the shifted copies inside the
    // square.
    QImage glyph = shape(*path, side, QFont::DemiBold, line);
    if (glyph.isNull()) {
        return {};
    }
    // The outline: the shape spread by the line's width in every direction.
    QImage outline(side, side, QImage::Format_ARGB32_Premultiplied);
    outline.fill(Qt::transparent);
    {
        // The block ends this painter before paintIn() opens its own, as an image takes only one
        // active painter at a time.
        QPainter painter(&outline);
        constexpr int directions = 16;
        // Copies are stamped in 16 directions, 22.5 degrees apart. The second ring at half the
        // width fills gaps that the outer ring can leave around thin strokes.
        for (const double radius : {line, line / 2}) {
            for (int step = 0; step < directions; ++step) {
                const double angle = 2 * std::numbers::pi * step / directions;
                painter.drawImage(QPointF(radius * std::cos(angle), radius * std::sin(angle)), glyph);
            }
        }
    }
    // The outline is coloured before the glyph goes on top; afterwards, the fill would recolour
    // both.
    paintIn(outline, QColor(20, 20, 22, 235));
    paintIn(glyph, QColor(250, 250, 252));
    {
        QPainter painter(&outline);
        painter.drawImage(0, 0, glyph);
    }
    QPixmap result = QPixmap::fromImage(outline);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon outlinedIcon(const QString& name, int pixelSize)
{
    QIcon result;
    for (const qreal ratio : {1.0, 2.0}) {
        const QPixmap drawn = outlinedPixmap(name, pixelSize, ratio);
        if (!drawn.isNull()) {
            result.addPixmap(drawn);
        }
    }
    return result;
}

QIcon applicationImage()
{
    return QIcon(QStringLiteral(":/kelvane/icons/app-icon.svg"));
}

QLabel* applicationIcon(int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFixedSize(size, size);
    // The application's window icon must be set before this call. It is read once, so a later
    // change does not reach the label, and without an icon the label is an empty square.
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) {
        label->setPixmap(icon.pixmap(size, size));
    }
    return label;
}

}  // namespace Symbols
