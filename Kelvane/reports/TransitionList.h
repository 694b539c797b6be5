#pragma once

// The thermal transitions in a report chart's header: one entry per
// transition ("▼" in the state's colour, then the transition's label), 12
// apart, in the width the header leaves. Entries are shown whole: as many as
// fit, then "+N more" for the rest (ThermalTimeline::shownTransitionCount).
// Entry widgets are made only for entries that can fit.

#include <QWidget>

#include <vector>

#include "reports/ThermalTimeline.h"

class QLabel;

class TransitionList final : public QWidget {
    Q_OBJECT

public:
    explicit TransitionList(std::vector<ThermalTransition> transitions, QWidget* parent = nullptr);

    // The number of entries shown at the current width.
    std::size_t shownCount() const { return shown_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* entry(std::size_t index);
    void arrange();

    std::vector<ThermalTransition> transitions_;
    std::vector<QWidget*> entries_;  // made on demand, in order
    QLabel* more_ = nullptr;
    std::size_t shown_ = 0;
};
