#pragma once

// The missing-sensors banner: the sensors that never reported, "Not Now"
// and "Send Sensor Report…" (disabled while a test prepares or runs), on an
// orange-tinted rounded frame.

#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;

class SensorIssuesBanner : public QWidget {
    Q_OBJECT

public:
    explicit SensorIssuesBanner(QWidget* parent = nullptr);

    void setIssues(const QStringList& issues);
    void setSendEnabled(bool enabled);

    QLabel* headlineLabel() const { return headline_; }
    QPushButton* notNowButton() const { return notNow_; }
    QPushButton* sendReportButton() const { return send_; }

signals:
    void notNowClicked();
    void sendReportClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* headline_;
    QPushButton* notNow_;
    QPushButton* send_;
};
