#pragma once

// The settings window's content, 520 wide: the "Updates" and "About" tabs,
// the selection bound to the router both ways. A thin view over
// UpdateSettingsState and presentUpdateSettings(): the Updates tab takes its
// values from the updater once, when it is made; toggles write through on
// change; "Check Now" asks the updater. The last-check phrase is computed
// again whenever the tab is shown.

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
class Workspace;
}  // namespace platform

class SettingsView final : public QWidget {
    Q_OBJECT

public:
    SettingsView(SettingsRouter& router, Updater& updater, const QString& installedLabel,
                 platform::Workspace& workspace, const platform::Clock& clock, QWidget* parent = nullptr);
    ~SettingsView() override;

    QTabWidget* tabs() const { return tabs_; }
    QCheckBox* checksToggle() const { return checks_; }
    QCheckBox* downloadsToggle() const { return downloads_; }
    QPushButton* checkNowButton() const { return checkNow_; }
    QLabel* footerLabel() const { return footer_; }
    QLabel* lastCheckLabel() const { return lastCheck_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeUpdatesTab(const QString& installedLabel);
    QWidget* makeAboutTab(const QString& installedLabel, platform::Workspace& workspace);
    void refresh();

    SettingsRouter& router_;
    UpdateSettingsState state_;
    QString installedLabel_;
    const platform::Clock& clock_;
    QTabWidget* tabs_ = nullptr;
    QCheckBox* checks_ = nullptr;
    QCheckBox* downloads_ = nullptr;
    QPushButton* checkNow_ = nullptr;
    QLabel* footer_ = nullptr;
    QLabel* lastCheck_ = nullptr;
};
