#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <optional>

class QScreen;

// The borderless window that shows the live picture on one extended display: always on top,
// never taking the keyboard focus, black where the picture does not reach. It is made once
// per display and only hidden when closed, so the last picture is still there when it opens
// again.
class OutputWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* titlePrefix = "Orlinde Live · ";

    explicit OutputWindow(const QString& displayName);

    // Covers `screen` and shows the window without activating it.
    void showOn(QScreen* screen);

    // The picture to show, scaled to fit and centred; painted on the next pass of the event
    // loop. Premultiplied; the image may wrap bytes that it keeps alive itself. It is fitted to
    // the window's device pixels once, when first painted, and painted as it is from then on.
    void setFrame(QImage frame);
    const QImage& frame() const { return m_frame; }

    // The blackout cover over the picture (and any video): a colour to show, or hidden.
    void showCover(const QColor& colour);
    void hideCover();
    // Takes the cover away; the next blackout makes a new one, with no colour until told.
    void removeCover();
    bool hasCover() const { return m_cover.has_value(); }
    bool coverVisible() const { return m_cover && m_cover->visible; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Cover {
        QColor colour; // invalid until a colour is set
        bool visible = false;
    };

    void updatePicture(const QSize& deviceSize, qreal ratio);

    QImage m_frame;
    // What paintEvent copies into the window: the frame fitted on black at the device size,
    // either the frame itself (when it fills the screen pixel for pixel) or `m_fitted`.
    QImage m_picture;
    // Kept from one frame to the next: a new 33 MB picture for a 4K screen costs more in page
    // faults than scaling into it.
    QImage m_fitted;
    std::optional<Cover> m_cover;
    QMetaObject::Connection m_screenGeometry;
};
