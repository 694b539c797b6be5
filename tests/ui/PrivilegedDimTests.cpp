// The dimming of privileged readings: the looks of rows and cards, the badge
// over a dimmed card only, and controls inside dimmed content that still work.

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ui/PrivilegedDim.h"
#include "WidgetApplication.h"
#include "QStringPrinter.h"

namespace {

// Wraps a small widget tree in PrivilegedCardDim or PrivilegedRowDim and checks the dimming
// through look values, the effect set on the content, hit testing and rendered pixels. A wrapper
// starts out dimmed, and setHasData switches it afterwards. The tests that use widgets create the
// application first, then size and show the wrapper and wait for its exposure, because geometry
// and visibility are settled only then.
struct DimmedButton {
    QWidget* content;
    QPushButton* button;
};

// The content comes back without a parent. The wrapper given it must become its ancestor, since
// the tests map button positions up to the wrapper.
DimmedButton contentWithButton()
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* button = new QPushButton(QStringLiteral("Purge"), content);
    // Top-left alignment keeps the button at its own size and out of the middle, where the badge
    // lies.
    layout->addWidget(button, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
    return {content, button};
}

}  // namespace

TEST(Dimming, RowsAndCardsFadeByTheirOwnAmountsAndOnlyCardsCarryTheBadge)
{
    // The values are opacity, greyscale and whether the badge shows.
    EXPECT_EQ(Dimming::rowLook(true), (Dimming::Look{1.0, 0.0, false}));
    EXPECT_EQ(Dimming::cardLook(true), (Dimming::Look{1.0, 0.0, false}));
    EXPECT_EQ(Dimming::rowLook(false), (Dimming::Look{0.28, 1.0, false}));
    EXPECT_EQ(Dimming::cardLook(false), (Dimming::Look{0.25, 1.0, true}));
}

TEST(Dimming, TheCardBadgeShowsCentredAndInColourOnlyWhileThereIsNoData)
{
    ensureWidgetApplication();
    auto [content, button] = contentWithButton();
    PrivilegedCardDim card(content);
    card.resize(300, 200);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));

    EXPECT_TRUE(card.badge()->isVisible());
    EXPECT_EQ(card.badge()->text(), QStringLiteral("REQUIRES AUTHORIZATION"));
    EXPECT_EQ(card.badge()->geometry().center(), card.rect().center());
    // The badge is outside the faded content.
    EXPECT_NE(card.badge()->parentWidget(), content);
    auto* effect = qobject_cast<GreyscaleOpacityEffect*>(content->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(effect->isEnabled());
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.25);
    EXPECT_DOUBLE_EQ(effect->greyscale(), 1.0);

    // The effect pointer is used again after this call, so the wrapper must switch the same effect
    // off and on. Setting another one would delete it.
    card.setHasData(true);
    EXPECT_FALSE(card.badge()->isVisible());
    EXPECT_FALSE(effect->isEnabled());

    card.setHasData(false);
    EXPECT_TRUE(card.badge()->isVisible());
    EXPECT_TRUE(effect->isEnabled());
}

TEST(Dimming, AButtonInsideDimmedContentStillReceivesAClick)
{
    ensureWidgetApplication();
    {
        auto [content, button] = contentWithButton();
        PrivilegedCardDim card(content);
        card.resize(300, 200);
        card.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
        ASSERT_FALSE(card.badge()->geometry().intersects(button->geometry().translated(content->pos())));
        QSignalSpy clicked(button, &QPushButton::clicked);
        // This sends the events straight to the button, even if something covers it, so childAt
        // tests the hit separately.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(clicked.count(), 1);
        // The click lands on the button when sent to the top-level window at its place.
        const QPoint inCard = button->mapTo(&card, button->rect().center());
        QWidget* hit = card.childAt(inCard);
        EXPECT_EQ(hit, button);
    }
    {
        auto [content, button] = contentWithButton();
        PrivilegedRowDim rows(content);
        rows.resize(200, 100);
        rows.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&rows));
        QSignalSpy clicked(button, &QPushButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(clicked.count(), 1);
        EXPECT_EQ(rows.childAt(button->mapTo(&rows, button->rect().center())), button);
    }
}

TEST(Dimming, TheFadedDrawingIsGreyAndFaint)
{
    ensureWidgetApplication();
    auto* content = new QWidget;
    // A plain child widget does not paint its palette's background unless this is set.
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 0));
    content->setPalette(palette);
    PrivilegedRowDim rows(content);
    rows.resize(40, 40);
    rows.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rows));

    // Drawn over white: a grey at 0.28 of the red's luminance plus 0.72 white.
    QPixmap drawn(rows.size());
    drawn.fill(Qt::white);
    // DrawChildren leaves out the wrapper's own background, so the white fill is what shows
    // through.
    rows.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor middle = drawn.toImage().pixelColor(20, 20);
    EXPECT_EQ(middle.red(), middle.green());
    EXPECT_EQ(middle.green(), middle.blue());
    // 15.2 from the red plus 183.6 from the white gives about 199.
    EXPECT_NEAR(middle.red(), 0.28 * 0.2126 * 255 + 0.72 * 255, 3);

    rows.setHasData(true);
    QPixmap plain(rows.size());
    plain.fill(Qt::white);
    rows.render(&plain, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(plain.toImage().pixelColor(20, 20), QColor(255, 0, 0));
}
