#pragma once

#include <QPointF>
#include <QWidget>
#include <functional>

// A strip between two resizable parts that the operator drags. Every drag step reports the
// pointer's movement along the grip's axis; the drag ends once, with `onEnd`, however it ends:
// a release, or a cancel by a lost mouse grab, a focus change, a hidden grip or a window that
// stops being active.
class ResizeGrip : public QWidget {
    Q_OBJECT
public:
    struct Params {
        bool isDark = false;
        // The step in px: to the right for a column grip, downwards for a horizontal grip.
        std::function<void(double)> onDrag = {};
        std::function<void()> onEnd = {};
        // A column grip's 1 px line through its middle (the pill then shows only while active).
        bool showLine = false;
    };

    static constexpr int kThickness = 8;
    static constexpr QRgb kLineDark = 0xFF334155;
    static constexpr QRgb kLineLight = 0xFFE2E8F0;
    static constexpr double kPillLength = 42;
    static constexpr double kPillThickness = 3;
    static constexpr double kPillRadius = 2;

    bool isHovered() const { return m_hovered; }
    bool isDragging() const { return m_dragging; }
    bool isActive() const { return m_hovered || m_dragging; }
    const Params& params() const { return m_params; }
    void setDark(bool isDark);

protected:
    ResizeGrip(Qt::Orientation axis, Params params, QWidget* parent);

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void endDrag();
    double along(const QPointF& point) const;

    Qt::Orientation m_axis;
    Params m_params;
    bool m_hovered = false;
    bool m_dragging = false;
    double m_lastPosition = 0;
    QMetaObject::Connection m_focusWatch;
};

// The 8 px wide grip between two side-by-side columns.
class ColumnSplitGrip : public ResizeGrip {
    Q_OBJECT
public:
    explicit ColumnSplitGrip(Params params, QWidget* parent = nullptr)
        : ResizeGrip(Qt::Horizontal, std::move(params), parent)
    { }
};

// The 8 px high grip between an upper and a lower part.
class HorizontalResizeGrip : public ResizeGrip {
    Q_OBJECT
public:
    explicit HorizontalResizeGrip(Params params, QWidget* parent = nullptr)
        : ResizeGrip(
            Qt::Vertical,
            [&params] {
                params.showLine = false;
                return std::move(params);
            }(),
            parent)
    { }
};
