#pragma once

#include <QGraphicsView>

class QGraphicsProxyWidget;

// Lays its child out once on the 1920×1080 output canvas (inset 58 px left and right, 32 px
// top and bottom, so the child is 1804×1016) and shows the canvas uniformly scaled to the
// largest size that fits, centred. The child stays interactive.
class VirtualCanvas : public QGraphicsView {
    Q_OBJECT
public:
    explicit VirtualCanvas(QWidget* child = nullptr, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    void setChild(QWidget* child);
    // The current scale from canvas px to widget px.
    double canvasScale() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refit();

    QGraphicsScene* m_scene;
    QWidget* m_frame; // the 1920×1080 canvas holding the child inside its insets
    QWidget* m_child = nullptr;
};
