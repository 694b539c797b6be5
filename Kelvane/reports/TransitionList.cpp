/*
 * Lays out one row of transition entries, each shown whole, followed by a label counting those
 * left out. Every resize runs arrange(), which lets ThermalTimeline decide how many entries fit,
 * then places those and hides the others. Measuring goes through entry(), which builds a widget
 * the first time it is asked for and keeps it, so later resizes reuse it.
 */
#include "reports/TransitionList.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/TextLabel.h"

namespace {

constexpr int entrySpacing = 12;
constexpr int leadingPadding = 12;

}  // namespace

TransitionList::TransitionList(std::vector<ThermalTransition> transitions, QWidget* parent)
    : QWidget(parent)
    , transitions_(std::move(transitions))
{
    setObjectName(QStringLiteral("transitionList"));
    setContentsMargins(leadingPadding, 0, 0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    more_ = ui::textLabel(QString(), Fonts::system(10), ui::TextStyle::secondary(), this);
    more_->setObjectName(QStringLiteral("moreTransitions"));
    more_->hide();
}

QWidget* TransitionList::entry(std::size_t index)
{
    // Entries are built in order without gaps, so entries_[i] belongs to transitions_[i]: asking
    // for index 3 when one entry exists builds 1, 2 and 3. The index must be below
    // transitions_.size().
    while (entries_.size() <= index) {
        const std::size_t next = entries_.size();
        const ThermalTransition& transition = transitions_[next];
        auto* item = new QWidget(this);
        auto* layout = new QHBoxLayout(item);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(3);
        layout->addWidget(ui::textLabel(QStringLiteral("▼"), Fonts::system(9),
                                        Palette::color(ThermalTimeline::thermalStateColor(transition.state)), item));
        auto* text = ui::textLabel(ThermalTimeline::transitionLabel(next, transition), Fonts::system(10),
                                   ui::TextStyle::secondary(), item);
        text->setObjectName(QStringLiteral("transitionLabel"));
        layout->addWidget(text);
        item->hide();
        entries_.push_back(item);
    }
    return entries_[index];
}

QSize TransitionList::sizeHint() const
{
    // The room of the first entry; the header gives the list what it leaves.
    const QSize first = entries_.empty() ? more_->sizeHint() : entries_.front()->sizeHint();
    // Before the first entry is built, the hidden more_ label stands in, so the row still has a
    // text height to report.
    return {leadingPadding + first.width(), first.height()};
}

QSize TransitionList::minimumSizeHint() const
{
    // The width may shrink to the padding alone, so a long list cannot force its parent wider.
    return {leadingPadding, sizeHint().height()};
}

void TransitionList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void TransitionList::arrange()
{
    const QRect area = contentsRect();
    // Measuring has side effects: it builds entries, possibly more than end up shown, and changes
    // the text of more_.
    shown_ = ThermalTimeline::shownTransitionCount(
        transitions_.size(), [this](std::size_t index) { return double(entry(index)->sizeHint().width()); },
        entrySpacing, area.width(),
        [this](std::size_t hidden) {
            more_->setText(ThermalTimeline::moreTransitionsText(hidden));
            return double(more_->sizeHint().width());
        });
    const auto place = [&area](QWidget* widget, int x) {
        const QSize size = widget->sizeHint();
        // Centred vertically: a widget 14 high in an area 20 high starts 3 below the top.
        widget->setGeometry(x, area.top() + (area.height() - size.height()) / 2, size.width(), size.height());
        widget->show();
        return x + size.width() + entrySpacing;
    };
    int x = area.left();
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        if (index < shown_) {
            x = place(entries_[index], x);
        } else {
            entries_[index]->hide();
        }
    }
    if (shown_ < transitions_.size()) {
        // Measuring may have left the text of another count, so it is set again before place()
        // reads the label's size.
        more_->setText(ThermalTimeline::moreTransitionsText(transitions_.size() - shown_));
        place(more_, x);
    } else {
        more_->hide();
    }
}
