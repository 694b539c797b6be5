#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The test lengths the user picks from.
class DurationPreset {
public:
    enum Case { fiveMinutes, tenMinutes, twentyMinutes, thirtyMinutes, oneHour };

    constexpr DurationPreset(Case value)
        : value_(value)
    {}

    // The case whose raw value equals the text exactly, or nothing.
    static std::optional<DurationPreset> fromRawValue(QStringView rawValue);
    // Every case, in declaration order.
    static const std::array<DurationPreset, 5>& allCases();

    constexpr Case value() const { return value_; }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    int seconds() const;
    QString label() const;

    friend constexpr bool operator==(DurationPreset a, DurationPreset b) { return a.value_ == b.value_; }

private:
    Case value_;
};
