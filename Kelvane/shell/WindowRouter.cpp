/*
 * Keeps one guarded pointer per identifier and key, and opens, finds, floats and closes windows
 * through that map. Opening looks there first and calls the maker only when no live window is
 * found, so the maker must be set beforehand. The floating level is remembered for windows made
 * later.
 */
#include "shell/WindowRouter.h"

#include "shell/WindowLevel.h"

WindowRouter::WindowRouter(QObject* parent)
    : QObject(parent)
{}

WindowRouter::~WindowRouter()
{
    closeAll();
}

QString WindowRouter::slot(const QString& identifier, const QString& key)
{
    // An unkeyed window is stored as "report", a keyed one as "report", a line break and the key,
    // so the two get separate entries.
    return key.isEmpty() ? identifier : identifier + QLatin1Char('\n') + key;
}

QWidget* WindowRouter::window(const QString& identifier, const QString& key) const
{
    // The pointer empties itself once the widget is destroyed, so a closed window's leftover entry
    // reads as null and the next opening overwrites it.
    const QPointer<QWidget> found = windows_.value(slot(identifier, key));
    return found.data();
}

QWidget* WindowRouter::open(const QString& identifier, const QString& key)
{
    QWidget* existing = window(identifier, key);
    const bool opened = existing == nullptr;
    if (opened) {
        existing = maker_ ? maker_(identifier, key) : nullptr;
        if (existing == nullptr) {
            return nullptr;
        }
        existing->setAttribute(Qt::WA_DeleteOnClose);
        windows_.insert(slot(identifier, key), existing);
        // At the level it maps with: it comes up above the floating main window.
        WindowLevel::setFloating(*existing, floating_);
        existing->show();
        emit windowOpened(identifier, existing);
    }
    if (existing->isMinimized()) {
        existing->showNormal();
    }
    existing->show();
    existing->raise();
    existing->activateWindow();
    if (!opened) {
        emit windowBroughtForward(identifier, key, existing);
    }
    return existing;
}

QWidget* WindowRouter::openSettings(const QString& tab)
{
    QWidget* settingsWindow = open(settings);
    if (!tab.isEmpty()) {
        emit settingsTabRequested(tab);
    }
    return settingsWindow;
}

int WindowRouter::openWindowCount() const
{
    int count = 0;
    for (const QPointer<QWidget>& entry : windows_) {
        count += entry ? 1 : 0;
    }
    return count;
}

void WindowRouter::setFloating(bool floating)
{
    floating_ = floating;
    for (const QPointer<QWidget>& entry : windows_) {
        if (entry && WindowLevel::isFloating(*entry) != floating) {
            WindowLevel::setFloating(*entry, floating);
        }
    }
}

void WindowRouter::closeAll()
{
    // The map is emptied before the windows close, so code run by a close finds no entry here; the
    // delete then destroys at once a window whose close was refused or only scheduled its
    // deletion.
    const auto open = windows_;
    windows_.clear();
    for (const QPointer<QWidget>& entry : open) {
        if (entry) {
            entry->close();
            delete entry.data();
        }
    }
}
