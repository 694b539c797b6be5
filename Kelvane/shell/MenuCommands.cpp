/*
 * Creates the menu actions once, ties them to the shell's services, and lets install() place them
 * in a menu bar. The actions belong to this object, not to the menus, so they must not outlive it
 * in use. Most handlers go through the context, which is held by reference and has to stay alive
 * as long as this object.
 */
#include "shell/MenuCommands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "session/AppModel.h"
#include "shell/UpdatePorts.h"
#include "shell/WindowRouter.h"
#include "ui/Colors.h"
#include "ui/Symbols.h"

MenuCommands::MenuCommands(ShellContext& context, QObject* parent)
    : QObject(parent)
    , context_(context)
    , about_(command(QStringLiteral("About Kelvane")))
    , checkForUpdates_(command(QStringLiteral("Check for Updates…")))
    , settings_(command(QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma)))
    , quit_(command(QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q)))
    , rawTelemetry_(command(QStringLiteral("Raw Telemetry"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)))
    , dumpAllSensors_(
          command(QStringLiteral("Dump All Sensors"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_X)))
    , sendSensorReport_(command(QStringLiteral("Send Sensor Report…")))
{
    // Tinted for the appearance whenever the menu draws it.
    rawTelemetry_->setIcon(Symbols::icon(QStringLiteral("waveform.path.ecg"), ui::TextStyle::primary()));
    // Explicit roles tell Qt which entries are the standard ones, so that a platform with an
    // application menu of its own can place them without guessing from their titles.
    quit_->setMenuRole(QAction::QuitRole);
    about_->setMenuRole(QAction::AboutRole);
    settings_->setMenuRole(QAction::PreferencesRole);

    connect(about_, &QAction::triggered, this, &MenuCommands::showAboutSettings);
    // The controller does not change while the process runs.
    checkForUpdates_->setEnabled(context_.updater.hasController());
    connect(checkForUpdates_, &QAction::triggered, this, &MenuCommands::checkForUpdatesCommand);
    connect(settings_, &QAction::triggered, this, [this] { context_.router.openSettings(); });
    connect(quit_, &QAction::triggered, this, [this] { context_.quit(); });
    connect(rawTelemetry_, &QAction::triggered, this, [this] { context_.router.open(WindowRouter::debugData); });
    connect(dumpAllSensors_, &QAction::triggered, this, [this] { WindowFactory::saveSensorDump(context_); });
    connect(sendSensorReport_, &QAction::triggered, this, [this] { context_.router.open(WindowRouter::sensorReport); });
    // One lambda serves both the first state and later changes: the signal reports changes only,
    // so without the direct call the action would stay enabled on an unsupported chip until the
    // first change.
    const auto followChip = [this] { sendSensorReport_->setEnabled(context_.model.chipSupported()); };
    followChip();
    connect(&context_.model, &AppModel::chipSupportedChanged, this, followChip);
}

QAction* MenuCommands::command(const QString& title, const QKeySequence& shortcut)
{
    // Runs from the constructor's initialiser list, so it may rely on the QObject base but not on
    // members declared after the one being set.
    auto* action = new QAction(title, this);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // The default context ties a shortcut to the window that holds its action; this one lets
        // it work from the application's other windows too.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    return action;
}

void MenuCommands::install(QMenuBar* menuBar)
{
    QMenu* application = menuBar->addMenu(QStringLiteral("Kelvane"));
    application->addAction(about_);
    application->addAction(checkForUpdates_);
    application->addSeparator();
    application->addAction(settings_);
    application->addSeparator();
    application->addAction(quit_);

    QMenu* view = menuBar->addMenu(QStringLiteral("View"));
    view->addAction(rawTelemetry_);
    view->addAction(dumpAllSensors_);
    view->addAction(sendSensorReport_);
}

void MenuCommands::showAboutSettings()
{
    context_.router.openSettings(QStringLiteral("about"));
}

void MenuCommands::checkForUpdatesCommand()
{
    SelfUpdater& updater = context_.updater;
    // The method is public and can be called without the action, so the disabled menu entry alone
    // does not guard it.
    if (!updater.hasController()) {
        return;
    }
    // Starting comes before checking; startOnce() does nothing if the start-up task was first.
    updater.startOnce();
    updater.checkForUpdates();
}
