// The update windows' wiring, offscreen: the required-update screen's texts
// and buttons, and the settings window's toggles, button and tabs.

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimeZone>

#include "ManualScheduler.h"
#include "RecordingUpdaterController.h"
#include "RecordingWorkspace.h"
#include "updates/RequiredUpdateView.h"
#include "updates/SettingsRouter.h"
#include "updates/SettingsView.h"
#include "updates/Updater.h"

namespace {

// One application for the program, never destroyed: tearing Qt's GUI down
// among the other static objects at exit is not safe.
QApplication& application()
{
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static
    // like the application itself and not locals that end with this call.
    static int argc = 1;
    static char name[] = "UpdateViewsTests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The dates of these windows are in the user's language; the expected
// texts are English, whatever language the machine running the tests has.
class UpdateViews : public ::testing::Test {
protected:
    static void SetUpTestSuite() { application(); }

    // The members are initialized before this body runs, so previous_ already holds the machine's
    // own locale when the default changes.
    UpdateViews() { icu::Locale::setDefault(icu::Locale::getUS(), status_); }
    // The default locale is global to the process, so it is put back after each test for whatever
    // runs next.
    ~UpdateViews() override { icu::Locale::setDefault(previous_, status_); }

    // The factory runs inside the Updater's constructor, so controller is set when this returns.
    // The Updater owns the object and the pointer is good only while that Updater lives. With
    // withController false the pointer is left as it was, perhaps still naming an earlier
    // updater's controller.
    std::unique_ptr<Updater> makeUpdater(bool withController)
    {
        return std::make_unique<Updater>(
            Updater::Info{"https://example.com/feed.json", QByteArray(32, '\x01').toBase64().toStdString()},
            [this, withController](const QUrl&, const Ed25519PublicKey&) -> std::unique_ptr<UpdaterController> {
                if (!withController) {
                    return nullptr;
                }
                auto made = std::make_unique<RecordingController>();
                made->checksOn = false;
                controller = made.get();
                return made;
            });
    }

    // Collects the texts of the labels at any depth below the widget, and fails the calling test
    // for a label that is not plain text, since such a label could interpret markup that came from
    // a feed.
    static QStringList texts(const QWidget& widget)
    {
        QStringList result;
        for (const QLabel* label : widget.findChildren<QLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            result << label->text();
        }
        return result;
    }

    UpdateGate::Required required{
        .latestVersion = QStringLiteral("1.3"),
        .latestBuild = 31,
        .minimumBuild = 30,
        .releases = {{QStringLiteral("1.3"), 31, std::nullopt, true, QStringLiteral("# <b>Nuovo</b>\n- veloce")}},
        .download = QUrl(QStringLiteral("https://example.com/get")),
    };
    // Borrowed from the Updater made last with a controller; null until then.
    RecordingController* controller = nullptr;
    RecordingWorkspace workspace;
    // The wall clock stands two hours after the recorded check.
    ManualScheduler scheduler{std::chrono::system_clock::time_point(std::chrono::seconds(1797505200))};
    int quits = 0;

private:
    icu::Locale previous_ = icu::Locale::getDefault();
    UErrorCode status_ = U_ZERO_ERROR;
};

// Goes through the three ways the update button can end: a check through the updater, the download
// address in the workspace when there is no updater, and nothing at all when that address is not
// HTTPS.
TEST_F(UpdateViews, RequiredUpdateScreenShowsPlainNotesAndItsButtonsAct)
{
    auto updater = makeUpdater(true);
    RequiredUpdateView view(required, QStringLiteral("1.2 (27)"), *updater, workspace, [this] { ++quits; });
    EXPECT_EQ(view.size(), QSize(520, 480));
    const QStringList shown = texts(view);
    EXPECT_TRUE(shown.contains(QStringLiteral("Aggiornamento necessario")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Kelvane 1.3 (31) è disponibile.\nLa tua versione è la 1.2 (27).")));
    // One plain-text document: markup in the notes stays as it is.
    EXPECT_EQ(view.notes()->toPlainText(), QStringLiteral("v1.3 (31) \u2002CRITICA\u2002\n<b>Nuovo</b>\n•\tveloce"));

    view.updateButton()->click();
    // The button alone led to one start and one check: the updater starts its controller before
    // the first check, so the window need not do it.
    EXPECT_EQ(controller->checks, 1);
    EXPECT_EQ(controller->starts, 1);
    EXPECT_TRUE(workspace.opened.isEmpty());  // never the download address with an updater
    view.quitButton()->click();
    EXPECT_EQ(quits, 1);

    auto none = makeUpdater(false);
    RequiredUpdateView withoutUpdater(required, QStringLiteral("1.2 (27)"), *none, workspace, [] {});
    withoutUpdater.updateButton()->click();
    EXPECT_EQ(workspace.opened, QStringList({"https://example.com/get"}));
    // The views made above are done with; this changes the data only for the next one, whose
    // address is plain http.
    required.download = QUrl(QStringLiteral("http://example.com/get"));
    RequiredUpdateView plainDownload(required, QStringLiteral("1.2 (27)"), *none, workspace, [] {});
    plainDownload.updateButton()->click();
    // Still the one address from the click before, so the http address was not opened.
    EXPECT_EQ(workspace.opened.size(), 1);
}

// Return must mean update even on the quit button, and the quit key must reach the window's own
// callback although another action claims the same key.
TEST_F(UpdateViews, RequiredUpdateScreenAnswersReturnAndTheQuitKeyWhateverHasTheFocus)
{
    auto updater = makeUpdater(true);
    RequiredUpdateView view(required, QStringLiteral("1.2 (27)"), *updater, workspace, [this] { ++quits; });
    // The window's own quit command holds the same key, as the main window's
    // menu does.
    QAction menuQuit(QStringLiteral("Quit"));
    menuQuit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // With application scope this shortcut competes with the window's own wherever the focus is.
    // Qt treats two matching shortcuts as ambiguous and triggers neither in the normal way, so the
    // window has to settle the key itself.
    menuQuit.setShortcutContext(Qt::ApplicationShortcut);
    int menuQuits = 0;
    QObject::connect(&menuQuit, &QAction::triggered, [&] { ++menuQuits; });
    view.addAction(&menuQuit);
    view.show();
    QApplication::setActiveWindow(&view);
    // Widgets get keyboard focus only in an active window, so the rest would prove nothing without
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    EXPECT_EQ(QApplication::focusWidget(), view.updateButton());

    for (QWidget* focus : std::initializer_list<QWidget*>{view.quitButton(), view.notes(), view.updateButton()}) {
        focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        QTest::keyClick(focus, Qt::Key_Return);
    }
    QTest::keyClick(view.notes(), Qt::Key_Enter, Qt::KeypadModifier);
    // Three Returns, one for each focused widget, and one Enter from the keypad. Had the focused
    // quit button taken its Return, quits would be 1 below.
    EXPECT_EQ(controller->checks, 4);
    EXPECT_EQ(quits, 0);

    view.notes()->setFocus();
    QTest::keyClick(view.notes(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(menuQuits, 0);
}

// Forty releases of 5,000 lines each make 200,000 lines, which would be slow to lay out. The
// document must stop at 500 blocks or fewer and end with an ellipsis that shows something was cut.
TEST_F(UpdateViews, RequiredUpdateScreenShowsABoundedPartOfEndlessNotes)
{
    auto updater = makeUpdater(true);
    required.releases.clear();
    for (int build = 31; build > 31 - 40; --build) {
        required.releases.push_back({QStringLiteral("1.") + QString::number(build), build, std::nullopt, false,
                                     QStringLiteral("- a line\n").repeated(5'000)});
    }
    RequiredUpdateView view(required, QStringLiteral("1.2 (27)"), *updater, workspace, [] {});
    const QTextDocument* notes = view.notes()->document();
    EXPECT_LE(notes->blockCount(), 500);
    EXPECT_EQ(notes->lastBlock().text(), QStringLiteral("…"));
}

// Follows one window from checks switched off to a finished check, then moves the tab from both
// sides: the router drives the tab widget and the tab widget drives the router.
TEST_F(UpdateViews, SettingsTogglesButtonAndTabs)
{
    auto updater = makeUpdater(true);
    SettingsRouter router;
    SettingsView view(router, *updater, true, QStringLiteral("1.2 (27)"), {workspace, scheduler, scheduler.clock()});
    ASSERT_TRUE(view.checksToggle());
    EXPECT_FALSE(view.checksToggle()->isChecked());
    EXPECT_TRUE(view.downloadsToggle()->isChecked());
    EXPECT_FALSE(view.downloadsToggle()->isEnabled());  // disabled, keeping its value
    EXPECT_EQ(view.footerLabel()->text(),
              QStringLiteral("When a new version is out, Kelvane shows its notes and asks whether to install it."));
    EXPECT_EQ(view.lastCheckLabel()->text(), QStringLiteral("Never"));

    view.checksToggle()->click();
    EXPECT_TRUE(controller->checksOn);
    // One click is one write: enabling the second toggle and changing the footer must not write
    // its setting too.
    EXPECT_EQ(controller->writes, 1);
    EXPECT_TRUE(view.downloadsToggle()->isEnabled());
    EXPECT_EQ(view.footerLabel()->text(),
              QStringLiteral("Updates download on their own and install when you quit Kelvane."));

    view.checkNowButton()->click();
    EXPECT_EQ(controller->checks, 1);
    EXPECT_EQ(view.lastCheckLabel()->text(), QStringLiteral("2 hours ago"));

    EXPECT_EQ(view.tabs()->currentIndex(), 0);
    router.setTab(SettingsRouter::aboutTab);
    EXPECT_EQ(view.tabs()->currentIndex(), 1);
    view.tabs()->setCurrentIndex(0);
    EXPECT_EQ(router.tab(), SettingsRouter::updatesTab);
    // The search covers the tab that is hidden as well, so texts of both tabs are found whichever
    // is in front.
    const QStringList shown = texts(view);
    EXPECT_TRUE(shown.contains(QStringLiteral("Version 1.2 (27)")));
    EXPECT_TRUE(shown.contains(QStringLiteral("1.2 (27)")));
}

TEST_F(UpdateViews, TheLastCheckPhraseStaysTrueWhileTheWindowStaysOpen)
{
    auto updater = makeUpdater(true);
    SettingsRouter router;
    SettingsView view(router, *updater, true, QStringLiteral("1.2 (27)"), {workspace, scheduler, scheduler.clock()});
    view.show();
    view.checkNowButton()->click();
    EXPECT_EQ(view.lastCheckLabel()->text(), QStringLiteral("2 hours ago"));
    // Nobody clicks from here on, so the label has to follow the scheduler. The phrase starts at 2
    // hours; 3 more make 5, and 20 more make 25, which is past a day and reads as yesterday.
    scheduler.advance(std::chrono::hours(3));
    EXPECT_EQ(view.lastCheckLabel()->text(), QStringLiteral("5 hours ago"));
    scheduler.advance(std::chrono::hours(20));
    EXPECT_EQ(view.lastCheckLabel()->text(), QStringLiteral("yesterday"));
}

TEST_F(UpdateViews, SettingsWithoutAnUpdaterOfferNoControls)
{
    // Without a status address nothing checks for critical updates either,
    // and the tab does not claim it.
    for (const bool critical : {true, false}) {
        auto updater = makeUpdater(false);
        SettingsRouter router;
        SettingsView view(router, *updater, critical, QStringLiteral("1.2 (27)"),
                          {workspace, scheduler, scheduler.clock()});
        EXPECT_FALSE(view.checksToggle());
        EXPECT_FALSE(view.checkNowButton());
        const QStringList shown = texts(view);
        EXPECT_TRUE(shown.contains(QStringLiteral("Updates are off in this build (no signed feed).")));
        EXPECT_EQ(shown.contains(QStringLiteral("Critical updates")), critical);
        // Counts the labels with the promise to check, so that neither a missing nor a doubled
        // sentence passes.
        EXPECT_EQ(shown.filter(QStringLiteral("always checks")).size(), critical ? 1 : 0);
    }
    auto updater = makeUpdater(false);
    SettingsRouter router;
    router.setTab(SettingsRouter::aboutTab);
    SettingsView view(router, *updater, true, QStringLiteral("1.2 (27)"), {workspace, scheduler, scheduler.clock()});
    EXPECT_EQ(view.tabs()->currentIndex(), 1);
    // The button is found by its text. If none carries it, nothing is clicked and the count of
    // opened addresses below stays 0, which fails the test.
    for (QPushButton* button : view.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Orvenna")) {
            button->click();
        }
    }
    EXPECT_EQ(workspace.opened.size(), 1);
}

}  // namespace

// ------------------------------------------------------------- composition

#include <fstream>

#include "TemporaryDirectory.h"
#include "Platform/Bundle.h"
#include "web/WebClient.h"
#include "updates/UpdateServices.h"
#include "QStringPrinter.h"

namespace {

// Feed address and key are both acceptable here, so the place of the bundle is what leaves the
// updater without a controller: it does not lie under a versions folder with a link that names it.
TEST_F(UpdateViews, ComposedFromTheBundleWithoutAnUpdaterOutsideAnUpdatableInstallation)
{
    TemporaryDirectory folder;
    const auto bundlePath = folder.path() / "Kelvane.app";
    std::filesystem::create_directories(bundlePath / "Contents");
    std::ofstream(bundlePath / "Contents" / "Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           "<key>CFBundleShortVersionString</key><string>1.2</string><key>CFBundleVersion</key><string>27</string>"
           "<key>UpdateFeedURL</key><string>https://127.0.0.1:1/updates/feed.json</string>"
           "<key>UpdatePublicEDKey</key><string>" +
               QByteArray(32, '\x02').toBase64().toStdString() + "</string></dict></plist>";
    const platform::Bundle bundle(bundlePath);
    NetworkWebClient web;
    QStringList log;
    UpdateServices updates(&bundle, scheduler, scheduler.clock(), web, workspace,
                           [&](const QString& line) { log << line; });
    EXPECT_EQ(updates.installedLabel, QStringLiteral("1.2 (27)"));
    EXPECT_EQ(updates.gate.build(), 27);
    // The status address is derived from the feed's: the last part of the path, feed.json, gives
    // way to status, and host, port and folder stay.
    EXPECT_EQ(updates.gate.statusURL(), QUrl(QStringLiteral("https://127.0.0.1:1/updates/status")));
    EXPECT_FALSE(updates.updater.controller());  // not laid out for updates
    auto settings = updates.makeSettingsView();
    EXPECT_FALSE(settings->checksToggle());
    // The view is already open, so this shows that it listens to the router owned by the same
    // services object.
    updates.router.setTab(SettingsRouter::aboutTab);
    EXPECT_EQ(settings->tabs()->currentIndex(), 1);
}

}  // namespace
