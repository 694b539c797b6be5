#pragma once

// The one QCoreApplication of a test program that needs an event loop
// (network replies, D-Bus answers, Qt timers), made on first use.

#include <QCoreApplication>

inline QCoreApplication& ensureCoreApplication()
{
    static int argc = 1;
    static char name[] = "KelvaneTests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        return *existing;
    }
    static QCoreApplication application(argc, argv);
    return application;
}
