#pragma once

#include "mpv_owners.h"

#include <QImage>
#include <QSize>
#include <functional>
#include <memory>

class PlayerWorker;

// One rendered video picture: "rgb0" pixels wrapped as RGBX, the fourth byte (padding libmpv
// leaves undefined, often 0) set to 0xff so that no converter can take it for alpha; and when
// libmpv announced the frame, on the steady clock, for measuring how long a picture takes to
// reach the screen.
struct VideoFrame {
    QImage image;
    qint64 announcedNs = 0;
};

// libmpv's software renderer on a player handle, rendering on the player worker at a size of
// the caller's choice. libmpv's update callback only posts a job; the job renders into a
// buffer of a small pool and hands the finished picture on. A buffer goes back to the pool
// only when the last image on it is dropped, so a picture being shown is never drawn over.
class MpvFrameRenderer {
public:
    using Deliver = std::function<void(VideoFrame frame)>;

    // Worker only. Makes the render context on `handle` (after mpv_initialize, before a file is
    // loaded); none when libmpv refuses. `deliver` runs on the worker.
    static std::shared_ptr<MpvFrameRenderer> create(
        const MpvApi& api, PlayerWorker& worker, mpv_handle* handle, Deliver deliver);

    ~MpvFrameRenderer();
    MpvFrameRenderer(const MpvFrameRenderer&) = delete;
    MpvFrameRenderer& operator=(const MpvFrameRenderer&) = delete;

    // Worker only. The size in pixels to render at; a new size renders the current picture
    // again at once. Nothing is rendered while the size is empty.
    void setTargetSize(QSize pixels);
    QSize targetSize() const { return m_targetSize; }

    // Worker only. Frees the render context; nothing is rendered afterwards. Must come before
    // the handle is destroyed.
    void release();

    // Pictures rendered so far.
    quint64 renderedFrames() const { return m_renderedFrames; }

private:
    struct Link;
    class Pool;

    MpvFrameRenderer(const MpvApi& api, Deliver deliver);
    static void onUpdate(void* link);
    void renderIfDue();
    void render();

    const MpvApi* m_api;
    Deliver m_deliver;
    MpvRenderContext m_context;
    std::unique_ptr<Link> m_link;
    std::shared_ptr<Pool> m_pool;
    QSize m_targetSize;
    quint64 m_renderedFrames = 0;
};
