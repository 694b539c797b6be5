#pragma once

// The locale a program takes from its user's environment, as Qt's
// application object does at start-up (setlocale(LC_ALL, "")), for the life
// of the object; the environment and the locale before come back after.
//
// userLocales() lists the environments every machine format must read and
// write the same way under: the C locale, a German one (decimal comma) whole
// or for numbers only, a Turkish one (whose case mapping leaves 'I' and 'i'
// as they are) and a locale that is not installed. scripts/setup generates
// the installed ones; a row whose locale is missing fails rather than skips,
// so that a machine without them cannot pass these tests silently.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct UserLocaleCase {
    const char* what;
    std::vector<std::pair<const char*, const char*>> environment;
    bool installed = true;  // false: the named locale does not exist anywhere
};

inline const std::vector<UserLocaleCase>& userLocales()
{
    static const std::vector<UserLocaleCase> cases{
        {"C.UTF-8", {{"LANG", "C.UTF-8"}}},
        {"German", {{"LANG", "de_DE.UTF-8"}}},
        {"German numbers only", {{"LANG", "C.UTF-8"}, {"LC_NUMERIC", "de_DE.UTF-8"}}},
        {"Turkish", {{"LANG", "tr_TR.UTF-8"}}},
        {"a locale that is not installed", {{"LANG", "xx_XX.UTF-8"}}, false},
    };
    return cases;
}

inline const UserLocaleCase& userLocaleNamed(std::string_view what)
{
    for (const UserLocaleCase& locale : userLocales()) {
        if (what == locale.what) {
            return locale;
        }
    }
    ADD_FAILURE() << "no user locale named " << what;
    return userLocales().front();
}

class UserLocale {
public:
    explicit UserLocale(const UserLocaleCase& locale)
    {
        if (const char* current = std::setlocale(LC_ALL, nullptr)) {
            previousLocale_ = current;
        }
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            previousEnvironment_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        for (const auto& [name, value] : locale.environment) {
            ::setenv(name, value, 1);
        }
        const bool adopted = std::setlocale(LC_ALL, "") != nullptr;
        if (locale.installed && !adopted) {
            ADD_FAILURE() << "the locale of " << locale.what << " is not installed (scripts/setup generates it)";
        }
    }

    ~UserLocale()
    {
        for (const auto& [name, value] : previousEnvironment_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
        std::setlocale(LC_ALL, previousLocale_.c_str());
    }

    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;

private:
    static constexpr const char* kVariables[] = {"LANG",       "LANGUAGE",   "LC_ALL",     "LC_CTYPE",
                                                 "LC_NUMERIC", "LC_COLLATE", "LC_MESSAGES"};

    std::string previousLocale_ = "C";
    std::vector<std::pair<const char*, std::optional<std::string>>> previousEnvironment_;
};
