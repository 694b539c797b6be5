#include "updates/RequiredUpdateView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "Platform/Workspace.h"
#include "updates/RequiredUpdatePresenter.h"
#include "updates/UpdateWidgets.h"
#include "updates/Updater.h"
#include "ui/Symbols.h"

namespace {

using namespace updatewidgets;

QWidget* releaseBlock(const ReleaseBlock& block)
{
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(plainLabel(block.header, Fonts::system(12, Fonts::semibold),
        ui::TextStyle::primary(), widget, true));
    if (block.critical) {
        QLabel* badge = plainLabel(QString::fromLatin1(criticalBadge), Fonts::system(9, Fonts::bold),
                                   ui::SystemColor::orange(), widget);
        badge->setObjectName(QStringLiteral("criticalBadge"));
        badge->setWordWrap(false);
        badge->setContentsMargins(6, 2, 6, 2);
        ui::followAppearance(badge, "background", [badge](ui::Appearance appearance) {
            const QColor fill = ui::SystemColor::orange().withOpacity(0.2).resolved(appearance);
            badge->setStyleSheet(
                QStringLiteral("background: %1; border-radius: 3px;").arg(fill.name(QColor::HexArgb)));
        });
        header->addWidget(badge);
    }
    header->addStretch(1);
    if (!block.date.isEmpty()) {
        QLabel* date = plainLabel(block.date, Fonts::system(11), ui::TextStyle::tertiary(), widget, true);
        date->setWordWrap(false);
        header->addWidget(date);
    }
    layout->addLayout(header);

    for (const ReleaseNotes::Line& line : block.lines) {
        switch (line.kind) {
        case ReleaseNotes::Line::Kind::heading: {
            QLabel* heading = plainLabel(line.text, Fonts::system(12, Fonts::semibold),
                ui::TextStyle::secondary(), widget, true);
            heading->setContentsMargins(0, 2, 0, 0);
            layout->addWidget(heading);
            break;
        }
        case ReleaseNotes::Line::Kind::item: {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            QLabel* bullet = plainLabel(QStringLiteral("•"), Fonts::system(12), ui::TextStyle::secondary(), widget);
            bullet->setWordWrap(false);
            bullet->setAlignment(Qt::AlignTop);
            QLabel* text = plainLabel(line.text, Fonts::system(12), ui::TextStyle::secondary(), widget, true);
            row->addWidget(bullet, 0, Qt::AlignTop);
            row->addWidget(text, 1);
            layout->addLayout(row);
            break;
        }
        case ReleaseNotes::Line::Kind::text: {
            QLabel* text = plainLabel(line.text, Fonts::system(12), ui::TextStyle::secondary(), widget, true);
            layout->addWidget(text);
            break;
        }
        }
    }
    return widget;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

RequiredUpdateView::RequiredUpdateView(const UpdateGate::Required& required, const QString& installedLabel,
                                       Updater& updater, platform::Workspace& workspace, std::function<void()> quit,
                                       QWidget* parent)
    : QWidget(parent)
    , required_(required)
    , updater_(updater)
    , workspace_(workspace)
    , quit_(std::move(quit))
{
    const RequiredUpdateScreen screen = presentRequiredUpdate(required, installedLabel);
    setFixedSize(520, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(28, 28, 28, 20);
    header->setSpacing(12);
    header->addWidget(Symbols::applicationIcon(80, this), 0, Qt::AlignHCenter);
    QLabel* title = plainLabel(screen.title, Fonts::system(17, Fonts::bold), ui::TextStyle::primary(), this);
    title->setAlignment(Qt::AlignHCenter);
    title->setObjectName(QStringLiteral("title"));
    header->addWidget(title);
    QLabel* message = plainLabel(screen.message, Fonts::system(12), ui::TextStyle::secondary(), this);
    message->setAlignment(Qt::AlignHCenter);
    message->setObjectName(QStringLiteral("message"));
    header->addWidget(message);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    auto* notes = new QVBoxLayout;
    notes->setContentsMargins(28, 16, 28, 20);
    notes->setSpacing(8);
    QLabel* caption = plainLabel(screen.notesCaption, Fonts::system(12, Fonts::semibold),
        ui::TextStyle::secondary(), this);
    notes->addWidget(caption);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("notes"));
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* blocks = new QVBoxLayout(content);
    blocks->setContentsMargins(16, 16, 16, 16);
    blocks->setSpacing(16);
    for (const ReleaseBlock& block : screen.releases) {
        blocks->addWidget(releaseBlock(block));
    }
    blocks->addStretch(1);
    scroll->setWidget(content);
    notes->addWidget(scroll, 1);
    layout->addLayout(notes, 1);
    layout->addWidget(divider(this));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(28, 16, 28, 16);
    buttons->addStretch(1);
    quitButton_ = new QPushButton(screen.quitTitle, this);
    updateButton_ = new QPushButton(screen.updateTitle, this);
    updateButton_->setDefault(true);
    updateButton_->setAutoDefault(true);
    buttons->addWidget(quitButton_);
    buttons->addWidget(updateButton_);
    layout->addLayout(buttons);

    auto* quitShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitShortcut, &QShortcut::activated, this, [this] { quit_(); });
    connect(quitButton_, &QPushButton::clicked, this, [this] { quit_(); });
    connect(updateButton_, &QPushButton::clicked, this, [this] { runUpdate(); });
}

void RequiredUpdateView::runUpdate()
{
    const UpdateAction action = updateAction(updater_.controller() != nullptr, required_.download);
    switch (action.kind) {
    case UpdateAction::Kind::checkForUpdates:
        updater_.checkForUpdates();
        break;
    case UpdateAction::Kind::openDownload:
        workspace_.openURL(action.url);
        break;
    case UpdateAction::Kind::nothing:
        break;
    }
}
