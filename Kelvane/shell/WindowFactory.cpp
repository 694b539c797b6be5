// The one table of the application's windows and window contents (see
// WindowFactory.h). The placeholders below stand for windows that are not
// built yet: each has its window's title and size, so the router, the menus
// and the screenshots already work with them. Replace a placeholder here when
// its window lands.

#include "shell/WindowFactory.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <QSettings>

#include "dashboard/ContentView.h"
#include "diagnostics/DebugDataView.h"
#include "menubar/MenuBarView.h"
#include "dashboard/SensorIssuesBannerPresenter.h"
#include "dashboard/UnsupportedChipView.h"
#include "diagnostics/SensorDiagnosticsServices.h"
#include "diagnostics/SensorReportView.h"
#include "reports/DiscardWidgets.h"
#include "reports/HistoryView.h"
#include "reports/ReportTexts.h"
#include "reports/ReportView.h"
#include "session/AppModel.h"
#include "web/WebService.h"
#include "shell/UpdatePorts.h"
#include "shell/WindowRouter.h"
#include "updates/RequiredUpdateView.h"
#include "updates/SettingsView.h"
#include "updates/UpdateServices.h"
#include "ui/FailureAlert.h"
#include "ui/Fonts.h"
#include "ui/TextLabel.h"

namespace WindowFactory {

namespace {

// A calm stand-in: the window's name in the secondary style, centred.
QWidget* placeholder(const QString& text)
{
    // Created without a parent: whoever receives the content has to adopt it, as makeWindow() does
    // by adding it to a layout.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* label = ui::textLabel(text, Fonts::system(13, Fonts::medium), ui::TextStyle::secondary(), content);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    return content;
}

ReportView::Services reportViewServices(const ShellContext& context)
{
    const ReportWindowServices& services = context.reports;
    // A base URL set in the services wins; an empty one falls back to the web service's own.
    return ReportView::Services{
        .score = {.webClient = services.webClient,
                  .webServiceBaseURL =
                      services.webServiceBaseURL.isEmpty() ? WebService::baseURL() : services.webServiceBaseURL,
                  .workspace = services.workspace,
                  .allowLoopbackHTTPForTesting = services.allowLoopbackHTTPForTesting},
        .savePanel = services.savePanel,
        .clock = services.clock,
        .modelLookup = context.modelLookup,
        .log = services.log,
    };
}

// The stored test of the key in its own window, titled after the report;
// nothing when the file cannot be read or decoded (any more).
QWidget* storedReportContent(ShellContext& context, const QString& key)
{
    // Null travels up through reportContent() to makeWindow(), which then opens no window at all.
    if (!context.reports.historyStore) {
        return nullptr;
    }
    std::optional<ReportData> report = context.reports.historyStore->loadReport(key.toStdString());
    if (!report) {
        return nullptr;
    }
    // The title has to be taken before the report is moved into the view on the next line.
    const QString title = ReportTexts::reportWindowTitle(*report);
    auto* view = new ReportView(std::move(*report), reportViewServices(context));
    // makeWindow() prefers a title set on the content to the one in the table, which is how this
    // window gets the report's name.
    view->setWindowTitle(title);
    return view;
}

// AppModel's current report, built afresh (its view state at the defaults)
// whenever the model publishes another one.
QWidget* currentReportContent(ShellContext& context)
{
    auto* content = new QWidget;
    // The lambda below keeps this reference and the context's, so both the model and the context
    // must outlive the window.
    const CurrentReport& current = context.model.report();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto refresh = [&current, &context, content, layout] {
        // The layout is reused for each refresh, so the previous view or label is cleared first;
        // otherwise reports would pile up below one another.
        DiscardWidgets::discardChildren(content);
        if (const std::optional<ReportData>& report = current.reportData()) {
            layout->addWidget(new ReportView(*report, reportViewServices(context), content));
        } else {
            auto* label = ui::textLabel(QStringLiteral("No report data available."), Fonts::system(13),
                                        ui::TextStyle::secondary(), content);
            label->setAlignment(Qt::AlignCenter);
            layout->addWidget(label);
        }
    };
    // The signal tells of later changes only, so the first content is filled in by hand.
    refresh();
    // With content as the receiver, the connection ends when the window's content is destroyed,
    // and refresh cannot touch a deleted layout.
    QObject::connect(&current, &CurrentReport::reportDataChanged, content, refresh);
    return content;
}

// The sensor report screen with the application's diagnostics services.
QWidget* sensorReportView(ShellContext& context, bool showsQuit, std::function<void()> onSent)
{
    // Dereferenced without a check: callers make sure that diagnostics is not null, as
    // sensorReportContent() and makeUnsupportedChipScreen() do.
    const SensorDiagnosticsServices& d = *context.diagnostics;
    AppModel& model = context.model;
    return new SensorReportView(model, model.telemetry(), model.tests(), showsQuit, std::move(onSent),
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
    // In a window of its own the report offers no quit button, and nothing needs to happen after
    // it is sent.
    return sensorReportView(context, false, [] {});
}

QWidget* reportContent(ShellContext& context, const QString& key)
{
    // An empty key stands for the model's current report; any other key names a stored one.
    return key.isEmpty() ? currentReportContent(context) : storedReportContent(context, key);
}

QWidget* historyContent(ShellContext& context, const QString&)
{
    if (!context.reports.historyStore) {
        return nullptr;
    }
    // Taken as a local reference so that the callback captures the router itself, not the
    // function's context parameter.
    WindowRouter& router = context.router;
    auto* view = new HistoryView(HistoryView::Services{
        .store = *context.reports.historyStore,
        .openStoredReport =
            [&router](const std::filesystem::path& file) { router.open(WindowRouter::report, storedReportKey(file)); },
        .modelLookup = context.modelLookup,
        .log = context.reports.log,
    });
    // The list is read each time the window is shown, and the window brought
    // forward is shown: a test stored meanwhile comes in.
    QObject::connect(&router, &WindowRouter::windowBroughtForward, view, [view](const QString& identifier) {
        // The signal carries the identifier of whichever window came forward, so others are
        // filtered out before the list is read again.
        if (identifier == WindowRouter::history) {
            view->reload();
        }
    });
    return view;
}

QWidget* settingsContent(ShellContext& context, const QString&)
{
    // Gives up the unique_ptr's ownership: from here the raw pointer is the caller's, and the
    // window's layout soon makes it a child.
    return context.updates.makeSettingsView().release();
}

}  // namespace

const std::vector<WindowSpec>& utilityWindows()
{
    // Built on the first call and never changed afterwards, so the pointers that find() returns
    // into it stay valid. The columns are identifier, title, size, whether the size is fixed, and
    // the function that makes the content.
    static const std::vector<WindowSpec> windows{
        {WindowRouter::debugData,
         QStringLiteral("Raw Telemetry"),
         {680, 600},
         false,
         [](ShellContext& context, const QString&) -> QWidget* {
             AppModel& model = context.model;
             return new DebugDataView(model.telemetry(), model.tests(), model);
         }},
        {WindowRouter::sensorReport, QStringLiteral("Sensor Report"), {620, 560}, true, sensorReportContent},
        {WindowRouter::history, QStringLiteral("Test History"), {560, 400}, false, historyContent},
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
    // An unknown identifier is an expected answer, not an error; callers test for null.
    return nullptr;
}

QWidget* makeWindow(ShellContext& context, const QString& identifier, const QString& key)
{
    const WindowSpec* spec = find(identifier);
    if (spec == nullptr) {
        return nullptr;
    }
    // The content is made before the window, so that a failure leaves no empty window behind to
    // clean up.
    QWidget* content = spec->makeContent(context, key);
    if (content == nullptr) {
        return nullptr;
    }
    auto* window = new QWidget(nullptr, Qt::Window);
    // For example, a stored report brings its own title, while the current report sets none and
    // gets "Test Report" from the table.
    window->setWindowTitle(content->windowTitle().isEmpty() ? spec->title : content->windowTitle());
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the content to the layout makes it a child of the window, which from then on deletes
    // it.
    layout->addWidget(content);
    if (spec->fixedSize) {
        window->setFixedSize(spec->size);
    } else {
        // Each dimension takes the larger value: a table size of 560 × 400 with a minimum hint of
        // 600 × 300 opens at 600 × 400.
        window->resize(spec->size.expandedTo(window->minimumSizeHint()));
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centre minus centre gives the top-left corner. On an available area of 1920 × 1040 at
        // the origin, a 560 × 400 window has (959, 519) minus (279, 199), so it goes to (680,
        // 320).
        window->move(screen->availableGeometry().center() - window->rect().center());
    }
    return window;
}

QString storedReportKey(const std::filesystem::path& file)
{
    std::error_code error;
    // Resolves links and relative parts so that different spellings of one file give one key;
    // parts of the path that do not exist are accepted.
    const std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(file), error);
    // If resolving fails, the path is used as it was given, only tidied: "/a/b/../c" becomes
    // "/a/c".
    return QString::fromStdString((error ? file : absolute).lexically_normal().string());
}

QWidget* makeDashboard(ShellContext& context)
{
    const QString dismissedKey = QLatin1String(SensorIssuesBannerPresenter::dismissedBuildKey);
    // May be null. The two callbacks below capture the pointer by value and check it: without
    // settings, reading gives an empty build and storing does nothing.
    QSettings* settings = context.settings;
    AppModel& model = context.model;
    auto* dashboard = new ContentView(
        DashboardFaces{.telemetry = model.telemetry(),
                       .tests = model.tests(),
                       .testCommands = model,
                       .access = model.access(),
                       .accessCommands = model,
                       .report = model.report(),
                       .reportCommands = model},
        DashboardServices{
            .openWindow = [&router = context.router](const QString& identifier) { router.open(identifier); },
            .currentBuild = context.build,
            .dismissedBuild =
                [settings, dismissedKey] {
                    return settings != nullptr ? settings->value(dismissedKey).toString() : QString();
                },
            .setDismissedBuild =
                [settings, dismissedKey](const QString& build) {
                    if (settings != nullptr) {
                        settings->setValue(dismissedKey, build);
                        // Writes the dismissal out at once instead of waiting for the event loop,
                        // so it survives a process that ends soon after.
                        settings->sync();
                    }
                },
            .purgeMemory = context.purgeMemory,
            .modelLookup = context.modelLookup,
        });
    // The minimum belongs to the dashboard widget itself; whatever surrounds it has to add its own
    // height.
    dashboard->setMinimumSize(dashboardMinimumSize);
    return dashboard;
}

QWidget* makeUnsupportedChipScreen(ShellContext& context)
{
    UnsupportedChipView::Services services{.quitAfter = context.quitAfter};
    // Without diagnostics the factory function stays unset, and sensorReportView(), which needs
    // them, is never reached from here.
    if (context.diagnostics != nullptr) {
        services.makeSensorReport = [&context](std::function<void()> onSent, QWidget* parent) {
            // Unlike the separate report window, this one is asked to show its quit control, and
            // the screen's own onSent is handed through.
            QWidget* report = sensorReportView(context, true, std::move(onSent));
            // sensorReportView() creates the view without a parent, so it is attached here before
            // it is returned.
            report->setParent(parent);
            return report;
        };
    }
    return new UnsupportedChipView(context.model.chipName(), std::move(services));
}

QWidget* makeRequiredUpdateScreen(ShellContext& context)
{
    // Ownership passes to the caller as a raw pointer, as with the settings view.
    return context.updates.makeRequiredUpdateView(context.quit).release();
}

QWidget* makeMenuBarPanel(ShellContext& context)
{
    AppModel& model = context.model;
    auto* panel = new MenuBarView(model.telemetry(), model.tests(), model);
    UpdateGatePort* gate = &context.updateGate;
    // Sets the state the gate has now; the connection below covers later changes only. The panel
    // is built lazily, so the gate may have changed long before.
    panel->setUpdateRequired(gate->isUpdateRequired());
    // The panel is the receiver, so the connection goes away with it and the captured pointer is
    // not used after that.
    QObject::connect(gate, &UpdateGatePort::requiredChanged, panel,
                     [panel, gate] { panel->setUpdateRequired(gate->isUpdateRequired()); });
    return panel;
}

void saveSensorDump(ShellContext& context)
{
    // Both the services and their save panel are optional; without either the command does
    // nothing.
    if (context.diagnostics == nullptr || context.diagnostics->savePanel == nullptr) {
        return;
    }
    const ChosenFile::SaveOutcome saved = SensorDump::saveToFile(
        context.model.telemetry(), context.model, context.diagnostics->dump, *context.diagnostics->savePanel);
    // An outcome without a failure ends quietly, with neither a log line nor an alert.
    if (saved.failure) {
        // The path may be absent in a failed outcome; the notice then gets an empty one.
        const ChosenFile::FailureNotice notice =
            ChosenFile::failureNotice(QStringLiteral("sensor dump"), saved.path.value_or(QString()), *saved.failure);
        context.diagnostics->log(notice.logLine);
        // Over the window the command was chosen in.
        ui::openFailureAlert(QApplication::activeWindow(), notice.title, notice.detail);
    }
}

}  // namespace WindowFactory
