#pragma once

// The one QApplication of a widget test program (offscreen platform, set by
// kelvane_add_test), made on first use and deleted when the test program's
// tests have run: a QApplication left to static destruction outlives parts
// of Qt's own state and crashes the exit.

#include <QApplication>

#include <gtest/gtest.h>

inline QApplication& ensureWidgetApplication()
{
    static int argc = 1;
    static char name[] = "KelvaneWidgetTests";
    static char* argv[] = {name, nullptr};
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *existing;
    }
    class Ending final : public testing::Environment {
    public:
        explicit Ending(QApplication* application)
            : application_(application)
        {}
        void TearDown() override { delete application_; }

    private:
        QApplication* application_;
    };
    auto* application = new QApplication(argc, argv);
    testing::AddGlobalTestEnvironment(new Ending(application));
    return *application;
}
