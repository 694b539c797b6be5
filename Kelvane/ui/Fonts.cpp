/*
 * Builds fonts from the application's font or the platform's fixed-width one, sized in whole
 * pixels.
 */
#include "ui/Fonts.h"

#include <QApplication>
#include <QFontDatabase>

#include <algorithm>
#include <cmath>

namespace Fonts {

namespace {

QFont sized(QFont font, double pixelSize, QFont::Weight weight)
{
    // Qt accepts only pixel sizes above zero, so 0.4, which rounds to 0, becomes 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setWeight(weight);
    return font;
}

}  // namespace

QFont tracked(QFont font, double tracking)
{
    // Absolute spacing adds pixels between letters, whatever the font size.
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

QFont system(double pixelSize, QFont::Weight weight, double tracking)
{
    QFont font = sized(QApplication::font(), pixelSize, weight);
    return tracking != 0.0 ? tracked(font, tracking) : font;
}

QFont monospaced(double pixelSize, QFont::Weight weight)
{
    QFont font = sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), pixelSize, weight);
    font.setStyleHint(QFont::Monospace);
    return font;
}

QFont monospacedDigits(double pixelSize, QFont::Weight weight)
{
    // Gives the plain system font; no digit feature is set here.
    return system(pixelSize, weight);
}

}  // namespace Fonts
