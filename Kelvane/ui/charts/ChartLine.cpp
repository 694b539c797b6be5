#include "ui/charts/ChartLine.h"

#include <QImage>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <vector>

namespace charts {

namespace {

// Above this many pixels in the line's bounding box the accumulation buffer
// would cost more than it saves.
constexpr qint64 kLargestArea = 4'000'000;

// Signed covered area per pixel of a closed outline, summed along each row
// afterwards: the accumulation scheme of scanline font rasterizers.
class CoverageBuffer {
public:
    CoverageBuffer(int width, int height)
        : width_(width), height_(height), cells_(std::size_t(width + 2) * std::size_t(height), 0.0f)
    {
    }

    // One edge of the outline, in buffer coordinates.
    void addEdge(QPointF from, QPointF to)
    {
        if (from.y() == to.y()) {
            return;
        }
        const float direction = from.y() < to.y() ? 1.0f : -1.0f;
        if (from.y() > to.y()) {
            std::swap(from, to);
        }
        const double slope = (to.x() - from.x()) / (to.y() - from.y());
        double x = from.x();
        const int firstRow = std::max(0, int(std::floor(from.y())));
        const int endRow = std::min(height_, int(std::ceil(to.y())));
        if (from.y() < firstRow) {
            x += slope * (firstRow - from.y());
        }
        for (int row = firstRow; row < endRow; ++row) {
            const double top = std::max(double(row), from.y());
            const double bottom = std::min(double(row + 1), to.y());
            const double rise = bottom - top;
            const double nextX = x + slope * rise;
            addSpan(row, x, nextX, float(rise) * direction);
            x = nextX;
        }
    }

    // Writes the colour (premultiplied, 0..255 per channel) at each pixel's
    // coverage into a transparent image of the buffer's size.
    void paint(QImage& image, const float (&colour)[4]) const
    {
        for (int row = 0; row < height_; ++row) {
            const float* line = cells_.data() + std::size_t(row) * std::size_t(width_ + 2);
            auto* pixels = reinterpret_cast<QRgb*>(image.scanLine(row));
            float sum = 0;
            for (int column = 0; column < width_; ++column) {
                sum += line[column];
                const float coverage = std::min(std::abs(sum), 1.0f);
                if (coverage >= 0.5f / 255) {
                    const auto channel = [coverage](float value) { return int(value * coverage + 0.5f); };
                    pixels[column] = qRgba(channel(colour[0]), channel(colour[1]), channel(colour[2]), channel(colour[3]));
                }
            }
        }
    }

private:
    void add(int row, int column, float value)
    {
        column = std::clamp(column, 0, width_ + 1);
        cells_[std::size_t(row) * std::size_t(width_ + 2) + std::size_t(column)] += value;
    }

    // The part of an edge within one row, running from x0 to x1 over a
    // height `height` (signed by the edge's direction).
    void addSpan(int row, double x0, double x1, float height)
    {
        if (x0 > x1) {
            std::swap(x0, x1);
        }
        const double left = std::floor(x0);
        const int leftColumn = int(left);
        const int rightColumn = int(std::ceil(x1));
        if (rightColumn <= leftColumn + 1) {
            // Within one pixel: the area right of the edge's mean x.
            const float inside = float((x0 + x1) / 2 - left);
            add(row, leftColumn, height * (1 - inside));
            add(row, leftColumn + 1, height * inside);
            return;
        }
        // Across several pixels: the trapezoids under a straight edge.
        const double perColumn = 1 / (x1 - x0);
        const double leftFraction = x0 - left;
        const double firstArea = 0.5 * perColumn * (1 - leftFraction) * (1 - leftFraction);
        const double rightFraction = x1 - rightColumn + 1;
        const double lastArea = 0.5 * perColumn * rightFraction * rightFraction;
        add(row, leftColumn, float(height * firstArea));
        if (rightColumn == leftColumn + 2) {
            add(row, leftColumn + 1, float(height * (1 - firstArea - lastArea)));
        } else {
            const double secondArea = perColumn * (1.5 - leftFraction);
            add(row, leftColumn + 1, float(height * (secondArea - firstArea)));
            for (int column = leftColumn + 2; column < rightColumn - 1; ++column) {
                add(row, column, float(height * perColumn));
            }
            const double beforeLast = secondArea + (rightColumn - leftColumn - 3) * perColumn;
            add(row, rightColumn - 1, float(height * (1 - beforeLast - lastArea)));
        }
        add(row, rightColumn, float(height * lastArea));
    }

    int width_;
    int height_;
    std::vector<float> cells_;
};

bool isPoint(const QPointF& point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

}  // namespace

ChartLine::ChartLine(QCPAxis* keyAxis, QCPAxis* valueAxis) : QCPGraph(keyAxis, valueAxis) {}

void ChartLine::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const
{
    const QPen pen = painter->pen();
    if (pen.style() == Qt::NoPen || pen.color().alpha() == 0) {
        return;
    }
    applyDefaultAntialiasingHint(painter);
    const bool ownRaster = pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern &&
                           !pen.isCosmetic() && pen.widthF() > 0 && painter->testRenderHint(QPainter::Antialiasing) &&
                           !painter->modes().testFlag(QCPPainter::pmVectorized) &&
                           !painter->modes().testFlag(QCPPainter::pmNoCaching) && mLineStyle != lsNone &&
                           mLineStyle != lsImpulse;
    if (!ownRaster) {
        QCPGraph::drawLinePlot(painter, lines);
        return;
    }

    // The line as Qt would stroke it: runs of points, broken where a point is
    // missing, each with the pen's caps and joins.
    QPainterPath centre;
    bool inRun = false;
    for (const QPointF& point : lines) {
        if (!isPoint(point)) {
            inRun = false;
        } else if (inRun) {
            centre.lineTo(point);
        } else {
            centre.moveTo(point);
            inRun = true;
        }
    }
    QPainterPathStroker stroker(pen);
    // In the device's own pixels: a high-density buffer has several per point.
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    const QTransform toDevice = painter->transform() * QTransform::fromScale(ratio, ratio);
    const QPainterPath outline = toDevice.map(stroker.createStroke(centre));
    const QRect area = outline.controlPointRect().toAlignedRect().adjusted(-1, -1, 1, 1);
    if (area.isEmpty() || qint64(area.width()) * area.height() > kLargestArea) {
        QCPGraph::drawLinePlot(painter, lines);
        return;
    }

    CoverageBuffer coverage(area.width(), area.height());
    const QPointF origin = area.topLeft();
    for (const QPolygonF& polygon : outline.toSubpathPolygons()) {
        for (qsizetype index = 0; index < polygon.size(); ++index) {
            const QPointF from = polygon[index] - origin;
            const QPointF to = polygon[(index + 1) % polygon.size()] - origin;
            coverage.addEdge(from, to);
        }
    }

    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    const QColor colour = pen.color();
    const float alpha = float(colour.alphaF());
    const float premultiplied[4] = {float(colour.redF()) * alpha * 255, float(colour.greenF()) * alpha * 255,
                                    float(colour.blueF()) * alpha * 255, alpha * 255};
    coverage.paint(image, premultiplied);
    painter->save();
    painter->resetTransform();
    painter->drawImage(QPointF(area.topLeft()) / ratio, image);
    painter->restore();
}

}  // namespace charts
