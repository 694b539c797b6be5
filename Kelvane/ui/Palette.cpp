/*
 * Hands out the shared colours as references to function-local statics, so a caller can keep a
 * reference without copying the colour. color() turns a role into one of these or into a system
 * colour of the same name.
 */
#include "ui/Palette.h"

namespace Palette {

ui::DynamicColor makeSRGBColor(double red, double green, double blue)
{
    return ui::DynamicColor::fixed(
        QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue), 1.0f));
}

const ui::DynamicColor& cpuColor()
{
    static const ui::DynamicColor color = ui::SystemColor::cyan();
    return color;
}

const ui::DynamicColor& gpuColor()
{
    static const ui::DynamicColor color = makeSRGBColor(1.0, 0.2, 0.6);
    return color;
}

const ui::DynamicColor& neuralEngineColor()
{
    static const ui::DynamicColor color = ui::SystemColor::orange();
    return color;
}

const ui::DynamicColor& ramColor()
{
    static const ui::DynamicColor color = ui::SystemColor::gray();
    return color;
}

const ui::DynamicColor& secondaryValueColor()
{
    // The opacity is put on the dynamic colour before it is resolved, so the result still follows
    // the appearance.
    static const ui::DynamicColor color = ui::TextStyle::primary().withOpacity(0.7);
    return color;
}

const ui::DynamicColor& pCoreColor()
{
    // Equal to cpuColor() but a separate object, so changing one leaves the other as it is.
    static const ui::DynamicColor color = ui::SystemColor::cyan();
    return color;
}

const ui::DynamicColor& eCoreColor()
{
    static const ui::DynamicColor color = makeSRGBColor(0.3, 0.5, 1.0);
    return color;
}

const ui::DynamicColor& packageColor()
{
    static const ui::DynamicColor color = makeSRGBColor(0.7, 0.4, 1.0);
    return color;
}

const ui::DynamicColor& batteryColor()
{
    static const ui::DynamicColor color = ui::SystemColor::green();
    return color;
}

const ui::DynamicColor& color(ColorRole role)
{
    // Without a default case, a compiler that checks enum switches can report a role that has no
    // colour here. The RAM and secondary value colours have no role and are reached by their own
    // functions.
    switch (role) {
    case ColorRole::cpu: return cpuColor();
    case ColorRole::gpu: return gpuColor();
    case ColorRole::neuralEngine: return neuralEngineColor();
    case ColorRole::pCore: return pCoreColor();
    case ColorRole::eCore: return eCoreColor();
    case ColorRole::package: return packageColor();
    case ColorRole::battery: return batteryColor();
    case ColorRole::gray: return ui::SystemColor::gray();
    case ColorRole::green: return ui::SystemColor::green();
    case ColorRole::yellow: return ui::SystemColor::yellow();
    case ColorRole::orange: return ui::SystemColor::orange();
    case ColorRole::red: return ui::SystemColor::red();
    case ColorRole::blue: return ui::SystemColor::blue();
    }
    // Reached only by a value outside the listed roles, such as a cast integer.
    return ui::SystemColor::gray();
}

}  // namespace Palette
