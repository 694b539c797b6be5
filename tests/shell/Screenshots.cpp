// Renders every window built so far, in its main states, to PNG files in the
// folder named on the command line, on Qt's offscreen platform and with fake
// model data where a state needs it. scripts/screenshots runs it; the PNGs are
// how anyone reviews the look.

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <cstdio>

#include "Appearance.h"
#include "RecordingUpdaterController.h"
#include "Screenshots.h"
#include "ShellRig.h"
#include "diagnostics/SensorReportView.h"
#include "session/MonitorLoop.h"
#include "shell/MainWindow.h"
#include "shell/MenuBarExtra.h"
#include "ui/CapsuleButton.h"
#include "ui/CardFrame.h"
#include "ui/FlowLayout.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PrivilegedDim.h"
#include "ui/Spinner.h"
#include "ui/Symbols.h"
#include "ui/TextLabel.h"
#include "updates/SettingsRouter.h"
#include "updates/SettingsView.h"
#include "updates/Updater.h"

using namespace std::chrono_literals;

namespace {

QDir folder;
int written = 0;

}  // namespace

void Screenshots::saveImage(const QImage& image, const QString& name)
{
    const QString file = path(name + QStringLiteral(".png"));
    if (image.save(file)) {
        std::printf("%s\n", qPrintable(file));
        ++written;
    } else {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(file));
    }
}

void Screenshots::save(QWidget* widget, const QString& name)
{
    widget->show();
    // Nested layouts settle over several turns: a child's new size asks its
    // parent for a new layout on the next one.
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
    }
    saveImage(widget->grab().toImage(), name);
}

QPalette Screenshots::darkPalette()
{
    return ::darkPalette();
}

QString Screenshots::path(const QString& fileName)
{
    return folder.filePath(fileName);
}

namespace {

using Screenshots::save;

// A card of the kit: frame, title, a row of figures and a button.
QWidget* sampleCard(const QString& icon, const QString& title, const ui::DynamicColor& accent, QWidget* extra = nullptr)
{
    auto* card = new CardFrameWidget;
    card->setAccent(accent);
    card->setPadding(CardFrame::metricCardPadding);
    card->layout()->addWidget(new CardTitle(icon, title, accent));
    card->layout()->addWidget(
        ui::textLabel(QStringLiteral("Power: 12.4 W"), Fonts::monospacedDigits(12), ui::TextStyle::primary()));
    card->layout()->addWidget(ui::textLabel(QStringLiteral("Freq (average): 3.20 GHz"), Fonts::monospacedDigits(12),
                                            ui::TextStyle::secondary()));
    if (extra != nullptr) {
        card->layout()->addWidget(extra);
    }
    card->setFixedSize(260, 150);
    return card;
}

QWidget* kitGallery()
{
    auto* gallery = new QWidget;
    gallery->setWindowTitle(QStringLiteral("Kit"));
    auto* column = new QVBoxLayout(gallery);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new CapsuleButton(QStringLiteral("play.fill"), QStringLiteral("Start Stress Test")));
    buttons->addWidget(new CapsuleButton(QStringLiteral("lock.open"), QStringLiteral("Grant Authorization")));
    auto* stop = new CapsuleButton(QStringLiteral("stop.fill"), QStringLiteral("Stop Stress Test"));
    stop->setCapsuleLook(ui::SystemColor::red());
    buttons->addWidget(stop);
    auto* cancel = new CapsuleButton(QStringLiteral("xmark"), QStringLiteral("Cancel"));
    cancel->setCapsuleLook(ui::TextStyle::secondary());
    buttons->addWidget(cancel);
    buttons->addWidget(new Spinner(20));
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto* cards = new QHBoxLayout;
    cards->addWidget(sampleCard(QStringLiteral("icon_cpu"), QStringLiteral("CPU"), Palette::cpuColor()));
    auto* rows =
        new PrivilegedRowDim(sampleCard(QStringLiteral("icon_gpu"), QStringLiteral("GPU"), Palette::gpuColor()));
    cards->addWidget(rows);
    auto* dimmed = new PrivilegedCardDim(sampleCard(QStringLiteral("thermometer.medium"), QStringLiteral("Power"),
                                                    Palette::neuralEngineColor(),
                                                    new QPushButton(QStringLiteral("Still clickable"))));
    cards->addWidget(dimmed);
    cards->addStretch(1);
    column->addLayout(cards);

    // The palette's nine colours.
    auto* swatches = new QHBoxLayout;
    const std::pair<const char*, const ui::DynamicColor*> palette[] = {{"cpu", &Palette::cpuColor()},
                                                                       {"gpu", &Palette::gpuColor()},
                                                                       {"ne", &Palette::neuralEngineColor()},
                                                                       {"ram", &Palette::ramColor()},
                                                                       {"2nd", &Palette::secondaryValueColor()},
                                                                       {"p", &Palette::pCoreColor()},
                                                                       {"e", &Palette::eCoreColor()},
                                                                       {"pkg", &Palette::packageColor()},
                                                                       {"bat", &Palette::batteryColor()}};
    for (const auto& [name, color] : palette) {
        auto* swatch =
            ui::textLabel(QString::fromLatin1(name), Fonts::system(10, Fonts::bold), ui::TextStyle::primary());
        swatch->setFixedSize(44, 28);
        swatch->setAlignment(Qt::AlignCenter);
        swatch->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 6px;").arg(color->light.name(QColor::HexArgb)));
        swatches->addWidget(swatch);
    }
    swatches->addStretch(1);
    column->addLayout(swatches);

    // Every symbol, tinted, in a flow of cells.
    auto* symbols = new QWidget;
    auto* flow = new FlowLayout(4, symbols);
    QStringList names = Symbols::symbolNames();
    names << QStringLiteral("icon_ram") << QStringLiteral("icon_cpu") << QStringLiteral("icon_gpu")
          << QStringLiteral("icon_ne") << QStringLiteral("icon_ssd") << QStringLiteral("icon_battery")
          << QStringLiteral("icon_battery_charging") << QStringLiteral("icon_plug") << QStringLiteral("mac_any")
          << QStringLiteral("chip_any");
    for (const QString& name : names) {
        auto* cell = new QLabel;
        cell->setPixmap(Symbols::pixmap(name, ui::amberAccent(), 22));
        cell->setToolTip(name);
        cell->setFixedSize(30, 30);
        cell->setAlignment(Qt::AlignCenter);
        cell->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0.05); border-radius: 4px;"));
        flow->addWidget(cell);
    }
    symbols->setFixedWidth(560);
    column->addWidget(symbols);
    column->addStretch(1);
    gallery->resize(860, 480);
    return gallery;
}

// A required update with release notes in several of the grammar's forms.
const QByteArray requiredUpdateStatus =
    R"({"latest":{"version":"1.3","build":31,"date":"2026-12-14T10:00:00Z","critical":true,)"
    R"("notes":"## Novità\n- Misure di potenza più stabili durante i test lunghi\n- Correzioni per i grafici dei report\n)"
    R"(Grazie per le segnalazioni."},"minimumBuild":30,"download":"https://example.com/get","releases":[)"
    R"({"version":"1.3","build":31,"date":"2026-12-14T10:00:00Z","critical":true,)"
    R"("notes":"## Novità\n- Misure di potenza più stabili durante i test lunghi, anche quando un sensore )"
    R"(risponde in ritardo\nGrazie per le segnalazioni."},)"
    R"({"version":"1.2.30","build":30,"critical":false,"notes":"# Correzioni\n* Avvio più rapido"}]})";

// The settings window of a build that can update itself (the application's
// own bundle in the shots above has no update feed).
void settingsWithUpdater(platform::Workspace& workspace)
{
    // Today is 2026-12-17: the last check was yesterday evening.
    ManualScheduler scheduler{std::chrono::system_clock::time_point(std::chrono::seconds(1797505200))};
    Updater updater({"https://example.com/feed.xml", QByteArray(32, '\x01').toBase64().toStdString()},
                    [](const QUrl&, const Ed25519PublicKey&) -> std::unique_ptr<UpdaterController> {
                        auto controller = std::make_unique<RecordingController>();
                        controller->downloadsOn = false;
                        controller->last = QDateTime(QDate(2026, 12, 16), QTime(18, 0), QTimeZone::utc());
                        return controller;
                    });
    SettingsRouter router;
    SettingsView view(router, updater, true, QStringLiteral("1.2 (27)"), {workspace, scheduler, scheduler.clock()});
    view.adjustSize();
    save(&view, QStringLiteral("window-settings-with-updater"));
}

// The fake machine reads as a real one would: a third of its CPU time busy
// (almost all of it during a test), 9 of its 16 GB of memory in use, and the
// GPU as busy as its load.
void readLikeARealMachine(FakeMachine& machine, FakeIoRegistry::ServiceId accelerator, bool underTest)
{
    machine.host.setSteadyLoad(underTest ? 97 : 30, underTest ? 3 : 70);
    constexpr std::uint64_t pages = (1ULL << 30) / 16384;  // one GB of 16 KB pages
    machine.host.setVm(platform::VmStatistics64{.freeCount = 7 * pages,
                                                .activeCount = 5 * pages,
                                                .inactiveCount = 2 * pages,
                                                .wireCount = 1 * pages,
                                                .compressorPageCount = 1 * pages});
    machine.host.setPageSize(16384);
    const double gpuBusy = underTest ? 98 : 4;
    machine.registry.setProperty(accelerator, "PerformanceStatistics",
                                 plistbuild::dictionary({{"Device Utilization %", plistbuild::real(gpuBusy)},
                                                         {"Renderer Utilization %", plistbuild::real(gpuBusy)},
                                                         {"Tiler Utilization %", plistbuild::real(gpuBusy / 2)}}));
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", KELVANE_TEST_OFFSCREEN_PLATFORM);
    QApplication application(argc, argv);
    QApplication::setWindowIcon(Symbols::applicationImage());
    folder = QDir(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "screenshots: cannot make %s\n", argv[1]);
        return 1;
    }

    {
        // The main window before the checks, then on the dashboard with data.
        ShellRig rig;
        rig.gate.answersAtOnce = false;
        rig.build = QStringLiteral("90");
        rig.updateBundle = platform::Bundle(KELVANE_TEST_BUNDLE_DIR);  // the version About shows
        rig.launch();
        save(rig.app->mainWindow(), QStringLiteral("main-window-empty"));
        rig.gate.finish(false);
        rig.scheduler().runPending();
        save(rig.app->mainWindow(), QStringLiteral("main-window-waiting-for-data"));
        rig.modelRig.worker->setSnapshot(Snapshots::loaded());
        const auto accelerator = rig.modelRig.registry.addService("IOAccelerator");
        readLikeARealMachine(rig.modelRig, accelerator, false);
        rig.scheduler().advance(3s);
        save(rig.app->mainWindow(), QStringLiteral("main-window-dashboard"));

        // The dashboard's states: a test running with its clock, the approval panel.
        rig.model().setSelectedDurationPreset(DurationPreset::fiveMinutes);
        rig.startRunningTest();
        readLikeARealMachine(rig.modelRig, accelerator, true);
        rig.scheduler().advance(95s);
        save(rig.app->mainWindow(), QStringLiteral("main-window-test-running"));
        rig.model().stopTest();
        readLikeARealMachine(rig.modelRig, accelerator, false);
        rig.scheduler().advance(1s);
        rig.model().applySensorAccessState(telemox::SensorAccessState::requiresApproval());
        save(rig.app->mainWindow(), QStringLiteral("main-window-approval"));
        // The approval that cannot be had: the dashboard, without privileged
        // readings, says why above the control row.
        rig.modelRig.worker->setSnapshot(SensorSnapshot{});
        rig.scheduler().advance(1s);
        rig.model().applySensorAccessFailure(
            "Daemon approval failed: The polkit service cannot be reached: no administrator prompt can be shown.");
        save(rig.app->mainWindow(), QStringLiteral("main-window-access-failed"));
        rig.modelRig.worker->setSnapshot(Snapshots::loaded());
        rig.scheduler().advance(1s);
        rig.model().applySensorAccessState(telemox::SensorAccessState::ready());

        // Every utility window, and the settings window on both tabs.
        for (const WindowSpec& spec : WindowFactory::utilityWindows()) {
            save(rig.app->router().open(spec.identifier), QStringLiteral("window-") + spec.identifier);
        }
        save(rig.app->router().openSettings(QStringLiteral("about")), QStringLiteral("window-settings-about"));

        MenuBarExtra extra(
            rig.model(), [&rig] { return WindowFactory::makeMenuBarPanel(rig.app->context()); }, {}, true);
        extra.togglePanel(QPoint(0, 0));
        save(extra.panel(), QStringLiteral("menu-bar-panel"));
        // The tray symbols, idle and running, on a dark and on a light panel.
        QImage tray(4 * 30, 30, QImage::Format_RGB32);
        {
            QPainter painter(&tray);
            const QIcon icon = extra.trayIcon()->icon();
            painter.fillRect(0, 0, 60, 30, QColor(30, 30, 32));
            painter.fillRect(60, 0, 60, 30, QColor(240, 240, 240));
            for (int x : {4, 64}) {
                icon.paint(&painter, QRect(x, 4, 22, 22));
            }
            rig.startRunningTest();
            const QIcon running = extra.trayIcon()->icon();
            for (int x : {34, 94}) {
                running.paint(&painter, QRect(x, 4, 22, 22));
            }
            rig.model().stopTest();
        }
        Screenshots::saveImage(tray, QStringLiteral("menu-bar-tray-icons"));
        {
            // The same windows after the desktop switched to the dark appearance.
            const ApplicationPalette dark(darkPalette());
            save(rig.app->mainWindow(), QStringLiteral("main-window-dashboard-switched-to-dark"));
            save(extra.panel(), QStringLiteral("menu-bar-panel-switched-to-dark"));
        }
        rig.app->quit();
    }
    {
        // Sensors that never report: once the samples that decide it are in,
        // the dashboard's banner names them, in both appearances, then during
        // a test (no report can be sent). They are missing from the first
        // sample on: one that reported once is no issue. The banner shows in
        // a build whose banner the user has not dismissed.
        ShellRig rig;
        rig.build = QStringLiteral("90");
        rig.launch();
        rig.scheduler().runPending();
        SensorSnapshot missing = Snapshots::loaded();
        missing.gpuPowerWatts.reset();
        missing.temperatures.packageTemp.reset();
        rig.modelRig.worker->setSnapshot(missing);
        readLikeARealMachine(rig.modelRig, rig.modelRig.registry.addService("IOAccelerator"), false);
        rig.scheduler().advance(std::chrono::seconds(SensorIssueTracker::decisionTick + 1));
        save(rig.app->mainWindow(), QStringLiteral("main-window-dashboard-banner"));
        {
            const ApplicationPalette dark(darkPalette());
            save(rig.app->mainWindow(), QStringLiteral("main-window-dashboard-banner-dark"));
        }
        rig.startRunningTest();
        rig.scheduler().advance(std::chrono::seconds(5));
        save(rig.app->mainWindow(), QStringLiteral("main-window-dashboard-banner-running"));
        {
            const ApplicationPalette dark(darkPalette());
            save(rig.app->mainWindow(), QStringLiteral("main-window-dashboard-banner-running-dark"));
        }
        rig.app->quit();
    }
    {
        // A copy whose GPU and Neural Engine work the sampler does not count:
        // a few seconds into the wait for full load the test row says why,
        // in both appearances.
        ShellRig rig;
        rig.modelRig.process.samplerCountsEngines = false;
        rig.launch();
        rig.scheduler().runPending();
        SensorSnapshot uncounted = Snapshots::loaded();
        uncounted.gpuPowerWatts = 0;
        rig.modelRig.worker->setSnapshot(uncounted);
        readLikeARealMachine(rig.modelRig, rig.modelRig.registry.addService("IOAccelerator"), true);
        rig.scheduler().advance(2s);
        rig.modelRig.setNeuralEngineUnitOn(true);
        rig.model().startTest();
        rig.scheduler().runPending();
        rig.scheduler().advance(6s);
        save(rig.app->mainWindow(), QStringLiteral("main-window-full-load-not-counted"));
        {
            const ApplicationPalette dark(darkPalette());
            save(rig.app->mainWindow(), QStringLiteral("main-window-full-load-not-counted-dark"));
        }
        rig.model().stopTest();
        rig.app->quit();
    }
    {
        // No sample yet and privileged access unavailable: the authorization
        // card, with why each route failed (a build that is not installed).
        ShellRig rig;
        rig.launch();
        rig.scheduler().runPending();
        rig.model().applySensorAccessState(telemox::SensorAccessState::unavailable(
            "Daemon not installed: /usr/local/lib/systemd/system/com.orvenna.Kelvane.SensorDaemon.service is "
            "missing.\nSensor authorization failed: No polkit authentication agent is running in this session."));
        save(rig.app->mainWindow(), QStringLiteral("main-window-authorization"));
        rig.app->quit();
    }
    {
        // The report and history windows over a results folder of their own.
        ShellRig rig;
        rig.launch();
        rig.scheduler().advance(1s);  // past the launch's tidy-up of restored windows
        Screenshots::reportWindows(rig);
        rig.app->quit();
    }
    {
        ShellRig rig(false);
        rig.launch();
        save(rig.app->mainWindow(), QStringLiteral("main-window-unsupported-chip"));
        rig.app->quit();
    }
    {
        // The sensor report window through its stages.
        ShellRig rig;
        rig.launch();
        QWidget* window = rig.app->router().open(WindowRouter::sensorReport);
        auto* screen = window->findChild<SensorReportView*>();
        const auto stage = [&](const char* name) {
            save(window, QStringLiteral("window-sensor-report-") + QLatin1String(name));
        };
        stage("introduction");
        rig.modelRig.access->reportAnswer = std::nullopt;
        screen->actionButton()->click();
        rig.scheduler().runPending();
        stage("authorizing");
        screen->actionButton()->click();
        stage("cancelled");
        rig.modelRig.worker->setSnapshot(Snapshots::loaded());  // a powermetrics sample is there
        screen->actionButton()->click();
        rig.scheduler().advance(5s + 8s);
        stage("measuring");
        rig.scheduler().advance(40s);
        stage("review");
        rig.web.hold = true;
        screen->actionButton()->click();
        stage("sending");
        if (!rig.web.held.empty()) {
            rig.web.held.front()(WebResponse{.statusCode = 500});
        }
        stage("failed");
        rig.web.hold = false;
        screen->actionButton()->click();
        stage("sent");
        rig.app->quit();
    }
    {
        ShellRig rig;
        rig.useUpdateModule("27");
        rig.statusServer.body = requiredUpdateStatus;
        rig.launch();
        save(rig.app->mainWindow(), QStringLiteral("main-window-update-required"));
        settingsWithUpdater(rig.modelRig.workspace);
        rig.app->quit();
    }
    Screenshots::liveCharts();
    QWidget* gallery = kitGallery();
    save(gallery, QStringLiteral("ui-kit"));
    delete gallery;
    // The kit again in the dark appearance.
    QApplication::setPalette(Screenshots::darkPalette());
    gallery = kitGallery();
    save(gallery, QStringLiteral("ui-kit-dark"));
    delete gallery;

    std::printf("%d screenshots in %s\n", written, qPrintable(folder.absolutePath()));
    return written > 0 ? 0 : 1;
}
