// The kit's colours follow the appearance while its widgets stay open: when
// the application's palette switches between light and dark (as the
// desktop's appearance does), or when a window takes a palette of its own.

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>

#include "Appearance.h"
#include "WidgetApplication.h"
#include "ui/CardFrame.h"
#include "ui/Colors.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PrivilegedDim.h"
#include "ui/Symbols.h"
#include "ui/TextLabel.h"
#include "QStringPrinter.h"

namespace {

QColor textColour(const QWidget* widget)
{
    return widget->palette().color(QPalette::WindowText);
}

QColor symbolColour(const QLabel* label)
{
    return inkColour(label->pixmap().toImage()).value_or(QColor());
}

}  // namespace

TEST(Appearance, TextsAndSymbolsOfTheKitFollowEachChangeOfAppearance)
{
    ensureWidgetApplication();
    struct Row {
        const char* change;
        // Switches to the dark appearance for the life of the returned guard.
        std::function<std::shared_ptr<void>(QWidget& window)> toDark;
    };
    const Row rows[] = {
        {"the application's palette", [](QWidget&) { return std::make_shared<ApplicationPalette>(darkPalette()); }},
        {"the window's own palette",
         [](QWidget& window) {
             window.setPalette(darkPalette());
             return std::shared_ptr<void>(nullptr, [&window](void*) { window.setPalette(QPalette()); });
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        QWidget window;
        auto* layout = new QVBoxLayout;
        window.setLayout(layout);
        QLabel* value = ui::textLabel(QStringLiteral("Power: 12.4 W"), Fonts::system(12), ui::TextStyle::primary());
        auto* paragraph = new ui::ParagraphLabel(QStringLiteral("Il chip M9\nSe ci invii questi dati"),
                                                 Fonts::system(12), ui::TextStyle::secondary(), 2);
        auto* title = new CardTitle(QStringLiteral("icon_cpu"), QStringLiteral("CPU"), Palette::cpuColor());
        auto* badge = new AuthorizationBadge;
        auto* symbol = new QLabel;
        Symbols::show(symbol, QStringLiteral("exclamationmark.triangle.fill"), ui::SystemColor::orange(), 16);
        for (QWidget* widget : std::initializer_list<QWidget*>{value, paragraph, title, badge, symbol}) {
            layout->addWidget(widget);
        }
        const QList<QLabel*> titleParts = title->findChildren<QLabel*>();
        const QList<QLabel*> badgeParts = badge->findChildren<QLabel*>();
        ASSERT_EQ(titleParts.size(), 2);
        ASSERT_EQ(badgeParts.size(), 2);

        const auto expectAppearance = [&](ui::Appearance appearance, const char* when) {
            SCOPED_TRACE(when);
            EXPECT_EQ(textColour(value), ui::TextStyle::primary().resolved(appearance));
            EXPECT_EQ(textColour(paragraph), ui::TextStyle::secondary().resolved(appearance));
            EXPECT_TRUE(nearlySameColour(symbolColour(titleParts[0]), Palette::cpuColor().resolved(appearance)));
            EXPECT_EQ(textColour(titleParts[1]), ui::TextStyle::secondary().resolved(appearance));
            EXPECT_TRUE(nearlySameColour(symbolColour(badgeParts[0]), ui::TextStyle::primary().resolved(appearance)));
            EXPECT_EQ(textColour(badgeParts[1]), ui::TextStyle::primary().resolved(appearance));
            EXPECT_TRUE(nearlySameColour(symbolColour(symbol), ui::SystemColor::orange().resolved(appearance)));
        };
        expectAppearance(ui::Appearance::light, "light at first");
        {
            const auto dark = row.toDark(window);
            expectAppearance(ui::Appearance::dark, "after the switch to dark");
        }
        expectAppearance(ui::Appearance::light, "back to light");
    }
}

TEST(Appearance, AnIconOfTheMenusIsTintedForTheAppearanceWhenDrawn)
{
    ensureWidgetApplication();
    const QIcon icon = Symbols::icon(QStringLiteral("waveform.path.ecg"), ui::TextStyle::primary());
    const auto drawnIn = [&icon](const QColor& colour) {
        return nearlySameColour(inkColour(icon.pixmap(16).toImage()).value_or(QColor()), colour);
    };
    EXPECT_TRUE(drawnIn(ui::TextStyle::primary().light));
    {
        const ApplicationPalette dark(darkPalette());
        EXPECT_TRUE(drawnIn(ui::TextStyle::primary().dark));
    }
    EXPECT_TRUE(drawnIn(ui::TextStyle::primary().light));
}

// A control with a colour of its own (the report's "Publish & View Online")
// shows it dimmed while it cannot be used, in either appearance.
TEST(Appearance, ATintedControlThatCannotBeUsedShowsItsColourDimmed)
{
    ensureWidgetApplication();
    const QColor tint(255, 59, 48);
    const auto tintedPixels = [&tint](QWidget& control) {
        const QImage image = control.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                count += nearlySameColour(image.pixelColor(x, y), tint, 24) ? 1 : 0;
            }
        }
        return count;
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget window;
        window.setPalette(dark ? darkPalette() : QPalette());
        auto* layout = new QVBoxLayout;
        window.setLayout(layout);
        auto* button = new QPushButton(QStringLiteral("Publish && View Online"));
        QFont bold = button->font();
        bold.setBold(true);
        bold.setPixelSize(20);
        button->setFont(bold);
        ui::setTextColor(button, tint);
        layout->addWidget(button);
        window.show();

        EXPECT_GT(tintedPixels(*button), 20) << "usable: the text in its colour";
        button->setEnabled(false);
        EXPECT_EQ(tintedPixels(*button), 0) << "not usable: dimmed";
        button->setEnabled(true);
        EXPECT_GT(tintedPixels(*button), 20);
    }
}
