// The four live chart cards and their grid, rendered offscreen on minutes of
// fixture samples: what QCustomPlot ends up holding, what the legends and
// cells say, and that a new sample draws once.

#include <gtest/gtest.h>

#include <QLabel>

#include <algorithm>
#include <iterator>

#include "Appearance.h"
#include "LiveChartFixtureSource.h"
#include "WidgetApplication.h"
#include "dashboard/CpuFrequencyCard.h"
#include "dashboard/GpuFrequencyCard.h"
#include "dashboard/LiveChartSeries.h"
#include "dashboard/LiveChartsGrid.h"
#include "dashboard/PowerChartCard.h"
#include "dashboard/TemperatureChartCard.h"
#include "ui/PrivilegedDim.h"
#include "ui/charts/ChartPlot.h"
#include "QStringPrinter.h"

namespace {

class LiveChartCards : public ::testing::Test {
protected:
    void SetUp() override { ensureWidgetApplication(); }

    // Shows the widget (offscreen) at a dashboard-like width, its height
    // the one its layout asks for at that width, and lets it draw.
    static void render(QWidget& widget, int width = 460)
    {
        widget.show();
        QCoreApplication::processEvents();
        widget.resize(width, widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height());
        QCoreApplication::processEvents();
        widget.grab();
    }

    LiveChartFixture::Source source;
};

TEST_F(LiveChartCards, TemperatureCardDrawsTwentyGroupsAndALegendOfTheLatestReadings)
{
    TemperatureChartCard card(&source);
    render(card);
    for (std::size_t series = 0; series < 4; ++series) {
        EXPECT_TRUE(card.bars(series).segments().empty());
        EXPECT_EQ(card.legendFigure(series), QString::fromUtf8("\u2014"));
    }
    EXPECT_EQ(card.plot().valueAxis()->range().upper, 120);

    std::vector<MetricSample> samples = LiveChartFixture::underTest();
    samples.back().temperatures.gpuAvg.reset();
    source.publish(samples);
    render(card);
    EXPECT_EQ(card.plot().plottableCount(), 4);
    EXPECT_EQ(card.bars(0).segments().size(), 20u);
    EXPECT_EQ(card.bars(2).segments().size(), 19u);  // the newest sample has no GPU reading
    EXPECT_EQ(card.bars(0).segments().back().x, 342);
    EXPECT_EQ(card.legendFigure(2), QString::fromUtf8("\u2014"));
    EXPECT_EQ(card.legendFigure(1), QString::fromUtf8("91 \u00b0C")) << "the newest P-core reading, 90.7 °C";
    EXPECT_EQ(card.plot().valueAxis()->range().upper, 100);
}

TEST_F(LiveChartCards, PowerCardStacksSixtyBarsInFrontOfTheSystemBars)
{
    PowerChartCard card(&source);
    std::vector<MetricSample> samples = LiveChartFixture::underTest();
    samples[samples.size() - 2].cpuPowerWatts = 0.0;  // one sample without CPU and GPU power: no bar
    samples[samples.size() - 2].gpuPowerWatts.reset();
    source.publish(samples, 2.0);
    render(card);
    ASSERT_EQ(card.plot().plottableCount(), 4);
    EXPECT_EQ(card.plot().plottable(0), &card.systemBars());  // behind the coloured segments
    EXPECT_EQ(card.cpuBars().segments().size(), 59u);
    EXPECT_EQ(card.gpuBars().segments().size(), 59u);
    EXPECT_EQ(card.systemBars().segments().size(), 59u);
    EXPECT_EQ(card.neuralEngineBars().segments().size(), 59u);
    EXPECT_EQ(card.gpuBars().segments().back().low, card.cpuBars().segments().back().high);
    EXPECT_EQ(card.fourthLabel(), "System:");
    // The largest system reading, 43.8 W, with 5 W of room, up to a multiple of 5.
    EXPECT_EQ(card.plot().valueAxis()->range().upper, 50);

    source.publish(LiveChartFixture::samples(5, -1));
    render(card);
    EXPECT_EQ(card.cpuBars().segments().front().x, 55);
    EXPECT_TRUE(card.neuralEngineBars().segments().empty());
}

TEST_F(LiveChartCards, CpuCardDrawsTwoLinesAndOneCellPerCoreOfTheLatestSample)
{
    CpuFrequencyCard card(&source);
    render(card);
    EXPECT_FALSE(card.efficiencyRow().isVisibleTo(&card));
    EXPECT_FALSE(card.performanceRow().isVisibleTo(&card));

    source.publish(LiveChartFixture::underTest());
    render(card);
    EXPECT_EQ(card.performanceLine().dataCount(), 60);
    EXPECT_EQ(card.efficiencyLine().dataCount(), 60);
    EXPECT_TRUE(card.efficiencyRow().isVisibleTo(&card));
    ASSERT_EQ(card.efficiencyCells().cells().size(), 4u);
    ASSERT_EQ(card.performanceCells().cells().size(), 12u);
    // The last core of each performance cluster is down under load.
    EXPECT_EQ(card.performanceCells().cells()[5]->value(), QString::fromUtf8("\u2014"));
    EXPECT_NE(card.performanceCells().cells()[0]->value(), QString::fromUtf8("\u2014"));
    // Twelve cells of 52 px do not fit one row of a narrow card: they wrap.
    const int firstTop = card.performanceCells().cells().front()->y();
    const FrequencyCell& last = *card.performanceCells().cells().back();
    EXPECT_GT(last.y(), firstTop);
    // ... and the row and the card grow to hold them.
    EXPECT_LE(last.geometry().bottom(), card.performanceCells().geometry().height());
    EXPECT_LE(last.mapTo(&card, QPoint(0, last.height())).y(), card.height());

    // Fewer cores later: the surplus cells go.
    std::vector<MetricSample> fewer = {LiveChartFixture::underTest().back()};
    fewer.back().cpuClusters.resize(1);  // the efficiency cluster alone
    source.publish(fewer);
    render(card);
    EXPECT_EQ(card.efficiencyCells().cells().size(), 4u);
    EXPECT_TRUE(card.performanceCells().cells().empty());
    EXPECT_FALSE(card.performanceRow().isVisibleTo(&card));

    // More cores in a row already on screen: the new cells show too.
    fewer.back().cpuClusters.push_back(fewer.back().cpuClusters.front());
    source.publish(fewer);
    render(card);
    ASSERT_EQ(card.efficiencyCells().cells().size(), 8u);
    for (const FrequencyCell* cell : card.efficiencyCells().cells()) {
        EXPECT_TRUE(cell->isVisibleTo(&card));
    }
}

TEST_F(LiveChartCards, GpuCardDrawsItsLineCaptionAndOneCellPerCluster)
{
    GpuFrequencyCard card(&source);
    render(card);
    EXPECT_FALSE(card.clusters().isVisibleTo(&card));

    std::vector<MetricSample> samples = LiveChartFixture::underTest();
    samples.back().gpuFrequencyGHz.reset();
    source.publish(samples);
    render(card);
    EXPECT_EQ(card.line().dataCount(), 59);
    EXPECT_TRUE(card.clusters().isVisibleTo(&card));
    EXPECT_EQ(card.caption(), "16 CORES IN 4 CLUSTERS");
    ASSERT_EQ(card.clusterCells().cells().size(), 4u);
    for (const FrequencyCell* cell : card.clusterCells().cells()) {
        EXPECT_EQ(cell->value(), QString::fromUtf8("\u2014"));
    }
}

// A chart paints the card's colour itself and is opaque, so that a new sample
// repaints the chart alone and not the card and window beneath it; it stays
// transparent while its card is dimmed (drawn offscreen through an effect).
TEST_F(LiveChartCards, ChartsPaintTheirCardsColourUnlessTheCardIsDimmed)
{
    LiveChartsGrid grid(&source);
    source.publish(LiveChartFixture::underTest());
    render(grid, 920);
    const charts::ChartPlot& temperatures = grid.temperatureCard().plot();
    const charts::ChartPlot& power = grid.powerCard().plot();
    const charts::ChartPlot& cpu = grid.cpuFrequencyCard().plot();
    EXPECT_TRUE(temperatures.hasOwnBackdrop());
    EXPECT_FALSE(cpu.hasOwnBackdrop());

    grid.setHasPrivilegedTelemetry(true);
    QCoreApplication::processEvents();
    const QImage image = grid.grab().toImage();
    for (const charts::ChartPlot* plot : {&temperatures, &cpu, &power}) {
        EXPECT_TRUE(plot->hasOwnBackdrop());
        // The chart's own corner against the card just above the chart.
        const QColor chart = image.pixelColor(plot->mapTo(&grid, QPoint(2, 2)));
        const QColor card = image.pixelColor(plot->mapTo(&grid, QPoint(2, -4)));
        EXPECT_LE(std::abs(chart.red() - card.red()), 1) << chart.name().toStdString() << card.name().toStdString();
        EXPECT_LE(std::abs(chart.green() - card.green()), 1);
        EXPECT_LE(std::abs(chart.blue() - card.blue()), 1);
    }

    grid.setHasPrivilegedTelemetry(false);
    EXPECT_FALSE(cpu.hasOwnBackdrop());
    EXPECT_TRUE(temperatures.hasOwnBackdrop());
}

TEST_F(LiveChartCards, GridDimsThePrivilegedCardsAndANewSampleDrawsOnce)
{
    LiveChartsGrid grid(&source);
    render(grid, 920);
    EXPECT_FALSE(grid.powerDim().hasData());
    EXPECT_FALSE(grid.cpuDim().hasData());
    EXPECT_FALSE(grid.gpuDim().hasData());
    EXPECT_EQ(grid.temperatureCard().graphicsEffect(), nullptr);  // never dimmed
    grid.setHasPrivilegedTelemetry(true);
    EXPECT_TRUE(grid.powerDim().hasData());
    EXPECT_TRUE(grid.gpuDim().hasData());
    // The two cards of a row share its width.
    EXPECT_NEAR(grid.temperatureCard().width(), grid.powerDim().width(), 1);
    // Wrapped core cells stay inside their row, and the row inside its card.
    source.publish(LiveChartFixture::underTest());
    render(grid, 920);
    const CpuFrequencyCard& cpu = grid.cpuFrequencyCard();
    const FrequencyCell& last = *cpu.performanceCells().cells().back();
    EXPECT_GT(last.y(), 0);
    EXPECT_LE(last.geometry().bottom(), cpu.performanceCells().geometry().height());
    EXPECT_LE(last.mapTo(&cpu, QPoint(0, last.height())).y(), cpu.height());

    int replots = 0;
    QObject::connect(&grid.powerCard().plot(), &QCustomPlot::afterReplot, [&replots] { ++replots; });
    QCoreApplication::processEvents();
    replots = 0;
    QCoreApplication::processEvents();
    EXPECT_EQ(replots, 0) << "no new data, no replot";
    source.publish(LiveChartFixture::idle());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(replots, 1);
    EXPECT_EQ(grid.cpuFrequencyCard().performanceLine().dataCount(), 60);
}

// Seconds of an unauthorized machine: the temperatures still change.
std::vector<MetricSample> unprivileged(int seconds)
{
    return LiveChartFixture::withoutPrivilegedReadings(LiveChartFixture::samples(seconds, -1));
}

TEST_F(LiveChartCards, ACardWhoseChartANewSampleLeavesAsItWasDrawsNothingUntilTheThemeChanges)
{
    LiveChartsGrid grid(&source);
    source.publish(unprivileged(30));
    render(grid, 920);
    struct Card {
        const char* name;
        const charts::ChartPlot& plot;
        bool changes;  // whether the new sample changes its chart
    };
    const Card cards[] = {
        {"temperature", grid.temperatureCard().plot(), true},
        {"power", grid.powerCard().plot(), false},
        {"CPU frequency", grid.cpuFrequencyCard().plot(), false},
        {"GPU frequency", grid.gpuFrequencyCard().plot(), false},
    };
    std::vector<int> replots(std::size(cards), 0);
    for (std::size_t index = 0; index < std::size(cards); ++index) {
        QObject::connect(&cards[index].plot, &QCustomPlot::afterReplot, [&replots, index] { ++replots[index]; });
    }
    source.publish(unprivileged(31));
    QCoreApplication::processEvents();
    for (std::size_t index = 0; index < std::size(cards); ++index) {
        EXPECT_EQ(replots[index], cards[index].changes ? 1 : 0) << cards[index].name;
    }
    // A new theme recolours every card once.
    std::fill(replots.begin(), replots.end(), 0);
    {
        const ApplicationPalette dark(darkPalette());
        QCoreApplication::processEvents();
        for (std::size_t index = 0; index < std::size(cards); ++index) {
            EXPECT_GE(replots[index], 1) << cards[index].name << " in the dark theme";
        }
    }
}

TEST_F(LiveChartCards, ACardOutOfSightDrawsNothingAndCatchesUpWhenItShows)
{
    TemperatureChartCard card(&source);
    render(card);
    int replots = 0;
    QObject::connect(&card.plot(), &QCustomPlot::afterReplot, [&replots] { ++replots; });
    card.hide();
    source.publish(LiveChartFixture::idle());
    QCoreApplication::processEvents();
    EXPECT_EQ(replots, 0) << "behind an access panel";
    render(card);
    EXPECT_EQ(replots, 1);
    EXPECT_EQ(card.legendFigure(0), LiveChartSeries::temperatureChart(LiveChartFixture::idle()).legend[0]);
}

}  // namespace
