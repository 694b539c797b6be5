/*
 * Builds the common frame of the live chart cards: a header row, a plot of fixed height and room
 * for content below. A derived card adds its own content, calls watchTheme() and then follow().
 * From there each change of the source reaches its showSource(), at once if the card is visible or
 * on the next show if not. A theme change recolours the plot first and then shows the source
 * again.
 */
#include "dashboard/LiveChartCard.h"

#include <QHBoxLayout>

#include <cmath>

#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/TextLabel.h"
#include "ui/charts/ChartPlot.h"

LiveChartCard::LiveChartCard(const Header& header, const std::optional<ui::DynamicColor>& accent, QWidget* parent)
    : CardFrameWidget(parent)
    , plot_(new charts::ChartPlot(charts::AxisStyle::live(), this))
{
    setAccent(accent);
    QVBoxLayout* layout = stack();
    layout->setSpacing(10);

    auto* headerRow = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(headerRow);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(5);
    headerLayout->addWidget(new CardTitle(header.icon, header.title, header.iconColor, headerRow), 1);
    headerLayout->addWidget(
        ui::textLabel(header.unit, Fonts::system(11, Fonts::medium), ui::TextStyle::secondary(), headerRow));
    layout->addWidget(headerRow);

    plot_->setFixedHeight(kChartHeight);
    // The plot gets a function instead of a fixed colour, so the backdrop can be worked out anew
    // after a change of parent or palette.
    plot_->setBackdrop([this] { return backdrop(); });
    layout->addWidget(plot_);
    // Keeps the content at the top when the row makes the card taller. (An
    // aligned layout would size itself by its size hint and cut wrapped cells.)
    layout->addStretch(1);
}

void LiveChartCard::addContent(QWidget* widget)
{
    // The last item is the stretch that holds the content at the top, so new widgets go just
    // before it. With header, plot and stretch the count is 3 and the first widget lands at index
    // 2, below the plot; later ones follow in the order of the calls.
    stack()->insertWidget(stack()->count() - 1, widget);
}

void LiveChartCard::addContent(QLayout* layout)
{
    stack()->insertLayout(stack()->count() - 1, layout);
}

std::optional<QColor> LiveChartCard::backdrop() const
{
    // What shows through the card: the first ancestor that fills its
    // background, or the window.
    const QWidget* beneath = parentWidget();
    while (beneath != nullptr && !beneath->autoFillBackground() && !beneath->isWindow()) {
        beneath = beneath->parentWidget();
    }
    if (beneath == nullptr) {
        return std::nullopt;
    }
    const QBrush ground = beneath->palette().brush(beneath->backgroundRole());
    // A gradient, a texture or a translucent ground has no single colour to mix with, so no
    // backdrop is given.
    if (ground.style() != Qt::SolidPattern || ground.color().alpha() != 255) {
        return std::nullopt;
    }
    const ui::Appearance appearance = ui::appearanceOf(this);
    const std::optional<ui::DynamicColor>& tint = accent();
    const QColor fill =
        CardFrame::style(tint ? std::optional<QColor>(tint->resolved(appearance)) : std::nullopt, appearance).fill;
    const QColor base = ground.color();
    const double cover = fill.alphaF();
    // Blends the card's fill over the ground by the fill's alpha, channel by channel: at 0.1, a
    // fill of 200 over a ground of 100 gives 20 + 90 = 110. The result is opaque.
    const auto mix = [cover](int over, int under) { return int(std::lround(over * cover + under * (1 - cover))); };
    return QColor(mix(fill.red(), base.red()), mix(fill.green(), base.green()), mix(fill.blue(), base.blue()));
}

QVBoxLayout* LiveChartCard::stack() const
{
    // The cast is unchecked and relies on the card's layout being a QVBoxLayout.
    return static_cast<QVBoxLayout*>(layout());
}

LiveChartCard::LegendRow LiveChartCard::makeLegendRow(const QString& label, const ui::DynamicColor& colour)
{
    LegendRow row;
    row.row = new QWidget(this);
    auto* layout = new QHBoxLayout(row.row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    row.label = ui::textLabel(label, Fonts::system(11, Fonts::medium), ui::TextStyle::secondary(), row.row);
    row.figure = ui::textLabel(QString(), Fonts::system(11, Fonts::bold), colour, row.row);
    layout->addWidget(row.label);
    layout->addWidget(row.figure);
    return row;
}

LiveChartCard::LegendRow LiveChartCard::makeLegendRow(Metric metric)
{
    const MetricInfo& info = metricInfo(metric);
    return makeLegendRow(info.shortLabelText() + QLatin1Char(':'), Palette::color(info.color));
}

void LiveChartCard::follow(const LiveSampleSource* source)
{
    if (source == nullptr) {
        return;
    }
    source_ = source;
    // With the card as the connection's context, the link ends when the card is destroyed.
    connect(source, &LiveSampleSource::changed, this, [this, source] {
        // A card out of sight (behind an access panel) catches up when it shows.
        if (!isVisible()) {
            behind_ = true;
            return;
        }
        showSource(*source);
    });
    // The first showing does not wait for a change or for the card to become visible, so a new
    // card starts with the samples already there.
    showSource(*source);
}

void LiveChartCard::showEvent(QShowEvent* event)
{
    CardFrameWidget::showEvent(event);
    // However many changes were missed while hidden, one call catches up, since showSource() reads
    // the source's current state.
    if (behind_ && source_) {
        behind_ = false;
        showSource(*source_);
    }
}

void LiveChartCard::addZeroRule()
{
    zeroRule_ = plot_->addHorizontalRule(0, QPen());
    colourZeroRule();
}

void LiveChartCard::colourZeroRule()
{
    // Cards that never call addZeroRule() have no rule, yet still get here on a theme change.
    if (zeroRule_ != nullptr) {
        zeroRule_->setPen(charts::chartPen(plot_->theme().grayAt(0.5), 1));
    }
}

void LiveChartCard::watchTheme()
{
    // Must be called from the derived card's constructor, once the parts its applyTheme() writes
    // to exist. During the base constructor the call could not reach the derived override.
    applyTheme();
    connect(plot_, &charts::ChartPlot::themeChanged, this, [this] {
        ++themeGeneration_;
        colourZeroRule();
        applyTheme();
        // The cells and figures below the chart take their colours anew.
        if (source_) {
            showSource(*source_);
        }
    });
}
