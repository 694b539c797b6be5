// Writes pictures of the dashboard's live charts, rendered offscreen from the
// fixture samples: idle and during a test, light and dark.
//
//   LiveChartsScreenshots <folder>
//     -> live-charts-idle.png, live-charts-test.png,
//        live-charts-idle-dark.png, live-charts-test-dark.png,
//        live-charts-unauthorized.png (no privileged telemetry: the
//        privileged cards dimmed under their badge)

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <cstdio>

#include "LiveChartFixtureSource.h"
#include "dashboard/LiveChartsGrid.h"

namespace {

// The samples as they come without privileged telemetry: temperatures only.
std::vector<MetricSample> basicOnly(std::vector<MetricSample> samples)
{
    for (MetricSample& sample : samples) {
        sample.cpuClusters.clear();
        sample.gpuFrequencyGHz.reset();
        sample.cpuPowerWatts.reset();
        sample.gpuPowerWatts.reset();
        sample.nePowerWatts.reset();
    }
    return samples;
}

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::Base, QColor(40, 40, 40));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    palette.setColor(QPalette::Text, QColor(235, 235, 235));
    return palette;
}

bool write(const QString& path, const std::vector<MetricSample>& samples, const QPalette& palette, bool privileged)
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
    return image.save(path);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: LiveChartsScreenshots <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    const QPalette light = application.palette();
    const struct {
        const char* name;
        std::vector<MetricSample> samples;
        QPalette palette;
        bool privileged;
    } shots[] = {
        {"live-charts-idle.png", LiveChartFixture::idle(), light, true},
        {"live-charts-test.png", LiveChartFixture::underTest(), light, true},
        {"live-charts-idle-dark.png", LiveChartFixture::idle(), darkPalette(), true},
        {"live-charts-test-dark.png", LiveChartFixture::underTest(), darkPalette(), true},
        {"live-charts-unauthorized.png", basicOnly(LiveChartFixture::idle()), light, false},
    };
    for (const auto& shot : shots) {
        const QString path = folder.filePath(QString::fromLatin1(shot.name));
        if (!write(path, shot.samples, shot.palette, shot.privileged)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
