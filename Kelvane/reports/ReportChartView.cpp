#include "reports/ReportChartView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "reports/BatteryBlock.h"
#include "reports/ElapsedAxis.h"
#include "reports/ElidedLabel.h"
#include "reports/ReportSeries.h"
#include "reports/ReportLegend.h"
#include "reports/ThermalTimeline.h"
#include "reports/TransitionList.h"
#include "ui/FlowLayout.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/charts/ChartPlot.h"
#include "ui/TextLabel.h"

namespace {

// A legend swatch in a series' colour and line form.
class Swatch final : public QWidget {
public:
    Swatch(SwatchForm form, const QColor& color, double height, QWidget* parent)
        : QWidget(parent)
        , form_(form)
        , color_(color)
        , height_(height)
    {
        setFixedSize(form == SwatchForm::area ? QSize(8, 12) : QSize(20, 12));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        const double middle = height() / 2.0;
        switch (form_) {
        case SwatchForm::solid: painter.drawRect(QRectF(0, middle - height_ / 2, 20, height_)); break;
        case SwatchForm::dashed:
            for (int index = 0; index < 3; ++index) {
                painter.drawRect(QRectF(index * 8.0, middle - 1, 6, 2));
            }
            break;
        case SwatchForm::dotted:
            for (int index = 0; index < 4; ++index) {
                painter.drawEllipse(QRectF(index * 4.5, middle - 1.25, 2.5, 2.5));
            }
            break;
        case SwatchForm::area: {
            QPainterPath path;
            path.addRoundedRect(QRectF(0, 0, 8, 12), 1, 1);
            painter.drawPath(path);
            break;
        }
        case SwatchForm::none: break;
        }
    }

private:
    SwatchForm form_;
    QColor color_;
    double height_;
};

QHBoxLayout* row(int spacing)
{
    auto* layout = new QHBoxLayout;
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// A text of the legend, in its font and colour: whole where its entry has
// the room, else cut with "…" and whole in its tool tip.
ElidedLabel* legendText(const QString& text, const QFont& font, const ui::DynamicColor& color, QWidget* parent)
{
    auto* label = new ElidedLabel(text, parent);
    label->setFont(font);
    ui::setTextColor(label, color);
    return label;
}

// One entry of the legend as a widget of its own, which the legend's flow
// places, shrinks or wraps as a whole.
QWidget* legendEntry(QWidget* legend, QLayout* content)
{
    auto* entry = new QWidget(legend);
    entry->setObjectName(QStringLiteral("legendEntry"));
    entry->setLayout(content);
    return entry;
}

// A name group: the swatch (if any) and the name, 6 apart.
QHBoxLayout* nameGroup(QWidget* parent, const QString& name, std::optional<ColorRole> color, SwatchForm form,
                       double height)
{
    QHBoxLayout* group = row(6);
    if (color && form != SwatchForm::none) {
        group->addWidget(new Swatch(form, Palette::color(*color).resolved(parent), height, parent));
    }
    group->addWidget(legendText(name, Fonts::system(13, Fonts::bold), ui::TextStyle::primary(), parent));
    return group;
}

// A column of label/value lines, 2 apart; statistics labels are 26 wide and
// aligned trailing, the battery block's labels take their own width.
QVBoxLayout* valueLines(QWidget* parent, const std::vector<std::pair<QString, QString>>& lines, bool fixedLabels)
{
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    for (const auto& [label, value] : lines) {
        QHBoxLayout* line = row(6);
        if (fixedLabels) {
            auto* name = ui::textLabel(label, Fonts::system(11), ui::TextStyle::tertiary(), parent);
            name->setFixedWidth(26);
            name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            line->addWidget(name);
        } else {
            line->addWidget(legendText(label, Fonts::system(11), ui::TextStyle::tertiary(), parent));
        }
        const QFont valueFont = Fonts::system(11, Fonts::bold);
        ElidedLabel* shown = legendText(value, valueFont, ui::TextStyle::secondary(), parent);
        // No reading takes more than seven digits before the point: a longer
        // one (from an edited file) is cut instead of widening its entry
        // past the legend.
        shown->setMaximumWidth(QFontMetrics(valueFont).horizontalAdvance(QStringLiteral("-0000000.00 GHz")));
        line->addWidget(shown);
        line->addStretch();
        column->addLayout(line);
    }
    return column;
}

}  // namespace

ReportChartView::ReportChartView(const ReportChartModel& model, QWidget* parent)
    : QWidget(parent)
    , type_(model.type)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(makeHeader(model));
    plot_ = makePlot(model);
    plot_->setMinimumHeight(300);
    column->addWidget(plot_, 1);
    column->addWidget(makeLegend(model));
    column->addWidget(makeFooter(model));
}

ReportChartView::ReportChartView(ReportChartType type, const ReportData& data,
                                 const std::optional<MacModelEntry>& catalogueRow, QWidget* parent)
    : ReportChartView(ReportChartModel::build(type, data, catalogueRow), parent)
{}

QWidget* ReportChartView::makeHeader(const ReportChartModel& model)
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("chartHeader"));
    QHBoxLayout* layout = row(6);
    header->setLayout(layout);
    auto* title = ui::textLabel(ReportChartTypes::rawValue(type_), Fonts::system(20, Fonts::bold),
                                ui::TextStyle::primary(), header);
    layout->addWidget(title, 0, Qt::AlignBaseline);
    if (type_ != ReportChartType::thermal) {
        // The list takes the width between the title and the unit.
        layout->addWidget(new TransitionList(model.content.transitions, header), 1);
    } else {
        layout->addStretch();
    }
    layout->addWidget(ui::textLabel(ReportChartTypes::unit(type_), Fonts::system(15, Fonts::medium),
                                    ui::TextStyle::secondary(), header),
                      0, Qt::AlignBaseline);
    return header;
}

QWidget* ReportChartView::makeLegend(const ReportChartModel& model)
{
    auto* legend = new QWidget(this);
    legend->setObjectName(QStringLiteral("chartLegend"));
    // One row, 40 apart, where the width allows; in a narrower view the gaps
    // close to 24 first, then the entries wrap into even, centred rows.
    auto* layout = new FlowLayout(FlowLayout::Flow{
        .spacing = 40,
        .tightSpacing = 24,
        .rowSpacing = 12,
        .alignment = Qt::AlignHCenter | (type_ == ReportChartType::energy ? Qt::AlignTop : Qt::AlignVCenter),
        .evenRows = true,
    });
    legend->setLayout(layout);
    switch (type_) {
    case ReportChartType::thermal:
        for (const ThermalShare& share : model.shares) {
            QHBoxLayout* item = row(10);
            item->addLayout(nameGroup(legend, share.state, share.color, SwatchForm::solid, 3));
            item->addWidget(legendText(share.text, Fonts::system(11, Fonts::bold), ui::TextStyle::secondary(), legend));
            layout->addWidget(legendEntry(legend, item));
        }
        break;
    case ReportChartType::energy: {
        if (model.systemPower) {
            QHBoxLayout* block = row(10);
            block->addLayout(
                nameGroup(legend, metricInfo(Metric::systemPower).labelText(), std::nullopt, SwatchForm::none, 0));
            block->addLayout(valueLines(legend, *model.systemPower, true));
            layout->addWidget(legendEntry(legend, block));
        }
        QHBoxLayout* battery = row(10);
        battery->addLayout(nameGroup(legend, metricInfo(Metric::battery).shortLabelText(),
                                     metricInfo(Metric::battery).color, SwatchForm::solid, 2.5));
        const std::vector<LabeledValue>& values = model.battery;
        // Start, then Drain, Drain/minute (and the life) side by side, then End.
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        column->addLayout(valueLines(legend, {values.front()}, false));
        QHBoxLayout* middle = row(16);
        for (std::size_t index = 1; index + 1 < values.size(); ++index) {
            middle->addLayout(valueLines(legend, {values[index]}, false));
        }
        column->addLayout(middle);
        column->addLayout(valueLines(legend, {values.back()}, false));
        battery->addLayout(column);
        layout->addWidget(legendEntry(legend, battery));
        break;
    }
    default:
        for (const LegendEntry& entry : model.entries) {
            QHBoxLayout* item = row(10);
            item->addLayout(nameGroup(legend, entry.label, entry.color, entry.swatch, entry.swatchHeight));
            if (entry.stats) {
                item->addLayout(valueLines(legend, ReportLegend::statLines(type_, *entry.stats), true));
            }
            layout->addWidget(legendEntry(legend, item));
        }
        break;
    }
    return legend;
}

QWidget* ReportChartView::makeFooter(const ReportChartModel& model)
{
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("chartFooter"));
    QHBoxLayout* layout = row(8);
    footer->setLayout(layout);
    auto* spec = ui::textLabel(model.specLine, Fonts::system(12, Fonts::medium), ui::TextStyle::tertiary(), footer);
    spec->setObjectName(QStringLiteral("specLine"));
    layout->addWidget(spec);
    layout->addStretch();
    layout->addWidget(
        ui::textLabel(QStringLiteral("Kelvane by Orvenna"), Fonts::system(12), ui::TextStyle::tertiary(), footer));
    return footer;
}

namespace {

using Colour = std::function<QColor(ColorRole)>;

// The bands (stacked areas) and the lines. The thermal segments hold each
// level until the next point, so a change shows as a plateau ending in a
// vertical jump.
void addMarks(charts::ChartPlot& plot, const ReportChartContent& content, ReportChartType type, const Colour& colour)
{
    for (const ChartBand& band : content.bands) {
        std::vector<charts::Segment> segments;
        segments.reserve(band.xs.size());
        for (std::size_t index = 0; index < band.xs.size(); ++index) {
            segments.push_back({band.xs[index], band.lower[index], band.upper[index]});
        }
        charts::ChartPlot::setBand(plot.addBand(charts::withOpacity(colour(band.color), band.opacity)), segments);
    }
    const charts::LineShape shape =
        type == ReportChartType::thermal ? charts::LineShape::stepHoldsValue : charts::LineShape::straight;
    for (const ChartLine& line : content.lines) {
        const QPen pen = line.dash.size() == 2
                             ? charts::chartPen(colour(line.color), line.width, {line.dash[0], line.dash[1]})
                             : charts::chartPen(colour(line.color), line.width);
        std::vector<charts::Point> points;
        points.reserve(line.xs.size());
        for (std::size_t index = 0; index < line.xs.size(); ++index) {
            points.push_back({line.xs[index], line.ys[index]});
        }
        charts::ChartPlot::setPoints(plot.addLine(pen, shape), points);
    }
}

// Each thermal transition: a dashed rule in its state's colour and a marker above the plot.
void addTransitions(charts::ChartPlot& plot, const std::vector<ThermalTransition>& transitions, const Colour& colour)
{
    for (const ThermalTransition& transition : transitions) {
        const QColor state = colour(ThermalTimeline::thermalStateColor(transition.state));
        plot.addVerticalRule(transition.seconds, charts::chartPen(charts::withOpacity(state, 0.6), 1, {4, 3}));
        auto* marker = new QCPItemText(&plot);
        marker->setClipToAxisRect(false);
        marker->position->setTypeX(QCPItemPosition::ptPlotCoords);
        marker->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        marker->position->setCoords(transition.seconds, 0);
        marker->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        marker->setFont(Fonts::system(8));
        marker->setColor(state);
        marker->setText(QStringLiteral("▼"));
    }
}

// The state names label the levels of the Thermal State chart, each in its
// state's colour: the axis keeps its marks and the room for the names, and
// the names are drawn over it in their colours.
void labelThermalLevels(charts::ChartPlot& plot, const std::vector<double>& levels, const Colour& colour)
{
    std::vector<std::pair<double, QString>> ticks;
    for (double level : levels) {
        const QString& name = ThermalTimeline::thermalAxisLabels()[static_cast<std::size_t>(level)];
        ticks.emplace_back(level, name);
        auto* label = new QCPItemText(&plot);
        label->setObjectName(QStringLiteral("thermalAxisLabel"));
        label->setClipToAxisRect(false);
        label->position->setAxes(plot.keyAxis(), plot.valueAxis());
        label->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
        label->position->setTypeY(QCPItemPosition::ptPlotCoords);
        label->position->setCoords(1.0, level);
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setPadding(QMargins(plot.valueAxis()->tickLabelPadding(), 0, 0, 0));
        label->setFont(Fonts::system(12, Fonts::medium));
        label->setColor(colour(ThermalTimeline::thermalStateColor(name)));
        label->setText(name);
    }
    plot.setValueTicks(ticks);
    plot.valueAxis()->setTickLabelColor(Qt::transparent);
}

// The time axis with its labels, both ranges, and the thermal levels' names.
void setAxes(charts::ChartPlot& plot, const ReportChartContent& content, ReportChartType type, const Colour& colour)
{
    const charts::ChartTheme& theme = plot.theme();
    plot.showKeyTicks(
        content.x.ticks, [](double seconds) { return ElapsedAxis::formatElapsed(seconds); }, Fonts::system(12),
        charts::chartPen(theme.grayAt(0.15), 0.3));
    plot.setKeyRange(content.x.domain.lower, content.x.domain.upper);
    plot.setValueRange(content.y.domain.lower, content.y.domain.upper);
    if (type == ReportChartType::thermal) {
        labelThermalLevels(plot, content.y.ticks, colour);
    }
    // Room on the left for half of the first time label: the plot leaves out
    // a label that would stick out of its widget.
    QMargins margins = plot.axisRect()->margins();
    margins.setLeft(16);
    margins.setTop(std::max(margins.top(), 10));
    plot.axisRect()->setMargins(margins);
}

}  // namespace

QWidget* ReportChartView::makePlot(const ReportChartModel& model)
{
    auto* plot = new charts::ChartPlot(charts::AxisStyle::report(), this);
    plot->setObjectName(QStringLiteral("chartPlot"));
    const ui::Appearance appearance = plot->theme().dark ? ui::Appearance::dark : ui::Appearance::light;
    const Colour colour = [appearance](ColorRole color) { return Palette::color(color).resolved(appearance); };
    addMarks(*plot, model.content, type_, colour);
    addTransitions(*plot, model.content.transitions, colour);
    setAxes(*plot, model.content, type_, colour);
    plot->refresh();
    return plot;
}

void ReportChartView::paintVector(QPainter& painter)
{
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible() && isVisible()) {
            continue;
        }
        if (child == plot_) {
            static_cast<charts::ChartPlot*>(plot_)->paintVector(painter, QRectF(child->geometry()));
        } else {
            child->render(&painter, child->pos(), QRegion(), QWidget::DrawChildren);
        }
    }
}
