#pragma once

#include "core/style/app_typography.h"
#include "features/stage/render/canvas_text_style.h"
#include "platform/time/clock.h"

#include <QRgb>
#include <QWidget>
#include <functional>
#include <memory>

// Small pieces the Verse Context tab's columns share.
namespace context_tab {

QRgb textColor(bool isDark);
QRgb mutedColor(bool isDark);
QRgb dividerColor(bool isDark);
// The accent tint and border of a marked row.
QRgb accentFill(bool isDark);
QRgb accentBorder(bool isDark);
// A widget text style as the verse painters take it, at a text scale.
CanvasTextStyle canvasStyle(const TextStyle& style, double scale, QRgb color);

} // namespace context_tab

// A square, borderless icon button that never takes the keyboard focus.
class ContextIconButton : public QWidget {
    Q_OBJECT
public:
    ContextIconButton(const QString& asset, double iconSize, int boxSize, QRgb color,
        const QString& tooltip, std::function<void()> onTap, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_box, m_box}; }
    void setLongPress(std::function<void()> onLongPress) { m_onLongPress = std::move(onLongPress); }
    // Runs the tap action (what a click does).
    void tap();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_asset;
    double m_iconSize;
    int m_box;
    QRgb m_color;
    std::function<void()> m_onTap;
    std::function<void()> m_onLongPress;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_longPressed = false;
    std::unique_ptr<ClockTimer> m_pressTimer;
};

// A 40 px strip in the sub-header colour.
class ContextHeaderStrip : public QWidget {
    Q_OBJECT
public:
    explicit ContextHeaderStrip(bool isDark, QWidget* parent = nullptr);
    static constexpr int kHeight = 40;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_isDark;
};
