// Pictures of the dashboard's live charts, rendered from the fixture samples:
// live-charts-idle, live-charts-test, live-charts-idle-dark,
// live-charts-test-dark and live-charts-unauthorized (no privileged telemetry:
// the privileged cards dimmed under their badge).

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include "LiveChartFixtureSource.h"
#include "Screenshots.h"
#include "dashboard/LiveChartsGrid.h"

namespace {

void write(const QString& name, const std::vector<MetricSample>& samples, const QPalette& palette, bool privileged)
{
    // The widgets take their text colours from the appearance when they are made.
    QApplication::setPalette(palette);
    LiveChartFixture::Source source(samples);
    LiveChartsGrid grid(&source);
    grid.setHasPrivilegedTelemetry(privileged);
    grid.resize(920, grid.heightForWidth(920));
    grid.grab();  // lays out and draws once so the charts have their sizes
    QCoreApplication::processEvents();
    QImage image(grid.size() + QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
    image.fill(palette.color(QPalette::Window));
    QPainter painter(&image);
    grid.render(&painter, QPoint(20, 20));
    painter.end();
    Screenshots::saveImage(image, name);
}

}  // namespace

void Screenshots::liveCharts()
{
    const QPalette light = QApplication::palette();
    write(QStringLiteral("live-charts-idle"), LiveChartFixture::idle(), light, true);
    write(QStringLiteral("live-charts-test"), LiveChartFixture::underTest(), light, true);
    write(QStringLiteral("live-charts-idle-dark"), LiveChartFixture::idle(), Screenshots::darkPalette(), true);
    write(QStringLiteral("live-charts-test-dark"), LiveChartFixture::underTest(), Screenshots::darkPalette(), true);
    write(QStringLiteral("live-charts-unauthorized"),
          LiveChartFixture::withoutPrivilegedReadings(LiveChartFixture::idle()), light, false);
    QApplication::setPalette(light);
}
