#include "ui/charts/ChartTheme.h"

#include <QGuiApplication>
#include <QList>

#include <algorithm>

namespace charts {

namespace {

QColor srgb(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}

}  // namespace

ChartTheme ChartTheme::light()
{
    ChartTheme theme;
    theme.dark = false;
    theme.gray = QColor(142, 142, 147);
    theme.cpu = QColor(50, 173, 230);
    theme.pCore = theme.cpu;
    theme.neuralEngine = QColor(255, 149, 0);
    theme.battery = QColor(52, 199, 89);
    theme.gpu = srgb(1.0, 0.2, 0.6);
    theme.eCore = srgb(0.3, 0.5, 1.0);
    theme.package = srgb(0.7, 0.4, 1.0);
    return theme;
}

ChartTheme ChartTheme::darkTheme()
{
    ChartTheme theme = light();
    theme.dark = true;
    theme.cpu = QColor(100, 210, 255);
    theme.pCore = theme.cpu;
    theme.neuralEngine = QColor(255, 159, 10);
    theme.battery = QColor(48, 209, 88);
    return theme;
}

ChartTheme ChartTheme::forPalette(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? darkTheme() : light();
}

QColor ChartTheme::grayAt(double opacity) const
{
    return withOpacity(gray, opacity);
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

QFont chartFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QPen chartPen(const QColor& color, double width, std::initializer_list<double> dash)
{
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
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
