#pragma once

// The required-update screen, 520 x 480: the application's icon, the title
// and message, the release notes of the versions on offer, and the buttons
// "Esci" (the quit key, Ctrl+Q: quits at once) and "Aggiorna" (Return,
// whatever has the focus: the updater's check, else an https download
// address, else nothing). While the screen has the focus it alone answers
// the quit key, so no other shortcut of the window shares it. A thin view
// over presentRequiredUpdate(); the notes are one plain-text document, of
// bounded length whatever the server sends.

#include <QWidget>

#include <functional>

#include "updates/RequiredUpdatePresenter.h"
#include "updates/UpdateGate.h"

class QPushButton;
class QTextEdit;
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
    QTextEdit* notes() const { return notes_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void runUpdate();
    void writeNotes();

    UpdateGate::Required required_;
    RequiredUpdateScreen screen_;
    Updater& updater_;
    platform::Workspace& workspace_;
    std::function<void()> quit_;
    QPushButton* quitButton_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QTextEdit* notes_ = nullptr;
};
