#pragma once

// Labels for the texts of the interface: plain text always (a text built from
// data is shown verbatim, never as markup), in the font and colour given; the
// colour follows the appearance.
//
// textLabel() is a QLabel. ParagraphLabel is for a text of several lines with
// extra space between them (the design's line spacing), which QLabel does not
// draw: each line of the text, wrapped at word boundaries to the width it is
// given, then the spacing, then the next line.

#include <QFont>
#include <QLabel>
#include <QWidget>

#include "ui/Colors.h"

namespace ui {

QLabel* textLabel(const QString& text, const QFont& font, const DynamicColor& color, QWidget* parent = nullptr);
// Rewrites the label's text only when it differs, so an unchanged figure
// costs no relayout.
void setText(QLabel* label, const QString& text);

class ParagraphLabel : public QWidget {
    Q_OBJECT

public:
    ParagraphLabel(const QString& text, const QFont& font, const DynamicColor& color, double lineSpacing,
                   QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    double lineSpacing() const { return lineSpacing_; }
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out for the width; with a painter, draws it too. The
    // height it takes.
    qreal layOut(qreal width, QPainter* painter) const;

    QString text_;
    double lineSpacing_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};

}  // namespace ui
