/*
 * Runs the window housekeeping from launch to exit. Launch sets up two independent paths: a
 * one-shot timer that leads to the tidy and the menu rebuild, and an event filter on the
 * application that sends window events to disableFullScreen. The rebuilt menu looks up windows
 * when it is opened or clicked, so it holds no list that could go stale. The services are
 * optional: each is tested before use, and its step is skipped when it is absent.
 */
#include "shell/AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <chrono>

namespace {

// Windows listed in the Window menu come after this many fixed entries.
constexpr const char* windowListMarker = "kelvane-window-list";

// Drops the mnemonic marks, so a menu titled "&Window" still compares equal to "Window".
QString plainTitle(const QAction* action)
{
    return QString(action->text()).remove(QLatin1Char('&'));
}

// Without an active window the first visible, titled top-level widget stands in; Qt's list has no
// stacking order, so that need not be the topmost. Null when none qualifies.
QWidget* frontWindow()
{
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !window->windowTitle().isEmpty()) {
            return window;
        }
    }
    return nullptr;
}

void bringForward(QWidget* window)
{
    // show() alone would leave a minimized window minimized.
    if (window->isMinimized()) {
        window->showNormal();
    }
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

AppDelegate::AppDelegate(Services services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
{}

AppDelegate::~AppDelegate()
{
    // qApp is null once the application object is gone, and the filter went with it.
    if (filtering_ && qApp != nullptr) {
        qApp->removeEventFilter(this);
    }
    // The pending callback captures this, so it must not outlive the delegate.
    if (tidyTimer_ != 0 && services_.scheduler != nullptr) {
        services_.scheduler->cancel(tidyTimer_);
    }
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (services_.startSessionLog) {
        services_.startSessionLog();
    }
    if (services_.scheduler != nullptr) {
        tidyTimer_ = services_.scheduler->schedule(std::chrono::milliseconds(300), [this] {
            // Zero means nothing is pending; cleared first, so the destructor does not cancel a
            // timer that has already fired.
            tidyTimer_ = 0;
            tidyWindowsAfterLaunch();
        });
    }
    // The filter sees only later events, so windows that already exist are handled here.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        disableFullScreen(window);
    }
    // Every window that becomes active or changes state later, for the life
    // of the process.
    qApp->installEventFilter(this);
    filtering_ = true;
}

void AppDelegate::applicationWillTerminate()
{
    // Must precede endSessionLog, or the line would miss the session's log.
    if (services_.log) {
        services_.log(QStringLiteral("App terminating"));
    }
    if (services_.removeStaleFiles) {
        services_.removeStaleFiles();
    }
    if (services_.endSessionLog) {
        services_.endSessionLog();
    }
}

void AppDelegate::tidyWindowsAfterLaunch()
{
    rebuildWindowMenu();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const QString title = window->windowTitle();
        if (window->isVisible() && (title == QLatin1String("Test Report") || title == QLatin1String("Test History"))) {
            window->close();
        }
    }
}

void AppDelegate::rebuildWindowMenu()
{
    QMenuBar* menuBar = services_.mainMenu ? services_.mainMenu() : nullptr;
    if (menuBar == nullptr) {
        return;
    }
    // actions() returns a copy, so removing from the bar inside the loop is harmless; only the
    // first match goes.
    for (QAction* item : menuBar->actions()) {
        if (plainTitle(item) == QLatin1String(windowMenuTitle)) {
            menuBar->removeAction(item);
            if (QMenu* old = item->menu()) {
                old->deleteLater();
            }
            break;
        }
    }
    auto* menu = new QMenu(QString::fromLatin1(windowMenuTitle), menuBar);
    QAction* minimize = menu->addAction(QStringLiteral("Minimize"));
    minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    // The shortcut works whichever of the application's windows has the focus.
    minimize->setShortcutContext(Qt::ApplicationShortcut);
    connect(minimize, &QAction::triggered, menu, [] {
        if (QWidget* window = frontWindow()) {
            window->showMinimized();
        }
    });
    QAction* zoom = menu->addAction(QStringLiteral("Zoom"));
    connect(zoom, &QAction::triggered, menu, [] {
        if (QWidget* window = frontWindow()) {
            window->isMaximized() ? window->showNormal() : window->showMaximized();
        }
    });
    menu->addSeparator();
    QAction* bringAll = menu->addAction(QStringLiteral("Bring All to Front"));
    connect(bringAll, &QAction::triggered, menu, [] {
        QWidget* active = QApplication::activeWindow();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && !window->windowTitle().isEmpty() && window != active) {
                window->raise();
            }
        }
        // Raised last, so the active window stays above the others.
        if (active != nullptr) {
            active->raise();
        }
    });
    // The open windows follow, listed afresh each time the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { listOpenWindows(menu); });
    menuBar->addMenu(menu);
    windowMenu_ = menu;
}

// Removes the entries marked at the previous opening, then adds fresh ones. With two windows open,
// three marked actions are added, separator included; the next opening removes those three and
// leaves the four fixed ones.
void AppDelegate::listOpenWindows(QMenu* menu)
{
    for (QAction* item : menu->actions()) {
        if (item->property(windowListMarker).toBool()) {
            menu->removeAction(item);
            item->deleteLater();
        }
    }
    bool first = true;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->windowTitle().isEmpty() || window->windowType() == Qt::Popup) {
            continue;
        }
        if (first) {
            menu->addSeparator()->setProperty(windowListMarker, true);
            first = false;
        }
        QAction* entry = menu->addAction(window->windowTitle());
        entry->setProperty(windowListMarker, true);
        entry->setCheckable(true);
        entry->setChecked(window == QApplication::activeWindow());
        // The window may be destroyed while its entry still exists; the guarded pointer then turns
        // null and the click does nothing.
        QPointer<QWidget> target(window);
        connect(entry, &QAction::triggered, menu, [target] {
            if (target) {
                bringForward(target);
            }
        });
    }
}

void AppDelegate::disableFullScreen(QWidget* window)
{
    if (window == nullptr || !window->isWindow()) {
        return;
    }
    // Only the full-screen bit is cleared, so a maximized window stays maximized. The resulting
    // state change passes through the filter again, finds the bit clear and ends there.
    if (window->windowState() & Qt::WindowFullScreen) {
        window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
    }
}

// Installed on the application, this sees the events of every object, child widgets included,
// hence the type test first and then isWindow(). The event is not consumed and still reaches its
// receiver.
bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowStateChange || type == QEvent::WindowActivate || type == QEvent::Show) {
        if (auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr && widget->isWindow()) {
            disableFullScreen(widget);
        }
    }
    return QObject::eventFilter(watched, event);
}
