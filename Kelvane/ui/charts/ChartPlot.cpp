#include "ui/charts/ChartPlot.h"

#include "ui/Fonts.h"
#include "ui/charts/AxisLabels.h"
#include "ui/charts/ChartLine.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QPicture>

#include <algorithm>
#include <cmath>
#include <utility>

namespace charts {

namespace {

// Marks at a round step: the smallest of 1, 2, 2.5 and 5 times a power of
// ten that splits the range into at most tickCount() intervals, so a range of
// 0 to 70 gets marks at 0, 20, 40 and 60 and one of 0 to 15 at 0, 5, 10, 15.
class RoundStepTicker final : public QCPAxisTicker {
protected:
    double getTickStep(const QCPRange& range) override
    {
        const double target = range.size() / std::max(1, tickCount());
        if (!(target > 0) || !std::isfinite(target)) {
            return 1;
        }
        const double magnitude = std::pow(10.0, std::floor(std::log10(target)));
        for (double mantissa : {1.0, 2.0, 2.5, 5.0}) {
            if (mantissa * magnitude >= target * (1 - 1e-9)) {
                return mantissa * magnitude;
            }
        }
        return 10 * magnitude;
    }
};

}  // namespace

// Labels at fixed positions, of which only those that keep clear of their
// neighbours at the axis's length are written (spacedLabels); every mark
// keeps its grid line.
class SpacedTextTicker final : public QCPAxisTickerText {
public:
    explicit SpacedTextTicker(QCPAxis* axis)
        : axis_(axis)
    {}

    // The axis length in pixels the labels were last chosen for.
    int chosenForLength() const { return chosenForLength_; }

    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision, QVector<double>& ticks,
                  QVector<double>* subTicks, QVector<QString>* tickLabels) override
    {
        QCPAxisTickerText::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
        chosenForLength_ = axis_->axisRect()->width();
        if (tickLabels == nullptr || tickLabels->size() != ticks.size()) {
            return;
        }
        const QFontMetricsF metrics(axis_->tickLabelFont());
        std::vector<LabelSpan> spans;
        spans.reserve(std::size_t(ticks.size()));
        for (qsizetype index = 0; index < ticks.size(); ++index) {
            const double centre = axis_->coordToPixel(ticks[index]);
            const double half = metrics.horizontalAdvance(tickLabels->at(index)) / 2;
            spans.push_back({centre - half, centre + half});
        }
        // Half a line of room between two labels.
        const std::vector<bool> written = spacedLabels(spans, metrics.height() / 2);
        for (qsizetype index = 0; index < ticks.size(); ++index) {
            if (!written[std::size_t(index)]) {
                (*tickLabels)[index].clear();
            }
        }
    }

private:
    QCPAxis* axis_;
    int chosenForLength_ = -1;
};

namespace {

void hideAxis(QCPAxis* axis)
{
    axis->setVisible(false);
    axis->grid()->setVisible(false);
    axis->grid()->setSubGridVisible(false);
}

void setLineData(QCPGraph* line, std::span<const Point> points)
{
    QVector<double> keys;
    QVector<double> values;
    keys.reserve(qsizetype(points.size()));
    values.reserve(qsizetype(points.size()));
    for (const Point& point : points) {
        if (isFinite(point)) {
            keys.append(point.x);
            values.append(point.y);
        }
    }
    line->setData(keys, values);
}

QCPItemStraightLine* makeRule(ChartPlot& plot, QPointF from, QPointF to, const QPen& pen)
{
    auto* rule = new QCPItemStraightLine(&plot);
    for (QCPItemPosition* position : {rule->point1, rule->point2}) {
        position->setAxes(plot.keyAxis(), plot.valueAxis());
        position->setType(QCPItemPosition::ptPlotCoords);
    }
    rule->point1->setCoords(from);
    rule->point2->setCoords(to);
    rule->setPen(pen);
    rule->setSelectable(false);
    return rule;
}

}  // namespace

ChartPlot::ChartPlot(const AxisStyle& axisStyle, QWidget* parent)
    : QCustomPlot(parent)
    , theme_(ChartTheme::forPalette(palette()))
    , axisStyle_(axisStyle)
{
    // Axis labels are written without the user's locale.
    QLocale plain = QLocale::c();
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    setLocale(plain);

    setBackground(Qt::NoBrush);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setInteractions({});
    // A replot repaints through the widget's ordinary update: the charts and
    // everything else that changed in the same turn are painted in one pass,
    // not each chart (and the card beneath its transparent background) on
    // its own.
    setPlottingHint(QCP::phImmediateRefresh, false);
    // The content on its own buffer, on top; everything else in one buffer
    // beneath it (no empty overlay buffer to clear and compose).
    content_ = layer(QStringLiteral("main"));
    moveLayer(content_, layer(layerCount() - 1), limAbove);
    layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    content_->setMode(QCPLayer::lmBuffered);
    setCurrentLayer(content_);
    connect(this, &QCustomPlot::afterReplot, this, [this] { drawnScales_ = scales(); });
    legend->setVisible(false);
    plotLayout()->setMargins(QMargins(0, 0, 0, 0));

    hideAxis(xAxis);
    hideAxis(xAxis2);
    hideAxis(yAxis);
    yAxis2->setVisible(true);
    yAxis2->setTickLabels(true);
    yAxis2->setTicker(QSharedPointer<RoundStepTicker>::create());
    yAxis2->setSubTicks(false);
    yAxis2->setTickLength(0, 0);
    yAxis2->setBasePen(Qt::NoPen);
    yAxis2->setTickPen(Qt::NoPen);
    yAxis2->setTickLabelPadding(4);
    yAxis2->grid()->setVisible(true);
    yAxis2->grid()->setSubGridVisible(false);
    yAxis2->grid()->setZeroLinePen(Qt::NoPen);
    // Only the trailing labels need room, and half a label above and below:
    // QCustomPlot leaves out a label that would cross the widget's edge, so
    // without it the marks at both ends of the scale would lose theirs.
    axisRect()->setAutoMargins(QCP::msRight);
    applyAxisStyle();
}

void ChartPlot::applyAxisStyle()
{
    yAxis2->ticker()->setTickCount(axisStyle_.tickCount);
    const QFont labelFont = Fonts::system(axisStyle_.labelPixelSize, Fonts::medium);
    yAxis2->setTickLabelFont(labelFont);
    const int halfLabel = (QFontMetrics(labelFont).height() + 1) / 2 + 1;
    axisRect()->setMargins(QMargins(0, halfLabel, 0, halfLabel));
    yAxis2->setTickLabelColor(theme_.gray);
    yAxis2->grid()->setPen(chartPen(theme_.grayAt(axisStyle_.gridOpacity), 0.5, {2, 3}));
    xAxis->setTickLabelColor(theme_.gray);
}

SegmentBars* ChartPlot::addBars(const QColor& fill, double pixelWidth)
{
    auto* bars = new SegmentBars(xAxis, yAxis2);
    bars->setBrush(fill);
    bars->setPixelWidth(pixelWidth);
    return bars;
}

QCPGraph* ChartPlot::addLine(const QPen& pen, LineShape shape)
{
    QCPGraph* line = new ChartLine(xAxis, yAxis2);
    line->setPen(pen);
    line->setBrush(Qt::NoBrush);
    line->setLineStyle(shape == LineShape::straight ? QCPGraph::lsLine : QCPGraph::lsStepLeft);
    line->setScatterStyle(QCPScatterStyle::ssNone);
    line->setSelectable(QCP::stNone);
    line->setAdaptiveSampling(false);
    return line;
}

Band ChartPlot::addBand(const QColor& fill)
{
    Band band;
    band.lower = addLine(Qt::NoPen);
    band.upper = addLine(Qt::NoPen);
    band.upper->setBrush(fill);
    band.upper->setChannelFillGraph(band.lower);
    return band;
}

QCPItemStraightLine* ChartPlot::addHorizontalRule(double y, const QPen& pen)
{
    return makeRule(*this, QPointF(0, y), QPointF(1, y), pen);
}

QCPItemStraightLine* ChartPlot::addVerticalRule(double x, const QPen& pen)
{
    return makeRule(*this, QPointF(x, 0), QPointF(x, 1), pen);
}

void ChartPlot::setPoints(QCPGraph* line, std::span<const Point> points)
{
    setLineData(line, points);
}

void ChartPlot::setBand(const Band& band, std::span<const Segment> segments)
{
    std::vector<Point> lower;
    std::vector<Point> upper;
    lower.reserve(segments.size());
    upper.reserve(segments.size());
    for (const Segment& segment : segments) {
        if (isFinite(segment)) {
            lower.push_back({segment.x, segment.low});
            upper.push_back({segment.x, segment.high});
        }
    }
    setLineData(band.lower, lower);
    setLineData(band.upper, upper);
}

void ChartPlot::setKeyRange(double lower, double upper)
{
    xAxis->setRange(lower, upper);
}

void ChartPlot::setValueRange(double lower, double upper)
{
    yAxis2->setRange(lower, upper);
}

void ChartPlot::showKeyTicks(std::span<const double> ticks, const std::function<QString(double)>& label,
                             const QFont& labelFont, const QPen& gridPen)
{
    auto ticker = QSharedPointer<SpacedTextTicker>::create(xAxis);
    QString lastLabel;
    for (double tick : ticks) {
        if (std::isfinite(tick)) {
            lastLabel = label ? label(tick) : QString();
            ticker->addTick(tick, lastLabel);
        }
    }
    xAxis->setTicker(ticker);
    keyTicker_ = ticker;
    // QCustomPlot leaves out a label that would cross the widget's edge: room
    // on the right for half of the last one, which marks the end of the axis.
    const int halfLast = int(std::ceil(QFontMetricsF(labelFont).horizontalAdvance(lastLabel) / 2)) + 2;
    axisRect()->setMinimumMargins(QMargins(0, 0, halfLast, 0));
    xAxis->setVisible(true);
    xAxis->setSubTicks(false);
    xAxis->setTickLength(0, 0);
    xAxis->setBasePen(Qt::NoPen);
    xAxis->setTickPen(Qt::NoPen);
    xAxis->setTickLabelFont(labelFont);
    xAxis->setTickLabelColor(theme_.gray);
    xAxis->grid()->setVisible(true);
    xAxis->grid()->setZeroLinePen(Qt::NoPen);
    xAxis->grid()->setPen(gridPen);
    axisRect()->setAutoMargins(QCP::msRight | QCP::msBottom);
}

void ChartPlot::updateLayout()
{
    QCustomPlot::updateLayout();
    // The key labels are chosen in the first phase of a layout, for the axis
    // length of the layout before: once more when the length has changed.
    if (keyTicker_ && keyTicker_->chosenForLength() != xAxis->axisRect()->width()) {
        QCustomPlot::updateLayout();
    }
}

void ChartPlot::setValueTicks(std::span<const std::pair<double, QString>> ticks)
{
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    for (const auto& [value, label] : ticks) {
        if (std::isfinite(value)) {
            ticker->addTick(value, label);
        }
    }
    yAxis2->setTicker(ticker);
}

void ChartPlot::refresh()
{
    replot(rpQueuedReplot);
}

void ChartPlot::refreshContent()
{
    if (mReplotQueued || contentReplotQueued_) {
        return;  // a replot is already on its way
    }
    contentReplotQueued_ = true;
    QMetaObject::invokeMethod(this, &ChartPlot::runQueuedReplot, Qt::QueuedConnection);
}

void ChartPlot::runQueuedReplot()
{
    if (!std::exchange(contentReplotQueued_, false) || mReplotQueued) {
        return;  // nothing queued, or a whole replot queued after it draws the content too
    }
    if (drawnScales_ != scales() || hasInvalidatedPaintBuffers()) {
        replot();
        return;
    }
    emit beforeReplot();
    content_->replot();
    emit afterReplot();
}

ChartPlot::Scales ChartPlot::scales() const
{
    return {xAxis->range(), yAxis2->range(), viewport().size()};
}

void ChartPlot::paintVector(QPainter& painter, const QRectF& target)
{
    const int width = qRound(target.width());
    const int height = qRound(target.height());
    if (width <= 0 || height <= 0) {
        return;
    }
    QPicture picture;
    {
        QCPPainter recorder(&picture);
        recorder.setMode(QCPPainter::pmVectorized);
        recorder.setMode(QCPPainter::pmNoCaching);
        toPainter(&recorder, width, height);
    }
    painter.drawPicture(target.topLeft(), picture);
}

void ChartPlot::setBackdrop(std::function<std::optional<QColor>()> backdrop)
{
    backdrop_ = std::move(backdrop);
    watchAncestorEffects();
    applyBackdrop();
}

void ChartPlot::applyBackdrop()
{
    std::optional<QColor> colour = backdrop_ ? backdrop_() : std::nullopt;
    for (QWidget* ancestor = parentWidget(); colour && ancestor != nullptr; ancestor = ancestor->parentWidget()) {
        if (ancestor->graphicsEffect() != nullptr && ancestor->graphicsEffect()->isEnabled()) {
            colour.reset();
        }
    }
    if (colour && colour->alpha() != 255) {
        colour.reset();
    }
    const bool opaque = colour.has_value();
    const QBrush brush = opaque ? QBrush(*colour) : QBrush(Qt::NoBrush);
    if (opaque == testAttribute(Qt::WA_OpaquePaintEvent) && brush == mBackgroundBrush) {
        return;
    }
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    setBackground(brush);
    update();
}

void ChartPlot::watchAncestorEffects()
{
    if (!backdrop_) {
        return;
    }
    for (QWidget* ancestor = parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
        QGraphicsEffect* effect = ancestor->graphicsEffect();
        if (effect != nullptr && !watchedEffects_.contains(effect)) {
            watchedEffects_.append(effect);
            // Before the effect's own repaint: the chart must be transparent
            // when the card is drawn offscreen.
            connect(effect, &QGraphicsEffect::enabledChanged, this, &ChartPlot::applyBackdrop);
        }
    }
}

void ChartPlot::showEvent(QShowEvent* event)
{
    QCustomPlot::showEvent(event);
    watchAncestorEffects();
    applyBackdrop();
}

void ChartPlot::changeEvent(QEvent* event)
{
    QCustomPlot::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange) {
        watchAncestorEffects();
        applyBackdrop();
    }
    if (event->type() == QEvent::PaletteChange) {
        const ChartTheme theme = ChartTheme::forPalette(palette());
        if (theme.dark != theme_.dark) {
            theme_ = theme;
            applyAxisStyle();
            emit themeChanged();
            refresh();
        }
    }
}

}  // namespace charts
