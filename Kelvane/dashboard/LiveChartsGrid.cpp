/*
 * Builds the four chart cards over one shared sample source and lays them out in two rows. Three
 * cards sit inside dimming wrappers, which take their place in the layout, and one flag switches
 * those wrappers together.
 */
#include "dashboard/LiveChartsGrid.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "dashboard/CpuFrequencyCard.h"
#include "dashboard/GpuFrequencyCard.h"
#include "dashboard/PowerChartCard.h"
#include "dashboard/TemperatureChartCard.h"
#include "ui/PrivilegedDim.h"

namespace {

constexpr int kSpacing = 10;

QHBoxLayout* row(QWidget* leading, QWidget* trailing)
{
    auto* layout = new QHBoxLayout;
    layout->setSpacing(kSpacing);
    // Equal stretch factors split the row's width evenly.
    layout->addWidget(leading, 1);
    layout->addWidget(trailing, 1);
    return layout;
}

}  // namespace

// The wrappers receive the card pointers, so the cards must be declared, and thus initialised,
// before them.
LiveChartsGrid::LiveChartsGrid(const LiveSampleSource* source, QWidget* parent)
    : QWidget(parent)
    , cpu_(new CpuFrequencyCard(source))
    , gpu_(new GpuFrequencyCard(source))
    , temperature_(new TemperatureChartCard(source, this))
    , power_(new PowerChartCard(source))
    , cpuDim_(new PrivilegedCardDim(cpu_, this))
    , gpuDim_(new PrivilegedCardDim(gpu_, this))
    , powerDim_(new PrivilegedCardDim(power_, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    layout->addLayout(row(cpuDim_, gpuDim_));
    layout->addLayout(row(temperature_, powerDim_));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Starts dimmed until the owner reports privileged readings.
    setHasPrivilegedTelemetry(false);
}

void LiveChartsGrid::setHasPrivilegedTelemetry(bool hasData)
{
    cpuDim_->setHasData(hasData);
    gpuDim_->setHasData(hasData);
    powerDim_->setHasData(hasData);
}
