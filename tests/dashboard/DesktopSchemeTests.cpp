// The dashboard on a real X server (Xvfb) under the qt6ct platform theme, the
// way a desktop outside KDE gives Qt applications their colours: the user
// picks another colour scheme while the dashboard is shown (the scheme named
// in qt6ct's configuration changes), and qt6ct applies it to the running
// application. The colours that carry a meaning follow, on a dashboard made
// light (switched to dark and back) and on one made dark (switched to
// light).

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLibraryInfo>
#include <QPalette>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Appearance.h"
#include "DashboardRig.h"
#include "MeaningColours.h"
#include "TemporaryDirectory.h"
#include "VirtualDisplay.h"

namespace {

namespace fs = std::filesystem;

// A colour scheme file as qt6ct keeps one: each group's colours, one per
// role in the order of the roles.
void writeColourScheme(const fs::path& file, const QPalette& palette)
{
    std::ofstream out(file);
    out << "[ColorScheme]\n";
    const std::pair<const char*, QPalette::ColorGroup> groups[] = {{"active_colors", QPalette::Active},
                                                                   {"inactive_colors", QPalette::Inactive},
                                                                   {"disabled_colors", QPalette::Disabled}};
    for (const auto& [key, group] : groups) {
        out << key << '=';
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            out << (role > 0 ? ", " : "")
                << palette.color(group, static_cast<QPalette::ColorRole>(role)).name(QColor::HexArgb).toStdString();
        }
        out << '\n';
    }
}

// qt6ct's configuration naming the scheme, written as qt6ct's own window
// saves it: a new file put in the old one's place.
void chooseScheme(const fs::path& configFolder, const fs::path& scheme)
{
    const fs::path folder = configFolder / "qt6ct";
    fs::create_directories(folder);
    std::ofstream(folder / "qt6ct.conf.new") << "[Appearance]\n"
                                             << "color_scheme_path=" << scheme.string() << "\n"
                                             << "custom_palette=true\n"
                                             << "style=Fusion\n";
    fs::rename(folder / "qt6ct.conf.new", folder / "qt6ct.conf");
}

// Runs the event loop until the application's window colour is the
// scheme's; qt6ct takes a changed configuration after a few seconds.
bool waitForScheme(const QPalette& scheme)
{
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (QApplication::palette().color(QPalette::Window) != scheme.color(QPalette::Window)) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // What the change left for the event loop's next turn.
    QCoreApplication::processEvents();
    return true;
}

}  // namespace

TEST(DesktopColourScheme, Qt6ctSchemeSwitchedWhileTheDashboardIsShownRecoloursWhatCarriesAMeaning)
{
    if (const std::string tool = missingDisplayTool(); !tool.empty()) {
        GTEST_SKIP() << tool << " is missing (the packages xvfb, x11-utils, x11-apps and xdotool)";
    }
    const fs::path plugin =
        fs::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) / "platformthemes" / "libqt6ct.so";
    if (!fs::exists(plugin)) {
        GTEST_SKIP() << "the qt6ct platform theme is not installed (the package qt6ct)";
    }
    ASSERT_EQ(QCoreApplication::instance(), nullptr) << "this test makes the program's one application";

    TemporaryDirectory folder;
    const fs::path config = folder.path() / "config";
    const QPalette light = schemePalette(QPalette(QColor(225, 225, 228), QColor(239, 239, 241)));
    const QPalette dark = schemePalette(QPalette(QColor(58, 58, 60), QColor(36, 36, 38)));
    writeColourScheme(folder.path() / "light.conf", light);
    writeColourScheme(folder.path() / "dark.conf", dark);
    chooseScheme(config, folder.path() / "light.conf");

    const VirtualDisplay display(folder.path());
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const ScopedEnvironment platform("QT_QPA_PLATFORM", "xcb");
    const ScopedEnvironment screen("DISPLAY", display.name());
    const ScopedEnvironment theme("QT_QPA_PLATFORMTHEME", "qt6ct");
    const ScopedEnvironment configHome("XDG_CONFIG_HOME", config.string());
    int argc = 1;
    char name[] = "DesktopSchemeTests";
    char* argv[] = {name, nullptr};
    const auto application = std::make_unique<QApplication>(argc, argv);
    ASSERT_EQ(QApplication::palette().color(QPalette::Window), light.color(QPalette::Window))
        << "the application does not take qt6ct's colours";
    {
        // A dashboard made light, and one made while dark, each on a model
        // of its own.
        DashboardRig lightRig;
        DashboardRig darkRig;
        const auto make = [](DashboardRig& rig) {
            AppModel& model = rig.makeModel();
            rig.tick(model);
            auto dashboard = rig.makeDashboard(model);
            dashboard->show();
            return dashboard;
        };
        const auto expectColours = [](ContentView& dashboard, ui::Appearance appearance, const char* when) {
            ASSERT_EQ(dashboard.mainArea(), MainArea::dashboard);
            ASSERT_EQ(dashboard.testControlRow()->thermalStateLabel()->text(), QStringLiteral("Stable"));
            const QStringList faults = MeaningColours::faults(dashboard, appearance);
            EXPECT_TRUE(faults.isEmpty()) << when << ": " << faults.join(QStringLiteral("; ")).toStdString();
        };
        const auto madeLight = make(lightRig);
        // qt6ct starts watching its configuration once the event loop runs.
        QCoreApplication::processEvents();
        expectColours(*madeLight, ui::Appearance::light, "made light");

        chooseScheme(config, folder.path() / "dark.conf");
        ASSERT_TRUE(waitForScheme(dark)) << "qt6ct did not apply the dark scheme";
        expectColours(*madeLight, ui::Appearance::dark, "made light, switched to dark");
        const auto madeDark = make(darkRig);
        expectColours(*madeDark, ui::Appearance::dark, "made dark");

        chooseScheme(config, folder.path() / "light.conf");
        ASSERT_TRUE(waitForScheme(light)) << "qt6ct did not apply the light scheme";
        expectColours(*madeDark, ui::Appearance::light, "made dark, switched to light");
        expectColours(*madeLight, ui::Appearance::light, "made light, switched to dark and back");
    }
}
