#pragma once

// A small drawn button of the windows' own look: an optional symbol and an
// optional title side by side, in one colour, padded, on an optional filled
// capsule or rounded rectangle. The toolbar's History button, the RAM card's
// "Purge RAM", the raw-telemetry button and the duration presets are all
// this. Like every button that draws its own look, it takes no keyboard
// focus.

#include <QAbstractButton>
#include <QFont>
#include <QMargins>

#include <optional>

#include "ui/Colors.h"

class InlineButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Look {
        QString symbol;       // a Symbols name; empty: none
        int symbolSize = 12;  // px
        QFont::Weight symbolWeight = QFont::Normal;
        QFont font;  // the title's font
        ui::DynamicColor foreground = ui::DynamicColor::fixed(Qt::black);
        std::optional<ui::DynamicColor> background;  // none: no fill
        double cornerRadius = -1;                    // below 0: a capsule
        int spacing = 5;                             // between symbol and title
        QMargins padding;
        QSize fixedSize;  // when valid, the button's only size (content centred)
    };

    InlineButton(const QString& title, Look look, QWidget* parent = nullptr);

    void setLook(Look look);
    const Look& look() const { return look_; }
    void setTitle(const QString& title);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize contentSize() const;

    Look look_;
};
