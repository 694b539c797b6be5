// The one table of the application's windows and window contents (see
// WindowFactory.h). The placeholders below stand for windows that are not
// built yet: each has its window's title and size, so the router, the menus
// and the screenshots already work with them. Replace a placeholder here when
// its window lands.

#include "shell/WindowFactory.h"

#include <QLabel>
#include <QVBoxLayout>

#include "common/NumberFormat.h"
#include "session/AppModel.h"
#include "shell/UpdatePorts.h"
#include "shell/WindowRouter.h"
#include "updates/RequiredUpdateView.h"
#include "updates/SettingsView.h"
#include "updates/UpdateServices.h"
#include "ui/Fonts.h"
#include "ui/TextLabel.h"

namespace WindowFactory {

namespace {

// A calm stand-in: the window's name in the secondary style, centred.
QWidget* placeholder(const QString& text)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* label = ui::textLabel(text, Fonts::system(13, Fonts::medium), ui::TextStyle::secondary(), content);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    return content;
}

// The newest sample's main figures as one line each.
QString liveFigures(const AppModel& model)
{
    const MetricSample* sample = model.latestSamplePointer();
    if (sample == nullptr) {
        return QStringLiteral("Waiting for first system data...");
    }
    QString text = QStringLiteral("CPU ") + NumberFormat::fixed(sample->cpuUsagePercent, 0) +
                   QStringLiteral(" %   GPU ") + NumberFormat::fixed(sample->gpuUsagePercent, 0) + QStringLiteral(" %");
    if (sample->averageCPUFrequencyGHz) {
        text += QStringLiteral("   ") + NumberFormat::fixed(*sample->averageCPUFrequencyGHz, 2) + QStringLiteral(" GHz");
    }
    if (sample->temperatures.packageTemp) {
        text += QStringLiteral("   ") + NumberFormat::fixed(*sample->temperatures.packageTemp, 0) + QStringLiteral(" °C");
    }
    return text + QStringLiteral("\n") + sample->thermalState + QStringLiteral("\n") + model.statusMessage();
}

// A label that shows the model's live figures and follows every sample.
QWidget* liveFiguresView(AppModel& model, int pixelSize)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* label = ui::textLabel(liveFigures(model), Fonts::monospacedDigits(pixelSize), ui::TextStyle::primary(), content);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    const auto refresh = [&model, label] { label->setText(liveFigures(model)); };
    QObject::connect(&model, &AppModel::samplesChanged, label, refresh);
    QObject::connect(&model, &AppModel::statusMessageChanged, label, refresh);
    return content;
}

QWidget* reportContent(ShellContext& context, const QString&)
{
    AppModel& model = context.model;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* label = ui::textLabel(QString(), Fonts::system(13), ui::TextStyle::secondary(), content);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    const auto refresh = [&model, label] {
        label->setText(model.reportData() ? QStringLiteral("Test Report") : QStringLiteral("No report data available."));
    };
    refresh();
    QObject::connect(&model, &AppModel::reportDataChanged, label, refresh);
    return content;
}

QWidget* settingsContent(ShellContext& context, const QString&)
{
    return context.updates.makeSettingsView().release();
}

}  // namespace

const std::vector<WindowSpec>& utilityWindows()
{
    static const std::vector<WindowSpec> windows{
        {WindowRouter::debugData, QStringLiteral("Raw Telemetry"), {680, 600}, false,
         [](ShellContext&, const QString&) { return placeholder(QStringLiteral("Raw Telemetry")); }},
        {WindowRouter::sensorReport, QStringLiteral("Sensor Report"), {620, 560}, true,
         [](ShellContext&, const QString&) { return placeholder(QStringLiteral("Sensor Report")); }},
        {WindowRouter::history, QStringLiteral("Test History"), {560, 400}, false,
         [](ShellContext&, const QString&) { return placeholder(QStringLiteral("Test History")); }},
        {WindowRouter::report, QStringLiteral("Test Report"), {1100, 700}, false, reportContent},
        {WindowRouter::settings, QStringLiteral("Settings"), {520, 360}, false, settingsContent},
    };
    return windows;
}

const WindowSpec* find(const QString& identifier)
{
    for (const WindowSpec& spec : utilityWindows()) {
        if (spec.identifier == identifier) {
            return &spec;
        }
    }
    return nullptr;
}

QWidget* makeWindow(ShellContext& context, const QString& identifier, const QString& key)
{
    const WindowSpec* spec = find(identifier);
    if (spec == nullptr) {
        return nullptr;
    }
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(spec->title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(spec->makeContent(context, key));
    if (spec->fixedSize) {
        window->setFixedSize(spec->size);
    } else {
        window->resize(spec->size);
    }
    return window;
}

QWidget* makeDashboard(ShellContext& context)
{
    QWidget* dashboard = liveFiguresView(context.model, 15);
    dashboard->setMinimumSize(dashboardMinimumSize);
    return dashboard;
}

QWidget* makeUnsupportedChipScreen(ShellContext& context)
{
    auto* screen = new QWidget;
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(28, 24, 28, 12);
    layout->setSpacing(12);
    auto* title = ui::textLabel(QStringLiteral("Chip non supportato"), Fonts::system(17, Fonts::bold),
                                ui::TextStyle::primary(), screen);
    auto* explanation = ui::textLabel(QStringLiteral("Il chip ") + context.model.chipName() +
                                          QStringLiteral(" non è attualmente nel catalogo Kelvane.\nSe ci invii questi "
                                                         "dati, potremo integrarlo in un prossimo aggiornamento."),
                                      Fonts::system(12), ui::TextStyle::secondary(), screen);
    for (QLabel* label : {title, explanation}) {
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label);
    }
    layout->addStretch(1);
    screen->setFixedSize(unsupportedChipSize);
    return screen;
}

QWidget* makeRequiredUpdateScreen(ShellContext& context)
{
    return context.updates.makeRequiredUpdateView(context.quit).release();
}

QWidget* makeMenuBarPanel(ShellContext& context)
{
    QWidget* panel = liveFiguresView(context.model, 12);
    panel->setFixedWidth(280);
    return panel;
}

void saveSensorDump(ShellContext&) {}

}  // namespace WindowFactory
