#pragma once

// A plain-text label for a value that may be longer than its column: it asks
// for the whole text's width, and where its layout gives it less it shows the
// text cut at the end with "…" and the whole text as its tool tip. It can
// shrink to the ellipsis alone, so a long value neither widens its column nor
// is clipped mid-letter.

#include <QLabel>

class ElidedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    // The whole text (text() is what is shown).
    const QString& wholeText() const { return wholeText_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString wholeText_;
};
