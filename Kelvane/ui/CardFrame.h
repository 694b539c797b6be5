#pragma once

// The card frame of the metric and chart cards: a rounded rectangle of radius
// 10 filled with the card's accent colour at opacity 0.06 and stroked 1 px
// inside its edge with the accent at 0.15; a neutral card uses the primary
// text colour at 0.03 and 0.07. Metric cards pad their content by 14 px,
// chart cards by 12 px.
//
// CardFrame::paint() draws the frame for any widget that paints its own;
// CardFrameWidget is a container that draws it behind a layout padded by the
// card's padding (drawn once per size and colour, then copied). CardTitle is the card's header: a 12 px icon then a short
// upper-case title in 10 px semibold, secondary style, tracking 0.5.

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <optional>

#include "ui/Colors.h"

class QPainter;
class QRectF;

namespace CardFrame {

inline constexpr double cornerRadius = 10.0;
inline constexpr int metricCardPadding = 14;
inline constexpr int chartCardPadding = 12;

struct Style {
    QColor fill;
    QColor stroke;
};

// The frame's colours for an accent colour, or for a neutral card.
Style style(const std::optional<QColor>& accent, ui::Appearance appearance);
// Draws the frame filling the rectangle; the stroke lies inside it.
void paint(QPainter& painter, const QRectF& rect, const Style& style);

}  // namespace CardFrame

class CardFrameWidget : public QWidget {
    Q_OBJECT

public:
    // A neutral card with the chart cards' padding until told otherwise.
    explicit CardFrameWidget(QWidget* parent = nullptr);

    void setAccent(const std::optional<ui::DynamicColor>& accent);
    const std::optional<ui::DynamicColor>& accent() const { return accent_; }
    // The padding around the content (the contents margins of its layout).
    void setPadding(int padding);
    int padding() const { return padding_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The frame as last painted, kept for the repaints of a part of the card
    // (a label or chart inside it changed): copying those pixels costs far
    // less than filling the rounded shape again, antialiased, each time.
    QPixmap frame_;
    CardFrame::Style frameStyle_;

    std::optional<ui::DynamicColor> accent_;
    int padding_ = CardFrame::chartCardPadding;
};

class CardTitle : public QWidget {
    Q_OBJECT

public:
    // The icon is a symbol or bundle-image name (Symbols); the title is shown
    // in upper case.
    CardTitle(const QString& icon, const QString& title, const ui::DynamicColor& iconColor, QWidget* parent = nullptr);

    QString text() const { return title_->text(); }

private:
    QLabel* icon_;
    QLabel* title_;
};
