#include "shell/MainWindowPlacement.h"

#include <algorithm>

namespace MainWindowPlacement {

namespace {

// The start of a span of `length` placed at `start` within [low, low + room),
// moved in as far as it takes; a span longer than the room starts at `low`.
int within(int start, int length, int low, int room)
{
    return std::max(low, std::min(start, low + room - length));
}

}  // namespace

Placement fit(const QRect& available, const QMargins& frame, QSize preferred, QSize minimum, std::optional<QPoint> at)
{
    const QSize room = available.size().shrunkBy(frame).expandedTo(QSize(0, 0));
    Placement placement;
    placement.minimumSize = minimum.expandedTo(QSize(0, 0)).boundedTo(room);
    placement.size = preferred.boundedTo(room).expandedTo(placement.minimumSize);
    const QSize outer = placement.size.grownBy(frame);
    const QPoint start = at.value_or(QPoint(available.left() + (available.width() - outer.width()) / 2,
                                            available.top() + (available.height() - outer.height()) / 2));
    placement.frame = QRect(QPoint(within(start.x(), outer.width(), available.left(), available.width()),
                                   within(start.y(), outer.height(), available.top(), available.height())),
                            outer);
    return placement;
}

}  // namespace MainWindowPlacement
