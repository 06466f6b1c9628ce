#pragma once

#include <QIcon>
#include <QPointer>
#include <QRgb>
#include <QWidget>

class QAbstractButton;
class QPainter;
class QVariantAnimation;

// The kit's progress ring: an arc turning over a faint track of the same colour. It turns
// only while shown; a still picture of it (a photograph of the page) shows the arc at rest.
class AppSpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTurnMs = 900;

    // `size` is the ring's outer diameter in logical pixels.
    AppSpinner(int size, QRgb color, double strokeWidth = 2, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {m_size, m_size}; }
    QRgb color() const { return m_color; }
    void setColor(QRgb color);
    bool isTurning() const;

    // The ring in a box, for painters that draw a spinner into their own picture; `angle` in
    // degrees, clockwise from three o'clock.
    static void paintRing(
        QPainter& painter, const QRectF& box, QRgb color, double strokeWidth, double angle);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_size;
    QRgb m_color;
    double m_stroke;
    double m_angle = 0;
    QVariantAnimation* m_turn;
};

// A page that shows only a spinner in its middle (what a list or a body shows while it loads);
// the spinner is named `name`.
QWidget* makeCentredSpinner(
    const QString& name, int size, QRgb color, double strokeWidth, QWidget* parent = nullptr);

// A turning ring in place of a button's icon while it spins (also while the button is
// disabled, which it usually is meanwhile); the button's own icon and icon size come back when
// it stops. Owned by the button.
class ButtonSpinner : public QObject {
    Q_OBJECT
public:
    ButtonSpinner(QAbstractButton* button, int size, QRgb color, double strokeWidth = 2);

    void setSpinning(bool spinning);
    bool isSpinning() const { return m_spinning; }

private:
    void showAngle(double angle);

    QPointer<QAbstractButton> m_button;
    int m_size;
    QRgb m_color;
    double m_stroke;
    bool m_spinning = false;
    QIcon m_icon;
    QSize m_iconSize;
    QVariantAnimation* m_turn;
};
