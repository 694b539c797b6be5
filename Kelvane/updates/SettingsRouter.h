#pragma once

// The settings window's selected tab, "updates" or "about" (initially
// "updates"). One router lives for the process, so the tab survives closing
// and reopening the window; the "About Kelvane" command writes "about" and
// then opens the window. Writing the current value again notifies nobody.

#include <QObject>
#include <QString>

class SettingsRouter final : public QObject {
    Q_OBJECT

public:
    static inline const QString updatesTab = QStringLiteral("updates");
    static inline const QString aboutTab = QStringLiteral("about");

    const QString& tab() const { return tab_; }
    void setTab(const QString& tab);

signals:
    void tabChanged(const QString& tab);

private:
    QString tab_ = updatesTab;
};
