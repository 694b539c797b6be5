#pragma once

// The top of the dashboard: the identity line (Mac, chip, system) and the
// row of five capacity cells. It shows one IdentityHeader, computed once
// from the profile, the catalogue and the disk when the window is made.

#include <QWidget>

#include "dashboard/IdentityHeaderPresenter.h"

class QLabel;

class IdentityHeaderView : public QWidget {
    Q_OBJECT

public:
    explicit IdentityHeaderView(const IdentityHeader& header, QWidget* parent = nullptr);

    // The labels, for tests: Mac name, model, chip, version, and the cells' values.
    QLabel* macNameLabel() const { return macName_; }
    QList<QLabel*> cellValueLabels() const { return cellValues_; }

private:
    QLabel* macName_ = nullptr;
    QList<QLabel*> cellValues_;
};

// The toolbar's power indicator: battery (with charge) or mains plug.
class PowerIndicatorView : public QWidget {
    Q_OBJECT

public:
    explicit PowerIndicatorView(QWidget* parent = nullptr);

    void setIndicator(const PowerIndicator& indicator);
    QString text() const;

private:
    QLabel* icon_;
    QLabel* text_;
    std::optional<PowerIndicator> shown_;
};
