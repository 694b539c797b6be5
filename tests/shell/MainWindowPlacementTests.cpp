// Where the main window opens and how small it may be made, from the screen's
// available area, the window manager's frame, the window's preferred size and
// its content's minimum.

#include <gtest/gtest.h>

#include "shell/MainWindowPlacement.h"

namespace {

// Comparing rectangles as strings makes a failed expectation print readable numbers, where
// googletest may otherwise show a Qt type it cannot print as raw bytes.
std::string text(const QRect& rect)
{
    // The plus signs are fixed separators, so a negative position keeps its own sign: x = -1280
    // and y = 0 end in "+-1280+0".
    return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + "+" + std::to_string(rect.x()) + "+" +
           std::to_string(rect.y());
}

std::string text(const QSize& size)
{
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

}  // namespace

TEST(MainWindowPlacement, TheWindowKeepsItsSizesWhereTheyFitAndGivesWayToASmallerScreen)
{
    // A title bar of 22 pixels and borders: openbox's frame.
    const QMargins frame(1, 22, 1, 5);
    // The dashboard's minimum with the menu bar.
    const QSize minimum(1100, 800);
    // With the frame this takes 1222 × 907: it fits a 1920 × 1080 screen but is too tall for 1280
    // × 800.
    const QSize preferred(1220, 880);
    // Sizes are of the content, without the frame, while `at` and `expectedFrame` are in screen
    // coordinates and include it. An empty `at` means no kept place, and the window is centred.
    // The content's minimum is the same for each row, so it has no field here.
    struct Row {
        const char* what;
        QRect available;
        QMargins frame;
        QSize preferred;
        std::optional<QPoint> at;
        QRect expectedFrame;
        QSize expectedSize;
        QSize expectedMinimum;
    };
    // Worked for 1280 × 800: the frame takes 22 + 5 = 27 pixels of height, leaving 773 for the
    // content, and x is (1280 - 1222) / 2 = 29. A kept place moves only as far as needed: x = 900
    // becomes 1920 - 1222 = 698.
    const Row rows[] = {
        {"a large screen: the sizes kept, the window centred",
         QRect(0, 0, 1920, 1080),
         frame,
         preferred,
         {},
         QRect(349, 86, 1222, 907),
         preferred,
         minimum},
        {"1280 × 800: as tall as the screen, frame included; the minimum gives way",
         QRect(0, 0, 1280, 800),
         frame,
         preferred,
         {},
         QRect(29, 0, 1222, 800),
         QSize(1220, 773),
         QSize(1100, 773)},
        {"1366 × 768 with a panel along the bottom",
         QRect(0, 0, 1366, 740),
         frame,
         preferred,
         {},
         QRect(72, 0, 1222, 740),
         QSize(1220, 713),
         QSize(1100, 713)},
        {"a panel along the top",
         QRect(0, 30, 1280, 770),
         frame,
         preferred,
         {},
         QRect(29, 30, 1222, 770),
         QSize(1220, 743),
         QSize(1100, 743)},
        {"no frame known yet",
         QRect(0, 0, 1280, 800),
         QMargins(),
         preferred,
         {},
         QRect(30, 0, 1220, 800),
         QSize(1220, 800),
         QSize(1100, 800)},
        {"a screen narrower than the minimum too",
         QRect(0, 0, 1024, 600),
         frame,
         preferred,
         {},
         QRect(0, 0, 1024, 600),
         QSize(1022, 573),
         QSize(1022, 573)},
        {"a kept place that fits stays", QRect(0, 0, 1920, 1080), frame, QSize(1300, 900), QPoint(40, 50),
         QRect(40, 50, 1302, 927), QSize(1300, 900), minimum},
        {"a kept place partly off the screen moves onto it", QRect(0, 0, 1920, 1080), frame, preferred,
         QPoint(900, 500), QRect(698, 173, 1222, 907), preferred, minimum},
        {"a kept place above the screen's top: the title bar comes back", QRect(0, 0, 1920, 1080), frame, preferred,
         QPoint(100, -60), QRect(100, 0, 1222, 907), preferred, minimum},
        {"a kept place on a second screen, on the left of the first one", QRect(-1280, 0, 1280, 800), frame, preferred,
         QPoint(-1300, 20), QRect(-1280, 0, 1222, 800), QSize(1220, 773), QSize(1100, 773)},
        {"a kept size below the minimum grows to it", QRect(0, 0, 1920, 1080), frame, QSize(900, 600), QPoint(10, 10),
         QRect(10, 10, 1102, 827), minimum, minimum},
    };
    for (const Row& row : rows) {
        // Adds the row's description to each failure in this pass of the loop, since the
        // expectations below are shared by all rows.
        SCOPED_TRACE(row.what);
        const MainWindowPlacement::Placement placement =
            MainWindowPlacement::fit(row.available, row.frame, row.preferred, minimum, row.at);
        EXPECT_EQ(text(placement.frame), text(row.expectedFrame));
        EXPECT_EQ(text(placement.size), text(row.expectedSize));
        EXPECT_EQ(text(placement.minimumSize), text(row.expectedMinimum));
        // Holds whatever the row expects, so a mistyped expected frame that leaves the screen is
        // caught too; touching the edges is allowed.
        EXPECT_TRUE(row.available.contains(placement.frame)) << text(placement.frame);
        // Ties the two results together: 1220 × 773 grown by the margins must give 1222 × 800.
        EXPECT_EQ(placement.frame.size(), placement.size.grownBy(row.frame));
    }
}
