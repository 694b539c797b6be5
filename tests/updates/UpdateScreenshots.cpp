// Renders the update windows offscreen into PNG files for review: the
// required-update screen with notes, and the settings window's tabs with and
// without an updater.
//
//   UpdateScreenshots <folder>

#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTimeZone>

#include <cstdio>

#include "ManualScheduler.h"
#include "RecordingUpdaterController.h"
#include "RecordingWorkspace.h"
#include "updates/RequiredUpdateView.h"
#include "updates/SettingsRouter.h"
#include "updates/SettingsView.h"
#include "updates/Updater.h"

namespace {

// Builds the update windows one after another, grabs each into a PNG and reports the outcome
// through the exit code. main makes two updaters, one with a recording controller and one whose
// factory returns null, and a fixed clock, so relative dates come out the same on every run. Each
// window lives in its own scope and goes through save, which sizes and shows it and lets Qt handle
// pending events before the grab. The folder must already exist, because nothing here creates it.
bool save(QWidget& widget, const QDir& folder, const QString& name)
{
    widget.adjustSize();
    widget.show();
    QApplication::processEvents();
    const bool saved = widget.grab().save(folder.filePath(name));
    std::printf("%s %s\n", saved ? "wrote" : "failed", qPrintable(folder.filePath(name)));
    return saved;
}

Updater makeUpdater(bool withController)
{
    return Updater({"https://example.com/feed.json", QByteArray(32, '\x01').toBase64().toStdString()},
                   [withController](const QUrl&, const Ed25519PublicKey&) -> std::unique_ptr<UpdaterController> {
                       if (!withController) {
                           return nullptr;
                       }
                       auto controller = std::make_unique<RecordingController>();
                       controller->downloadsOn = false;
                       // Seventeen hours before the clock that main sets up, which stands at 11:00
                       // UTC on 17 December 2026.
                       controller->last = QDateTime(QDate(2026, 12, 16), QTime(18, 0), QTimeZone::utc());
                       return controller;
                   });
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Checked after QApplication has taken its own options, such as -platform, out of argc and
    // argv, so those may stand beside the folder.
    if (argc != 2) {
        std::fprintf(stderr, "usage: UpdateScreenshots <folder>\n");
        return 64;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    RecordingWorkspace workspace;
    ManualScheduler scheduler{std::chrono::system_clock::time_point(std::chrono::seconds(1797505200))};
    bool ok = true;

    const UpdateGate::Required required{
        .latestVersion = QStringLiteral("1.3"),
        .latestBuild = 31,
        .minimumBuild = 30,
        .releases = {{QStringLiteral("1.3"), 31, QDateTime(QDate(2026, 12, 14), QTime(10, 0), QTimeZone::utc()),
                      true,
                      QStringLiteral("## Novità\n- Misure di potenza più stabili durante i test lunghi\n"
                                     "- Correzioni per i grafici dei report\nGrazie per le segnalazioni.")},
                     {QStringLiteral("1.2.30"), 30, std::nullopt, false,
                      QStringLiteral("# Correzioni\n* Avvio più rapido")}},
        .download = QUrl(QStringLiteral("https://example.com/get")),
    };
    Updater withUpdater = makeUpdater(true);
    Updater withoutUpdater = makeUpdater(false);
    {
        RequiredUpdateView view(required, QStringLiteral("1.2 (27)"), withUpdater, workspace, [] {});
        // The &= operator does not short-circuit, so one failed image lowers the exit status but
        // the remaining windows are still rendered.
        ok &= save(view, folder, QStringLiteral("required-update.png"));
    }
    const struct {
        Updater* updater;
        QString tab;
        const char* file;
    } settings[] = {
        {&withUpdater, SettingsRouter::updatesTab, "settings-updates.png"},
        {&withoutUpdater, SettingsRouter::updatesTab, "settings-updates-off.png"},
        {&withUpdater, SettingsRouter::aboutTab, "settings-about.png"},
    };
    for (const auto& shot : settings) {
        SettingsRouter router;
        // Set before the view is built, so that the window opens on the wanted tab.
        router.setTab(shot.tab);
        SettingsView view(router, *shot.updater, QStringLiteral("1.2 (27)"), workspace, scheduler.clock());
        ok &= save(view, folder, QString::fromLatin1(shot.file));
    }
    return ok ? 0 : 1;
}
