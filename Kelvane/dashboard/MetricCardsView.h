#pragma once

// The four metric cards in one row: RAM (with "Purge RAM"), CPU, GPU and
// NEURAL ENGINE. The view copies a MetricCards value into its labels and
// bars; the privileged rows are dimmed while the telemetry lacks them.

#include <QWidget>

#include <optional>
#include <vector>

#include "dashboard/MetricCardsPresenter.h"

class FractionBar;
class InlineButton;
class PrivilegedRowDim;
class QHBoxLayout;
class QLabel;

class MetricCardsView : public QWidget {
    Q_OBJECT

public:
    explicit MetricCardsView(QWidget* parent = nullptr);

    void setCards(const MetricCards& cards);
    const std::optional<MetricCards>& cards() const { return cards_; }

    InlineButton* purgeButton() const { return purge_; }
    // For tests: the Neural Engine's bars and the CPU rows' dimming.
    const std::vector<FractionBar*>& neuralEngineBars() const { return neBars_; }
    PrivilegedRowDim* cpuRowsDim() const { return cpu_.dim; }
    QLabel* rateLabel() const { return rate_; }

signals:
    void purgeRequested();

private:
    struct LoadCardWidgets {
        FractionBar* bar = nullptr;
        std::vector<QLabel*> values;
        PrivilegedRowDim* dim = nullptr;
    };

    QWidget* makeLoadCard(const QString& icon, const QString& title, int accent, LoadCardWidgets& widgets);
    QWidget* makeRamCard();
    QWidget* makeNeuralEngineCard();
    void setLoadCard(const LoadCard& card, bool privileged, LoadCardWidgets& widgets);
    void setNeuralEngineBars(const std::vector<bool>& bars);

    LoadCardWidgets cpu_;
    LoadCardWidgets gpu_;
    FractionBar* ramBar_ = nullptr;
    QLabel* pressure_ = nullptr;
    QLabel* free_ = nullptr;
    InlineButton* purge_ = nullptr;
    PrivilegedRowDim* neDim_ = nullptr;
    QHBoxLayout* neBarsLayout_ = nullptr;
    std::vector<FractionBar*> neBars_;
    QLabel* nePower_ = nullptr;
    QWidget* rateRow_ = nullptr;
    QLabel* rate_ = nullptr;
    std::optional<MetricCards> cards_;
};
