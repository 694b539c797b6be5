#pragma once

// The metric cards' 8 px bar: a track of the accent at 0.15 and a fill of
// the accent over the given fraction of the width (radius 3). An activity
// bar is one whose fraction is 0 or 1.

#include <QWidget>

#include "ui/Colors.h"

class FractionBar : public QWidget {
    Q_OBJECT

public:
    explicit FractionBar(const ui::DynamicColor& accent, QWidget* parent = nullptr);

    // The fraction of the track filled, 0 to 1 (the presenter clamps it).
    void setFraction(double fraction);
    double fraction() const { return fraction_; }

    QSize sizeHint() const override { return {40, 8}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ui::DynamicColor accent_;
    double fraction_ = 0;
};
