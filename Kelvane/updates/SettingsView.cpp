/*
 * Builds the settings window's two tabs and keeps the Updates tab's changing parts in step with
 * state_ and the clock. The constructor makes both tabs, joins the tab widget to the router and
 * fills the computed texts. Toggles and the button act on state_ first and then call refresh(),
 * which asks presentUpdateSettings() for the texts again. showEvent() and hideEvent() start and
 * stop the timer that repeats refresh() while the window is visible. The updater's widgets are
 * made only when state_.hasUpdater() is true, so their pointers may stay null.
 */
#include "updates/SettingsView.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeZone>
#include <QVBoxLayout>

#include "Platform/Clock.h"
#include "Platform/Scheduler.h"
#include "Platform/Workspace.h"
#include "ui/Symbols.h"
#include "updates/SettingsRouter.h"
#include "updates/UpdateWidgets.h"

namespace {

using namespace updatewidgets;

// The box has no title and no layout: the caller installs a layout on it and adds the box to the
// tab.
QGroupBox* section(QWidget* parent)
{
    auto* box = new QGroupBox(parent);
    return box;
}

// A link-coloured button that opens its address in the browser.
QPushButton* link(const QString& label, const QUrl& url, platform::Workspace& workspace, QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Fonts::system(13));
    button->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; }"));
    // The button is also the context object, so the connection ends with it. The address is copied
    // into the lambda, but the workspace is held by reference and must outlive the button.
    QObject::connect(button, &QPushButton::clicked, button, [url, &workspace] { workspace.openURL(url); });
    return button;
}

}  // namespace

// The router, clock and workspace are kept by reference, the workspace only inside the link
// buttons, so they must outlive this view. The timer's callback captures this, and the view owns
// the timer. state_, installedLabel_ and clock_ must be ready before the body runs, because
// makeUpdatesTab() already asks the presenter for a view.
SettingsView::SettingsView(SettingsRouter& router, Updater& updater, bool checksCriticalUpdates,
                           const QString& installedLabel, Services services, QWidget* parent)
    : QWidget(parent)
    , router_(router)
    , state_(updater, checksCriticalUpdates)
    , installedLabel_(installedLabel)
    , clock_(services.clock)
    , minutes_(std::make_unique<platform::RepeatingTimer>(services.scheduler, std::chrono::minutes(1),
                                                          [this] { refresh(); }))
{
    platform::Workspace& workspace = services.workspace;
    setFixedWidth(520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    const ui::DynamicColor& iconColor = ui::TextStyle::primary();
    tabs_->addTab(makeUpdatesTab(installedLabel), Symbols::icon(QStringLiteral("arrow.down.circle"), iconColor),
                  SettingsTexts::updatesTabTitle);
    tabs_->addTab(makeAboutTab(installedLabel, workspace), Symbols::icon(QStringLiteral("info.circle"), iconColor),
                  SettingsTexts::aboutTabTitle);
    layout->addWidget(tabs_);

    // These indexes repeat the order of the addTab() calls above: 0 is Updates, 1 is About.
    // Reordering the tabs means changing this lambda and the currentChanged handler below. Any
    // name other than aboutTab falls back to 0.
    const auto indexOf = [](const QString& tab) { return tab == SettingsRouter::aboutTab ? 1 : 0; };
    tabs_->setCurrentIndex(indexOf(router_.tab()));
    connect(&router_, &SettingsRouter::tabChanged, this,
            [this, indexOf](const QString& tab) { tabs_->setCurrentIndex(indexOf(tab)); });
    // The two connections do not chase each other. A click on About emits currentChanged(1),
    // setTab("about") emits tabChanged, and setCurrentIndex(1) then finds that index already
    // current and emits nothing.
    connect(tabs_, &QTabWidget::currentChanged, this,
            [this](int index) { router_.setTab(index == 1 ? SettingsRouter::aboutTab : SettingsRouter::updatesTab); });
    // The footer and last-check labels were made with empty text; this gives them their first
    // content.
    refresh();
}

// Defined here because the header only forward-declares RepeatingTimer, and destroying the
// unique_ptr needs the complete type.
SettingsView::~SettingsView() = default;

QWidget* SettingsView::makeUpdatesTab(const QString& installedLabel)
{
    // Made without a parent; addTab() in the constructor takes ownership of the returned page.
    auto* tab = new QWidget;
    tab->setFixedHeight(410);
    auto* layout = new QVBoxLayout(tab);

    // Shared by both branches below, of which one runs, so the tab holds a single label named
    // "installedVersion".
    const auto versionRow = [&](QFormLayout* form, QWidget* parent) {
        QLabel* version = plainLabel(installedLabel, Fonts::monospacedDigits(13), ui::TextStyle::primary(), parent);
        version->setObjectName(QStringLiteral("installedVersion"));
        form->addRow(plainLabel(SettingsTexts::installedVersion, Fonts::system(13), ui::TextStyle::primary(), parent),
                     version);
    };

    if (state_.hasUpdater()) {
        QGroupBox* automatic = section(tab);
        auto* automaticLayout = new QVBoxLayout(automatic);
        checks_ = new QCheckBox(SettingsTexts::checksToggle, automatic);
        downloads_ = new QCheckBox(SettingsTexts::downloadsToggle, automatic);
        // The boxes get their starting values before toggled is connected. Connected earlier,
        // loading a checked value would write it straight back through state_.
        checks_->setChecked(state_.checks());
        downloads_->setChecked(state_.downloads());
        automaticLayout->addWidget(checks_);
        automaticLayout->addWidget(downloads_);
        layout->addWidget(automatic);
        footer_ = plainLabel(QString(), Fonts::system(12), ui::TextStyle::secondary(), tab);
        layout->addWidget(footer_);
        // The setter comes before refresh() because the footer and the enabled state of the
        // downloads box are worked out from state_.
        connect(checks_, &QCheckBox::toggled, this, [this](bool on) {
            state_.setChecks(on);
            refresh();
        });
        connect(downloads_, &QCheckBox::toggled, this, [this](bool on) {
            state_.setDownloads(on);
            refresh();
        });

        QGroupBox* version = section(tab);
        auto* form = new QFormLayout(version);
        versionRow(form, version);
        lastCheck_ = plainLabel(QString(), Fonts::system(13), ui::TextStyle::primary(), version);
        form->addRow(plainLabel(SettingsTexts::lastCheck, Fonts::system(13), ui::TextStyle::primary(), version),
                     lastCheck_);
        checkNow_ = new QPushButton(SettingsTexts::checkNow, version);
        auto* buttonRow = new QHBoxLayout;
        buttonRow->addWidget(checkNow_);
        buttonRow->addStretch(1);
        form->addRow(buttonRow);
        layout->addWidget(version);
        // refresh() shows what state_ reports right after the request. Nothing here listens for
        // the end of a check, so a time recorded later appears at the next minute tick, toggle or
        // showing.
        connect(checkNow_, &QPushButton::clicked, this, [this] {
            state_.checkNow();
            refresh();
        });
    } else {
        QGroupBox* version = section(tab);
        auto* form = new QFormLayout(version);
        versionRow(form, version);
        QLabel* off = plainLabel(SettingsTexts::updatesOff, Fonts::system(12), ui::TextStyle::secondary(), version);
        off->setObjectName(QStringLiteral("updatesOff"));
        form->addRow(off);
        layout->addWidget(version);
    }

    // Decided once, while the tab is built; refresh() ignores this flag. Both ways out add a
    // stretch, which keeps the boxes at the top of the fixed-height page.
    if (!presentUpdateSettings(state_, installedLabel, now()).showsCriticalSection) {
        layout->addStretch(1);
        return tab;
    }
    QGroupBox* critical = section(tab);
    auto* criticalLayout = new QHBoxLayout(critical);
    auto* shield = new QLabel(critical);
    shield->setTextFormat(Qt::PlainText);
    // The highlight colour and the pixel ratio are read once here and drawn into the pixmap.
    shield->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.shield"),
                                      critical->palette().color(QPalette::Highlight), 18, devicePixelRatioF()));
    criticalLayout->addWidget(shield, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(plainLabel(SettingsTexts::criticalTitle, Fonts::system(13, Fonts::semibold),
                                ui::TextStyle::primary(), critical));
    QLabel* explanation =
        plainLabel(SettingsTexts::criticalText, Fonts::system(12), ui::TextStyle::secondary(), critical);
    texts->addWidget(explanation);
    criticalLayout->addLayout(texts, 1);
    layout->addWidget(critical);
    layout->addStretch(1);
    return tab;
}

// Everything on this page is fixed when it is built. No widget is kept in a member, and refresh()
// does not touch it.
QWidget* SettingsView::makeAboutTab(const QString& installedLabel, platform::Workspace& workspace)
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(18);

    auto* identity = new QVBoxLayout;
    identity->setSpacing(6);
    identity->addWidget(Symbols::applicationIcon(96, tab), 0, Qt::AlignHCenter);
    QLabel* name =
        plainLabel(SettingsTexts::productName, Fonts::system(30, Fonts::bold), ui::TextStyle::primary(), tab);
    name->setAlignment(Qt::AlignHCenter);
    identity->addWidget(name);
    QLabel* version =
        plainLabel(aboutVersionLine(installedLabel), Fonts::monospacedDigits(13), ui::TextStyle::secondary(), tab);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setAlignment(Qt::AlignHCenter);
    identity->addWidget(version);
    layout->addLayout(identity);

    auto* statements = new QVBoxLayout;
    statements->setSpacing(10);
    for (const QString& text :
         {SettingsTexts::makerCredit, SettingsTexts::freeStatement, SettingsTexts::contributionInvite}) {
        QLabel* label = plainLabel(text, Fonts::system(13), ui::TextStyle::secondary(), tab);
        label->setAlignment(Qt::AlignHCenter);
        statements->addWidget(label);
    }
    layout->addLayout(statements);

    const AboutLinks links = aboutLinks();
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // This stretch and the matching one after the loop share the spare width, which centres the
    // row.
    row->addStretch(1);
    row->addWidget(link(productSiteLabel(links.productSite), links.productSite, workspace, tab));
    // Each pass puts a separator before its link. With the product link already added, the row
    // reads link, separator, link, separator, link, with no separator at either end.
    for (const auto& [label, url] : {std::pair{SettingsTexts::makerName, links.makerSite},
                                     std::pair{SettingsTexts::donationLink, links.donation}}) {
        QLabel* dot = plainLabel(SettingsTexts::separator, Fonts::system(13), ui::TextStyle::tertiary(), tab);
        dot->setWordWrap(false);
        row->addWidget(dot);
        row->addWidget(link(label, url, workspace, tab));
    }
    row->addStretch(1);
    layout->addLayout(row);

    QLabel* credit = plainLabel(SettingsTexts::freeSoftwareCredit, Fonts::system(11), ui::TextStyle::tertiary(), tab);
    credit->setAlignment(Qt::AlignHCenter);
    layout->addWidget(credit);
    layout->addStretch(1);
    return tab;
}

// Refreshing before the timer starts matters when the window is reopened: otherwise the last-check
// phrase from the previous showing would stay until the first tick, a minute later.
void SettingsView::showEvent(QShowEvent* event)
{
    refresh();
    minutes_->start();
    QWidget::showEvent(event);
}

// A hidden window needs no new phrase, since showEvent() computes one before the window is seen
// again.
void SettingsView::hideEvent(QHideEvent* event)
{
    minutes_->stop();
    QWidget::hideEvent(event);
}

// Counts the clock's time from its epoch in milliseconds, dropping any finer part, and reads it as
// Unix time in UTC. The clock's epoch must therefore be the Unix epoch.
QDateTime SettingsView::now() const
{
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count(),
        QTimeZone::utc());
}

// Safe to call from the toggle handlers, as it never sets a box's checked state and so cannot fire
// toggled again. The null tests cover a build of the tab without an updater.
void SettingsView::refresh()
{
    const UpdateSettingsView view = presentUpdateSettings(state_, installedLabel_, now());
    if (downloads_) {
        downloads_->setEnabled(view.downloadsEnabled);
    }
    if (footer_) {
        footer_->setText(view.footer);
    }
    if (lastCheck_) {
        lastCheck_->setText(view.lastCheck);
    }
}
