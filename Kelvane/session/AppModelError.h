#pragma once

// A failure of an operation of the application model, shaped like a
// platform error object: its domain, a small positive code and its message.

#include <QString>

struct AppModelError {
    QString domain;
    int code = 0;
    QString localizedDescription;

    friend bool operator==(const AppModelError&, const AppModelError&) = default;
};
