#pragma once

// One cell of the frequency cards: a core of the CPU card or a cluster of the
// GPU card. 52 px wide on a rounded control-background (radius 4), padded 4
// px above and below: a 2 px bar as wide as the cell, 3 px below it the
// value (13 px bold, monospaced), 3 px below that the unit (8 px medium,
// secondary). Drawn in one paint, no child widgets, as a row may hold many
// cells that change every second; the background and the texts are prepared
// once and reused.

#include <QColor>
#include <QPixmap>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <vector>

class FlowLayout;

class FrequencyCell final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 52;

    explicit FrequencyCell(QWidget* parent = nullptr);

    // The value text with the bar's and the value's colours.
    void setReading(const QString& value, const QColor& bar, const QColor& valueColour);
    const QString& value() const { return value_; }
    const QColor& barColour() const { return bar_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The rounded background, drawn once for all cells of a size and colour.
    static QPixmap background(QSize size, const QColor& colour, qreal ratio);
    // The text laid out once (texts repeat), shared by all cells; `font` is
    // one of the cell's own fonts.
    static const QStaticText& laidOut(const QString& text, const QFont& font);
    static void drawCentred(QPainter& painter, const QRect& box, const QStaticText& text);

    QString value_;
    QColor bar_;
    QColor valueColour_;
};

// A wrapping row of cells (FlowLayout, spacing 4) that keeps exactly as many
// cells as asked, reusing the ones it has.
class FrequencyCellFlow final : public QWidget {
    Q_OBJECT

public:
    explicit FrequencyCellFlow(QWidget* parent = nullptr);

    // Makes or removes cells so that `count` remain; returns them in order.
    const std::vector<FrequencyCell*>& resize(std::size_t count);
    const std::vector<FrequencyCell*>& cells() const { return cells_; }

private:
    FlowLayout* layout_;
    std::vector<FrequencyCell*> cells_;
};
