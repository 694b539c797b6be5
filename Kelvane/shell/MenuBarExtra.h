#pragma once

// The menu-bar extra's host: a system tray icon titled "Kelvane" whose symbol
// follows AppModel.isRunning ("bolt.fill" while a test runs, else
// "hammer.fill"), drawn light with a dark outline so that it reads on the
// desktop's panel whatever its colour, and whose click opens the menu-bar
// panel as a popup next to it. Where the desktop has no tray (some desktops, Xvfb, the offscreen
// platform) it logs that once and the application goes on without it.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class QSystemTrayIcon;

class MenuBarExtra : public QObject {
    Q_OBJECT

public:
    static QString symbolFor(bool isRunning)
    {
        return isRunning ? QStringLiteral("bolt.fill") : QStringLiteral("hammer.fill");
    }

    // trayAvailable: whether the desktop offers a system tray (asked of the
    // platform by default).
    MenuBarExtra(AppModel& model, std::function<QWidget*()> makePanel, const std::function<void(const QString&)>& log,
                 std::optional<bool> trayAvailable = std::nullopt, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    bool hasTray() const { return tray_ != nullptr; }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    // The symbol the icon shows now.
    const QString& currentSymbol() const { return symbol_; }

    // Opens the panel next to the anchor (global coordinates), or closes it
    // when open.
    void togglePanel(const QPoint& anchor);
    QWidget* panel() const { return panel_; }

private:
    void followRunning();

    AppModel& model_;
    std::function<QWidget*()> makePanel_;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<QWidget> panel_;
    QString symbol_;
};
