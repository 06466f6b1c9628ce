#pragma once

#include <QImage>
#include <QWidget>
#include <optional>
#include <utility>

class QRegion;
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
    // loop. Premultiplied ARGB32, or premultiplied RGBA as it arrives (turned into the window's
    // order as it is painted); the image may wrap bytes that it keeps alive itself. It is fitted
    // to the window's device pixels when painted: straight into them when the whole window is
    // painted, else once aside and painted as it is from then on.
    //
    // `change` tells which frame this is and which of its rows [first, end) may differ from the
    // frame numbered `previous` (a number 0 or no rows: any row may): when the window still
    // holds the picture of that frame, it fits only those rows again.
    struct FrameChange {
        quint64 number = 0;
        quint64 previous = 0;
        std::optional<std::pair<int, int>> rows;
    };
    void setFrame(QImage frame, const FrameChange& change);
    void setFrame(QImage frame);
    const QImage& frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A hidden or resized window may get new pixels, even at the old address.
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updatePicture(const QSize& deviceSize, qreal ratio);
    // Fits the frame straight into the window's pixels when the whole window is painted into an
    // image of its own; whether it did.
    bool paintFittedInPlace(
        QPainter& painter, const QRegion& region, const QSize& deviceSize, qreal ratio);
    // The frame in the raster engine's premultiplied ARGB32 order: itself, or its colours turned
    // into `m_argbFrame` (once a frame).
    const QImage& argbFrame();

    QImage m_frame;
    // Kept from one frame to the next, written over.
    QImage m_argbFrame;
    bool m_argbFrameCurrent = false;
    // How often the frame has been painted since it was set.
    int m_framePaints = 0;
    // What paintEvent copies into the window: the frame fitted on black at the device size,
    // either the frame itself (when it fills the screen pixel for pixel) or `m_fitted`.
    QImage m_picture;
    // Kept from one frame to the next: a new 33 MB picture for a 4K screen costs more in page
    // faults than scaling into it.
    QImage m_fitted;
    QMetaObject::Connection m_screenGeometry;
    quint64 m_frameNumber = 0;
    // The window's own pixels as the last paint that fitted the whole frame into them left
    // them, and the frame rows changed since then; known only while nothing else painted there
    // (no child views over the picture, no other kind of paint since).
    struct HeldPicture {
        const uchar* bits = nullptr;
        QSize size;
        qsizetype stride = 0;
        std::pair<int, int> rowsChangedSince {0, 0};
    };
    std::optional<HeldPicture> m_held;
};
