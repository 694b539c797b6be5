#pragma once

// The colours of the dashboard that carry a meaning, as the user sees them
// drawn: the thermal state's, a temperature legend's figure (P-cores, whose
// colour differs between the appearances) and its secondary caption, and
// every divider in the tertiary colour at its opacity. Each is checked as
// drawn over its background, so a colour lost to the plain window text (or a
// faint line drawn solid) shows.

#include <QFrame>
#include <QLabel>
#include <QStringList>

#include <optional>

#include "Appearance.h"
#include "dashboard/ContentView.h"
#include "dashboard/LiveChartsGrid.h"
#include "dashboard/TemperatureChartCard.h"
#include "dashboard/TestControlRow.h"
#include "ui/Colors.h"
#include "ui/Palette.h"

namespace MeaningColours {

inline QString named(const QColor& colour)
{
    return QStringLiteral("(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

// What of the shown dashboard is not drawn in its colour for the
// appearance; empty when all is.
inline QStringList faults(ContentView& dashboard, ui::Appearance appearance)
{
    QStringList found;
    // The widget draws one of the colours (for the appearance, over its
    // background); else a fault that names what it draws.
    const auto expectDrawn = [&found, appearance](QWidget& widget, const QString& what,
                                                  std::initializer_list<ui::DynamicColor> colours) {
        const QColor ground = widget.palette().color(QPalette::Window);
        const std::optional<QColor> ink = drawnInk(widget);
        QStringList expected;
        for (const ui::DynamicColor& colour : colours) {
            const QColor shown = over(colour.resolved(appearance), ground);
            if (ink && nearlySameColour(*ink, shown)) {
                return;
            }
            expected.append(named(shown));
        }
        found.append(what + QStringLiteral(" draws ") + (ink ? named(*ink) : QStringLiteral("nothing")) +
                     QStringLiteral(", not ") + expected.join(QStringLiteral(" or ")));
    };

    QLabel& thermal = *dashboard.testControlRow()->thermalStateLabel();
    expectDrawn(thermal, QStringLiteral("the thermal state \"") + thermal.text() + QLatin1Char('"'),
                {Palette::color(ColorRole::green)});
    const TemperatureChartCard& temperatures = dashboard.chartsGrid()->temperatureCard();
    expectDrawn(*temperatures.legendFigureLabel(1), QStringLiteral("the P-core temperature"), {Palette::pCoreColor()});
    expectDrawn(*temperatures.legendCaptionLabel(1), QStringLiteral("the P-core temperature's caption"),
                {ui::TextStyle::secondary()});
    int dividers = 0;
    for (QFrame* line : dashboard.findChildren<QFrame*>()) {
        if (line->isVisibleTo(&dashboard) &&
            (line->frameShape() == QFrame::HLine || line->frameShape() == QFrame::VLine)) {
            ++dividers;
            // The dashboard's dividers are at full or half opacity.
            expectDrawn(*line, QStringLiteral("a divider"),
                        {ui::TextStyle::tertiary(), ui::TextStyle::tertiary().withOpacity(0.5)});
        }
    }
    if (dividers == 0) {
        found.append(QStringLiteral("no divider shows"));
    }
    return found;
}

}  // namespace MeaningColours
