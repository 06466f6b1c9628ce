#pragma once

#include "mpv_owners.h"

#include <QImage>
#include <QMutex>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>

class PlayerWorker;

// One rendered video picture: "bgr0" pixels wrapped as Qt's RGB32 (the same bytes on a
// little-endian machine), the fourth byte (padding libmpv leaves undefined, often 0) set to 0xff
// so that nothing can take it for alpha; and when libmpv announced the frame, on the steady
// clock, for measuring how long a picture takes to reach the screen. RGB32 is what windows'
// backing stores hold (or premultiplied ARGB32, which paints the same), so painting a picture
// copies rows, where "rgb0" as RGBX needed a red-blue swap of every pixel on every paint.
struct VideoFrame {
    QImage image;
    qint64 announcedNs = 0;
};

// The newest picture on its way from the worker to the thread that shows it. A picture still
// waiting when the next one comes is replaced (and counted): it would have been drawn over
// unseen anyway. So a main thread that falls behind never has pictures queued up for it, and
// the renderer's pool needs no more buffers than one shown, one waiting and one being drawn; a
// buffer made anew costs a page fault for every 4 KiB it is first drawn into, which on a busy
// machine took longer than a frame's whole display time.
class VideoFrameMailbox {
public:
    struct Taken {
        std::optional<VideoFrame> frame;
        // Pictures replaced unseen since the last take.
        quint64 replaced = 0;
    };

    // Any thread. True when the box was empty, so the taker has to be told (once).
    bool put(VideoFrame frame);
    // Any thread. Empties the box.
    Taken take();

private:
    QMutex m_lock;
    std::optional<VideoFrame> m_frame;
    quint64 m_replaced = 0;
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
