#pragma once

// An indeterminate progress spinner: twelve spokes in the primary text
// colour, fading behind the leading one, turning twelve steps a second while
// the spinner is visible. It stands on the window's own ground and fills its
// square with it, so a step repaints the spinner alone.

#include <QBasicTimer>
#include <QWidget>

class Spinner : public QWidget {
    Q_OBJECT

public:
    // A square spinner of the given side in pixels.
    explicit Spinner(int side = 16, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {side_, side_}; }
    // Whether it turns now (only while shown).
    bool isSpinning() const { return timer_.isActive(); }
    int step() const { return step_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int side_;
    int step_ = 0;
    QBasicTimer timer_;
};
