#pragma once

// The dimming of readings that need privileged telemetry. Without it the
// dashboard does not hide those readings: it shows them faded and without
// colour, so the layout stays the same and the user sees what authorization
// adds.
//
//   PrivilegedRowDim   rows of readings inside a card: opacity 0.28, fully grey;
//   PrivilegedCardDim  a whole card: opacity 0.25, fully grey, with the
//                      "REQUIRES AUTHORIZATION" badge centred over it in full
//                      colour.
//
// Each wraps a content widget; setHasData(true) shows it unchanged. The fade
// is a graphics effect on the content, so controls inside keep working: only
// the badge's own area covers the card beneath it.

#include <QGraphicsEffect>
#include <QWidget>

class QLabel;

namespace Dimming {

// How dimmed content looks, from the inside out.
struct Look {
    double opacity = 1.0;
    double greyscale = 0.0;  // 0 keeps the colours, 1 is fully grey
    bool badge = false;

    friend bool operator==(const Look&, const Look&) = default;
};

Look rowLook(bool hasData);
Look cardLook(bool hasData);

}  // namespace Dimming

// Draws its source at an opacity after turning it grey by an amount.
class GreyscaleOpacityEffect : public QGraphicsEffect {
    Q_OBJECT

public:
    explicit GreyscaleOpacityEffect(QObject* parent = nullptr);

    void setLook(double opacity, double greyscale);
    double opacity() const { return opacity_; }
    double greyscale() const { return greyscale_; }

protected:
    void draw(QPainter* painter) override;

private:
    double opacity_ = 1.0;
    double greyscale_ = 0.0;
};

// The badge: the "lock.fill" symbol (11 px, bold) and "REQUIRES AUTHORIZATION"
// (10 px heavy, tracking 0.6), 6 px apart, in the primary colour, padded 12
// by 7 px, on a capsule of the window's material outlined 1.5 px inside its
// edge in the amber accent.
class AuthorizationBadge : public QWidget {
    Q_OBJECT

public:
    explicit AuthorizationBadge(QWidget* parent = nullptr);

    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* symbol_;
    QLabel* title_;
};

class PrivilegedRowDim : public QWidget {
    Q_OBJECT

public:
    // Wraps the content (reparented into this widget); dimmed until told it has data.
    explicit PrivilegedRowDim(QWidget* content, QWidget* parent = nullptr);

    void setHasData(bool hasData);
    bool hasData() const { return hasData_; }
    QWidget* content() const { return content_; }
    // The look now in force.
    Dimming::Look look() const { return Dimming::rowLook(hasData_); }

private:
    QWidget* content_;
    GreyscaleOpacityEffect* effect_;
    bool hasData_ = false;
};

class PrivilegedCardDim : public QWidget {
    Q_OBJECT

public:
    explicit PrivilegedCardDim(QWidget* content, QWidget* parent = nullptr);

    void setHasData(bool hasData);
    bool hasData() const { return hasData_; }
    QWidget* content() const { return content_; }
    AuthorizationBadge* badge() const { return badge_; }
    Dimming::Look look() const { return Dimming::cardLook(hasData_); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBadge();

    QWidget* content_;
    GreyscaleOpacityEffect* effect_;
    AuthorizationBadge* badge_;
    bool hasData_ = false;
};
