#pragma once

#include "core/style/app_colors.h"
#include "core/style/vertical_align_icon_painter.h"

#include <QPointer>
#include <QRgb>
#include <QWidget>
#include <functional>
#include <optional>

class QVariantAnimation;

// The painted vertical-alignment icon in a size × size square.
class VerticalAlignIcon : public QWidget {
    Q_OBJECT
public:
    VerticalAlignIcon(
        VerticalAlignSlot position, QRgb color, int size = 16, QWidget* parent = nullptr);

    VerticalAlignSlot position() const { return m_position; }
    void setPosition(VerticalAlignSlot position);
    QRgb color() const { return m_color; }
    void setColor(QRgb color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VerticalAlignSlot m_position;
    QRgb m_color;
    int m_size;
};

// Squares of `cellSize` in the two checker colours marking a transparent background.
class CheckerboardBackground : public QWidget {
    Q_OBJECT
public:
    explicit CheckerboardBackground(double cellSize = 12, QWidget* parent = nullptr);

    double cellSize() const { return m_cellSize; }
    void setCellSize(double cellSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_cellSize;
};

// Three 12 px dots in the theme's primary colour that rise by up to 8 px and brighten one
// after the other, every 1200 ms, for as long as the widget is shown.
class BouncingDotsLoader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCycleMs = 1200;

    explicit BouncingDotsLoader(QWidget* parent = nullptr);

    struct Dot {
        double raise; // px upwards
        double alpha; // 0.5 to 1
    };
    // The state of dot i (0..2) at controller value v (0..1).
    static Dot dotAt(double v, int i);

    QVariantAnimation* controller() const { return m_controller; }
    QSize sizeHint() const override { return {60, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_controller;
};

// An icon button that flashes green when clicked and fades back to its colour.
class FlashIconAction : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString assetPath = {};
        QString tooltip = {};
        std::function<void()> onTap = {}; // none: disabled
        QRgb color = AppColors::black;
        double size = 18;
        int flashDurationMs = 700;
    };

    explicit FlashIconAction(Params params, QWidget* parent = nullptr);

    bool isEnabledAction() const { return static_cast<bool>(m_params.onTap); }
    int flashCount() const { return m_flashCount; }
    bool flashed() const { return m_flashed; }
    // The colour the icon is drawn in right now.
    QRgb currentIconColor() const;
    QVariantAnimation* flashAnimation() const { return m_flash; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Params m_params;
    int m_flashCount = 0;
    bool m_flashed = false;
    bool m_hovered = false;
    QVariantAnimation* m_flash;
};

// Wraps a child in a box that glows in `flashColor` at alpha 0.3 for a moment when clicked.
class FlashOnTapIcon : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QWidget* child = nullptr;
        std::function<void()> onTap = {}; // none: disabled
        int flashDurationMs = 220;
        QRgb flashColor = AppColors::green;
        double borderRadius = 0;
    };

    explicit FlashOnTapIcon(Params params, QWidget* parent = nullptr);

    bool isGlowing() const { return m_glowing; }
    // Replaces the operation (none: the box ignores taps from now on).
    void setOnTap(std::function<void()> onTap);
    bool isEnabledAction() const { return static_cast<bool>(m_params.onTap); }
    // The box's background right now (animated between transparent and the glow).
    QRgb backgroundColor() const;
    QVariantAnimation* glowAnimation() const { return m_glow; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void handleTap();
    void setGlowing(bool glowing);

    Params m_params;
    bool m_glowing = false;
    QVariantAnimation* m_glow;
};
