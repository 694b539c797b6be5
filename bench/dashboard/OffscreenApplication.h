#pragma once

// The one application object of a widgets benchmark, on Qt's offscreen
// platform. Made on first use and never destroyed: a static application torn
// down at exit, after Qt's own globals, crashes once a window was shown.

#include <QApplication>
#include <QByteArray>

inline QApplication& offscreenApplication()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *existing;
    }
    static int argc = 1;
    static char name[] = "benchmark";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}
