#pragma once

// A labelled figure as a row shows it: "CPU Power:" and "4.3 W". The
// dashboard's cards and the menu-bar panel write their figures as rows.

#include <QString>

struct MetricRowText {
    QString label;
    QString value;

    friend bool operator==(const MetricRowText&, const MetricRowText&) = default;
};
