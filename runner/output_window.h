#pragma once

#include <QImage>
#include <QWidget>

class QScreen;

// The borderless window that shows the live picture on one extended display: always on top,
// never taking the keyboard focus, black where the picture does not reach. It is made once
// per display and only hidden when closed, so the last picture is still there when it opens
// again. Video, dim, overlay and blackout cover are child views over the picture it paints
// (video_views.h).
class OutputWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* titlePrefix = "Orlinde Live · ";

    explicit OutputWindow(const QString& displayName);

    // Covers `screen` and shows the window without activating it.
    void showOn(QScreen* screen);

    // The picture to show, scaled to fit and centred; painted on the next pass of the event
    // loop. Premultiplied RGBA; the image may wrap bytes that it keeps alive itself.
    void setFrame(QImage frame);
    const QImage& frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_frame;
    QMetaObject::Connection m_screenGeometry;
};
