#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "CommaLocale.h"
#include "TemporaryDirectory.h"
#include "WidgetApplication.h"
#include "ui/charts/AxisLabels.h"
#include "ui/charts/ChartPlot.h"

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
        {{{0, 10}, {20, 30}, {40, 50}}, {true, true, true}},                 // 10 apart
        {{{0, 10}, {12, 22}, {24, 34}, {36, 46}, {48, 58}}, {true, false, true, false, true}},  // every other one
        {{{0, 10}, {14, 24}, {28, 38}, {42, 52}}, {true, false, false, true}},  // the third touches the last
        {{{0, 10}, {15, 25}, {30, 40}}, {true, true, true}},                 // exactly the gap
        {{{0, 10}, {15, 25}, {29, 39}}, {true, false, true}},                // the last one wins over its neighbour
        {{{0, 10}, {12, 22}}, {false, true}},                                // even the ends touch: the last alone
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
// opaque and translucent pens of several widths. (Where a sharp join's miter
// would reach past the widget's edge Qt cuts it short; the points stay clear
// of that.)
TEST_F(ChartKit, LinesLookAsQtStrokesThem)
{
    std::vector<charts::Point> points;
    for (int slot = 0; slot < 60; ++slot) {
        const double jitter = ((slot * 7919) % 7) * 0.013;
        const double level = slot < 20 ? 1.0 : slot < 40 ? 3.4 : 2.2;
        points.push_back({double(slot), (slot == 45 ? 3.9 : level) + jitter});
    }
    for (const QPen& pen : {charts::chartPen(Qt::blue, 2), charts::chartPen(QColor(0, 160, 0, 140), 1.5),
                            charts::chartPen(Qt::red, 3)}) {
        ChartPlot plot;
        plot.resize(600, 110);
        plot.valueAxis()->grid()->setVisible(false);
        plot.valueAxis()->setTickLabels(false);
        plot.setKeyRange(0, 59);
        plot.setValueRange(0, 4.4);
        QCPGraph* line = plot.addLine(pen);
        ChartPlot::setPoints(line, points);
        plot.replot(QCustomPlot::rpImmediateRefresh);
        const QImage drawn = plot.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);

        QImage expected(drawn.size(), QImage::Format_ARGB32_Premultiplied);
        expected.setDevicePixelRatio(drawn.devicePixelRatio());  // a high-density screen's pixels too
        expected.fill(Qt::transparent);
        {
            QPainter painter(&expected);
            painter.drawImage(0, 0, drawn.copy(0, 0, 1, 1).scaled(drawn.size()));  // the same backdrop
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipRect(plot.axisRect()->rect());
            painter.translate(0.5, 0.5);  // QCustomPlot draws antialiased content half a pixel over
            painter.setPen(pen);
            QPolygonF polyline;
            for (const charts::Point& point : points) {
                polyline << QPointF(plot.keyAxis()->coordToPixel(point.x), plot.valueAxis()->coordToPixel(point.y));
            }
            painter.drawPolyline(polyline);
        }
        int worst = 0;
        int inked = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = drawn.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                inked += a != drawn.pixel(0, 0) ? 1 : 0;
            }
        }
        EXPECT_GT(inked, 600) << pen.widthF();
        EXPECT_LE(worst, 6) << pen.widthF();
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
