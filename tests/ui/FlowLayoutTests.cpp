// The flow layout: its pure arrangement on the edge cases that decide where
// a row wraps, and the QLayout placing fixed-size widgets by it.

#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

#include "ui/FlowLayout.h"
#include "WidgetApplication.h"

namespace {

using Offsets = std::vector<QPointF>;

std::vector<QSizeF> repeated(int count, QSizeF size)
{
    return std::vector<QSizeF>(static_cast<std::size_t>(count), size);
}

}  // namespace

TEST(FlowLayoutArrange, WrapsChildrenIntoRowsAtTheAvailableWidth)
{
    struct Row {
        const char* what;
        std::optional<qreal> width;
        std::vector<QSizeF> children;
        qreal spacing;
        Offsets offsets;
        QSizeF size;
    };
    const Row rows[] = {
        {"no children", 100, {}, 8, {}, {0, 0}},
        {"unspecified width: one row",
         std::nullopt,
         {{40, 20}, {30, 10}, {50, 25}},
         8,
         {{0, 0}, {48, 0}, {86, 0}},
         {136, 25}},
        {"width 0: one child per row", 0, repeated(3, {10, 10}), 4, {{0, 0}, {0, 14}, {0, 28}}, {10, 38}},
        {"third child wraps", 100, repeated(3, {40, 20}), 8, {{0, 0}, {48, 0}, {0, 28}}, {88, 48}},
        {"a child ending exactly at the width stays",
         88,
         repeated(3, {40, 20}),
         8,
         {{0, 0}, {48, 0}, {0, 28}},
         {88, 48}},
        {"one pixel less wraps the second", 87, repeated(3, {40, 20}), 8, {{0, 0}, {0, 28}, {0, 56}}, {40, 76}},
        {"a single child wider than the width overflows", 50, {{120, 30}}, 8, {{0, 0}}, {120, 30}},
        {"rows as high as their tallest child",
         100,
         {{40, 10}, {40, 30}, {40, 5}},
         4,
         {{0, 0}, {44, 0}, {0, 34}},
         {84, 39}},
        {"a later narrow child never moves up",
         100,
         {{60, 10}, {60, 10}, {10, 10}},
         0,
         {{0, 0}, {0, 10}, {60, 10}},
         {70, 20}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const FlowLayout::Arrangement arrangement = FlowLayout::arrange(row.width, row.children, row.spacing);
        EXPECT_EQ(arrangement.offsets, row.offsets);
        EXPECT_EQ(arrangement.size, row.size);
    }
}

TEST(FlowLayoutWidget, PlacesFixedSizeChildrenInRowsAndAsksForTheHeightTheyNeed)
{
    ensureWidgetApplication();
    QWidget container;
    auto* layout = new FlowLayout(8, &container);
    std::vector<QWidget*> cells;
    for (int i = 0; i < 3; ++i) {
        auto* cell = new QWidget(&container);
        cell->setFixedSize(40, 20);
        layout->addWidget(cell);
        cells.push_back(cell);
    }
    EXPECT_TRUE(layout->hasHeightForWidth());
    EXPECT_EQ(layout->sizeHint(), QSize(136, 20));  // one row when nothing limits it
    EXPECT_EQ(layout->heightForWidth(100), 48);
    EXPECT_EQ(layout->heightForWidth(88), 48);
    EXPECT_EQ(layout->heightForWidth(200), 20);
    EXPECT_EQ(layout->minimumSize(), QSize(40, 20));

    layout->setGeometry(QRect(5, 7, 100, 48));
    EXPECT_EQ(cells[0]->geometry(), QRect(5, 7, 40, 20));
    EXPECT_EQ(cells[1]->geometry(), QRect(53, 7, 40, 20));
    EXPECT_EQ(cells[2]->geometry(), QRect(5, 35, 40, 20));

    // A hidden child takes no place.
    cells[1]->hide();
    layout->setGeometry(QRect(0, 0, 100, 48));
    EXPECT_EQ(cells[2]->geometry(), QRect(48, 0, 40, 20));
    EXPECT_EQ(layout->heightForWidth(100), 20);
}

TEST(FlowLayoutWidget, AColumnGivesTheCellsTheHeightTheirRowsNeedAtItsWidth)
{
    ensureWidgetApplication();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* cells = new QWidget(&window);
    auto* layout = new FlowLayout(4, cells);
    for (int i = 0; i < 10; ++i) {
        auto* cell = new QWidget(cells);
        cell->setFixedSize(30, 30);
        layout->addWidget(cell);
    }
    column->addWidget(cells);
    column->addStretch(1);
    window.resize(100, 400);
    window.show();
    column->activate();
    // Three cells per row at 100 px (30 + 4 + 30 + 4 + 30 = 98): four rows.
    EXPECT_EQ(column->heightForWidth(100), 4 * 30 + 3 * 4);
    EXPECT_EQ(cells->geometry(), QRect(0, 0, 100, 4 * 30 + 3 * 4));
    window.resize(200, 400);
    column->activate();
    EXPECT_EQ(cells->height(), 2 * 30 + 4);  // six per row
}
