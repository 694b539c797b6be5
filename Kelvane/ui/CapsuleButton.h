#pragma once

// The dashboard's drawn buttons: a symbol and a title (13 px semibold, 8 px
// apart), padded 24 px left and right and 10 px top and bottom, on a filled
// capsule. Two looks share that layout:
//   capsule: white foreground on the button's own fill (red for Stop, the
//            secondary colour for Cancel);
//   accent:  black at 0.85 on the amber accent (Start, Grant Authorization,
//            Open System Settings).
// Like every button that draws its own look, it takes no keyboard focus.

#include <QAbstractButton>
#include <QFont>

#include <optional>

#include "ui/Colors.h"

class CapsuleButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Look { capsule, accent };

    // An accent button; setLook() with a fill makes it a capsule one.
    CapsuleButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    // The symbol and the weight it is drawn at.
    void setSymbol(const QString& symbol, QFont::Weight weight = QFont::Normal);
    void setTitle(const QString& title);
    // The accent look, or the capsule look with its fill.
    void setAccentLook();
    void setCapsuleLook(const ui::DynamicColor& fill);

    Look look() const { return look_; }
    const QString& symbol() const { return symbol_; }
    QFont::Weight symbolWeight() const { return symbolWeight_; }
    QString title() const { return text(); }
    // The colours the button draws with now.
    QColor foregroundColor() const;
    QColor fillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;

    Look look_ = Look::accent;
    ui::DynamicColor fill_;
    QString symbol_;
    QFont::Weight symbolWeight_ = QFont::Normal;
};
