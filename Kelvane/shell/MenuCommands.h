#pragma once

// The application's menu commands, on the main window's menu bar and active
// in every window of the application (application-wide shortcuts; Ctrl
// stands for the Command key and Alt for Option):
//
//   "Kelvane"  About Kelvane                   opens Settings on its About tab
//              Check for Updates…              enabled while there is an updater controller
//              ─
//              Settings…            Ctrl+,
//              ─
//              Quit                 Ctrl+Q     the one quit path
//   "View"     Raw Telemetry        Ctrl+Shift+D       opens "debug-data"
//              Dump All Sensors     Ctrl+Alt+Shift+X   saves the full sensor dump
//              Send Sensor Report…                     opens "sensor-report"; enabled while the chip is supported
//
// The Window menu is the delegate's (AppDelegate::rebuildWindowMenu).

#include <QObject>

#include "shell/WindowFactory.h"

class QAction;
class QMenuBar;

class MenuCommands : public QObject {
    Q_OBJECT

public:
    explicit MenuCommands(ShellContext& context, QObject* parent = nullptr);

    // Adds the two menus to the menu bar.
    void install(QMenuBar* menuBar);

    void showAboutSettings();
    void checkForUpdatesCommand();

    QAction* about() const { return about_; }
    QAction* checkForUpdates() const { return checkForUpdates_; }
    QAction* settings() const { return settings_; }
    QAction* quit() const { return quit_; }
    QAction* rawTelemetry() const { return rawTelemetry_; }
    QAction* dumpAllSensors() const { return dumpAllSensors_; }
    QAction* sendSensorReport() const { return sendSensorReport_; }

private:
    QAction* command(const QString& title, const QKeySequence& shortcut = {});

    ShellContext& context_;
    QAction* about_;
    QAction* checkForUpdates_;
    QAction* settings_;
    QAction* quit_;
    QAction* rawTelemetry_;
    QAction* dumpAllSensors_;
    QAction* sendSensorReport_;
};
