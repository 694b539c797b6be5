#pragma once

#include <QLocale>

#include <clocale>
#include <cstdio>
#include <string>

// Switches the C library and Qt's default locale to German (decimal comma)
// for the life of the object. `active()` is false when the system has no
// German locale; tests then skip.
class CommaLocale {
public:
    CommaLocale()
    {
        if (const char* current = std::setlocale(LC_ALL, nullptr)) {
            previous_ = current;
        }
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (active_) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
            active_ = std::string(buffer) == "1,5";
        }
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~CommaLocale()
    {
        std::setlocale(LC_ALL, previous_.c_str());
        QLocale::setDefault(QLocale::c());
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return active_; }

private:
    std::string previous_ = "C";
    bool active_ = false;
};
