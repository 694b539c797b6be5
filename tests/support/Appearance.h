#pragma once

// The dark appearance for widget tests and the screenshots: a palette as the
// desktop's dark theme gives it, set for the application for as long as the
// scope lives; the ways a platform theme switches a running application
// between light and dark; what a drawn symbol's ink looks like, and what a
// widget draws over its background.

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

inline QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(36, 36, 38));
    palette.setColor(QPalette::Base, QColor(28, 28, 30));
    palette.setColor(QPalette::Button, QColor(58, 58, 60));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, Qt::white);
        // A disabled control's text is dimmed, as in every desktop theme.
        palette.setColor(QPalette::Disabled, role, QColor(120, 120, 124));
    }
    return palette;
}

// The palette set for the application alone; the windows hear of it as the
// event loop's next turn would tell them. (Qt does this itself when a
// platform theme reports a change of the desktop's theme.)
inline void switchApplicationPalette(const QPalette& palette)
{
    QApplication::setPalette(palette);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationPaletteChange);
}

// Switches the application's palette alone (as above), and back when the
// scope ends.
class ApplicationPalette {
public:
    explicit ApplicationPalette(const QPalette& palette)
        : previous_(QApplication::palette())
    {
        apply(palette);
    }
    ~ApplicationPalette() { apply(previous_); }
    ApplicationPalette(const ApplicationPalette&) = delete;
    ApplicationPalette& operator=(const ApplicationPalette&) = delete;

private:
    static void apply(const QPalette& palette) { switchApplicationPalette(palette); }

    QPalette previous_;
};

// The palette as a desktop's colour scheme gives it: every role of every
// colour group set, as a platform theme loads it from a scheme file.
inline QPalette schemePalette(const QPalette& colours)
{
    QPalette scheme;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto colourRole = static_cast<QPalette::ColorRole>(role);
            scheme.setBrush(group, colourRole, colours.brush(group, colourRole));
        }
    }
    return scheme;
}

// The ways a change of the desktop's colours reaches a running application.
struct AppearanceChange {
    const char* way;
    // Gives the whole application the palette.
    void (*switchTo)(const QPalette& palette);
    // A style sheet of the user's on the application meanwhile (qt6ct adds
    // the user's style sheets to the application's), under which every
    // re-polish puts back the palette a widget had when it was polished.
    const char* styleSheet = nullptr;
};

// Exactly what the qt6ct platform theme does when its colour scheme changes
// while an application runs: the scheme as the application's palette, then,
// widget by widget, a theme change and the whole scheme set as the widget's
// own palette. qt6ct takes the widgets in the order of the application's
// widget set, which is any order; here each widget comes after the widgets
// that hold it, so that every widget takes the new appearance from its
// parent before its own palette is set (what happens to a part of the
// widgets in any order).
inline void switchSchemeAsQt6ct(const QPalette& palette)
{
    const QPalette scheme = schemePalette(palette);
    QApplication::setPalette(scheme);
    QWidgetList widgets = QApplication::allWidgets();
    const auto depth = [](const QWidget* widget) {
        int ancestors = 0;
        for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
            ++ancestors;
        }
        return ancestors;
    };
    std::stable_sort(widgets.begin(), widgets.end(),
                     [&depth](const QWidget* a, const QWidget* b) { return depth(a) < depth(b); });
    for (QWidget* widget : widgets) {
        QEvent themeChange(QEvent::ThemeChange);
        QCoreApplication::sendEvent(widget, &themeChange);
        widget->setPalette(scheme);
    }
}

inline std::vector<AppearanceChange> appearanceChanges()
{
    return {
        {"the application's palette", switchApplicationPalette},
        {"qt6ct's colour scheme", switchSchemeAsQt6ct},
        {"qt6ct's colour scheme under a style sheet of the user's", switchSchemeAsQt6ct,
         "QToolTip { border: 1px solid palette(highlight); }"},
    };
}

// The desktop's colours changed in one way for the life of the scope: its
// style sheet from the start, and each switch between light and dark as the
// way does it. The application's palette and style sheet are put back at the
// end. Make it before the widgets.
class DesktopColours {
public:
    explicit DesktopColours(const AppearanceChange& change)
        : change_(change)
        , palette_(QApplication::palette())
        , styleSheet_(qApp->styleSheet())
    {
        if (change.styleSheet != nullptr) {
            qApp->setStyleSheet(QString::fromUtf8(change.styleSheet));
        }
    }
    ~DesktopColours()
    {
        qApp->setStyleSheet(styleSheet_);
        switchApplicationPalette(palette_);
    }
    DesktopColours(const DesktopColours&) = delete;
    DesktopColours& operator=(const DesktopColours&) = delete;

    // To darkPalette(), or to the light palette the application had at first.
    void switchToDark() const { switchTo(darkPalette()); }
    void switchToLight() const { switchTo(palette_); }
    void switchTo(bool dark) const { dark ? switchToDark() : switchToLight(); }

private:
    void switchTo(const QPalette& palette) const
    {
        change_.switchTo(palette);
        // What waits for the event loop's next turn.
        QCoreApplication::sendPostedEvents();
    }

    AppearanceChange change_;
    QPalette palette_;
    QString styleSheet_;
};

// The colour of a one-coloured drawing: the mean of its nearly opaque pixels
// (thin lines are never fully opaque); nothing when it has none.
inline std::optional<QColor> inkColour(const QImage& drawing)
{
    const QImage image = drawing.convertToFormat(QImage::Format_ARGB32);
    long red = 0;
    long green = 0;
    long blue = 0;
    long count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() >= 192) {
                red += pixel.red();
                green += pixel.green();
                blue += pixel.blue();
                ++count;
            }
        }
    }
    if (count == 0) {
        return std::nullopt;
    }
    return QColor(int(red / count), int(green / count), int(blue / count));
}

// Whether two colours are the same to within the rounding of a drawing.
inline bool nearlySameColour(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A colour composited over an opaque ground, as the screen shows it.
inline QColor over(const QColor& colour, const QColor& ground)
{
    const double a = colour.alphaF();
    const auto mix = [a](int top, int under) { return int(std::lround(top * a + under * (1 - a))); };
    return QColor(mix(colour.red(), ground.red()), mix(colour.green(), ground.green()),
                  mix(colour.blue(), ground.blue()));
}

// What a widget draws over its background, as it shows it: of the pixels of
// the widget drawn alone, the one farthest from the commonest (the
// background). The colour of a text's fully covered pixels, or of a line
// over the background. Nothing when it draws nothing.
inline std::optional<QColor> drawnInk(QWidget& widget)
{
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    if (counts.size() < 2) {
        return std::nullopt;
    }
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    const auto distance = [background](QRgb pixel) {
        return std::abs(qRed(pixel) - qRed(background)) + std::abs(qGreen(pixel) - qGreen(background)) +
               std::abs(qBlue(pixel) - qBlue(background));
    };
    QRgb farthest = background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (distance(it.key()) > distance(farthest)) {
            farthest = it.key();
        }
    }
    return QColor(farthest);
}
