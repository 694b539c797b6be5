/*
 * Builds four cards side by side and writes a MetricCards value into them. The constructor makes
 * each card once through the shared helpers card, loadRow and metricRow, and keeps pointers to the
 * parts that change. After that, data comes in through setCards, which drops an equal value and
 * otherwise updates fractions, texts, dimming and the rate row's visibility. The Neural Engine's
 * bars are the exception to fixed widgets: they are added or deleted to match the data.
 */
#include "dashboard/MetricCardsView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "dashboard/FractionBar.h"
#include "ui/TextLabel.h"
#include "ui/CardFrame.h"
#include "ui/Fonts.h"
#include "ui/InlineButton.h"
#include "ui/Palette.h"
#include "ui/PrivilegedDim.h"

namespace {

enum Accent { ram, cpu, gpu, neuralEngine };

const ui::DynamicColor& accentColour(int accent)
{
    switch (accent) {
    case ram: return Palette::ramColor();
    case cpu: return Palette::cpuColor();
    case gpu: return Palette::gpuColor();
    default: return Palette::neuralEngineColor();
    }
}

QFont labelFont()
{
    return Fonts::system(11, Fonts::medium);
}

QFont valueFont()
{
    return Fonts::system(11, Fonts::bold);
}

// A card frame in the accent with its header; the caller fills the column.
CardFrameWidget* card(int accent, const QString& icon, const QString& title, QWidget* parent, QVBoxLayout*& column)
{
    auto* frame = new CardFrameWidget(parent);
    frame->setAccent(accentColour(accent));
    frame->setPadding(CardFrame::metricCardPadding);
    // The cast is unchecked: the frame's layout must be a QVBoxLayout, or the card makers' use of
    // column is undefined.
    column = static_cast<QVBoxLayout*>(frame->layout());
    column->setSpacing(10);
    column->addWidget(new CardTitle(icon, title, accentColour(accent).withOpacity(0.8), frame));
    return frame;
}

// "Load:" and the bar that fills the rest of the row.
QHBoxLayout* loadRow(QWidget* parent)
{
    // The row has no parent yet. The caller appends the bars with stretch 1 and then adds the row
    // to a layout, which takes ownership.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(ui::textLabel(QStringLiteral("Load:"), labelFont(), ui::TextStyle::secondary(), parent));
    return row;
}

// A labelled figure; returns its value label.
QLabel* metricRow(QVBoxLayout* column, const QString& label, const ui::DynamicColor& valueColour, QWidget* parent)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(ui::textLabel(label, labelFont(), ui::TextStyle::secondary(), parent));
    QLabel* value = ui::textLabel(QString(), valueFont(), valueColour, parent);
    row->addWidget(value);
    row->addStretch(1);
    column->addLayout(row);
    return value;
}

}  // namespace

MetricCardsView::MetricCardsView(QWidget* parent)
    : QWidget(parent)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    grid->addWidget(makeRamCard(), 0, 0);
    grid->addWidget(makeLoadCard(QStringLiteral("icon_cpu"), QStringLiteral("CPU"), cpu, cpu_), 0, 1);
    grid->addWidget(makeLoadCard(QStringLiteral("icon_gpu"), QStringLiteral("GPU"), gpu, gpu_), 0, 2);
    grid->addWidget(makeNeuralEngineCard(), 0, 3);
    // Equal stretch factors share the width evenly, so a longer figure in one card takes no more
    // than its quarter unless its minimum width needs it.
    for (int column = 0; column < 4; ++column) {
        grid->setColumnStretch(column, 1);
        grid->setColumnMinimumWidth(column, 10);
    }
}

QWidget* MetricCardsView::makeRamCard()
{
    QVBoxLayout* column = nullptr;
    CardFrameWidget* frame = card(ram, QStringLiteral("icon_ram"), QStringLiteral("RAM"), this, column);
    QHBoxLayout* load = loadRow(frame);
    ramBar_ = new FractionBar(Palette::ramColor(), frame);
    load->addWidget(ramBar_, 1);
    column->addLayout(load);
    pressure_ = metricRow(column, QStringLiteral("Pressure:"), ui::SystemColor::green(), frame);

    auto* freeRow = new QHBoxLayout;
    freeRow->setSpacing(4);
    freeRow->addWidget(ui::textLabel(QStringLiteral("Free:"), labelFont(), ui::TextStyle::secondary(), frame));
    free_ = ui::textLabel(QString(), valueFont(), Palette::secondaryValueColor(), frame);
    freeRow->addWidget(free_);
    freeRow->addStretch(1);
    purge_ = new InlineButton(QStringLiteral("Purge RAM"),
                              InlineButton::Look{.symbol = QStringLiteral("arrow.trianglehead.2.counterclockwise"),
                                                 .symbolSize = 9,
                                                 .font = Fonts::system(10, Fonts::medium),
                                                 .foreground = ui::SystemColor::cyan(),
                                                 .spacing = 4},
                              frame);
    connect(purge_, &QAbstractButton::clicked, this, &MetricCardsView::purgeRequested);
    freeRow->addWidget(purge_);
    column->addLayout(freeRow);
    column->addStretch(1);
    return frame;
}

QWidget* MetricCardsView::makeLoadCard(const QString& icon, const QString& title, int accent, LoadCardWidgets& widgets)
{
    QVBoxLayout* column = nullptr;
    CardFrameWidget* frame = card(accent, icon, title, this, column);
    QHBoxLayout* load = loadRow(frame);
    widgets.bar = new FractionBar(accentColour(accent), frame);
    load->addWidget(widgets.bar, 1);
    column->addLayout(load);

    auto* rows = new QWidget;
    auto* rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(4);
    // The order here fixes the index: values[0] is the power and values[1] the frequency, and
    // setLoadCard writes rows[0] and rows[1] of the card into them.
    for (const char* label : {"Power:", "Freq (average):"}) {
        widgets.values.push_back(metricRow(rowsColumn, QLatin1String(label), accentColour(accent), rows));
    }
    // Just the two figures go into the dim. The load row stays in the card's own column, outside
    // the dimmed part.
    widgets.dim = new PrivilegedRowDim(rows, frame);
    column->addWidget(widgets.dim);
    column->addStretch(1);
    return frame;
}

QWidget* MetricCardsView::makeNeuralEngineCard()
{
    QVBoxLayout* column = nullptr;
    CardFrameWidget* frame =
        card(neuralEngine, QStringLiteral("icon_ne"), QStringLiteral("NEURAL ENGINE"), this, column);
    auto* rows = new QWidget;
    auto* rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(10);
    // Unlike in the CPU and GPU cards, the load row goes inside the rows given to the dim, so the
    // bars are dimmed along with the figures.
    QHBoxLayout* load = loadRow(rows);
    neBarsLayout_ = new QHBoxLayout;
    neBarsLayout_->setSpacing(4);
    load->addLayout(neBarsLayout_, 1);
    rowsColumn->addLayout(load);
    nePower_ = metricRow(rowsColumn, QStringLiteral("Power:"), Palette::neuralEngineColor(), rows);
    // The caption and the figure share one widget, so hiding it removes the full line from the
    // column.
    rateRow_ = new QWidget(rows);
    auto* rateColumn = new QVBoxLayout(rateRow_);
    rateColumn->setContentsMargins(0, 0, 0, 0);
    rate_ = metricRow(rateColumn, QStringLiteral("Rate:"), Palette::neuralEngineColor(), rateRow_);
    rowsColumn->addWidget(rateRow_);
    rateRow_->setVisible(false);
    neDim_ = new PrivilegedRowDim(rows, frame);
    column->addWidget(neDim_);
    column->addStretch(1);
    // One bar at zero stands in until the first setCards. neBarsLayout_ must already be nested in
    // the layout of rows, as that is what gives the new bar its parent.
    setNeuralEngineBars({false});
    return frame;
}

void MetricCardsView::setCards(const MetricCards& cards)
{
    // An empty cards_ never equals a value, so the first call always goes through.
    if (cards_ == cards) {
        return;
    }
    cards_ = cards;
    using ui::setText;
    ramBar_->setFraction(cards.ram.fraction);
    setText(pressure_, cards.ram.pressure);
    ui::setTextColor(pressure_, Palette::color(cards.ram.pressureColour));
    setText(free_, cards.ram.freeText);
    setLoadCard(cards.cpu, cards.hasPrivilegedTelemetry, cpu_);
    setLoadCard(cards.gpu, cards.hasPrivilegedTelemetry, gpu_);
    setNeuralEngineBars(cards.neuralEngine.bars);
    setText(nePower_, cards.neuralEngine.powerText);
    setText(rate_, cards.neuralEngine.rateText.value_or(QString()));
    // Equal flags mean the row is in the wrong state: hidden with a rate, or shown without one.
    // isHidden reads the row's own flag, whereas isVisible would also be false while the window
    // isn't shown.
    if (rateRow_->isHidden() == cards.neuralEngine.rateText.has_value()) {
        rateRow_->setVisible(cards.neuralEngine.rateText.has_value());
    }
    if (neDim_->hasData() != cards.hasPrivilegedTelemetry) {
        neDim_->setHasData(cards.hasPrivilegedTelemetry);
    }
}

void MetricCardsView::setLoadCard(const LoadCard& card, bool privileged, LoadCardWidgets& widgets)
{
    widgets.bar->setFraction(card.fraction);
    // The shorter list sets the count: with two labels and one row, the second label keeps its old
    // text.
    for (std::size_t i = 0; i < widgets.values.size() && i < card.rows.size(); ++i) {
        ui::setText(widgets.values[i], card.rows[i].value);
    }
    if (widgets.dim->hasData() != privileged) {
        widgets.dim->setHasData(privileged);
    }
}

void MetricCardsView::setNeuralEngineBars(const std::vector<bool>& bars)
{
    // The bars are made again only when their number changes (one or two).
    while (neBars_.size() > bars.size()) {
        // Deleting a widget also takes it out of its layout, so just the pointer in neBars_ is
        // left to drop.
        delete neBars_.back();
        neBars_.pop_back();
    }
    while (neBars_.size() < bars.size()) {
        // Made without a parent; addWidget gives it the layout's. With stretch 1 for each, two
        // bars split the space in halves.
        auto* bar = new FractionBar(Palette::neuralEngineColor());
        neBarsLayout_->addWidget(bar, 1);
        neBars_.push_back(bar);
    }
    for (std::size_t i = 0; i < bars.size(); ++i) {
        neBars_[i]->setFraction(bars[i] ? 1.0 : 0.0);
    }
}
