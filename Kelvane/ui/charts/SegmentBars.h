#pragma once

// A QCustomPlot plottable of bar segments of one colour: each segment stands
// at a numeric key x, spans from its `low` to its `high` value and is a fixed
// number of pixels wide whatever the key range. Plain bars start at 0;
// stacked and floating segments start where the segment below them ends. The
// chart draws plottables in the order they were added, so a segment set added
// first (the gray system bar) stands behind the ones added after it.

#include <qcustomplot.h>

#include <span>
#include <vector>

#include "ui/charts/ChartData.h"

namespace charts {

class SegmentBars final : public QCPAbstractPlottable {
    Q_OBJECT

public:
    SegmentBars(QCPAxis* keyAxis, QCPAxis* valueAxis);

    // Replaces the segments; one that is not finite is dropped.
    void setSegments(std::span<const Segment> segments);
    const std::vector<Segment>& segments() const { return segments_; }

    // The bar width in device-independent pixels.
    void setPixelWidth(double width) { pixelWidth_ = width; }
    double pixelWidth() const { return pixelWidth_; }

    double selectTest(const QPointF& pos, bool onlySelectable, QVariant* details = nullptr) const override;
    QCPRange getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth) const override;
    QCPRange getValueRange(bool& foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth,
                           const QCPRange& inKeyRange = QCPRange()) const override;

protected:
    void draw(QCPPainter* painter) override;
    void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

private:
    std::vector<Segment> segments_;
    double pixelWidth_ = 5;
};

}  // namespace charts
