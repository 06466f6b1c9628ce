#pragma once

#include <QWidget>

// The body of a monitor panel: its one child fills it, and under the child, while asked to, a
// checkerboard of 12 px cells in the monitor's rounded 16:9 frame, so that a transparent
// output picture shows it through.
class MonitorStack : public QWidget {
    Q_OBJECT
public:
    // The header height of the two panels holding a monitor (Preview and Go Live), which stand
    // side by side.
    static constexpr int kPanelHeaderHeight = 44;

    explicit MonitorStack(QWidget* parent = nullptr);

    void setChild(QWidget* child);
    QWidget* child() const { return m_child; }
    void setCheckerboard(bool shown);
    bool showsCheckerboard() const { return m_checkerboard; }

    // The monitor's frame inside a box: 16:9, centred, inset by 10.
    static QRectF frameIn(const QRectF& box);
    // The same frame, rounded to pixels, for a child that fills only the frame.
    QRect frame() const;
    // Puts a picture that paints itself (a video) on the frame, its corners cut to the frame's
    // rounded corners like every other monitor picture.
    static void placeInFrame(QWidget* picture, const QRect& frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_child = nullptr;
    bool m_checkerboard = false;
};
