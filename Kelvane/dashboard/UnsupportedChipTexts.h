#pragma once

// The unsupported-chip screen's texts (Italian, as the screen is).

#include <QString>

struct UnsupportedChipTexts {
    static QString title();  // "Chip non supportato"
    // Two lines; the chip name is inserted as it is.
    static QString explanation(const QString& chipName);
    // The explanation's extra space between its lines, px.
    static constexpr double explanationLineSpacing = 2;
    // The application quits this long after a report was sent.
    static constexpr int quitDelayMilliseconds = 3000;
};
