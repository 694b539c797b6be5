#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "CommaLocale.h"
#include "TemporaryDirectory.h"
#include "WidgetApplication.h"
#include "ui/charts/AxisLabels.h"
#include "ui/charts/ChartPlot.h"
#include "ui/charts/LineReduction.h"
#include "QStringPrinter.h"

namespace {

using charts::ChartPlot;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class ChartKit : public ::testing::Test {
protected:
    void SetUp() override { ensureWidgetApplication(); }
};

// The number of columns of one image row whose pixel is mostly red.
int redColumns(const QImage& image, int row)
{
    int count = 0;
    for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, row);
        if (pixel.alpha() > 128 && pixel.red() > 200 && pixel.green() < 100 && pixel.blue() < 100) {
            ++count;
        }
    }
    return count;
}

// Content drawn by the chart on a plot of 600 × 110 (keys 0 to 59, values 0
// to 4.4, no grid or labels), and the same content painted by Qt's own
// painter onto the same backdrop, antialiased and clipped as the chart's.
struct Drawn {
    QImage drawn;
    QImage expected;
};

Drawn drawBoth(const std::function<void(ChartPlot&)>& addContent,
               const std::function<void(QPainter&, const ChartPlot&)>& paintExpected)
{
    ChartPlot plot;
    plot.resize(600, 110);
    plot.valueAxis()->grid()->setVisible(false);
    plot.valueAxis()->setTickLabels(false);
    plot.setKeyRange(0, 59);
    plot.setValueRange(0, 4.4);
    addContent(plot);
    plot.replot(QCustomPlot::rpImmediateRefresh);
    Drawn result{.drawn = plot.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied)};
    const QImage& drawn = result.drawn;
    result.expected = QImage(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    result.expected.setDevicePixelRatio(drawn.devicePixelRatio());  // a high-density screen's pixels too
    result.expected.fill(Qt::transparent);
    QPainter painter(&result.expected);
    painter.drawImage(0, 0, drawn.copy(0, 0, 1, 1).scaled(drawn.size()));  // the same backdrop
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(plot.axisRect()->rect());
    painter.translate(0.5, 0.5);  // QCustomPlot draws antialiased content half a pixel over
    paintExpected(painter, plot);
    return result;
}

QPointF pixelOf(const ChartPlot& plot, double x, double y)
{
    return {plot.keyAxis()->coordToPixel(x), plot.valueAxis()->coordToPixel(y)};
}

// A line drawn by the chart, and the same points stroked by Qt.
Drawn drawLine(const QPen& pen, const std::vector<charts::Point>& points)
{
    return drawBoth([&](ChartPlot& plot) { ChartPlot::setPoints(plot.addLine(pen), points); },
                    [&](QPainter& painter, const ChartPlot& plot) {
                        painter.setPen(pen);
                        QPolygonF polyline;
                        for (const charts::Point& point : points) {
                            polyline << pixelOf(plot, point.x, point.y);
                        }
                        painter.drawPolyline(polyline);
                    });
}

// The largest difference of two pixels in any channel.
int difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// The largest difference between the two drawings, and how many pixels the
// chart inked.
struct Comparison {
    int worst = 0;
    int inked = 0;
};

Comparison compare(const Drawn& both)
{
    Comparison result;
    for (int y = 0; y < both.drawn.height(); ++y) {
        for (int x = 0; x < both.drawn.width(); ++x) {
            result.worst = std::max(result.worst, difference(both.drawn.pixel(x, y), both.expected.pixel(x, y)));
            result.inked += both.drawn.pixel(x, y) != both.drawn.pixel(0, 0) ? 1 : 0;
        }
    }
    return result;
}

TEST_F(ChartKit, ValueAxisAsksForAboutFourMarksWrittenWithoutTheUserLocale)
{
    CommaLocale comma;
    ChartPlot plot;
    plot.resize(300, 110);
    struct Case {
        double upper;
        QStringList labels;
    };
    const Case cases[] = {
        {70, {"0", "20", "40", "60"}},
        {15, {"0", "5", "10", "15"}},
        {2.75, {"0", "1", "2"}},
        {1.1, {"0", "0.5", "1"}},
    };
    for (const Case& c : cases) {
        plot.setValueRange(0, c.upper);
        plot.replot(QCustomPlot::rpImmediateRefresh);
        QStringList labels;
        for (const QString& label : plot.valueAxis()->tickVectorLabels()) {
            labels.append(label);
        }
        EXPECT_EQ(labels, c.labels) << c.upper;
    }
    EXPECT_FALSE(plot.keyAxis()->visible());
    EXPECT_FALSE(plot.keyAxis()->grid()->visible());
    EXPECT_TRUE(plot.valueAxis()->grid()->visible());
    EXPECT_EQ(plot.valueAxis()->axisType(), QCPAxis::atRight);
}

// QCustomPlot drops a label that would cross the widget's edge; the chart
// keeps room for the labels of the marks at both ends of its scale.
TEST_F(ChartKit, MarksAtBothEndsOfTheScaleKeepTheirLabels)
{
    ChartPlot plot;
    plot.setValueRange(0, 80);  // marks 0, 20, 40, 60, 80
    const QImage image = plot.toPixmap(300, 110, 1.0).toImage();
    const QRect area = plot.axisRect()->rect();
    auto inkNear = [&](int centreRow) {
        int ink = 0;
        for (int y = std::max(0, centreRow - 4); y <= std::min(image.height() - 1, centreRow + 4); ++y) {
            for (int x = area.right() + 1; x < image.width(); ++x) {
                ink += qAlpha(image.pixel(x, y)) > 100 ? 1 : 0;
            }
        }
        return ink;
    };
    EXPECT_GT(inkNear(area.bottom()), 0) << "label 0";
    EXPECT_GT(inkNear(area.top()), 0) << "label 80";
}

TEST(AxisLabelsTest, LabelsThatWouldTouchTheirNeighbourAreLeftOutButNotTheEnds)
{
    using charts::LabelSpan;
    const struct {
        std::vector<LabelSpan> labels;
        std::vector<bool> written;
    } cases[] = {
        {{}, {}},
        {{{0, 10}}, {true}},
        {{{0, 10}, {20, 30}, {40, 50}}, {true, true, true}},                                    // 10 apart
        {{{0, 10}, {12, 22}, {24, 34}, {36, 46}, {48, 58}}, {true, false, true, false, true}},  // every other one
        {{{0, 10}, {14, 24}, {28, 38}, {42, 52}}, {true, false, false, true}},  // the third touches the last
        {{{0, 10}, {15, 25}, {30, 40}}, {true, true, true}},                    // exactly the gap
        {{{0, 10}, {15, 25}, {29, 39}}, {true, false, true}},                   // the last one wins over its neighbour
        {{{0, 10}, {12, 22}}, {false, true}},                                   // even the ends touch: the last alone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(charts::spacedLabels(c.labels, 5), c.written) << c.labels.size();
    }
}

TEST_F(ChartKit, NonFiniteValuesNeverReachThePlotNorItsRange)
{
    ChartPlot plot;
    charts::SegmentBars* bars = plot.addBars(Qt::red, 5);
    const charts::Segment segments[] = {{1, 0, 4}, {2, 0, kNaN}, {kInf, 0, 3}, {3, 1, 2}};
    bars->setSegments(segments);
    ASSERT_EQ(bars->segments().size(), 2u);
    bool found = false;
    const QCPRange range = bars->getValueRange(found);
    EXPECT_TRUE(found);
    EXPECT_EQ(range.upper, 4);

    QCPGraph* line = plot.addLine(charts::chartPen(Qt::blue, 2));
    const charts::Point points[] = {{0, 1}, {1, kNaN}, {2, 3}, {kNaN, 2}};
    ChartPlot::setPoints(line, points);
    EXPECT_EQ(line->dataCount(), 2);

    charts::Band band = plot.addBand(Qt::green);
    const charts::Segment bandEdges[] = {{0, 0, 1}, {1, 0, kInf}, {2, 1, 2}};
    ChartPlot::setBand(band, bandEdges);
    EXPECT_EQ(band.lower->dataCount(), 2);
    EXPECT_EQ(band.upper->dataCount(), 2);
}

TEST_F(ChartKit, BarsKeepTheirPixelWidthWhateverTheChartWidth)
{
    ChartPlot plot;
    plot.setKeyRange(0, 100);
    plot.setValueRange(0, 10);
    plot.addBars(QColor(255, 0, 0), 6)->setSegments(std::vector<charts::Segment>{{50, 0, 10}});
    for (int width : {200, 600}) {
        const QImage image = plot.toPixmap(width, 110, 1.0).toImage();
        const int row = image.height() / 2;
        const int columns = redColumns(image, row);
        EXPECT_GE(columns, 6) << width;
        EXPECT_LE(columns, 7) << width;
    }
}

TEST_F(ChartKit, RefreshesInOneTurnDrawOnceOnTheNextTurn)
{
    ChartPlot plot;
    plot.resize(200, 110);
    int replots = 0;
    QObject::connect(&plot, &QCustomPlot::afterReplot, [&replots] { ++replots; });
    plot.refresh();
    plot.refresh();
    plot.refresh();
    EXPECT_EQ(replots, 0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(replots, 1);
}

// A new-data refresh redraws only the content while the scale holds, and the
// whole chart (new marks and labels) once the scale changed; one replot for
// several refreshes in a turn either way.
TEST_F(ChartKit, ContentRefreshDrawsTheNewDataAndANewScaleItsMarks)
{
    ChartPlot plot;
    plot.resize(300, 110);
    plot.setKeyRange(0, 59);
    plot.setValueRange(0, 10);
    QCPGraph* line = plot.addLine(charts::chartPen(Qt::red, 2));
    ChartPlot::setPoints(line, std::vector<charts::Point>{{0, 2}, {59, 2}});
    plot.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    int replots = 0;
    QObject::connect(&plot, &QCustomPlot::afterReplot, [&replots] { ++replots; });
    auto redAt = [&plot](double value) {  // in the rows around the value
        const QImage image = plot.grab().toImage();
        const int row = int(std::floor(plot.valueAxis()->coordToPixel(value)));
        int most = 0;
        for (int y = row - 2; y <= row + 2; ++y) {
            most = std::max(most, redColumns(image, y));
        }
        return most;
    };

    ChartPlot::setPoints(line, std::vector<charts::Point>{{0, 8}, {59, 8}});
    plot.refreshContent();
    plot.refreshContent();
    EXPECT_EQ(replots, 0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(replots, 1);
    EXPECT_GT(redAt(8), 100);
    EXPECT_EQ(redAt(2), 0);

    replots = 0;
    plot.setValueRange(0, 100);
    plot.refreshContent();
    QCoreApplication::processEvents();
    EXPECT_EQ(replots, 1);
    EXPECT_TRUE(plot.valueAxis()->tickVectorLabels().contains(QStringLiteral("100")));
    EXPECT_GT(redAt(8), 100);
}

// The chart draws its lines itself on screen; they must come out as Qt's own
// antialiased stroke of the same points: flat stretches, steps, a spike, with
// opaque and translucent pens of several widths, solid, dashed and dotted.
// (Where a sharp join's miter would reach past the widget's edge Qt cuts it
// short; the points stay clear of that.)
TEST_F(ChartKit, LinesLookAsQtStrokesThem)
{
    std::vector<charts::Point> points;
    for (int slot = 0; slot < 60; ++slot) {
        const double jitter = ((slot * 7919) % 7) * 0.013;
        const double level = slot < 20 ? 1.0 : slot < 40 ? 3.4 : 2.2;
        points.push_back({double(slot), (slot == 45 ? 3.9 : level) + jitter});
    }
    for (const QPen& pen :
         {charts::chartPen(Qt::blue, 2), charts::chartPen(QColor(0, 160, 0, 140), 1.5), charts::chartPen(Qt::red, 3),
          charts::chartPen(Qt::blue, 2, {6, 3}), charts::chartPen(QColor(0, 160, 0, 140), 1.5, {2, 4})}) {
        const Comparison line = compare(drawLine(pen, points));
        EXPECT_GT(line.inked, 300) << pen.widthF() << " dashed " << (pen.style() != Qt::SolidLine);
        EXPECT_LE(line.worst, 6) << pen.widthF() << " dashed " << (pen.style() != Qt::SolidLine);
    }
}

// A band between two edges is filled as Qt fills the polygon between them.
TEST_F(ChartKit, BandsLookAsQtFillsThem)
{
    std::vector<charts::Segment> segments;
    for (int slot = 0; slot < 60; ++slot) {
        const double low = 0.5 + ((slot * 7919) % 7) * 0.04;
        segments.push_back({double(slot), low, low + 1.5 + (slot > 30 ? 1.2 : 0) + ((slot * 104729) % 5) * 0.05});
    }
    for (const QColor& fill : {QColor(0, 0, 255), QColor(0, 160, 0, 178)}) {
        const Comparison band =
            compare(drawBoth([&](ChartPlot& plot) { ChartPlot::setBand(plot.addBand(fill), segments); },
                             [&](QPainter& painter, const ChartPlot& plot) {
                                 painter.setPen(Qt::NoPen);
                                 painter.setBrush(fill);
                                 QPolygonF polygon;
                                 for (const charts::Segment& segment : segments) {
                                     polygon << pixelOf(plot, segment.x, segment.high);
                                 }
                                 for (auto segment = segments.rbegin(); segment != segments.rend(); ++segment) {
                                     polygon << pixelOf(plot, segment->x, segment->low);
                                 }
                                 painter.drawPolygon(polygon);
                             }));
        EXPECT_GT(band.inked, 10'000) << fill.alpha();
        EXPECT_LE(band.worst, 6) << fill.alpha();
    }
}

TEST(LineReductionTest, KeepsWhatEachPixelColumnShows)
{
    const struct {
        std::vector<std::int64_t> columns;
        std::vector<double> values;
        bool steps;
        std::vector<std::size_t> kept;
    } cases[] = {
        {{}, {}, false, {}},
        {{0}, {5}, false, {0}},
        {{0, 1, 2}, {1, 5, 2}, false, {0, 1, 2}},
        // One column: enters at 3, lowest 1, highest 9, leaves at 4.
        {{7, 7, 7, 7, 7, 7}, {3, 2, 9, 1, 5, 4}, false, {0, 2, 3, 5}},
        {{7, 7, 7, 7, 7, 7}, {3, 2, 1, 9, 5, 4}, false, {0, 2, 3, 5}},
        // A value held over many columns: its ends.
        {{0, 1, 2, 3, 4, 5}, {1, 2, 2, 2, 2, 3}, false, {0, 1, 4, 5}},
        {{0, 1, 2, 3}, {2, 2, 2, 2}, false, {0, 3}},
        // Steps hold each value until the next point: the run's first point, and the last point.
        {{0, 1, 2, 3, 4, 5}, {1, 2, 2, 2, 2, 3}, true, {0, 1, 5}},
        {{0, 1, 2, 3}, {4, 4, 4, 4}, true, {0, 3}},
        {{0, 0, 1, 1, 2, 2}, {4, 3, 3, 3, 3, 4}, true, {0, 1, 5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(charts::screenPoints(c.columns, c.values, c.steps), c.kept)
            << c.columns.size() << " steps " << c.steps;
    }
    // Fifty thousand points over 600 columns: at most four a column, and
    // every column's lowest and highest value kept.
    std::vector<std::int64_t> columns;
    std::vector<double> values;
    for (int index = 0; index < 50'000; ++index) {
        columns.push_back(index * 600 / 50'000);
        values.push_back(std::sin(index * 0.37) * 10 + index * 1e-3);
    }
    const std::vector<std::size_t> kept = charts::screenPoints(columns, values, false);
    EXPECT_LE(kept.size(), 4u * 600u);
    for (std::int64_t column = 0; column < 600; ++column) {
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
        double keptLow = std::numeric_limits<double>::infinity();
        double keptHigh = -std::numeric_limits<double>::infinity();
        for (std::size_t index = 0; index < values.size(); ++index) {
            if (columns[index] == column) {
                low = std::min(low, values[index]);
                high = std::max(high, values[index]);
            }
        }
        for (std::size_t index : kept) {
            if (columns[index] == column) {
                keptLow = std::min(keptLow, values[index]);
                keptHigh = std::max(keptHigh, values[index]);
            }
        }
        ASSERT_EQ(keptLow, low) << column;
        ASSERT_EQ(keptHigh, high) << column;
    }
}

// A line of far more points than pixels draws as Qt strokes all of them: a
// solid one pixel for pixel but a few, a dashed one with as much ink (its
// dashes fall along a path of fewer points).
TEST_F(ChartKit, ADenseLineLooksAsItsFullStroke)
{
    std::vector<charts::Point> points;
    for (int index = 0; index < 12'000; ++index) {
        const double x = index * 59.0 / 12'000;
        points.push_back({x, 2.2 + std::sin(x * 0.4) + ((index / 700) % 2) * 0.8});
    }
    for (const QPen& pen : {charts::chartPen(Qt::blue, 2), charts::chartPen(Qt::red, 2, {6, 3})}) {
        const Drawn line = drawLine(pen, points);
        const QRgb backdrop = line.drawn.pixel(0, 0);
        int differing = 0;
        int inked = 0;
        long drawnInk = 0;
        long expectedInk = 0;
        for (int y = 0; y < line.drawn.height(); ++y) {
            for (int x = 0; x < line.drawn.width(); ++x) {
                const QRgb a = line.drawn.pixel(x, y);
                const QRgb b = line.expected.pixel(x, y);
                differing += difference(a, b) > 48 ? 1 : 0;
                inked += a != backdrop ? 1 : 0;
                drawnInk += difference(a, backdrop);
                expectedInk += difference(b, backdrop);
            }
        }
        const bool dashed = pen.style() != Qt::SolidLine;
        EXPECT_GT(inked, dashed ? 300 : 600) << dashed;
        if (dashed) {
            EXPECT_NEAR(double(drawnInk), double(expectedInk), 0.03 * double(expectedInk));
        } else {
            EXPECT_LE(differing, inked / 50);
        }
    }
}

TEST_F(ChartKit, PaintsIntoAPdfAsVectorDrawingWithoutARasterImage)
{
    TemporaryDirectory folder;
    const QString path = QString::fromStdString((folder.path() / "chart.pdf").string());
    ChartPlot plot;
    plot.setKeyRange(0, 60);
    plot.setValueRange(0, 20);
    plot.addHorizontalRule(0, charts::chartPen(Qt::gray, 1));
    plot.addBars(Qt::red, 6)->setSegments(std::vector<charts::Segment>{{10, 0, 12}, {20, 0, 15}});
    QCPGraph* line = plot.addLine(charts::chartPen(Qt::blue, 2, {6, 3}));
    ChartPlot::setPoints(line, std::vector<charts::Point>{{0, 1}, {30, 9}, {59, 4}});
    {
        QPdfWriter writer(path);
        writer.setResolution(72);
        QPainter painter(&writer);
        plot.paintVector(painter, QRectF(20, 20, 400, 150));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    EXPECT_GT(pdf.size(), 1000);
    EXPECT_FALSE(pdf.contains("/Subtype /Image"));
}

}  // namespace
