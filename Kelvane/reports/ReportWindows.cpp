/*
 * Keeps at most one live top-level window per key in a map of guarded pointers. Opening a stored
 * test turns its path into a key, then either raises the window found under it or loads the report
 * and has show() build a frame around the factory's content. A frame deletes itself on close,
 * which nulls its pointer but leaves the key in the map, so lookups and counts have to test the
 * pointer as well.
 */
#include "reports/ReportWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "reports/ReportTexts.h"

ReportWindows::ReportWindows(TestHistoryStore store, ContentFactory makeContent, QObject* parent)
    : QObject(parent), store_(std::move(store)), makeContent_(std::move(makeContent))
{
}

ReportWindows::~ReportWindows()
{
    // The frames have no parent, so Qt would not delete them with this object. One closed earlier
    // reads as null here, and deleting null does nothing.
    for (auto& [key, window] : windows_) {
        delete window.data();
    }
}

QString ReportWindows::keyFor(const std::filesystem::path& file)
{
    std::error_code error;
    // Resolving links and dots gives two spellings of one file the same key. If that fails, the
    // path as given is only tidied as text.
    const std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(file), error);
    return QString::fromStdString((error ? file : absolute).lexically_normal().string());
}

bool ReportWindows::openStored(const std::filesystem::path& file)
{
    const QString key = keyFor(file);
    if (QWidget* open = window(key)) {
        open->raise();
        open->activateWindow();
        return true;
    }
    // The file is read only when no window is open, so an open report can still be raised after
    // its file has gone.
    const std::optional<ReportData> report = store_.loadReport(file);
    if (!report) {
        return false;
    }
    show(key, *report);
    return true;
}

QWidget* ReportWindows::show(const QString& key, const ReportData& report)
{
    QWidget* existing = window(key);
    if (existing == nullptr) {
        auto* frame = new QWidget(nullptr, Qt::Window);
        frame->setAttribute(Qt::WA_DeleteOnClose);
        frame->setWindowTitle(ReportTexts::reportWindowTitle(report));
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(makeContent_(report));
        frame->setMinimumSize(900, 600);
        frame->resize(1100, 700);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // The frame's own centre is subtracted to get its top-left corner, so this has to
            // follow the resize.
            frame->move(screen->availableGeometry().center() - frame->rect().center());
        }
        // Assigning also replaces the null entry that a closed window left under this key.
        windows_[key] = frame;
        existing = frame;
    }
    existing->show();
    existing->raise();
    existing->activateWindow();
    return existing;
}

QWidget* ReportWindows::window(const QString& key) const
{
    const auto found = windows_.find(key);
    return found != windows_.end() ? found->second.data() : nullptr;
}

int ReportWindows::openWindowCount() const
{
    int count = 0;
    for (const auto& [key, window] : windows_) {
        count += window ? 1 : 0;
    }
    return count;
}
