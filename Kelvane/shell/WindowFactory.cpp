// The one table of the application's windows and window contents (see
// WindowFactory.h). The placeholders below stand for windows that are not
// built yet: each has its window's title and size, so the router, the menus
// and the screenshots already work with them. Replace a placeholder here when
// its window lands.

#include "shell/WindowFactory.h"

#include <QLabel>
#include <QVBoxLayout>

#include <QSettings>

#include "dashboard/ContentView.h"
#include "dashboard/DebugDataView.h"
#include "dashboard/MenuBarView.h"
#include "dashboard/SensorIssuesBannerPresenter.h"
#include "dashboard/UnsupportedChipView.h"
#include "diagnostics/SensorDiagnosticsServices.h"
#include "diagnostics/SensorReportView.h"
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

// The sensor report screen with the application's diagnostics services.
QWidget* sensorReportView(ShellContext& context, bool showsQuit, std::function<void()> onSent)
{
    const SensorDiagnosticsServices& d = *context.diagnostics;
    return new SensorReportView(context.model, showsQuit, std::move(onSent),
                                SensorReportView::Context{
                                    .probe = {.scheduler = d.scheduler, .makeLoad = d.makeLoad, .log = d.log},
                                    .dump = d.dump,
                                    .log = d.log,
                                    .quit = context.quit,
                                });
}

QWidget* sensorReportContent(ShellContext& context, const QString&)
{
    if (context.diagnostics == nullptr) {
        return placeholder(QStringLiteral("Sensor Report"));
    }
    return sensorReportView(context, false, [] {});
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
         [](ShellContext& context, const QString&) -> QWidget* { return new DebugDataView(context.model); }},
        {WindowRouter::sensorReport, QStringLiteral("Sensor Report"), {620, 560}, true,
         sensorReportContent},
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
    const QString dismissedKey = QLatin1String(SensorIssuesBannerPresenter::dismissedBuildKey);
    QSettings* settings = context.settings;
    auto* dashboard = new ContentView(
        context.model,
        DashboardServices{
            .openWindow = [&router = context.router](const QString& identifier) { router.open(identifier); },
            .currentBuild = context.build,
            .dismissedBuild = [settings, dismissedKey] {
                return settings != nullptr ? settings->value(dismissedKey).toString() : QString();
            },
            .setDismissedBuild = [settings, dismissedKey](const QString& build) {
                if (settings != nullptr) {
                    settings->setValue(dismissedKey, build);
                    settings->sync();
                }
            },
            .purgeMemory = context.purgeMemory,
            // The shell floats the main window while a test runs.
            .setMainWindowFloating = {},
        });
    dashboard->setMinimumSize(dashboardMinimumSize);
    return dashboard;
}

QWidget* makeUnsupportedChipScreen(ShellContext& context)
{
    UnsupportedChipView::Services services{.quitAfter = context.quitAfter};
    if (context.diagnostics != nullptr) {
        services.makeSensorReport = [&context](AppModel&, std::function<void()> onSent, QWidget* parent) {
            QWidget* report = sensorReportView(context, true, std::move(onSent));
            report->setParent(parent);
            return report;
        };
    }
    return new UnsupportedChipView(context.model.chipName(), context.model, std::move(services));
}

QWidget* makeRequiredUpdateScreen(ShellContext& context)
{
    return context.updates.makeRequiredUpdateView(context.quit).release();
}

QWidget* makeMenuBarPanel(ShellContext& context)
{
    auto* panel = new MenuBarView(context.model);
    UpdateGatePort* gate = &context.updateGate;
    panel->setUpdateRequired(gate->isUpdateRequired());
    QObject::connect(gate, &UpdateGatePort::requiredChanged, panel,
                     [panel, gate] { panel->setUpdateRequired(gate->isUpdateRequired()); });
    return panel;
}

void saveSensorDump(ShellContext& context)
{
    if (context.diagnostics == nullptr || context.diagnostics->savePanel == nullptr) {
        return;
    }
    SensorDump::saveToFile(context.model, context.diagnostics->dump, *context.diagnostics->savePanel);
}

}  // namespace WindowFactory
