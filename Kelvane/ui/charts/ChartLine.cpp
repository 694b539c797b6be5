#include "ui/charts/ChartLine.h"

#include <QImage>
#include <QPainterPath>
#include <QPainterPathStroker>

#include "ui/charts/LineReduction.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace charts {

namespace {

// Above this many pixels in the line's bounding box the accumulation buffer
// would cost more than it saves.
constexpr qint64 kLargestArea = 4'000'000;
// Buffers up to this many pixels are kept for the next drawing on the same
// thread (a chart's plot is smaller): a new one each time costs more in page
// faults than the drawing.
constexpr qint64 kLargestKeptArea = 1'500'000;

// The memory of one drawing: the coverage cells and the image they are
// painted into.
struct Scratch {
    std::vector<float> cells;
    QImage image;
};

// Signed covered area per pixel of a closed outline, summed along each row
// afterwards: the accumulation scheme of scanline font rasterizers.
class CoverageBuffer {
public:
    CoverageBuffer(int width, int height, std::vector<float>& cells)
        : width_(width)
        , height_(height)
        , cells_(cells)
    {
        cells_.assign(std::size_t(width + 2) * std::size_t(height), 0.0f);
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
    // coverage into a transparent image of the buffer's size, and marks the
    // tiles of kTile × kTile pixels (row after row of tiles) that got any.
    void paint(QImage& image, const float (&colour)[4], std::vector<bool>& tiles) const
    {
        const int tilesAcross = (width_ + kTile - 1) / kTile;
        tiles.assign(std::size_t(tilesAcross) * std::size_t((height_ + kTile - 1) / kTile), false);
        for (int row = 0; row < height_; ++row) {
            const float* line = cells_.data() + std::size_t(row) * std::size_t(width_ + 2);
            auto* pixels = reinterpret_cast<QRgb*>(image.scanLine(row));
            const std::size_t tileRow = std::size_t(row / kTile) * std::size_t(tilesAcross);
            float sum = 0;
            for (int column = 0; column < width_; ++column) {
                sum += line[column];
                const float coverage = std::min(std::abs(sum), 1.0f);
                if (coverage >= 0.5f / 255) {
                    const auto channel = [coverage](float value) { return int(std::lround(value * coverage)); };
                    pixels[column] =
                        qRgba(channel(colour[0]), channel(colour[1]), channel(colour[2]), channel(colour[3]));
                    tiles[tileRow + std::size_t(column / kTile)] = true;
                }
            }
        }
    }

    static constexpr int kTile = 32;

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
    std::vector<float>& cells_;
};

bool isPoint(const QPointF& point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

}  // namespace

ChartLine::ChartLine(QCPAxis* keyAxis, QCPAxis* valueAxis)
    : QCPGraph(keyAxis, valueAxis)
{}

void ChartLine::getOptimizedLineData(QVector<QCPGraphData>* lineData,
                                     const QCPGraphDataContainer::const_iterator& begin,
                                     const QCPGraphDataContainer::const_iterator& end) const
{
    const QCPAxis* keyAxis = mKeyAxis.data();
    if (lineData == nullptr || keyAxis == nullptr || begin == end) {
        QCPGraph::getOptimizedLineData(lineData, begin, end);
        return;
    }
    // Columns of a quarter of a device pixel (a high-density screen has
    // several device pixels per point): a line drawn through the kept points
    // strays from the whole line by a quarter of a pixel at most.
    const double ratio = 4 * (mParentPlot != nullptr ? mParentPlot->bufferDevicePixelRatio() : 1.0);
    const auto count = std::size_t(end - begin);
    std::vector<std::int64_t> columns;
    std::vector<double> values;
    columns.reserve(count);
    values.reserve(count);
    for (auto point = begin; point != end; ++point) {
        // Points far off the chart (the one QCustomPlot adds on each side) stay in range.
        const double pixel = std::clamp(keyAxis->coordToPixel(point->key) * ratio, -1e15, 1e15);
        columns.push_back(std::int64_t(std::floor(pixel)));
        values.push_back(point->value);
    }
    const std::vector<std::size_t> kept = screenPoints(columns, values, mLineStyle == lsStepLeft);
    lineData->clear();
    lineData->reserve(qsizetype(kept.size()));
    for (std::size_t index : kept) {
        lineData->append(*(begin + qsizetype(index)));
    }
}

bool ChartLine::ownRaster(const QCPPainter* painter) const
{
    return painter->testRenderHint(QPainter::Antialiasing) && !painter->modes().testFlag(QCPPainter::pmVectorized) &&
           !painter->modes().testFlag(QCPPainter::pmNoCaching);
}

bool ChartLine::rasterize(QCPPainter* painter, const QPainterPath& shape, const QColor& colour) const
{
    // In the device's own pixels: a high-density buffer has several per point.
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    const QTransform toDevice = painter->transform() * QTransform::fromScale(ratio, ratio);
    const QRect area = toDevice.mapRect(shape.controlPointRect()).toAlignedRect().adjusted(-1, -1, 1, 1);
    if (area.isEmpty() || qint64(area.width()) * area.height() > kLargestArea) {
        return false;
    }

    thread_local Scratch kept;
    Scratch temporary;
    Scratch& scratch = qint64(area.width()) * area.height() <= kLargestKeptArea ? kept : temporary;
    CoverageBuffer coverage(area.width(), area.height(), scratch.cells);
    const QTransform toBuffer = toDevice * QTransform::fromTranslate(-area.left(), -area.top());
    // The outline's edges, straight from the path: a dashed line's outline is
    // a subpath per dash, thousands of them along a long line. Each subpath is
    // closed back to its start.
    QPointF start;
    QPointF previous;
    for (int index = 0; index < shape.elementCount(); ++index) {
        const QPainterPath::Element element = shape.elementAt(index);
        const QPointF point = toBuffer.map(QPointF(element));
        if (element.isMoveTo()) {
            if (index > 0) {
                coverage.addEdge(previous, start);
            }
            start = point;
        } else if (element.isLineTo()) {
            coverage.addEdge(previous, point);
        } else {
            return false;  // curves (round caps or joins) are left to Qt
        }
        previous = point;
    }
    if (shape.elementCount() > 0) {
        coverage.addEdge(previous, start);
    }

    QImage& image = scratch.image;
    if (image.width() < area.width() || image.height() < area.height()) {
        image = QImage(area.size().expandedTo(image.size()), QImage::Format_ARGB32_Premultiplied);
    }
    image.setDevicePixelRatio(ratio);
    for (int row = 0; row < area.height(); ++row) {
        std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(row)), area.width(), QRgb(0));
    }
    const float alpha = float(colour.alphaF());
    const float premultiplied[4] = {float(colour.redF()) * alpha * 255, float(colour.greenF()) * alpha * 255,
                                    float(colour.blueF()) * alpha * 255, alpha * 255};
    std::vector<bool> tiles;
    coverage.paint(image, premultiplied, tiles);
    // Only the tiles the shape touches: a thin line across a tall chart
    // leaves most of its box empty.
    painter->save();
    painter->resetTransform();
    const int tile = CoverageBuffer::kTile;
    const int tilesAcross = (area.width() + tile - 1) / tile;
    for (std::size_t index = 0; index < tiles.size(); ++index) {
        if (tiles[index]) {
            const QRect source(int(index % std::size_t(tilesAcross)) * tile,
                               int(index / std::size_t(tilesAcross)) * tile, tile, tile);
            const QRect clipped = source.intersected(QRect(QPoint(0, 0), area.size()));
            painter->drawImage(
                QRectF(QPointF(area.topLeft() + clipped.topLeft()) / ratio, QSizeF(clipped.size()) / ratio), image,
                clipped);
        }
    }
    painter->restore();
    return true;
}

void ChartLine::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const
{
    const QPen pen = painter->pen();
    if (pen.style() == Qt::NoPen || pen.color().alpha() == 0) {
        return;
    }
    applyDefaultAntialiasingHint(painter);
    if (!ownRaster(painter) || pen.brush().style() != Qt::SolidPattern || pen.isCosmetic() || !(pen.widthF() > 0) ||
        mLineStyle == lsNone || mLineStyle == lsImpulse) {
        QCPGraph::drawLinePlot(painter, lines);
        return;
    }
    // The line as Qt would stroke it: runs of points, broken where a point is
    // missing, each with the pen's caps, joins and dashes.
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
    if (!rasterize(painter, QPainterPathStroker(pen).createStroke(centre), pen.color())) {
        QCPGraph::drawLinePlot(painter, lines);
    }
}

void ChartLine::drawFill(QCPPainter* painter, QVector<QPointF>* lines) const
{
    // The edge a band is filled down to is a line of the kit too.
    const auto* other = qobject_cast<const ChartLine*>(mChannelFillGraph.data());
    const QBrush brush = painter->brush();
    if (lines == nullptr || other == nullptr || brush.style() != Qt::SolidPattern || brush.color().alpha() == 0 ||
        mLineStyle == lsImpulse) {
        QCPGraph::drawFill(painter, lines);
        return;
    }
    applyFillAntialiasingHint(painter);
    if (!ownRaster(painter)) {
        QCPGraph::drawFill(painter, lines);
        return;
    }
    // The polygons QCustomPlot fills between this line and the other one.
    QVector<QPointF> otherLines;
    other->getLines(&otherLines, QCPDataRange(0, other->dataCount()));
    if (otherLines.isEmpty()) {
        return;
    }
    const QVector<QCPDataRange> segments = getNonNanSegments(lines, keyAxis()->orientation());
    const QVector<QCPDataRange> otherSegments = getNonNanSegments(&otherLines, other->keyAxis()->orientation());
    QPainterPath shape;
    for (const auto& [mine, theirs] : getOverlappingSegments(segments, lines, otherSegments, &otherLines)) {
        shape.addPolygon(getChannelFillPolygon(lines, mine, &otherLines, theirs));
        shape.closeSubpath();
    }
    if (!rasterize(painter, shape, brush.color())) {
        QCPGraph::drawFill(painter, lines);
    }
}

}  // namespace charts
