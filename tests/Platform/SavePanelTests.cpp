// The desktop's save panel, the real Qt file dialog driven as a user drives
// it (key presses, a click on its parent-folder button): where it opens (the
// user's Documents folder, then the folder last saved into, the home folder
// when there is no Documents folder; never the working directory) and what
// it answers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <functional>
#include <optional>

#include "Platform/SavePanel.h"
#include "TemporaryDirectory.h"
#include "WidgetApplication.h"
#include "QStringPrinter.h"

namespace {

QString text(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// What the user does once the panel shows.
using UserAction = std::function<void(QFileDialog& dialog)>;

// A key pressed in the file-name field, which has the focus.
UserAction press(Qt::Key key)
{
    return [key](QFileDialog& dialog) {
        QWidget* field = QApplication::focusWidget();
        if (field == nullptr || !dialog.isAncestorOf(field)) {
            field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        }
        ASSERT_NE(field, nullptr);
        QTest::keyClick(field, key);
    };
}

// The parent folder opened with the dialog's button, then Return.
UserAction saveOneFolderUp()
{
    return [](QFileDialog& dialog) {
        auto* up = dialog.findChild<QToolButton*>(QStringLiteral("toParentButton"));
        ASSERT_NE(up, nullptr);
        QTest::mouseClick(up, Qt::LeftButton);
        press(Qt::Key_Return)(dialog);
    };
}

// What the user saw and what the panel answered in one run.
struct PanelRun {
    QString openedIn;               // the folder the panel showed first
    std::optional<QString> answer;  // what runModal returned
};

PanelRun runPanel(platform::FileDialogSavePanel& panel, const platform::SavePanelRequest& request,
                  const UserAction& act)
{
    PanelRun run;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        watch.stop();
        run.openedIn = dialog->directory().absolutePath();
        act(*dialog);
    });
    watch.start();
    run.answer = panel.runModal(request);
    return run;
}

class SavePanelTest : public ::testing::Test {
protected:
    SavePanelTest()
    {
        ensureWidgetApplication();
        std::filesystem::create_directories(home() / "Documents");
        std::filesystem::create_directories(working());
        previousWorkingDirectory_ = std::filesystem::current_path();
        // Started from a source checkout, say: the panel must not open here.
        std::filesystem::current_path(working());
    }
    ~SavePanelTest() override { std::filesystem::current_path(previousWorkingDirectory_); }

    std::filesystem::path home() const { return folder_.path() / "home"; }
    std::filesystem::path working() const { return folder_.path() / "checkout"; }

    TemporaryDirectory folder_;
    ScopedEnvironment homeVariable_{"HOME", (folder_.path() / "home").string()};
    // No user-dirs.dirs: the Documents folder is the home's "Documents".
    ScopedEnvironment config_{"XDG_CONFIG_HOME", (folder_.path() / "config").string()};
    std::filesystem::path previousWorkingDirectory_;
};

}  // namespace

TEST_F(SavePanelTest, OpensInDocumentsThenInTheFolderLastSavedInto)
{
    platform::FileDialogSavePanel panel;
    const platform::SavePanelRequest csv{.suggestedFileName = QStringLiteral("Kelvane_Test.csv"),
                                         .allowedContentTypes = {platform::ContentType::commaSeparatedText}};

    // Escape: nothing saved, and the next panel still opens in Documents.
    const PanelRun cancelled = runPanel(panel, csv, press(Qt::Key_Escape));
    EXPECT_EQ(cancelled.openedIn, text(home() / "Documents"));
    EXPECT_FALSE(cancelled.answer);

    const PanelRun first = runPanel(panel, csv, press(Qt::Key_Return));
    EXPECT_EQ(first.openedIn, text(home() / "Documents"));
    EXPECT_EQ(first.answer, text(home() / "Documents" / "Kelvane_Test.csv"));

    // The user saves one folder up; the next panel opens there.
    const PanelRun moved =
        runPanel(panel, {.suggestedFileName = QStringLiteral("Kelvane_SensorDump.txt")}, saveOneFolderUp());
    EXPECT_EQ(moved.openedIn, text(home() / "Documents"));
    EXPECT_EQ(moved.answer, text(home() / "Kelvane_SensorDump.txt"));

    const PanelRun next = runPanel(panel, csv, press(Qt::Key_Return));
    EXPECT_EQ(next.openedIn, text(home()));
    EXPECT_EQ(next.answer, text(home() / "Kelvane_Test.csv"));
}

TEST_F(SavePanelTest, WithoutADocumentsFolderOpensInTheHomeFolder)
{
    std::filesystem::remove_all(home() / "Documents");
    platform::FileDialogSavePanel panel;
    const PanelRun run = runPanel(
        panel, {.suggestedFileName = QStringLiteral("report.pdf"), .allowedContentTypes = {platform::ContentType::pdf}},
        press(Qt::Key_Return));
    EXPECT_EQ(run.openedIn, text(home()));
    EXPECT_EQ(run.answer, text(home() / "report.pdf"));
}

TEST_F(SavePanelTest, AFolderLastSavedIntoThatIsGoneGivesWayToDocuments)
{
    platform::FileDialogSavePanel panel;
    std::filesystem::create_directories(home() / "Documents" / "exports");
    const platform::SavePanelRequest csv{.suggestedFileName = QStringLiteral("Kelvane_Test.csv")};
    // Saved in a sub-folder, which then goes.
    const PanelRun into = runPanel(panel, csv, [](QFileDialog& dialog) {
        dialog.setDirectory(dialog.directory().filePath(QStringLiteral("exports")));
        press(Qt::Key_Return)(dialog);
    });
    ASSERT_EQ(into.answer, text(home() / "Documents" / "exports" / "Kelvane_Test.csv"));
    std::filesystem::remove_all(home() / "Documents" / "exports");
    EXPECT_EQ(runPanel(panel, csv, press(Qt::Key_Escape)).openedIn, text(home() / "Documents"));
}
