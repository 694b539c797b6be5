/*
 * Draws a bar from low to high at each segment's key, as a QCustomPlot plottable. Setting segments
 * replaces the stored list and drops non-finite ones, so the range queries and the drawing can use
 * each value unchecked. It does not replot: the owner asks for that after handing in new data.
 */
#include "ui/charts/SegmentBars.h"

#include <algorithm>
#include <cmath>

namespace charts {

namespace {

// Zero belongs to neither the negative nor the positive domain, as a logarithmic axis cannot show
// it.
bool inDomain(double value, QCP::SignDomain domain)
{
    switch (domain) {
    case QCP::sdNegative: return value < 0;
    case QCP::sdPositive: return value > 0;
    case QCP::sdBoth: break;
    }
    return true;
}

// The first accepted value replaces the range instead of widening it: 5 and then 8 give 5 to 8,
// where starting from the default range would pull in 0.
void extend(QCPRange& range, bool& found, double value, QCP::SignDomain domain)
{
    if (!inDomain(value, domain)) {
        return;
    }
    if (!found) {
        range = QCPRange(value, value);
        found = true;
        return;
    }
    range.lower = std::min(range.lower, value);
    range.upper = std::max(range.upper, value);
}

}  // namespace

SegmentBars::SegmentBars(QCPAxis* keyAxis, QCPAxis* valueAxis)
    : QCPAbstractPlottable(keyAxis, valueAxis)
{
    setPen(Qt::NoPen);
    setSelectable(QCP::stNone);
}

void SegmentBars::setSegments(std::span<const Segment> segments)
{
    segments_.clear();
    segments_.reserve(segments.size());
    std::copy_if(segments.begin(), segments.end(), std::back_inserter(segments_),
                 [](const Segment& segment) { return isFinite(segment); });
}

// A negative distance tells QCustomPlot that the point hits nothing.
double SegmentBars::selectTest(const QPointF&, bool, QVariant*) const
{
    return -1;
}

QCPRange SegmentBars::getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain) const
{
    QCPRange range;
    foundRange = false;
    for (const Segment& segment : segments_) {
        extend(range, foundRange, segment.x, inSignDomain);
    }
    return range;
}

QCPRange SegmentBars::getValueRange(bool& foundRange, QCP::SignDomain inSignDomain, const QCPRange& inKeyRange) const
{
    // A default-constructed range stands for no restriction on the key.
    const bool anyKey = inKeyRange == QCPRange();
    QCPRange range;
    foundRange = false;
    for (const Segment& segment : segments_) {
        if (!anyKey && !inKeyRange.contains(segment.x)) {
            continue;
        }
        // Both ends count, so a segment floating from 3 to 8 gives 3 to 8 without 0. Each end is
        // tested against the sign domain on its own.
        extend(range, foundRange, segment.low, inSignDomain);
        extend(range, foundRange, segment.high, inSignDomain);
    }
    return range;
}

void SegmentBars::draw(QCPPainter* painter)
{
    QCPAxis* keyAxis = mKeyAxis.data();
    QCPAxis* valueAxis = mValueAxis.data();
    if (keyAxis == nullptr || valueAxis == nullptr || segments_.empty()) {
        return;
    }
    // On screen a bar is snapped to whole pixels and filled without
    // antialiasing: crisp edges, an exact pixel width, and Qt's quick path for
    // plain rectangles (an antialiased fill goes through the rasterizer, which
    // hands large fills to worker threads, costing more than the drawing).
    // Vector output keeps the exact coordinates.
    const bool vector = painter->modes().testFlag(QCPPainter::pmVectorized);
    // Only the brush's colour is used here; a pattern or gradient would not show.
    const QColor colour = mBrush.color();
    const double half = pixelWidth_ / 2;
    painter->setAntialiasing(vector);
    for (const Segment& segment : segments_) {
        if (segment.high == segment.low) {
            continue;  // a part of 0 W draws nothing
        }
        const double centre = keyAxis->coordToPixel(segment.x);
        // Pixel y grows downwards, so the higher value usually has the smaller coordinate; min and
        // max also cover a reversed axis or a segment with low above high.
        const double top = std::min(valueAxis->coordToPixel(segment.high), valueAxis->coordToPixel(segment.low));
        const double bottom = std::max(valueAxis->coordToPixel(segment.high), valueAxis->coordToPixel(segment.low));
        if (vector) {
            painter->fillRect(QRectF(QPointF(centre - half, top), QPointF(centre + half, bottom)), colour);
            continue;
        }
        const int left = int(std::lround(centre - half));
        const int width = int(std::lround(pixelWidth_));
        const int y = int(std::lround(top));
        // The height comes from the two rounded edges, not from a rounded difference, so stacked
        // segments meet without gap or overlap: 10.4 to 20.6 fills from 10 with height 11, and the
        // next one starts at 21. A segment whose edges round to the same pixel, such as 10.1 to
        // 10.4, has height 0 and is left out.
        const int height = int(std::lround(bottom)) - y;
        if (height > 0) {
            painter->fillRect(QRect(left, y, width, height), colour);
        }
    }
}

void SegmentBars::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const
{
    painter->setPen(Qt::NoPen);
    painter->setBrush(mBrush);
    painter->drawRect(rect);
}

}  // namespace charts
