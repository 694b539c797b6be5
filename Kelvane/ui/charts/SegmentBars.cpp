#include "ui/charts/SegmentBars.h"

#include <algorithm>
#include <cmath>

namespace charts {

namespace {

bool inDomain(double value, QCP::SignDomain domain)
{
    switch (domain) {
    case QCP::sdNegative:
        return value < 0;
    case QCP::sdPositive:
        return value > 0;
    case QCP::sdBoth:
        break;
    }
    return true;
}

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

SegmentBars::SegmentBars(QCPAxis* keyAxis, QCPAxis* valueAxis) : QCPAbstractPlottable(keyAxis, valueAxis)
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
    const bool anyKey = inKeyRange == QCPRange();
    QCPRange range;
    foundRange = false;
    for (const Segment& segment : segments_) {
        if (!anyKey && !inKeyRange.contains(segment.x)) {
            continue;
        }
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
    applyDefaultAntialiasingHint(painter);
    painter->setPen(Qt::NoPen);
    painter->setBrush(mBrush);
    const double half = pixelWidth_ / 2;
    for (const Segment& segment : segments_) {
        if (segment.high == segment.low) {
            continue;  // a part of 0 W draws nothing
        }
        const double centre = keyAxis->coordToPixel(segment.x);
        const double top = valueAxis->coordToPixel(segment.high);
        const double bottom = valueAxis->coordToPixel(segment.low);
        painter->drawRect(QRectF(QPointF(centre - half, std::min(top, bottom)),
                                 QPointF(centre + half, std::max(top, bottom))));
    }
}

void SegmentBars::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const
{
    painter->setPen(Qt::NoPen);
    painter->setBrush(mBrush);
    painter->drawRect(rect);
}

}  // namespace charts
