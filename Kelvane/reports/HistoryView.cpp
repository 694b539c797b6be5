/*
 * Shows the stored tests as a scrolling list, or a notice when there are none. Each show event
 * starts reload(), which reads the summaries on a worker thread and hands them to the GUI thread,
 * where setTests() stores them in tests_ and rebuildRows() makes the widgets. A click on a row
 * opens its report through the services; the trash button leads through a confirmation to
 * deleteTest(), which removes the entry from tests_ and rebuilds. The rows are derived from tests_
 * alone, so a change to the list goes there first and is followed by a rebuild.
 */
#include "reports/HistoryView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include "reports/DiscardWidgets.h"
#include "ui/Colors.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Symbols.h"
#include "ui/TextLabel.h"
#include "ui/WorkPool.h"

namespace {

// Blocks in its own event loop until the user answers, and returns true only for a click on
// "Delete".
bool askForDeletion(QWidget* parent, const QString& message)
{
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Delete Test"), message, QMessageBox::NoButton, parent);
    alert.setTextFormat(Qt::PlainText);
    QPushButton* cancel = alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* remove = alert.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    // Cancel is both the default and the escape button, so neither Return nor Escape deletes a
    // test by accident.
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    alert.exec();
    return alert.clickedButton() == remove;
}

}  // namespace

HistoryView::HistoryView(Services services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services))
{
    // A caller may leave these two services empty and gets the catalogue lookup and the message
    // box. openStoredReport may be empty as well and is tested before its use, while log gets no
    // default here and is called unchecked.
    if (!services_.modelLookup) {
        services_.modelLookup = [](const QString& model) { return MacModelEntry::lookup(model); };
    }
    if (!services_.confirmDeletion) {
        services_.confirmDeletion = askForDeletion;
    }
    setMinimumSize(500, 300);
    stack_ = new QStackedLayout(this);

    emptyState_ = new QWidget(this);
    auto* emptyLayout = new QVBoxLayout(emptyState_);
    emptyLayout->setSpacing(8);
    emptyLayout->addStretch();
    auto* clock = Symbols::label(QStringLiteral("clock.arrow.circlepath"), 32, ui::TextStyle::tertiary(), emptyState_);
    emptyLayout->addWidget(clock, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(ui::textLabel(QStringLiteral("No test results yet."), Fonts::system(13, Fonts::medium),
                                         ui::TextStyle::secondary(), emptyState_),
                           0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    // The order of the pages matters: the notice is page 0 and the scroll area, added below, is
    // page 1, the number by which rebuildRows() selects it.
    stack_->addWidget(emptyState_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    listPage_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(listPage_);
    rowsLayout_->setContentsMargins(8, 4, 8, 4);
    rowsLayout_->setSpacing(0);
    // The stretch stays the last item of the layout and pushes the rows to the top. rebuildRows()
    // counts on it being there.
    rowsLayout_->addStretch();
    scroll->setWidget(listPage_);
    stack_->addWidget(scroll);
    stack_->setCurrentWidget(emptyState_);
}

HistoryView::~HistoryView() = default;

bool HistoryView::showsEmptyState() const
{
    return stack_->currentWidget() == emptyState_;
}

void HistoryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    reload();
}

void HistoryView::reload()
{
    // Each load takes a new number, and only the newest one may deliver. If load 1 is still
    // reading when load 2 starts, the answer of load 1 finds the counter at 2 and is dropped, so a
    // slow older listing cannot replace a newer one.
    const quint64 generation = ++loadGeneration_;
    // The answer comes back through the application object, which outlives
    // the view, and is dropped on the GUI thread when the view has gone (the
    // window may close while the folder is still being read).
    QPointer<HistoryView> view(this);
    // The task carries its own capture of the store, so the worker thread never reads the view's
    // members. The view pointer only passes through and is looked at again on the GUI thread.
    ui::workPool().start([view, generation, store = services_.store] {
        std::vector<TestSummaryItem> tests = store.loadSummaries();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [view, generation, tests = std::move(tests)]() mutable {
                if (view && generation == view->loadGeneration_) {
                    view->setTests(std::move(tests));
                    // Emitted after setTests(), so a listener finds the new rows already in place.
                    emit view->listLoaded();
                }
            },
            Qt::QueuedConnection);
    });
}

void HistoryView::setTests(std::vector<TestSummaryItem> tests)
{
    tests_ = std::move(tests);
    rebuildRows();
}

void HistoryView::rebuildRows()
{
    // Takes items from the front until only the stretch is left.
    while (rowsLayout_->count() > 1) {
        QLayoutItem* item = rowsLayout_->takeAt(0);
        // A taken layout item belongs to the caller and is deleted here, but its widget is only
        // discarded: the button whose click led to this rebuild may be inside it.
        if (item->widget() != nullptr) {
            DiscardWidgets::discard(item->widget());
        }
        delete item;
    }
    // The rows come back in the order and number of tests_, which lets one index serve both lists
    // below.
    const std::vector<HistoryRow> rows = HistoryList::rows(tests_, services_.modelLookup);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const HistoryRow& row = rows[index];
        // A copy, because the click handlers below keep the test for as long as the row lives,
        // while tests_ may be replaced or shortened in the meantime.
        const TestSummaryItem test = tests_[index];
        auto* line = new QWidget(listPage_);
        line->setObjectName(QStringLiteral("historyRow"));
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);

        auto* trash = new QToolButton(line);
        trash->setObjectName(QStringLiteral("deleteButton"));
        trash->setAutoRaise(true);
        trash->setFocusPolicy(Qt::NoFocus);
        trash->setFixedSize(28, 28);
        trash->setIcon(Symbols::icon(QStringLiteral("trash"), ui::TextStyle::secondary(), 12));
        trash->setToolTip(QStringLiteral("Delete test"));
        connect(trash, &QToolButton::clicked, this, [this, test] { requestDeletion(test); });
        layout->addWidget(trash);

        auto* open = new QPushButton(line);
        open->setObjectName(QStringLiteral("openButton"));
        open->setFlat(true);
        open->setFocusPolicy(Qt::NoFocus);
        open->setCursor(Qt::PointingHandCursor);
        auto* label = new QHBoxLayout(open);
        label->setContentsMargins(4, 4, 4, 4);
        auto* names = new QVBoxLayout;
        names->setSpacing(3);
        names->addWidget(ui::textLabel(row.chip, Fonts::system(13, Fonts::semibold), ui::TextStyle::primary(), open));
        names->addWidget(ui::textLabel(row.model, Fonts::system(11), ui::TextStyle::secondary(), open));
        label->addLayout(names);
        label->addStretch();
        auto* facts = new QVBoxLayout;
        facts->setSpacing(3);
        auto* top = new QHBoxLayout;
        top->setSpacing(6);
        top->addStretch();
        if (row.interrupted) {
            auto* badge = ui::textLabel(QStringLiteral("INTERROTTO"), Fonts::system(10, Fonts::bold),
                                        ui::SystemColor::red(), open);
            badge->setObjectName(QStringLiteral("interruptedBadge"));
            top->addWidget(badge);
        }
        top->addWidget(ui::textLabel(row.duration, Fonts::system(12, Fonts::medium), ui::TextStyle::primary(), open));
        facts->addLayout(top);
        auto* date = ui::textLabel(row.date, Fonts::system(11), ui::TextStyle::tertiary(), open);
        date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        facts->addWidget(date);
        label->addLayout(facts);
        auto* score = ui::textLabel(row.score, Fonts::system(18, Fonts::bold), Palette::color(row.scoreColor), open);
        score->setObjectName(QStringLiteral("scoreLabel"));
        score->setFixedWidth(80);
        score->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->addWidget(score);
        // The labels cover the button, so they let the mouse through; hover, press and click then
        // reach the button wherever the pointer is in the row.
        for (QLabel* child : open->findChildren<QLabel*>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        // A push button takes its size hint from its own text and icon, not from a layout placed
        // inside it. Without this minimum the row could become too low for its labels.
        open->setMinimumHeight(label->sizeHint().height());
        connect(open, &QPushButton::clicked, this, [this, test] { openReport(test); });
        layout->addWidget(open, 1);
        // Inserting just before the stretch keeps the rows in the order of tests_ and the stretch
        // at the end.
        rowsLayout_->insertWidget(rowsLayout_->count() - 1, line);
    }
    stack_->setCurrentWidget(tests_.empty() ? emptyState_ : stack_->widget(1));
}

void HistoryView::openReport(const TestSummaryItem& test)
{
    // Without this service a click on a row does nothing.
    if (services_.openStoredReport) {
        services_.openStoredReport(test.url);
    }
}

// The question is answered before anything is touched; on a refusal the file and the list both
// stay as they are.
void HistoryView::requestDeletion(const TestSummaryItem& test)
{
    if (services_.confirmDeletion(this, HistoryList::deletionMessage(test))) {
        deleteTest(test);
    }
}

void HistoryView::deleteTest(const TestSummaryItem& test)
{
    // Only the file name goes into the log, not the folder it lies in.
    const QString name = QString::fromStdString(test.url.filename().string());
    if (!services_.store.deleteTest(test.url)) {
        // The file is still there: the row stays, and the next listing shows it too.
        services_.log(QStringLiteral("History: could not delete test ") + name);
        return;
    }
    services_.log(QStringLiteral("History: deleted test ") + name);
    // The entry is removed by its identifier and not by its position, since the list may have been
    // loaded again while the question was open. The folder is not read again; the rows are rebuilt
    // from what remains, and removing the last test brings up the empty notice.
    std::erase_if(tests_, [&](const TestSummaryItem& item) { return item.id == test.id; });
    rebuildRows();
}
