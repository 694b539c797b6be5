/*
 * Lays out the required-update screen and routes its buttons and keys to quitting or updating. The
 * presenter's result is computed once in the constructor and kept; the notes document is written
 * from it again whenever the viewport's width, the palette or the style changes, because tab
 * positions and colours are fixed in the text formats. Keys that the focused child leaves
 * unhandled climb to this widget, so the screen needs the focus inside it, which showEvent() sees
 * to. Both ways to start an update end in runUpdate().
 */
#include "updates/RequiredUpdateView.h"

#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "Platform/Workspace.h"
#include "updates/UpdateWidgets.h"
#include "updates/Updater.h"
#include "ui/Symbols.h"

namespace {

using namespace updatewidgets;

// The application's quit key, which "Esci" answers.
const QKeySequence quitKey(Qt::CTRL | Qt::Key_Q);

bool isQuitKey(const QKeyEvent* event)
{
    // The whole combination is compared, so a further modifier such as Shift makes it a different
    // key.
    return QKeySequence(event->keyCombination()) == quitKey;
}

bool isReturnKey(const QKeyEvent* event)
{
    // Enter on the numeric keypad carries the keypad modifier; masking it lets that key count as a
    // plain Return, while Ctrl+Return still does not.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QTextCharFormat textFormat(const QFont& font, const QColor& color)
{
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(color);
    return format;
}

// A block of notes with the space above it and 2 points of extra line spacing.
QTextBlockFormat lineFormat(qreal spaceAbove)
{
    QTextBlockFormat format;
    format.setTopMargin(spaceAbove);
    format.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
    return format;
}

// The notes panel's text: one document for every release block, with the
// version, badge and date row, headings, bullet items and text lines.
class NotesWriter {
public:
    // The document must be empty, since writing starts in its first block. Colours are resolved
    // against the widget here, once, so a change of palette needs a new writer.
    NotesWriter(QTextDocument& document, const QWidget* style)
        : cursor_(&document)
        , header_(textFormat(Fonts::system(12, Fonts::semibold), ui::TextStyle::primary().resolved(style)))
        , date_(textFormat(Fonts::system(11), ui::TextStyle::tertiary().resolved(style)))
        , heading_(textFormat(Fonts::system(12, Fonts::semibold), ui::TextStyle::secondary().resolved(style)))
        , text_(textFormat(Fonts::system(12), ui::TextStyle::secondary().resolved(style)))
        , badge_(textFormat(Fonts::system(9, Fonts::bold), ui::SystemColor::orange().resolved(style)))
    {
        badge_.setBackground(ui::SystemColor::orange().withOpacity(0.2).resolved(style));
        // The indent is the bullet's width plus a gap of 6: a bullet 5 wide gives 11, where both
        // the item's text and its wrapped lines start.
        bulletIndent_ = QFontMetricsF(text_.font()).horizontalAdvance(QStringLiteral("•")) + 6;
    }

    // Appends one release: its header row, then a block for each line. setRowWidth() must come
    // first, because the date's tab stop is placed at that width. insertText() takes the strings
    // as plain text, so markup in the notes shows as typed.
    void release(const ReleaseBlock& block)
    {
        QTextBlockFormat row = lineFormat(first_ ? 0 : 16);
        // The date stands at the right end of the row.
        row.setTabPositions({QTextOption::Tab(rowWidth_, QTextOption::RightTab)});
        startBlock(row);
        cursor_.insertText(block.header, header_);
        if (block.critical) {
            cursor_.insertText(QStringLiteral(" "), header_);
            // En spaces inside the badge's fill pad it left and right.
            cursor_.insertText(QStringLiteral("\u2002") + QLatin1String(criticalBadge) + QStringLiteral("\u2002"),
                               badge_);
        }
        // Without a date the tab is left out too, and the row ends after the version or badge.
        if (!block.date.isEmpty()) {
            cursor_.insertText(QStringLiteral("\t") + block.date, date_);
        }
        for (const ReleaseNotes::Line& line : block.lines) {
            switch (line.kind) {
            case ReleaseNotes::Line::Kind::heading:
                startBlock(lineFormat(4 + 2));
                cursor_.insertText(line.text, heading_);
                break;
            case ReleaseNotes::Line::Kind::item: {
                // A hanging indent: a long item wraps under its text, not
                // under the bullet.
                QTextBlockFormat item = lineFormat(4);
                item.setLeftMargin(bulletIndent_);
                // The negative indent pulls only the first line back to the edge, where the bullet
                // stands; the tab then carries the text to the margin.
                item.setTextIndent(-bulletIndent_);
                item.setTabPositions({QTextOption::Tab(bulletIndent_, QTextOption::LeftTab)});
                startBlock(item);
                cursor_.insertText(QStringLiteral("•\t") + line.text, text_);
                break;
            }
            case ReleaseNotes::Line::Kind::text:
                startBlock(lineFormat(4));
                cursor_.insertText(line.text, text_);
                break;
            }
        }
    }

    // Called after the last release. If no release was written, the mark becomes the first block
    // and gets no space above it.
    void cutMark()
    {
        startBlock(lineFormat(first_ ? 0 : 16));
        cursor_.insertText(notesCutMark, text_);
    }

    void setRowWidth(qreal width) { rowWidth_ = width; }

private:
    // An empty document already holds one block. The first call formats that block instead of
    // inserting another, which would leave a blank line at the top.
    void startBlock(const QTextBlockFormat& format)
    {
        if (first_) {
            cursor_.setBlockFormat(format);
            first_ = false;
        } else {
            cursor_.insertBlock(format);
        }
    }

    QTextCursor cursor_;
    QTextCharFormat header_;
    QTextCharFormat date_;
    QTextCharFormat heading_;
    QTextCharFormat text_;
    QTextCharFormat badge_;
    qreal bulletIndent_ = 0;
    // Width available to the text, without the document margins; right edge for the dates.
    qreal rowWidth_ = 0;
    // True until the first block is written; also decides whether space is left above a release or
    // the cut mark.
    bool first_ = true;
};

}  // namespace

// The updater and the workspace are held by reference and must outlive the view. The quit function
// must not be empty, as it is called without a test. The required update is copied, so the
// caller's object may go away.
RequiredUpdateView::RequiredUpdateView(const UpdateGate::Required& required, const QString& installedLabel,
                                       Updater& updater, platform::Workspace& workspace, std::function<void()> quit,
                                       QWidget* parent)
    : QWidget(parent)
    , required_(required)
    , screen_(presentRequiredUpdate(required, installedLabel))
    , updater_(updater)
    , workspace_(workspace)
    , quit_(std::move(quit))
{
    setFixedSize(520, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(28, 28, 28, 20);
    header->setSpacing(12);
    header->addWidget(Symbols::applicationIcon(80, this), 0, Qt::AlignHCenter);
    QLabel* title = plainLabel(screen_.title, Fonts::system(17, Fonts::bold), ui::TextStyle::primary(), this);
    title->setAlignment(Qt::AlignHCenter);
    title->setObjectName(QStringLiteral("title"));
    header->addWidget(title);
    QLabel* message = plainLabel(screen_.message, Fonts::system(12), ui::TextStyle::secondary(), this);
    message->setAlignment(Qt::AlignHCenter);
    message->setObjectName(QStringLiteral("message"));
    header->addWidget(message);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    auto* notes = new QVBoxLayout;
    notes->setContentsMargins(28, 16, 28, 20);
    notes->setSpacing(8);
    QLabel* caption =
        plainLabel(screen_.notesCaption, Fonts::system(12, Fonts::semibold), ui::TextStyle::secondary(), this);
    notes->addWidget(caption);
    notes_ = new QTextEdit(this);
    notes_->setObjectName(QStringLiteral("notes"));
    notes_->setReadOnly(true);
    notes_->setAcceptRichText(false);
    // Set after setReadOnly(), which changes the interaction flags itself and would otherwise
    // override the keyboard selection asked for here.
    notes_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A bar that is always there keeps the viewport's width independent of the text's length. If
    // it came and went, writing the notes could resize the viewport and so cause another rewrite.
    notes_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    notes_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    notes_->document()->setDocumentMargin(16);
    notes_->document()->setUndoRedoEnabled(false);
    // The release rows end where the text does.
    notes_->viewport()->installEventFilter(this);
    notes->addWidget(notes_, 1);
    layout->addLayout(notes, 1);
    layout->addWidget(divider(this));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(28, 16, 28, 16);
    buttons->addStretch(1);
    quitButton_ = new QPushButton(screen_.quitTitle, this);
    updateButton_ = new QPushButton(screen_.updateTitle, this);
    // Return belongs to the screen, not to whichever button has the focus.
    quitButton_->setAutoDefault(false);
    // With auto-default off, the quit button does not take Return when it has the focus; the key
    // climbs to keyPressEvent(), which runs the update.
    updateButton_->setAutoDefault(false);
    updateButton_->setDefault(true);
    buttons->addWidget(quitButton_);
    buttons->addWidget(updateButton_);
    layout->addLayout(buttons);

    connect(quitButton_, &QPushButton::clicked, this, [this] { quit_(); });
    connect(updateButton_, &QPushButton::clicked, this, [this] { runUpdate(); });
    // Comes last because it needs notes_ in place. The viewport may not have its final width yet;
    // the resize that follows writes the notes again.
    writeNotes();
}

// Rebuilds the whole document from screen_, so it can be called any number of times. Each call
// returns the reader to the top and drops a selection.
void RequiredUpdateView::writeNotes()
{
    QTextDocument& document = *notes_->document();
    document.clear();
    NotesWriter writer(document, this);
    // The document margin lies on both sides: a viewport 450 wide with a margin of 16 leaves 418
    // for the rows. The floor of 0 covers a viewport narrower than its margins.
    writer.setRowWidth(std::max<qreal>(0, notes_->viewport()->width() - 2 * document.documentMargin()));
    for (const ReleaseBlock& block : screen_.releases) {
        writer.release(block);
    }
    if (screen_.notesCut) {
        writer.cutMark();
    }
    // The view's own cursor moved along with the text: back to the top.
    notes_->moveCursor(QTextCursor::Start);
}

bool RequiredUpdateView::event(QEvent* event)
{
    // The quit key is the screen's while it has the focus: the window's own
    // shortcut for it stays silent.
    if (event->type() == QEvent::ShortcutOverride && isQuitKey(static_cast<QKeyEvent*>(event))) {
        // Accepting the override makes Qt deliver the key as an ordinary key press instead of a
        // shortcut; keyPressEvent() then does the quitting.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool RequiredUpdateView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == notes_->viewport() && event->type() == QEvent::Resize) {
        auto* resize = static_cast<QResizeEvent*>(event);
        // Only the width moves the date's tab stop; a change of height alone keeps the text and
        // the reader's place. The viewport already has its new size when this event arrives.
        if (resize->size().width() != resize->oldSize().width()) {
            writeNotes();
        }
    }
    // The event is passed on, not consumed, so the text edit still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void RequiredUpdateView::keyPressEvent(QKeyEvent* event)
{
    if (isQuitKey(event)) {
        event->accept();
        quit_();
        return;
    }
    if (isReturnKey(event)) {
        event->accept();
        runUpdate();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RequiredUpdateView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The keys reach the screen only through the focus: it takes it when it
    // replaces the window's content.
    QWidget* focus = window()->focusWidget();
    // A focus already inside the screen is kept, so showing it again does not move the user from
    // one button to the other.
    if (!focus || !isAncestorOf(focus)) {
        updateButton_->setFocus(Qt::OtherFocusReason);
    }
}

void RequiredUpdateView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        writeNotes();
    }
}

// The action is chosen at the time of the click, not when the screen is built, so it follows the
// updater's state at that moment. The screen stays open whatever the outcome.
void RequiredUpdateView::runUpdate()
{
    const UpdateAction action = updateAction(updater_.controller() != nullptr, required_.download);
    switch (action.kind) {
    case UpdateAction::Kind::checkForUpdates: updater_.checkForUpdates(); break;
    case UpdateAction::Kind::openDownload: workspace_.openURL(action.url); break;
    case UpdateAction::Kind::nothing: break;
    }
}
