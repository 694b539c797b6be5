#include "ui/Symbols.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <span>
#include <cmath>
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

std::optional<QString> resourceFor(const QString& name)
{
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

QStringList symbolNames()
{
    QStringList names;
    for (const Entry& entry : symbolTable) {
        names.append(QLatin1String(entry.name));
    }
    return names;
}

QPixmap pixmap(const QString& name, const QColor& tint, int pixelSize, qreal devicePixelRatio)
{
    const auto path = resourceFor(name);
    if (!path || pixelSize <= 0) {
        return {};
    }
    QSvgRenderer renderer(*path);
    if (!renderer.isValid()) {
        return {};
    }
    const int side = std::max(1, static_cast<int>(std::lround(pixelSize * devicePixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keep the drawing's proportions inside the square.
        const QSizeF box = renderer.viewBoxF().size();
        QRectF target(0, 0, side, side);
        if (box.width() > 0 && box.height() > 0 && box.width() != box.height()) {
            const QSizeF fitted = box.scaled(target.size(), Qt::KeepAspectRatio);
            target = QRectF(QPointF((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted);
        }
        renderer.render(&painter, target);
        // The shape keeps its coverage and takes the tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint);
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon icon(const QString& name, const QColor& tint, int pixelSize)
{
    QIcon result;
    for (const qreal ratio : {1.0, 2.0}) {
        const QPixmap drawn = pixmap(name, tint, pixelSize, ratio);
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
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) {
        label->setPixmap(icon.pixmap(size, size));
    }
    return label;
}

}  // namespace Symbols
