// The kit's colours follow the appearance while its widgets stay open: when
// the desktop switches between light and dark, however the platform theme
// applies it, or when a window takes a palette of its own.

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "Appearance.h"
#include "WidgetApplication.h"
#include "ui/CardFrame.h"
#include "ui/Colors.h"
#include "ui/Divider.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PrivilegedDim.h"
#include "ui/Symbols.h"
#include "ui/TextLabel.h"
#include "QStringPrinter.h"

namespace {

// Checks the colours that widgets show while the palette around them changes: text by the colour
// in the widget's palette, symbols and the tinted button by their drawn pixels. The first test
// keeps one KitWindow open, switches it to the other appearance and back, and has
// expectAppearance() compare its parts with the resolved colours each time. The other tests cover
// an icon that is drawn anew after each change and a button that is disabled and enabled again.
// Each test calls ensureWidgetApplication() first, since Qt needs the application before any
// widget or pixmap.
QColor textColour(const QWidget* widget)
{
    return widget->palette().color(QPalette::WindowText);
}

QColor symbolColour(const QLabel* label)
{
    // A picture without ink yields an invalid QColor in place of a colour.
    return inkColour(label->pixmap().toImage()).value_or(QColor());
}

// A window of the kit's coloured widgets: a value and a paragraph of text, a
// card title (symbol and caption), the authorization badge, a tinted symbol
// and a divider.
class KitWindow {
public:
    KitWindow()
    {
        auto* layout = new QVBoxLayout;
        // Set before the widgets are added, so that addWidget() makes them children of the window,
        // which then deletes them.
        window.setLayout(layout);
        for (QWidget* widget : std::initializer_list<QWidget*>{value_, paragraph_, title_, badge_, symbol_, line_}) {
            layout->addWidget(widget);
        }
        Symbols::show(symbol_, QStringLiteral("exclamationmark.triangle.fill"), ui::SystemColor::orange(), 16);
    }

    // Expected colours are resolved for the named appearance directly, independently of what the
    // window's palette currently says.
    void expectAppearance(bool dark, const char* when) const
    {
        SCOPED_TRACE(when);
        const ui::Appearance appearance = dark ? ui::Appearance::dark : ui::Appearance::light;
        const QList<QLabel*> titleParts = title_->findChildren<QLabel*>();
        const QList<QLabel*> badgeParts = badge_->findChildren<QLabel*>();
        // The parts are told apart by position, symbol first and caption second, so a changed
        // count ends the check before the indexing. ASSERT returns from this method only; the
        // calling test goes on.
        ASSERT_EQ(titleParts.size(), 2);
        ASSERT_EQ(badgeParts.size(), 2);
        EXPECT_EQ(textColour(value_), ui::TextStyle::primary().resolved(appearance));
        EXPECT_EQ(textColour(paragraph_), ui::TextStyle::secondary().resolved(appearance));
        EXPECT_TRUE(nearlySameColour(symbolColour(titleParts[0]), Palette::cpuColor().resolved(appearance)));
        EXPECT_EQ(textColour(titleParts[1]), ui::TextStyle::secondary().resolved(appearance));
        EXPECT_TRUE(nearlySameColour(symbolColour(badgeParts[0]), ui::TextStyle::primary().resolved(appearance)));
        EXPECT_EQ(textColour(badgeParts[1]), ui::TextStyle::primary().resolved(appearance));
        EXPECT_TRUE(nearlySameColour(symbolColour(symbol_), ui::SystemColor::orange().resolved(appearance)));
        // The opacity of 0.5 has to agree with the one line_ is made with below.
        EXPECT_EQ(textColour(line_), ui::TextStyle::tertiary().withOpacity(0.5).resolved(appearance));
    }

    QWidget window;

private:
    QLabel* value_ = ui::textLabel(QStringLiteral("Power: 12.4 W"), Fonts::system(12), ui::TextStyle::primary());
    ui::ParagraphLabel* paragraph_ = new ui::ParagraphLabel(QStringLiteral("Il chip M9\nSe ci invii questi dati"),
                                                            Fonts::system(12), ui::TextStyle::secondary(), 2);
    CardTitle* title_ = new CardTitle(QStringLiteral("icon_cpu"), QStringLiteral("CPU"), Palette::cpuColor());
    AuthorizationBadge* badge_ = new AuthorizationBadge;
    QLabel* symbol_ = new QLabel;
    QFrame* line_ = ui::divider(Qt::Horizontal, 0.5);
};

}  // namespace

// Made in either appearance, switched to the other and back.
TEST(Appearance, TextsSymbolsAndDividersOfTheKitFollowEachChangeOfAppearance)
{
    ensureWidgetApplication();
    struct Row {
        std::string change;
        // How the desktop's colours change; none: the window takes a palette
        // of its own.
        std::optional<AppearanceChange> desktop;
    };
    std::vector<Row> rows;
    for (const AppearanceChange& change : appearanceChanges()) {
        rows.push_back({change.way, change});
    }
    rows.push_back({"the window's own palette", std::nullopt});
    for (const Row& row : rows) {
        for (const bool madeDark : {false, true}) {
            SCOPED_TRACE(row.change + (madeDark ? ", made dark" : ", made light"));
            // Declared before the kit, so that it outlives the window: locals are destroyed in
            // reverse order.
            std::optional<DesktopColours> desktop;
            if (row.desktop) {
                desktop.emplace(*row.desktop);
            }
            const auto switchTo = [&desktop](KitWindow& kit, bool dark) {
                if (desktop) {
                    desktop->switchTo(dark);
                } else {
                    // A default QPalette sets no colours of its own, so the window falls back to
                    // those of the application.
                    kit.window.setPalette(dark ? darkPalette() : QPalette());
                }
            };
            // A desktop has to be dark before the kit exists, so that the widgets are made in the
            // dark. A window's own palette can only be set once there is a window, so that case
            // follows after the construction.
            if (madeDark && desktop) {
                desktop->switchToDark();
            }
            KitWindow kit;
            if (madeDark && !desktop) {
                switchTo(kit, true);
            }
            kit.window.show();
            kit.expectAppearance(madeDark, "at first");
            switchTo(kit, !madeDark);
            kit.expectAppearance(!madeDark, "after the switch");
            // The way back shows that the colours follow each change and not just the first.
            switchTo(kit, madeDark);
            kit.expectAppearance(madeDark, "back");
        }
    }
}

TEST(Appearance, AnIconOfTheMenusIsTintedForTheAppearanceWhenDrawn)
{
    ensureWidgetApplication();
    // Made once, in the light appearance, and used for all three drawings: the tint cannot be
    // fixed at creation.
    const QIcon icon = Symbols::icon(QStringLiteral("waveform.path.ecg"), ui::TextStyle::primary());
    const auto drawnIn = [&icon](const QColor& colour) {
        return nearlySameColour(inkColour(icon.pixmap(16).toImage()).value_or(QColor()), colour);
    };
    EXPECT_TRUE(drawnIn(ui::TextStyle::primary().light));
    {
        // Dark for this block only; the check after it expects the light tint again, so the dark
        // pixmap drawn at the same size must not be reused.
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
    // Grabs the control as it is drawn now and counts the pixels within 24 of the tint.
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
        // The doubled ampersand shows as one; a single one would mark a keyboard shortcut.
        auto* button = new QPushButton(QStringLiteral("Publish && View Online"));
        QFont bold = button->font();
        bold.setBold(true);
        // Large bold strokes contain pixels of the full tint, whereas thin text consists largely
        // of blended edges.
        bold.setPixelSize(20);
        button->setFont(bold);
        ui::setTextColor(button, tint);
        layout->addWidget(button);
        window.show();

        // Without this count, the zero below could also mean that no text was drawn at all.
        EXPECT_GT(tintedPixels(*button), 20) << "usable: the text in its colour";
        button->setEnabled(false);
        EXPECT_EQ(tintedPixels(*button), 0) << "not usable: dimmed";
        // The tint has to survive being disabled, not merely be there at first.
        button->setEnabled(true);
        EXPECT_GT(tintedPixels(*button), 20);
    }
}
