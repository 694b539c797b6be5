#pragma once

// The dark appearance for widget tests and the screenshots: a palette as the
// desktop's dark theme gives it, set for the application for as long as the
// scope lives, and what a drawn symbol's ink looks like.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>

#include <cstdlib>
#include <optional>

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

// Switches the application's palette, as a change of the desktop's
// appearance does, and back when the scope ends. The windows hear of it as
// the event loop's next turn would tell them.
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
    static void apply(const QPalette& palette)
    {
        QApplication::setPalette(palette);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationPaletteChange);
    }

    QPalette previous_;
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
