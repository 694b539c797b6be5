/*
 * Lays out the header's identity line and capacity row, and the small power indicator of the
 * toolbar. The header view builds all its labels in the constructor from a finished IdentityHeader
 * and has no way to change them later. The power view is made once and then updated through
 * setIndicator(), which skips an indicator equal to the last one shown.
 */
#include "dashboard/IdentityHeaderView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/Divider.h"
#include "ui/Fonts.h"
#include "ui/Symbols.h"
#include "ui/TextLabel.h"

namespace {

using ui::TextStyle::secondary;
using ui::TextStyle::tertiary;

// With a parent, the layout is installed on that widget. Without one it belongs to nobody until
// the caller adds it to another layout, which then takes ownership.
QHBoxLayout* row(int spacing, QWidget* parent = nullptr)
{
    auto* layout = parent != nullptr ? new QHBoxLayout(parent) : new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

IdentityHeaderView::IdentityHeaderView(const IdentityHeader& header, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 8, 18, 14);
    column->setSpacing(12);

    // Identity line: Mac | chip | system, centred.
    auto* identity = row(20);
    // This stretch and the one at the end of the line share the spare width equally, which keeps
    // the groups centred.
    identity->addStretch(1);
    auto* mac = row(8);
    // Without a catalogue image no placeholder is added, so the name starts the line.
    if (header.macImageName) {
        mac->addWidget(Symbols::label(*header.macImageName, 28, ui::TextStyle::primary(), this));
    }
    macName_ = ui::textLabel(header.macName, Fonts::system(20, Fonts::bold), ui::TextStyle::primary(), this);
    mac->addWidget(macName_);
    mac->addWidget(ui::textLabel(header.modelText, Fonts::system(13), secondary(), this));
    identity->addLayout(mac);
    identity->addWidget(ui::divider(Qt::Vertical, 1.0, this, 28));
    auto* chip = row(8);
    chip->addWidget(Symbols::label(header.chipImageName, 22, ui::TextStyle::primary(), this));
    chip->addWidget(ui::textLabel(header.chipName, Fonts::system(20, Fonts::bold), ui::TextStyle::primary(), this));
    identity->addLayout(chip);
    identity->addWidget(ui::divider(Qt::Vertical, 1.0, this, 28));
    auto* system = row(4);
    // The logo and the two texts differ in size (16, 20 and 13), so they are aligned on the
    // baseline; centring them would leave the smaller version text floating above it.
    system->addWidget(Symbols::label(QStringLiteral("apple.logo"), 16, secondary(), this), 0, Qt::AlignBaseline);
    system->addWidget(
        ui::textLabel(QStringLiteral("macOS"), Fonts::system(20, Fonts::bold), ui::TextStyle::primary(), this), 0,
        Qt::AlignBaseline);
    system->addWidget(ui::textLabel(header.systemVersion, Fonts::system(13), secondary(), this), 0, Qt::AlignBaseline);
    identity->addLayout(system);
    identity->addStretch(1);
    column->addLayout(identity);

    // System info row: five equal cells between dividers.
    auto* info = row(0);
    for (std::size_t i = 0; i < header.cells.size(); ++i) {
        // Dividers go before each cell but the first, so five cells get four dividers and none at
        // the outer edges.
        if (i > 0) {
            info->addWidget(ui::divider(Qt::Vertical, 0.5, this, 12));
        }
        const SystemInfoCell& cell = header.cells[i];
        auto* cellLayout = row(5);
        cellLayout->addStretch(1);
        cellLayout->addWidget(Symbols::label(cell.icon, 11, tertiary(), this));
        cellLayout->addWidget(
            ui::textLabel(cell.label + QStringLiteral(":"), Fonts::system(11, Fonts::medium), tertiary(), this));
        QLabel* value = ui::textLabel(cell.value, Fonts::system(12, Fonts::semibold), secondary(), this);
        cellValues_.append(value);
        cellLayout->addWidget(value);
        cellLayout->addStretch(1);
        // Equal stretch factors share the spare width evenly among the cells, while the stretches
        // inside each cell keep its content in the middle.
        info->addLayout(cellLayout, 1);
    }
    column->addLayout(info);
}

PowerIndicatorView::PowerIndicatorView(QWidget* parent)
    : QWidget(parent)
    , icon_(new QLabel(this))
    , text_(ui::textLabel(QString(), Fonts::system(12, Fonts::medium), ui::TextStyle::secondary(), this))
{
    auto* layout = row(6, this);
    layout->addWidget(icon_);
    layout->addWidget(text_);
    // Until a first indicator arrives, the view shows the plug and "AC Power", so it is never
    // blank.
    setIndicator(PowerIndicator::present(std::nullopt, std::nullopt));
}

void PowerIndicatorView::setIndicator(const PowerIndicator& indicator)
{
    // shown_ starts empty and an empty optional equals no indicator, so the constructor's call
    // always gets through.
    if (shown_ == indicator) {
        return;
    }
    shown_ = indicator;
    Symbols::show(icon_, indicator.icon, ui::TextStyle::secondary(), indicator.iconSize);
    ui::setText(text_, indicator.text);
}

QString PowerIndicatorView::text() const
{
    return text_->text();
}
