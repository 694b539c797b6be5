#include "ui/FlowLayout.h"

#include <QWidget>
#include <QtAlgorithms>

#include <algorithm>
#include <cmath>
#include <limits>

FlowLayout::Arrangement FlowLayout::arrange(std::optional<qreal> availableWidth, const std::vector<QSizeF>& childSizes,
                                            qreal spacing)
{
    const qreal width = availableWidth.value_or(std::numeric_limits<qreal>::infinity());
    Arrangement result;
    result.offsets.reserve(childSizes.size());
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    qreal widest = 0;
    for (const QSizeF& child : childSizes) {
        if (x > 0 && x + child.width() > width) {
            y += rowHeight + spacing;
            rowHeight = 0;
            x = 0;
        }
        result.offsets.emplace_back(x, y);
        x += child.width() + spacing;
        widest = std::max(widest, x - spacing);
        rowHeight = std::max(rowHeight, child.height());
    }
    result.size = QSizeF(widest, y + rowHeight);
    return result;
}

FlowLayout::FlowLayout(qreal spacing, QWidget* parent)
    : QLayout(parent)
    , spacing_(spacing)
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
    items_.append(item);
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size()) {
        return nullptr;
    }
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

std::vector<QLayoutItem*> FlowLayout::visibleItems() const
{
    std::vector<QLayoutItem*> visible;
    for (QLayoutItem* item : items_) {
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
        sizes.emplace_back(item->sizeHint());
    }
    return arrange(contentWidth, sizes, spacing_);
}

namespace {

QSize rounded(const QSizeF& size)
{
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
