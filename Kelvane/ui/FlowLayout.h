#pragma once

// FlowLayout places its children left to right in rows and starts a new row
// when the next child would run past the width offered, like words wrapping
// in a paragraph. Every child keeps its ideal size (its size hint). The
// creator always states the spacing: the gap between neighbours in a row and
// between rows. The frequency cards use it with spacing 4 for their rows of
// core and GPU cluster cells.
//
// A Flow says more: a row whose children do not fit with the full gaps first
// closes its gaps down to a tighter spacing and only then wraps; the rows can
// be centred in the width and their children aligned on the row's middle or
// top; and wrapped rows can share the children out evenly (four children in
// two rows of two, not three and one). The report charts' legends use it.
//
// The arrangement is a pure function (arrange()) so it can be checked on its
// own. It fills a row greedily in child order; a later narrow child never
// moves up into an earlier row; the first child of a row never wraps, even
// when wider than the row (it then overflows); a child that
// ends exactly at the available width stays in the row. Every row has the
// same gaps: the widest that each row has room for, at most the spacing. The
// width it reports is the widest row's extent, never the offered width.
// Nothing is cached: each query measures every child again.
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
    struct Flow {
        qreal spacing = 0;  // between neighbours in a row, and between rows unless rowSpacing says otherwise
        // A row's gaps shrink down to this before its last child wraps; none
        // below 0 (the gaps stay the spacing).
        qreal tightSpacing = -1;
        qreal rowSpacing = -1;  // between rows; the spacing below 0
        // Horizontally: where each row sits in the width (left or centred);
        // vertically: where each child sits in its row (top or middle).
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
        // Wrapped rows hold as even a share of the children as the width
        // allows, in as few rows as the greedy fill makes.
        bool evenRows = false;
    };

    struct Arrangement {
        std::vector<QPointF> offsets;  // each child's top-left corner, in child order
        QSizeF size;                   // the whole arrangement

        friend bool operator==(const Arrangement&, const Arrangement&) = default;
    };

    // The arrangement of children of these sizes within the width (none:
    // unlimited, everything in one row).
    static Arrangement arrange(std::optional<qreal> availableWidth, const std::vector<QSizeF>& childSizes,
                               const Flow& flow);
    static Arrangement arrange(std::optional<qreal> availableWidth, const std::vector<QSizeF>& childSizes,
                               qreal spacing)
    {
        return arrange(availableWidth, childSizes, Flow{.spacing = spacing});
    }

    explicit FlowLayout(qreal spacing, QWidget* parent = nullptr);
    explicit FlowLayout(const Flow& flow, QWidget* parent = nullptr);
    ~FlowLayout() override;

    qreal flowSpacing() const { return flow_.spacing; }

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

    Flow flow_;
    QList<QLayoutItem*> items_;
};
