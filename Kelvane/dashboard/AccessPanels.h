#pragma once

// The views that stand in place of the dashboard while privileged access is
// being asked for or no sample exists yet: the sensor waiting panel, the
// approval panel (with its listening line), the authorization card and the
// first-data placeholder. Their texts are fixed; the approval message is the
// one text shown as Markdown.

#include <QWidget>

class QLabel;
class CapsuleButton;

class SensorWaitingPanel : public QWidget {
    Q_OBJECT

public:
    explicit SensorWaitingPanel(QWidget* parent = nullptr);
};

class ApprovalPanel : public QWidget {
    Q_OBJECT

public:
    explicit ApprovalPanel(QWidget* parent = nullptr);

    // Shows or hides "Listening for approval…".
    void setListening(bool listening);
    bool isListening() const;
    QLabel* messageLabel() const { return message_; }
    CapsuleButton* openSystemSettingsButton() const { return openSettings_; }

signals:
    void openSystemSettingsClicked();

private:
    QLabel* message_;
    CapsuleButton* openSettings_;
    QWidget* listening_;
};

class AuthorizationCard : public QWidget {
    Q_OBJECT

public:
    explicit AuthorizationCard(QWidget* parent = nullptr);

    CapsuleButton* grantButton() const { return grant_; }

signals:
    void grantAuthorizationClicked();

private:
    CapsuleButton* grant_;
};

// "Waiting for first system data..." with its hint in every state but standby.
class FirstDataPlaceholder : public QWidget {
    Q_OBJECT

public:
    explicit FirstDataPlaceholder(QWidget* parent = nullptr);

    void setShowsHint(bool shows);
    bool showsHint() const;

private:
    QLabel* hint_;
};
