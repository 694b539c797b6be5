// The rest of the kit: the palette's colours, the symbol table against every
// symbol name the windows use, tinted icons, the drawn buttons and card frames.

#include <QPainter>

#include <gtest/gtest.h>

#include "ui/CapsuleButton.h"
#include "ui/CardFrame.h"
#include "ui/Colors.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "model/MetricTable.h"
#include "ui/Symbols.h"
#include "WidgetApplication.h"
#include "QStringPrinter.h"

namespace {

// Checks colours and styles by value, and icons and buttons by sampling the images they draw.
// Colours are followed from a role or a metric to a shared DynamicColor and from there, for a
// given appearance, to a QColor. Tests that make pixmaps, fonts or widgets call
// ensureWidgetApplication first, while those for plain colours and card styles do without it.
QColor srgb(double r, double g, double b)
{
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), 1.0f);
}

}  // namespace

TEST(Palette, EachComponentHasItsFixedColour)
{
    using ui::Appearance;
    EXPECT_EQ(Palette::cpuColor(), ui::SystemColor::cyan());
    EXPECT_EQ(Palette::pCoreColor(), ui::SystemColor::cyan());
    EXPECT_NE(&Palette::cpuColor(), &Palette::pCoreColor());  // two constants, one colour
    EXPECT_EQ(Palette::neuralEngineColor(), ui::SystemColor::orange());
    EXPECT_EQ(Palette::ramColor(), ui::SystemColor::gray());
    EXPECT_EQ(Palette::batteryColor(), ui::SystemColor::green());
    // These three are the same in light and dark. The secondary value colour instead follows the
    // primary text colour of each appearance.
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        EXPECT_EQ(Palette::gpuColor().resolved(appearance), srgb(1.0, 0.2, 0.6));
        EXPECT_EQ(Palette::eCoreColor().resolved(appearance), srgb(0.3, 0.5, 1.0));
        EXPECT_EQ(Palette::packageColor().resolved(appearance), srgb(0.7, 0.4, 1.0));
        const QColor secondaryValue = Palette::secondaryValueColor().resolved(appearance);
        const QColor primary = ui::TextStyle::primary().resolved(appearance);
        // rgb() reports full alpha whatever the colour holds, so this compares the hue alone and
        // the opacity needs its own check.
        EXPECT_EQ(secondaryValue.rgb(), primary.rgb());
        EXPECT_NEAR(secondaryValue.alphaF(), 0.7, 0.01);
    }
    // System colours follow the appearance.
    EXPECT_NE(ui::SystemColor::cyan().light, ui::SystemColor::cyan().dark);
    EXPECT_EQ(ui::amberAccent(), srgb(1.0, 0.68, 0.22));
}

TEST(Palette, EachColourRoleResolvesToTheColourItNames)
{
    const struct {
        ColorRole role;
        // A reference, because the check below compares addresses and a copy would have a
        // different one.
        const ui::DynamicColor& colour;
    } cases[] = {
        {ColorRole::cpu, Palette::cpuColor()},
        {ColorRole::gpu, Palette::gpuColor()},
        {ColorRole::neuralEngine, Palette::neuralEngineColor()},
        {ColorRole::pCore, Palette::pCoreColor()},
        {ColorRole::eCore, Palette::eCoreColor()},
        {ColorRole::package, Palette::packageColor()},
        {ColorRole::battery, Palette::batteryColor()},
        {ColorRole::gray, ui::SystemColor::gray()},
        {ColorRole::green, ui::SystemColor::green()},
        {ColorRole::yellow, ui::SystemColor::yellow()},
        {ColorRole::orange, ui::SystemColor::orange()},
        {ColorRole::red, ui::SystemColor::red()},
        {ColorRole::blue, ui::SystemColor::blue()},
    };
    // Roles count from 0 and blue is taken as the last, so 13 rows match a value of 12. A role
    // added before blue fails here until it has a row; one added after it needs this bound moved.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(ColorRole::blue) + 1);
    for (const auto& c : cases) {
        // Identity rather than equal value: cpu and pCore are both cyan, so comparing colours
        // would not notice the two being swapped.
        EXPECT_EQ(&Palette::color(c.role), &c.colour) << static_cast<int>(c.role);
    }
}

TEST(Palette, EveryMetricsColourShowsInBothAppearances)
{
    for (const MetricInfo& info : metricTable()) {
        for (const ui::Appearance appearance : {ui::Appearance::light, ui::Appearance::dark}) {
            const QColor colour = Palette::color(info.color).resolved(appearance);
            // A default QColor is invalid yet has full alpha, so the alpha check alone would let
            // it through.
            EXPECT_TRUE(colour.isValid()) << info.label;
            EXPECT_EQ(colour.alphaF(), 1.0) << info.label;
        }
    }
}

TEST(Symbols, EverySymbolTheWindowsNameHasAnIconThatDraws)
{
    ensureWidgetApplication();
    // Every symbol name the windows use, and the bundle's card icons.
    const QStringList used = {"apple.logo",
                              "arrow.down.circle",
                              "arrow.down.doc",
                              "arrow.down.right.and.arrow.up.left",
                              "arrow.trianglehead.2.counterclockwise",
                              "arrow.up.circle",
                              "arrow.up.left.and.arrow.down.right",
                              "bolt.fill",
                              "clock.arrow.circlepath",
                              "exclamationmark.shield",
                              "exclamationmark.triangle.fill",
                              "gearshape",
                              "gearshape.circle.fill",
                              "hammer.fill",
                              "info.circle",
                              "lock.fill",
                              "lock.open",
                              "lock.shield",
                              "play.fill",
                              "safari",
                              "stop.fill",
                              "tablecells",
                              "thermometer.medium",
                              "trash",
                              "waveform.path.ecg",
                              "xmark",
                              "icon_ram",
                              "icon_cpu",
                              "icon_gpu",
                              "icon_ne",
                              "icon_ssd",
                              "icon_battery",
                              "icon_battery_charging",
                              "icon_plug"};
    for (const QString& name : used) {
        SCOPED_TRACE(name.toStdString());
        // Stops here because an unknown name gives a null pixmap, which has no pixels to scan.
        ASSERT_TRUE(Symbols::resourceFor(name).has_value());
        // The tint has three different channel values, so swapped channels would show.
        const QImage image = Symbols::pixmap(name, QColor(0, 128, 255), 24).toImage();
        ASSERT_EQ(image.size(), QSize(24, 24));
        // Drawn, and in the tint only.
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Soft edge pixels are skipped because premultiplied storage rounds their colour.
                // At alpha 3, a green of 128 is stored as 2 and reads back as 170.
                if (pixel.alpha() == 255) {
                    ++painted;
                    EXPECT_EQ(pixel.rgb(), QColor(0, 128, 255).rgb());
                }
            }
        }
        // A blank image would pass the tint check without a single comparison, so some solid
        // pixels are required.
        EXPECT_GT(painted, 10);
    }
    // The list above holds 26 names besides its eight icon_ entries. A symbol added to the table
    // changes this count and belongs in the list too.
    EXPECT_EQ(Symbols::symbolNames().size(), 26);
}

TEST(Symbols, PicturesOfMacsAndChipsAreNeutralGlyphsAndUnknownNamesStayEmpty)
{
    ensureWidgetApplication();
    EXPECT_EQ(Symbols::resourceFor("mac_macbook_pro_14"), Symbols::resourceFor("mac_studio"));
    EXPECT_TRUE(Symbols::resourceFor("chip_m3_max").has_value());
    EXPECT_NE(Symbols::resourceFor("apple.logo"), std::nullopt);
    EXPECT_FALSE(Symbols::resourceFor("no.such.symbol").has_value());
    EXPECT_TRUE(Symbols::pixmap("no.such.symbol", Qt::black, 16).isNull());
    // The last argument scales the side: 16 at 2.0 gives 32, as a pixmap's size counts device
    // pixels.
    EXPECT_EQ(Symbols::pixmap("bolt.fill", Qt::black, 16, 2.0).size(), QSize(32, 32));
}

TEST(Fonts, SizesAreDevicePixelsWithTheirWeightAndTracking)
{
    ensureWidgetApplication();
    const QFont title = Fonts::system(10, Fonts::semibold, 0.5);
    EXPECT_EQ(title.pixelSize(), 10);
    // QFont reports -1 here when its size was set in pixels, which shows that no point size is
    // involved.
    EXPECT_EQ(title.pointSize(), -1);
    EXPECT_EQ(title.weight(), QFont::DemiBold);
    // With absolute spacing 0.5 means half a pixel; as a percentage it would squeeze the letters
    // together.
    EXPECT_EQ(title.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_DOUBLE_EQ(title.letterSpacing(), 0.5);
    EXPECT_EQ(Fonts::monospaced(12).pixelSize(), 12);
    // Heavy maps to ExtraBold (800), one step below Qt's Black (900).
    EXPECT_EQ(Fonts::system(13, Fonts::heavy).weight(), QFont::ExtraBold);
}

TEST(CapsuleButton, AccentAndCapsuleLooksShareOneLayoutAndTakeNoFocus)
{
    ensureWidgetApplication();
    CapsuleButton start(QStringLiteral("play.fill"), QStringLiteral("Start Stress Test"));
    EXPECT_EQ(start.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(start.look(), CapsuleButton::Look::accent);
    EXPECT_EQ(start.fillColor(), ui::amberAccent());
    EXPECT_EQ(start.foregroundColor(), QColor::fromRgbF(0, 0, 0, 0.85f));

    // The title is the same as the first button's, so the size comparison depends only on the look
    // and the symbol. Equal hints mean that swapping one button for the other does not move the
    // layout.
    CapsuleButton stop(QStringLiteral("stop.fill"), QStringLiteral("Start Stress Test"));
    stop.setCapsuleLook(ui::SystemColor::red());
    // Expects the light variant, so the button has to resolve its colour for the light appearance
    // in this test.
    EXPECT_EQ(stop.fillColor(), ui::SystemColor::red().light);
    EXPECT_EQ(stop.foregroundColor(), QColor(Qt::white));
    EXPECT_EQ(stop.sizeHint(), start.sizeHint());
    // 10 px above and below a 13 px line.
    EXPECT_GE(start.sizeHint().height(), 20 + 13);

    // The fill is drawn in the capsule's middle, not in its corner.
    start.resize(start.sizeHint());
    const QImage drawn = start.grab().toImage();
    // At half height a capsule reaches its full width, so a point 3 pixels in from the right lies
    // in the fill, while (0, 0) lies outside the rounded end. The image's own width is used
    // because a grab may have more pixels than the widget has units.
    EXPECT_EQ(drawn.pixelColor(drawn.width() - 3, drawn.height() / 2).rgb(), ui::amberAccent().rgb());
    EXPECT_NE(drawn.pixelColor(0, 0).rgb(), ui::amberAccent().rgb());
}

TEST(CardFrame, AccentCardsAndNeutralCardsTakeTheirOpacities)
{
    const QColor cyan = ui::SystemColor::cyan().light;
    const CardFrame::Style accent = CardFrame::style(cyan, ui::Appearance::light);
    EXPECT_EQ(accent.fill.rgb(), cyan.rgb());
    // The tolerance allows for alpha kept in 8 bits: 0.06 becomes 15 of 255, or 0.0588.
    EXPECT_NEAR(accent.fill.alphaF(), 0.06, 0.005);
    EXPECT_NEAR(accent.stroke.alphaF(), 0.15, 0.005);
    // Without an accent the card takes a neutral base, white in the dark appearance, with a
    // fainter fill and stroke than an accent card.
    const CardFrame::Style neutral = CardFrame::style(std::nullopt, ui::Appearance::dark);
    EXPECT_EQ(neutral.fill.rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(neutral.fill.alphaF(), 0.03, 0.005);
    EXPECT_NEAR(neutral.stroke.alphaF(), 0.07, 0.005);
}
