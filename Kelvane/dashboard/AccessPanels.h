#pragma once

// The views that stand in place of the dashboard while privileged access is
// being asked for or no sample exists yet: the sensor waiting panel, the
// approval panel (with its listening line), the authorization card and the
// first-data placeholder; and the access card's failure line, which says why
// privileged access failed. Their texts are fixed but for the failure line,
// which is plain text; the approval message is the one text shown as
// Markdown.

#include <QLabel>
#include <QWidget>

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

// Why privileged access failed, a line for each line of the reason (each
// step of the request that failed): plain text, each line elided at its end
// when the room is short (the whole text is its tooltip), hidden while empty.
class AccessFailureLine : public QLabel {
    Q_OBJECT

public:
    explicit AccessFailureLine(QWidget* parent = nullptr);

    // AccessPanelTexts::failureLine() of the current state.
    void setReason(const QString& reason);
    const QString& reason() const { return reason_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString reason_;
};

class AuthorizationCard : public QWidget {
    Q_OBJECT

public:
    explicit AuthorizationCard(QWidget* parent = nullptr);

    CapsuleButton* grantButton() const { return grant_; }
    AccessFailureLine* failureLine() const { return failure_; }

signals:
    void grantAuthorizationClicked();

private:
    AccessFailureLine* failure_;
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
