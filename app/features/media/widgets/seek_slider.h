#pragma once

#include <QWidget>
#include <functional>

// The position slider of the transport bars: a 3 px track in the accent colour up to the value,
// a thumb of radius 6 and, while pressed, a halo of radius 10. It is draggable only while
// enabled; during a drag it shows the dragged value and reports it once, on release.
class SeekSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTrackHeight = 3;
    static constexpr double kThumbRadius = 6;
    static constexpr double kHaloRadius = 10;

    explicit SeekSlider(QRgb accent, QRgb inactive, QWidget* parent = nullptr);

    // The range is 0..maximum; the shown value follows `value` except while dragging.
    void setRange(qint64 maximum);
    void setValue(qint64 value);
    void setDraggable(bool draggable);

    qint64 maximum() const { return m_maximum; }
    qint64 value() const { return m_value; }
    bool isDragging() const { return m_dragging; }
    bool isDraggable() const { return m_draggable; }

    // The value at an x position inside the widget.
    qint64 valueAt(double x) const;

    QSize sizeHint() const override { return {120, 2 * int(kHaloRadius)}; }

    // Called with each dragged value, and with the released one.
    std::function<void(qint64 value)> onDragged;
    std::function<void(qint64 value)> onReleased;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double trackLeft() const { return kHaloRadius; }
    double trackWidth() const;

    QRgb m_accent;
    QRgb m_inactive;
    qint64 m_maximum = 1;
    qint64 m_value = 0;
    bool m_draggable = false;
    bool m_dragging = false;
};
