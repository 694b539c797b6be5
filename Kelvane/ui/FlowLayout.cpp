/*
 * Arranges children in wrapping rows. arrange() does the arithmetic on plain sizes: it breaks the
 * children into rows using the tightest gap allowed, settles one gap for all the rows, then walks
 * them to give each child its offset. The size queries for a width and setGeometry() both go
 * through it with the size hints of the visible items, so the height reported for a width matches
 * the placement made at that width.
 */
#include "ui/FlowLayout.h"

#include <QWidget>
#include <QtAlgorithms>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The rows of children, each as the range [first, end) of child indexes:
// filled greedily in order, a row taking a child while it fits with the gap
// before it and holds fewer than the limit.
std::vector<std::pair<std::size_t, std::size_t>> fillRows(qreal width, const std::vector<QSizeF>& childSizes, qreal gap,
                                                          std::size_t limit)
{
    std::vector<std::pair<std::size_t, std::size_t>> rows;
    std::size_t first = 0;
    qreal extent = 0;
    for (std::size_t index = 0; index < childSizes.size(); ++index) {
        const qreal childWidth = childSizes[index].width();
        // The test on first keeps a row from being closed empty when a child is wider than the
        // width. With width 100 and gap 4, children of 48, 48 and 30 give 48 + 4 + 48 = 100, which
        // stays, then 134, which starts a new row.
        if (index > first && (extent + gap + childWidth > width || index - first == limit)) {
            rows.emplace_back(first, index);
            first = index;
        }
        extent = index == first ? childWidth : extent + gap + childWidth;
    }
    if (first < childSizes.size()) {
        rows.emplace_back(first, childSizes.size());
    }
    return rows;
}

}  // namespace

FlowLayout::Arrangement FlowLayout::arrange(std::optional<qreal> availableWidth, const std::vector<QSizeF>& childSizes,
                                            const Flow& flow)
{
    // An infinite width makes the wrap test fail for every finite child, so one row results.
    const qreal width = availableWidth.value_or(std::numeric_limits<qreal>::infinity());
    const qreal tight = flow.tightSpacing >= 0 ? std::min(flow.tightSpacing, flow.spacing) : flow.spacing;
    const qreal rowSpacing = flow.rowSpacing >= 0 ? flow.rowSpacing : flow.spacing;
    const std::size_t unlimited = std::numeric_limits<std::size_t>::max();
    // Rows are filled with the tight gap because the real gap is only known once the rows are.
    auto rows = fillRows(width, childSizes, tight, unlimited);
    if (flow.evenRows && rows.size() > 1) {
        // The share is rounded up: 5 children in 2 rows give (5 + 2 - 1) / 2 = 3, so rows of 3 and
        // 2.
        const std::size_t share = (childSizes.size() + rows.size() - 1) / rows.size();
        // The limit can cost a row, and then the greedy rows stay. With width 100 and no gap, 30,
        // 30, 30, 90 fill two rows, but a share of 2 makes three, as 30 + 90 does not fit.
        if (auto even = fillRows(width, childSizes, tight, share); even.size() == rows.size()) {
            rows = std::move(even);
        }
    }
    const auto rowContent = [&childSizes](std::pair<std::size_t, std::size_t> row) {
        qreal sum = 0;
        for (std::size_t index = row.first; index < row.second; ++index) {
            sum += childSizes[index].width();
        }
        return sum;
    };
    // The same gaps in every row: the widest each row has room for.
    qreal gap = flow.spacing;
    for (const auto& row : rows) {
        // A row of one child has no gaps, and would divide by zero below.
        if (row.second - row.first > 1 && std::isfinite(width)) {
            // Three children of 30 in a width of 100 leave 10 for two gaps, so a spacing of 10
            // shrinks to 5 in all rows.
            gap = std::min(gap, (width - rowContent(row)) / static_cast<qreal>(row.second - row.first - 1));
        }
    }
    // Rows of several children were filled to fit the tight gap, so this only catches rounding.
    gap = std::max(gap, tight);

    Arrangement result;
    result.offsets.reserve(childSizes.size());
    qreal y = 0;
    qreal widest = 0;
    for (const auto& row : rows) {
        const qreal rowWidth = rowContent(row) + gap * static_cast<qreal>(row.second - row.first - 1);
        qreal rowHeight = 0;
        for (std::size_t index = row.first; index < row.second; ++index) {
            rowHeight = std::max(rowHeight, childSizes[index].height());
        }
        // A row wider than the width starts at 0 rather than at a negative offset, so it overflows
        // to the right only.
        qreal x = (flow.alignment & Qt::AlignHCenter) && std::isfinite(width)
                      ? std::max<qreal>(0, (width - rowWidth) / 2)
                      : 0;
        for (std::size_t index = row.first; index < row.second; ++index) {
            const qreal lower = flow.alignment & Qt::AlignVCenter ? (rowHeight - childSizes[index].height()) / 2 : 0;
            result.offsets.emplace_back(x, y + lower);
            x += childSizes[index].width() + gap;
        }
        widest = std::max(widest, rowWidth);
        y += rowHeight + rowSpacing;
    }
    // The loop adds a row spacing after the last row too; it comes off here, and no rows means no
    // height.
    result.size = QSizeF(widest, rows.empty() ? 0 : y - rowSpacing);
    return result;
}

FlowLayout::FlowLayout(qreal spacing, QWidget* parent)
    : FlowLayout(Flow{.spacing = spacing}, parent)
{}

FlowLayout::FlowLayout(const Flow& flow, QWidget* parent)
    : QLayout(parent)
    , flow_(flow)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The items are the layout's own; the widgets they hold stay with their parent.
    qDeleteAll(items_);
    items_.clear();
}

void FlowLayout::addItem(QLayoutItem* item)
{
    // The layout owns the item from here until takeAt() hands it out.
    items_.append(item);
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    // Qt walks a layout by raising the index until it gets null, so an index past the end must
    // return null.
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size()) {
        return nullptr;
    }
    // The item leaves the list without being deleted; the caller owns it now.
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

std::vector<QLayoutItem*> FlowLayout::visibleItems() const
{
    std::vector<QLayoutItem*> visible;
    for (QLayoutItem* item : items_) {
        // An item whose widget is hidden reports itself empty.
        if (!item->isEmpty()) {
            visible.push_back(item);
        }
    }
    return visible;
}

FlowLayout::Arrangement FlowLayout::arrangeItems(std::optional<qreal> contentWidth,
                                                 const std::vector<QLayoutItem*>& items) const
{
    std::vector<QSizeF> sizes;
    sizes.reserve(items.size());
    for (QLayoutItem* item : items) {
        // Sizes go in the order of the items, so offset i belongs to item i.
        sizes.emplace_back(item->sizeHint());
    }
    return arrange(contentWidth, sizes, flow_);
}

namespace {

QSize rounded(const QSizeF& size)
{
    // Rounds up so a fractional extent is not cut: 40.2 becomes 41.
    return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

}  // namespace

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const qreal contentWidth = std::max(0, width - margins.left() - margins.right());
    const Arrangement arrangement = arrangeItems(contentWidth, visibleItems());
    return rounded(arrangement.size).height() + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // With no width given, the ideal size is that of a single row with full gaps.
    return rounded(arrangeItems(std::nullopt, visibleItems()).size) +
           QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::minimumSize() const
{
    // At least as wide as the widest child, so no child is cut by its parent.
    QSize widest;
    for (QLayoutItem* item : visibleItems()) {
        widest = widest.expandedTo(item->sizeHint());
    }
    const QMargins margins = contentsMargins();
    return widest + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    // The base class records the rectangle that geometry() returns.
    QLayout::setGeometry(rect);
    const QRect content = rect.marginsRemoved(contentsMargins());
    const std::vector<QLayoutItem*> items = visibleItems();
    const Arrangement arrangement = arrangeItems(content.width(), items);
    for (std::size_t index = 0; index < items.size(); ++index) {
        const QPointF offset = arrangement.offsets[index];
        const QPoint topLeft(content.x() + static_cast<int>(std::lround(offset.x())),
                             content.y() + static_cast<int>(std::lround(offset.y())));
        items[index]->setGeometry(QRect(topLeft, items[index]->sizeHint()));
    }
}
