// The flow layout: its pure arrangement on the edge cases that decide where
// a row wraps and how crowded rows share the width, and the QLayout placing
// fixed-size widgets by it.

#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

#include "ui/FlowLayout.h"
#include "WidgetApplication.h"

namespace {

using Offsets = std::vector<QPointF>;

// Tests the flow layout on two levels. Tables of rows go through expectArrangements() to
// FlowLayout::arrange, which works on plain sizes and needs no widget or application. The widget
// tests then add fixed-size children to a real FlowLayout and check its size hints, its height for
// a width and the resulting geometries, first by calling setGeometry directly and then inside a
// column that does the placing. Those tests need ensureWidgetApplication() before their first
// widget.
std::vector<QSizeF> repeated(int count, QSizeF size)
{
    return std::vector<QSizeF>(static_cast<std::size_t>(count), size);
}

// One case: without a width there is no limit. The offsets are the children's top left corners in
// the order of the children, and the size is the extent of all rows together, which can exceed the
// width when a single child does.
struct Row {
    const char* what;
    std::optional<qreal> width;
    std::vector<QSizeF> children;
    FlowLayout::Flow flow;
    Offsets offsets;
    QSizeF size;
};

void expectArrangements(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const FlowLayout::Arrangement arrangement = FlowLayout::arrange(row.width, row.children, row.flow);
        EXPECT_EQ(arrangement.offsets, row.offsets);
        EXPECT_EQ(arrangement.size, row.size);
    }
}

}  // namespace

TEST(FlowLayoutArrange, WrapsChildrenIntoRowsAtTheAvailableWidth)
{
    // No case here sets a row spacing, so the spacing also separates the rows. Three children of
    // 40 with spacing 8: two take 40 + 8 + 40 = 88, a third would need 136. At widths 100 and 88
    // it therefore wraps to y = 20 + 8 = 28; at 87 not even the second fits.
    expectArrangements({
        {"no children", 100, {}, {.spacing = 8}, {}, {0, 0}},
        {"unspecified width: one row",
         std::nullopt,
         {{40, 20}, {30, 10}, {50, 25}},
         {.spacing = 8},
         {{0, 0}, {48, 0}, {86, 0}},
         {136, 25}},
        {"width 0: one child per row", 0, repeated(3, {10, 10}), {.spacing = 4}, {{0, 0}, {0, 14}, {0, 28}}, {10, 38}},
        {"third child wraps", 100, repeated(3, {40, 20}), {.spacing = 8}, {{0, 0}, {48, 0}, {0, 28}}, {88, 48}},
        {"a child ending exactly at the width stays",
         88,
         repeated(3, {40, 20}),
         {.spacing = 8},
         {{0, 0}, {48, 0}, {0, 28}},
         {88, 48}},
        {"one pixel less wraps the second",
         87,
         repeated(3, {40, 20}),
         {.spacing = 8},
         {{0, 0}, {0, 28}, {0, 56}},
         {40, 76}},
        {"a single child wider than the width overflows", 50, {{120, 30}}, {.spacing = 8}, {{0, 0}}, {120, 30}},
        {"rows as high as their tallest child",
         100,
         {{40, 10}, {40, 30}, {40, 5}},
         {.spacing = 4},
         {{0, 0}, {44, 0}, {0, 34}},
         {84, 39}},
        {"a later narrow child never moves up",
         100,
         {{60, 10}, {60, 10}, {10, 10}},
         {.spacing = 0},
         {{0, 0}, {0, 10}, {60, 10}},
         {70, 20}},
    });
}

// A crowded row first closes its gaps down to the tight spacing, then wraps;
// rows are centred, children on the row's middle, and wrapped rows even.
TEST(FlowLayoutArrange, ACrowdedRowClosesItsGapsBeforeItWrapsIntoEvenCentredRows)
{
    using Flow = FlowLayout::Flow;
    // Three children of 40 take 120. Width 160 leaves 40 for two gaps, 20 each; width 140 leaves
    // exactly the tight 10. At 139 the gaps would be 9.5, so the last child wraps and the first
    // row returns to its full gap: 120 wide, it starts at (139 - 120) / 2 = 9.5. The second row
    // lies at y = 20 + 12 = 32.
    const Flow centred{.spacing = 40, .tightSpacing = 10, .rowSpacing = 12, .alignment = Qt::AlignCenter};
    Flow even = centred;
    // Four children of 40 at width 150: the greedy fill puts three in a row with gaps of 15, while
    // even rows hold two each, 120 wide and starting at 15. With a last child of 140, two and two
    // would need 40 + 10 + 140 = 190 and thus a third row, so three and one remains.
    even.evenRows = true;
    expectArrangements({
        {"room for the full gaps", 200, repeated(3, {40, 20}), centred, {{0, 0}, {80, 0}, {160, 0}}, {200, 20}},
        {"the gaps close", 160, repeated(3, {40, 20}), centred, {{0, 0}, {60, 0}, {120, 0}}, {160, 20}},
        {"the tight gaps exactly", 140, repeated(3, {40, 20}), centred, {{0, 0}, {50, 0}, {100, 0}}, {140, 20}},
        {"below the tight gaps the last child wraps; the rows keep the full gaps, centred",
         139,
         repeated(3, {40, 20}),
         centred,
         {{9.5, 0}, {89.5, 0}, {49.5, 32}},
         {120, 52}},
        {"greedy rows: three and one, with the gaps the fuller row has room for",
         150,
         repeated(4, {40, 20}),
         centred,
         {{0, 0}, {55, 0}, {110, 0}, {55, 32}},
         {150, 52}},
        {"even rows: two and two", 150, repeated(4, {40, 20}), even, {{15, 0}, {95, 0}, {15, 32}, {95, 32}}, {120, 52}},
        {"even rows never take more rows than the greedy fill",
         150,
         {{40, 20}, {40, 20}, {40, 20}, {140, 20}},
         even,
         {{0, 0}, {55, 0}, {110, 0}, {5, 32}},
         {150, 52}},
        {"children on the row's middle",
         100,
         {{40, 10}, {40, 30}},
         Flow{.spacing = 4, .alignment = Qt::AlignLeft | Qt::AlignVCenter},
         {{0, 10}, {44, 0}},
         {84, 30}},
        {"without a width limit: one row with the full gaps, from the left",
         std::nullopt,
         repeated(3, {40, 20}),
         centred,
         {{0, 0}, {80, 0}, {160, 0}},
         {200, 20}},
    });
}

TEST(FlowLayoutWidget, PlacesFixedSizeChildrenInRowsAndAsksForTheHeightTheyNeed)
{
    ensureWidgetApplication();
    QWidget container;
    // Passing the container installs the layout on it. The container is not shown, so the test
    // sets the geometry itself.
    auto* layout = new FlowLayout(8, &container);
    std::vector<QWidget*> cells;
    for (int i = 0; i < 3; ++i) {
        auto* cell = new QWidget(&container);
        cell->setFixedSize(40, 20);
        layout->addWidget(cell);
        cells.push_back(cell);
    }
    EXPECT_TRUE(layout->hasHeightForWidth());
    // Three cells and two gaps: 3 * 40 + 2 * 8 = 136.
    EXPECT_EQ(layout->sizeHint(), QSize(136, 20));  // one row when nothing limits it
    EXPECT_EQ(layout->heightForWidth(100), 48);
    EXPECT_EQ(layout->heightForWidth(88), 48);
    EXPECT_EQ(layout->heightForWidth(200), 20);
    // The narrowest useful width is that of one cell, since all the others can wrap.
    EXPECT_EQ(layout->minimumSize(), QSize(40, 20));

    // The rectangle's origin is added to each offset: the second cell is at 5 + 48 = 53, the third
    // at y = 7 + 28 = 35.
    layout->setGeometry(QRect(5, 7, 100, 48));
    EXPECT_EQ(cells[0]->geometry(), QRect(5, 7, 40, 20));
    EXPECT_EQ(cells[1]->geometry(), QRect(53, 7, 40, 20));
    EXPECT_EQ(cells[2]->geometry(), QRect(5, 35, 40, 20));

    // A hidden child takes no place.
    cells[1]->hide();
    layout->setGeometry(QRect(0, 0, 100, 48));
    // The third cell moves into the free place at 40 + 8 = 48. The two left need 88 of 100, so one
    // row of 20 is enough.
    EXPECT_EQ(cells[2]->geometry(), QRect(48, 0, 40, 20));
    EXPECT_EQ(layout->heightForWidth(100), 20);
}

TEST(FlowLayoutWidget, AColumnGivesTheCellsTheHeightTheirRowsNeedAtItsWidth)
{
    ensureWidgetApplication();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // The cells need 98 of the 100 px for three in a row; the default margins would leave too
    // little.
    column->setContentsMargins(0, 0, 0, 0);
    auto* cells = new QWidget(&window);
    auto* layout = new FlowLayout(4, cells);
    for (int i = 0; i < 10; ++i) {
        auto* cell = new QWidget(cells);
        cell->setFixedSize(30, 30);
        layout->addWidget(cell);
    }
    column->addWidget(cells);
    // Takes up the rest of the 400 px, so that the cells get just the height they ask for.
    column->addStretch(1);
    window.resize(100, 400);
    window.show();
    // Lays out at once instead of waiting for the event loop, which does not run here.
    column->activate();
    // Three cells per row at 100 px (30 + 4 + 30 + 4 + 30 = 98): four rows.
    EXPECT_EQ(column->heightForWidth(100), 4 * 30 + 3 * 4);
    EXPECT_EQ(cells->geometry(), QRect(0, 0, 100, 4 * 30 + 3 * 4));
    window.resize(200, 400);
    column->activate();
    // Six cells take 6 * 30 + 5 * 4 = 200, exactly the width, so ten cells make two rows.
    EXPECT_EQ(cells->height(), 2 * 30 + 4);  // six per row
}
