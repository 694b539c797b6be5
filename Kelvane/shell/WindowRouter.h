#pragma once

// Opens the utility windows by identifier ("debug-data", "sensor-report",
// "history", "report", and the settings window). Each identifier names a
// single window: opening it again brings the existing one forward (restored
// from the dock if minimised) instead of making a second. A key (for example
// a stored test's file, for report windows opened from the history) makes one
// window per identifier and key. A closed window is gone; the next opening
// makes it afresh with its view state at its defaults.
//
// While the main window floats above normal windows (a test is running),
// the windows the router has open and those it opens float with it, so that
// a window the user opens comes up above the main window, not hidden behind
// it with the keyboard focus; they return to the normal level together.
//
// The router does not know what a window shows: its maker (the window
// factory) builds the top-level widget for an identifier and key.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class WindowRouter : public QObject {
    Q_OBJECT

public:
    // The identifiers other windows open.
    static inline const QString debugData = QStringLiteral("debug-data");
    static inline const QString sensorReport = QStringLiteral("sensor-report");
    static inline const QString history = QStringLiteral("history");
    static inline const QString report = QStringLiteral("report");
    static inline const QString settings = QStringLiteral("settings");

    // Builds the top-level window for an identifier and key; null for an
    // unknown identifier.
    using Maker = std::function<QWidget*(const QString& identifier, const QString& key)>;

    explicit WindowRouter(QObject* parent = nullptr);
    ~WindowRouter() override;

    void setMaker(Maker maker) { maker_ = std::move(maker); }

    // Opens the window, or brings the open one forward; the window, or null
    // for an unknown identifier.
    QWidget* open(const QString& identifier, const QString& key = {});
    // Opens the settings window on a tab ("updates" or "about"); an empty tab
    // leaves the tab as it is.
    QWidget* openSettings(const QString& tab = {});

    // The open window of that identifier and key, if any.
    QWidget* window(const QString& identifier, const QString& key = {}) const;
    // How many windows the router made and that are still open.
    int openWindowCount() const;
    // Closes every window the router opened.
    void closeAll();

    // Floats the open windows and those opened from now on above normal
    // windows, or returns them to the normal level.
    void setFloating(bool floating);
    bool isFloating() const { return floating_; }

signals:
    void windowOpened(const QString& identifier, QWidget* window);
    // A window that was open already was brought forward: for its content,
    // as good as shown anew.
    void windowBroughtForward(const QString& identifier, const QString& key, QWidget* window);
    // The settings window is asked to show the tab.
    void settingsTabRequested(const QString& tab);

private:
    static QString slot(const QString& identifier, const QString& key);

    Maker maker_;
    QMap<QString, QPointer<QWidget>> windows_;
    bool floating_ = false;
};
