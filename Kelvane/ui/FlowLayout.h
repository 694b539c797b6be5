#pragma once

// FlowLayout places its children left to right in rows and starts a new row
// when the next child would run past the width offered, like words wrapping
// in a paragraph. Every child keeps its ideal size (its size hint). `spacing`
// is both the gap between neighbours in a row and the gap between rows; the
// creator always states it. The frequency cards use it with spacing 4 for
// their rows of core and GPU cluster cells.
//
// The arrangement is a pure function (arrange()) so it can be checked on its
// own. It fills a row greedily in child order; a later narrow child never
// moves up into an earlier row; the first child of a row never wraps, even
// when wider than the row (it then overflows); a child that ends exactly at
// the available width stays in the row. The width it reports is the widest
// row's extent, never the offered width. Nothing is cached: each query
// measures every child again.
//
// As a QLayout it has height-for-width: its parent gets the height that the
// rows need at the width it offers. Hidden children take no place.

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QSizeF>

#include <optional>
#include <vector>

class FlowLayout : public QLayout {
    Q_OBJECT

public:
    struct Arrangement {
        std::vector<QPointF> offsets;  // each child's top-left corner, in child order
        QSizeF size;                   // the whole arrangement

        friend bool operator==(const Arrangement&, const Arrangement&) = default;
    };

    // The arrangement of children of these sizes within the width (none:
    // unlimited, everything in one row).
    static Arrangement arrange(std::optional<qreal> availableWidth, const std::vector<QSizeF>& childSizes,
                               qreal spacing);

    explicit FlowLayout(qreal spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    qreal flowSpacing() const { return spacing_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // The visible items and their ideal sizes.
    std::vector<QLayoutItem*> visibleItems() const;
    Arrangement arrangeItems(std::optional<qreal> contentWidth, const std::vector<QLayoutItem*>& items) const;

    qreal spacing_;
    QList<QLayoutItem*> items_;
};
