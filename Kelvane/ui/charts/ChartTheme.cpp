/*
 * Turns the light or dark appearance into one set of resolved colours, and builds the pens drawn
 * with them. A palette is first reduced to an appearance, so both ways to a theme end in the same
 * colour lookup.
 */
#include "ui/charts/ChartTheme.h"

#include <QList>

#include <algorithm>

#include "ui/Palette.h"

namespace charts {

ChartTheme ChartTheme::forAppearance(ui::Appearance appearance)
{
    ChartTheme theme;
    theme.dark = appearance == ui::Appearance::dark;
    theme.gray = ui::SystemColor::gray().resolved(appearance);
    theme.cpu = Palette::cpuColor().resolved(appearance);
    theme.gpu = Palette::gpuColor().resolved(appearance);
    theme.neuralEngine = Palette::neuralEngineColor().resolved(appearance);
    theme.pCore = Palette::pCoreColor().resolved(appearance);
    theme.eCore = Palette::eCoreColor().resolved(appearance);
    theme.package = Palette::packageColor().resolved(appearance);
    theme.battery = Palette::batteryColor().resolved(appearance);
    return theme;
}

ChartTheme ChartTheme::forPalette(const QPalette& palette)
{
    return forAppearance(ui::appearanceOf(palette));
}

QColor ChartTheme::grayAt(double opacity) const
{
    return withOpacity(gray, opacity);
}

QColor withOpacity(QColor color, double opacity)
{
    // Scales the alpha the colour already has: alpha 0.5 at opacity 0.4 gives 0.2. The clamp keeps
    // a factor outside 0 to 1 within the valid range.
    color.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

QPen chartPen(const QColor& color, double width, std::initializer_list<double> dash)
{
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // At width 0.5 a dash of 2 on, 3 off becomes 4 and 6 pen widths. Width 0 stays solid, as the
    // division needs a positive width.
    if (dash.size() > 0 && width > 0) {
        QList<qreal> pattern;
        for (double length : dash) {
            pattern.append(length / width);
        }
        pen.setDashPattern(pattern);
    }
    return pen;
}

}  // namespace charts
