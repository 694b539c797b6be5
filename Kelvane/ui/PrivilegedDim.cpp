/*
 * Fades and greys a wrapped widget while its data is missing. The wrappers turn their data flag
 * into a Look, and applyLook() passes it to a graphics effect installed on the content, which
 * redraws the content's pixels through an image. The card wrapper also lays a badge over the
 * content as a sibling, so the effect does not touch it. The badge is in no layout, so the card
 * places it by hand on each resize and each change of the flag.
 */
#include "ui/PrivilegedDim.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/Colors.h"
#include "ui/Fonts.h"
#include "ui/Symbols.h"

namespace Dimming {

Look rowLook(bool hasData)
{
    // A default Look is full opacity, no grey and no badge, which applyLook() takes as a reason to
    // switch the effect off.
    return hasData ? Look{} : Look{.opacity = 0.28, .greyscale = 1.0, .badge = false};
}

Look cardLook(bool hasData)
{
    return hasData ? Look{} : Look{.opacity = 0.25, .greyscale = 1.0, .badge = true};
}

}  // namespace Dimming

// --- GreyscaleOpacityEffect --------------------------------------------------

GreyscaleOpacityEffect::GreyscaleOpacityEffect(QObject* parent)
    : QGraphicsEffect(parent)
{}

void GreyscaleOpacityEffect::setLook(double opacity, double greyscale)
{
    // Exact comparison is enough, because the values are stored as given and never calculated; an
    // unchanged look causes no repaint.
    if (opacity == opacity_ && greyscale == greyscale_) {
        return;
    }
    opacity_ = opacity;
    greyscale_ = greyscale;
    update();
}

void GreyscaleOpacityEffect::draw(QPainter* painter)
{
    if (opacity_ >= 1.0 && greyscale_ <= 0.0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    // The pixmap comes in device coordinates, and offset receives the place of its top left corner
    // in them.
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (source.isNull()) {
        return;
    }
    // The loop below reads each pixel as one QRgb, which needs this 32-bit layout, and its
    // arithmetic needs colours already multiplied by alpha.
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (greyscale_ > 0.0) {
        // In fixed point (parts of 256): this runs over the
        // whole card each time anything in it changes.
        const int grey = static_cast<int>(std::lround(std::clamp(greyscale_, 0.0, 1.0) * 256));
        // The two parts add up to 256: a greyscale of 0.25 gives 64 grey and 192 kept.
        const int keep = 256 - grey;
        const int width = image.width();
        const int height = image.height();
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const QRgb pixel = line[x];
                if (qAlpha(pixel) == 0) {
                    continue;  // premultiplied: nothing to mix
                }
                // Rec. 709 luminance (weights 54, 183 and 19 of 256) of the
                // premultiplied colour keeps the alpha right.
                const int luma = 54 * qRed(pixel) + 183 * qGreen(pixel) + 19 * qBlue(pixel);
                // Both terms are in parts of 65536, since luma already carries a factor of 256,
                // and 32768 rounds the shift. Opaque pure red at full grey has a luma of 54 * 255
                // = 13770, which comes out as 54 in each channel. No channel can exceed the alpha,
                // so the pixel stays valid as premultiplied.
                const auto mix = [&](int channel) { return (channel * keep * 256 + luma * grey + 32768) >> 16; };
                line[x] = qRgba(mix(qRed(pixel)), mix(qGreen(pixel)), mix(qBlue(pixel)), qAlpha(pixel));
            }
        }
    }
    // Without the ratio, an image from a screen of ratio 2 would be drawn twice as wide and high.
    image.setDevicePixelRatio(source.devicePixelRatio());
    painter->save();
    // The offset is already in device coordinates, so the painter's transform would move the image
    // a second time.
    painter->setWorldTransform(QTransform());
    // Multiplying keeps an opacity the painter already has.
    painter->setOpacity(painter->opacity() * opacity_);
    painter->drawImage(offset, image);
    painter->restore();
}

// --- AuthorizationBadge ------------------------------------------------------

namespace {

constexpr int badgeHorizontalPadding = 12;
constexpr int badgeVerticalPadding = 7;
constexpr double badgeLineWidth = 1.5;

}  // namespace

AuthorizationBadge::AuthorizationBadge(QWidget* parent)
    : QWidget(parent)
    , symbol_(new QLabel(this))
    , title_(new QLabel(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(badgeHorizontalPadding, badgeVerticalPadding, badgeHorizontalPadding,
                               badgeVerticalPadding);
    layout->setSpacing(6);
    Symbols::show(symbol_, QStringLiteral("lock.fill"), ui::TextStyle::primary(), 11, Fonts::bold);
    title_->setTextFormat(Qt::PlainText);
    title_->setText(QStringLiteral("REQUIRES AUTHORIZATION"));
    title_->setFont(Fonts::system(10, Fonts::heavy, 0.6));
    ui::setTextColor(title_, ui::TextStyle::primary());
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    layout->addWidget(title_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString AuthorizationBadge::text() const
{
    return title_->text();
}

// The size comes from the layout, so it follows the margins, the spacing and both labels.
// placeBadge() uses it as the badge's exact size.
QSize AuthorizationBadge::sizeHint() const
{
    return layout()->sizeHint();
}

void AuthorizationBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    // The window's own colour, nearly opaque, stands in for the material.
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.92f);
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, material);
    // Stroked inside its edge: the line does not grow the badge.
    const qreal inset = badgeLineWidth / 2;
    // Half the line lies on either side of its path, so the path moves in by 0.75 px.
    const QRectF edge = bounds.adjusted(inset, inset, -inset, -inset);
    QPen pen(ui::amberAccent(), badgeLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(edge, edge.height() / 2, edge.height() / 2);
}

// --- PrivilegedRowDim and PrivilegedCardDim ----------------------------------

namespace {

// Puts the content into the wrapper, filling it, and gives it the effect.
GreyscaleOpacityEffect* wrap(QWidget* wrapper, QWidget* content)
{
    auto* layout = new QVBoxLayout(wrapper);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    auto* effect = new GreyscaleOpacityEffect(content);
    // The content takes ownership of the effect and deletes it if another one is set. The
    // wrappers' effect_ pointers hold only as long as the content keeps this effect.
    content->setGraphicsEffect(effect);
    return effect;
}

void applyLook(GreyscaleOpacityEffect* effect, const Dimming::Look& look)
{
    effect->setLook(look.opacity, look.greyscale);
    // An effect that changes nothing is switched off: no offscreen drawing.
    effect->setEnabled(look.opacity < 1.0 || look.greyscale > 0.0);
}

}  // namespace

PrivilegedRowDim::PrivilegedRowDim(QWidget* content, QWidget* parent)
    : QWidget(parent)
    , content_(content)
    , effect_(wrap(this, content))
{
    // hasData_ has its default of false by now, so the row starts dimmed.
    applyLook(effect_, look());
}

void PrivilegedRowDim::setHasData(bool hasData)
{
    hasData_ = hasData;
    applyLook(effect_, look());
}

PrivilegedCardDim::PrivilegedCardDim(QWidget* content, QWidget* parent)
    : QWidget(parent)
    , content_(content)
    , effect_(wrap(this, content))
    , badge_(new AuthorizationBadge(this))
{
    // The badge is the wrapper's child, not the content's: it stays out of the fade.
    badge_->raise();
    // Goes through the setter because the badge needs its visibility and place as well as the
    // effect its look.
    setHasData(false);
}

void PrivilegedCardDim::setHasData(bool hasData)
{
    hasData_ = hasData;
    const Dimming::Look current = look();
    applyLook(effect_, current);
    badge_->setVisible(current.badge);
    placeBadge();
}

void PrivilegedCardDim::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeBadge();
}

void PrivilegedCardDim::placeBadge()
{
    // A 200 by 28 badge in a 300 by 120 card lands at 50, 46. In a card smaller than the badge the
    // position turns negative, and the badge is cut off on both sides.
    const QSize size = badge_->sizeHint();
    badge_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
    badge_->raise();
}
