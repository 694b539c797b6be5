#include "ui/Colors.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPalette>
#include <QScopedValueRollback>
#include <QWidget>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

namespace ui {

namespace {

DynamicColor rgb(int lr, int lg, int lb, int dr, int dg, int db)
{
    return {QColor(lr, lg, lb), QColor(dr, dg, db)};
}

QColor withAlpha(QColor color, double factor)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * factor));
    return color;
}

// The bindings of one widget, kept by a child of it that watches how the
// widget looks.
//
// Every binding is applied again, for the widget's appearance then, after
// each change that can take its colour away, whether or not the appearance
// flipped:
// - a change of the widget's palette: the application's or an ancestor's
//   reaches the widget as one, and so does a platform theme that sets a
//   whole palette on every widget when the desktop's colours change (qt6ct
//   does), which overwrites the colours the bindings wrote;
// - a change of style or style sheet: a re-polish may put back the palette
//   the widget had when it was polished;
// - a change of the desktop's theme or of the application's palette: these
//   reach the widget before it takes its new look, so the bindings run once
//   the event loop is back.
// Bindings are idempotent (applying one again with its colour in place
// changes nothing), and the changes a binding makes itself are not followed,
// so following never loops.
class AppearanceFollower final : public QObject {
public:
    static AppearanceFollower& of(QWidget* widget)
    {
        // Only followers carry this name.
        if (auto* existing = widget->findChild<QObject*>(QLatin1String(name), Qt::FindDirectChildrenOnly)) {
            return *static_cast<AppearanceFollower*>(existing);
        }
        return *new AppearanceFollower(widget);
    }

    void bind(const char* key, std::function<void(Appearance)> apply)
    {
        std::function<void(Appearance)>& slot = bindings_[key];
        slot = std::move(apply);
        const QScopedValueRollback applying(applying_, true);
        slot(appearanceOf(widget_));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != widget_ || applying_) {
            return false;
        }
        switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::StyleChange: applyAll(); break;
        case QEvent::ThemeChange:
        case QEvent::ApplicationPaletteChange: applyLater(); break;
        default: break;
        }
        return false;
    }

private:
    static constexpr const char* name = "kelvane-appearance-follower";

    explicit AppearanceFollower(QWidget* widget)
        : QObject(widget)
        , widget_(widget)
    {
        setObjectName(QLatin1String(name));
        widget->installEventFilter(this);
    }

    void applyAll()
    {
        const QScopedValueRollback applying(applying_, true);
        const Appearance now = appearanceOf(widget_);
        for (auto& [key, apply] : bindings_) {
            apply(now);
        }
    }

    // Once, however many changes arrive before the event loop is back.
    void applyLater()
    {
        if (!pending_) {
            pending_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    pending_ = false;
                    applyAll();
                },
                Qt::QueuedConnection);
        }
    }

    QWidget* widget_;
    bool applying_ = false;
    bool pending_ = false;
    std::map<std::string, std::function<void(Appearance)>> bindings_;
};

// Writes the colour into the roles of the widget's palette, `disabled` for a
// widget that cannot be used, unless the palette holds them already.
void writeColors(QWidget* widget, std::initializer_list<QPalette::ColorRole> roles, const QColor& color,
                 const QColor& disabled)
{
    QPalette palette = widget->palette();
    const auto written = [&palette, &color, &disabled](QPalette::ColorRole role) {
        return palette.color(QPalette::Active, role) == color && palette.color(QPalette::Inactive, role) == color &&
               palette.color(QPalette::Disabled, role) == disabled;
    };
    if (std::all_of(roles.begin(), roles.end(), written)) {
        return;
    }
    for (QPalette::ColorRole role : roles) {
        palette.setColor(QPalette::Active, role, color);
        palette.setColor(QPalette::Inactive, role, color);
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    widget->setPalette(palette);
}

// The text colour of a control, and of the same control when it cannot be
// used: the colour dimmed, as the desktop dims a disabled control's text.
void writeTextColor(QWidget* widget, const QColor& color)
{
    QColor disabled = color;
    disabled.setAlphaF(color.alphaF() * 0.35F);
    writeColors(widget, {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}, color, disabled);
}

}  // namespace

Appearance appearanceOf(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

Appearance appearanceOf(const QWidget* widget)
{
    return appearanceOf(widget != nullptr ? widget->palette() : QApplication::palette());
}

DynamicColor DynamicColor::withOpacity(double factor) const
{
    return {withAlpha(light, factor), withAlpha(dark, factor)};
}

namespace SystemColor {
// Each colour is made once, on first use; the first use is thread-safe.
const DynamicColor& red()
{
    static const DynamicColor c = rgb(255, 59, 48, 255, 69, 58);
    return c;
}
const DynamicColor& orange()
{
    static const DynamicColor c = rgb(255, 149, 0, 255, 159, 10);
    return c;
}
const DynamicColor& yellow()
{
    static const DynamicColor c = rgb(255, 204, 0, 255, 214, 10);
    return c;
}
const DynamicColor& green()
{
    static const DynamicColor c = rgb(52, 199, 89, 48, 209, 88);
    return c;
}
const DynamicColor& mint()
{
    static const DynamicColor c = rgb(0, 199, 190, 99, 230, 226);
    return c;
}
const DynamicColor& teal()
{
    static const DynamicColor c = rgb(48, 176, 199, 64, 200, 224);
    return c;
}
const DynamicColor& cyan()
{
    static const DynamicColor c = rgb(50, 173, 230, 100, 210, 255);
    return c;
}
const DynamicColor& blue()
{
    static const DynamicColor c = rgb(0, 122, 255, 10, 132, 255);
    return c;
}
const DynamicColor& indigo()
{
    static const DynamicColor c = rgb(88, 86, 214, 94, 92, 230);
    return c;
}
const DynamicColor& purple()
{
    static const DynamicColor c = rgb(175, 82, 222, 191, 90, 242);
    return c;
}
const DynamicColor& pink()
{
    static const DynamicColor c = rgb(255, 45, 85, 255, 55, 95);
    return c;
}
const DynamicColor& brown()
{
    static const DynamicColor c = rgb(162, 132, 94, 172, 142, 104);
    return c;
}
const DynamicColor& gray()
{
    static const DynamicColor c = rgb(142, 142, 147, 142, 142, 147);
    return c;
}
}  // namespace SystemColor

namespace TextStyle {
const DynamicColor& primary()
{
    static const DynamicColor c{QColor(0, 0, 0), QColor(255, 255, 255)};
    return c;
}
const DynamicColor& secondary()
{
    static const DynamicColor c{QColor(60, 60, 67, 153), QColor(235, 235, 245, 153)};
    return c;
}
const DynamicColor& tertiary()
{
    static const DynamicColor c{QColor(60, 60, 67, 77), QColor(235, 235, 245, 77)};
    return c;
}
const DynamicColor& quaternary()
{
    static const DynamicColor c{QColor(60, 60, 67, 46), QColor(235, 235, 245, 41)};
    return c;
}
}  // namespace TextStyle

QColor amberAccent()
{
    return QColor::fromRgbF(1.0f, 0.68f, 0.22f, 1.0f);
}

void followAppearance(QWidget* widget, const char* key, std::function<void(Appearance)> apply)
{
    AppearanceFollower::of(widget).bind(key, std::move(apply));
}

void setTextColor(QWidget* widget, const DynamicColor& color)
{
    followAppearance(widget, "textColor",
                     [widget, color](Appearance appearance) { writeTextColor(widget, color.resolved(appearance)); });
}

void setTextColor(QWidget* widget, const QColor& color)
{
    setTextColor(widget, DynamicColor::fixed(color));
}

void setPaletteColor(QWidget* widget, QPalette::ColorRole role, const DynamicColor& color)
{
    const std::string key = "paletteColor:" + std::to_string(static_cast<int>(role));
    followAppearance(widget, key.c_str(), [widget, role, color](Appearance appearance) {
        const QColor resolved = color.resolved(appearance);
        writeColors(widget, {role}, resolved, resolved);
    });
}

}  // namespace ui
