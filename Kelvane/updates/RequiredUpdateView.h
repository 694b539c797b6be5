#pragma once

// The required-update screen, 520 x 480: the application's icon, the title
// and message, the release notes of the versions on offer, and the buttons
// "Esci" (Ctrl+Q, quits at once) and "Aggiorna" (Return; the updater's check,
// else an https download address, else nothing). A thin view over
// presentRequiredUpdate(); every text from the server is plain text.

#include <QWidget>

#include <functional>

#include "updates/UpdateGate.h"

class QPushButton;
class Updater;

namespace platform {
class Workspace;
}

class RequiredUpdateView final : public QWidget {
    Q_OBJECT

public:
    RequiredUpdateView(const UpdateGate::Required& required, const QString& installedLabel, Updater& updater,
                       platform::Workspace& workspace, std::function<void()> quit, QWidget* parent = nullptr);

    QPushButton* quitButton() const { return quitButton_; }
    QPushButton* updateButton() const { return updateButton_; }

private:
    void runUpdate();

    UpdateGate::Required required_;
    Updater& updater_;
    platform::Workspace& workspace_;
    std::function<void()> quit_;
    QPushButton* quitButton_ = nullptr;
    QPushButton* updateButton_ = nullptr;
};
