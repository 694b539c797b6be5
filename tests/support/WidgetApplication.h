#pragma once

// The one QApplication of a widget test program (offscreen platform, set by
// kelvane_add_test), made on first use.

#include <QApplication>

inline QApplication& ensureWidgetApplication()
{
    static int argc = 1;
    static char name[] = "KelvaneWidgetTests";
    static char* argv[] = {name, nullptr};
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *existing;
    }
    static QApplication application(argc, argv);
    return application;
}
