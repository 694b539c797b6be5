#pragma once

// The settings window's content, 520 wide: the "Updates" and "About" tabs,
// the selection bound to the router both ways. A thin view over
// UpdateSettingsState and presentUpdateSettings(): the Updates tab takes its
// values from the updater once, when it is made; toggles write through on
// change; "Check Now" asks the updater. The last-check phrase is computed
// again whenever the window is shown and then every minute while it stays
// open, so it never goes stale. The critical-updates section shows only in a
// build that checks for them (one with a status address).

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>

#include "updates/SettingsPresenter.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;
class SettingsRouter;
class Updater;

namespace platform {
class Clock;
class RepeatingTimer;
class Scheduler;
class Workspace;
}  // namespace platform

class SettingsView final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        platform::Workspace& workspace;
        // The minute by minute refresh of the last-check phrase, and the time.
        platform::Scheduler& scheduler;
        const platform::Clock& clock;
    };

    SettingsView(SettingsRouter& router, Updater& updater, bool checksCriticalUpdates, const QString& installedLabel,
                 Services services, QWidget* parent = nullptr);
    ~SettingsView() override;

    QTabWidget* tabs() const { return tabs_; }
    QCheckBox* checksToggle() const { return checks_; }
    QCheckBox* downloadsToggle() const { return downloads_; }
    QPushButton* checkNowButton() const { return checkNow_; }
    QLabel* footerLabel() const { return footer_; }
    QLabel* lastCheckLabel() const { return lastCheck_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeUpdatesTab(const QString& installedLabel);
    QWidget* makeAboutTab(const QString& installedLabel, platform::Workspace& workspace);
    void refresh();
    QDateTime now() const;

    SettingsRouter& router_;
    UpdateSettingsState state_;
    QString installedLabel_;
    const platform::Clock& clock_;
    std::unique_ptr<platform::RepeatingTimer> minutes_;
    QTabWidget* tabs_ = nullptr;
    QCheckBox* checks_ = nullptr;
    QCheckBox* downloads_ = nullptr;
    QPushButton* checkNow_ = nullptr;
    QLabel* footer_ = nullptr;
    QLabel* lastCheck_ = nullptr;
};
