#pragma once

#include "platform/video/mpv_frame_renderer.h"

#include <QColor>
#include <QImage>
#include <QWidget>

// The views an output window stacks over the frame it paints, back to front: the video, the
// dim over a background video, the overlay that shows the frames over it, and the blackout
// cover. Each covers the whole window and follows its size.
class StackView : public QWidget {
    Q_OBJECT

public:
    explicit StackView(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The picture of a player, rendered elsewhere at this view's size in pixels.
class VideoView : public StackView {
    Q_OBJECT

public:
    explicit VideoView(QWidget* window);

    QSize pixelSize() const;
    // A picture not yet painted is painted before `frame` takes its place. `replacedUnseen`:
    // pictures that were replaced on their way here, never to be shown.
    void showFrame(VideoFrame frame, quint64 replacedUnseen = 0);
    const QImage& image() const { return m_frame.image; }

    // Pictures that arrived, and pictures replaced before they were ever painted.
    quint64 framesShown() const { return m_framesShown; }
    quint64 framesNeverPainted() const { return m_framesNeverPainted; }

Q_SIGNALS:
    void pixelSizeChanged(QSize pixels);
    // After a picture was painted, with the time libmpv announced it (steady clock).
    void framePainted(qint64 announcedNs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    VideoFrame m_frame;
    bool m_painted = true;
    quint64 m_framesShown = 0;
    quint64 m_framesNeverPainted = 0;
};

// A plain colour over everything beneath: the dim (black, part transparent) and the blackout
// cover (black or white). Paints nothing while its colour is unset.
class ColourView : public StackView {
    Q_OBJECT

public:
    explicit ColourView(QWidget* window);

    void setColour(const QColor& colour);
    const QColor& colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
};

// The live frames over a background video: premultiplied RGBA, scaled to fit and centred,
// transparent wherever the frame is.
class OverlayView : public StackView {
    Q_OBJECT

public:
    explicit OverlayView(QWidget* window);

    void setFrame(QImage frame);
    const QImage& frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_frame;
};
