#pragma once

#include "mpv_owners.h"

#include <QImage>
#include <QMutex>
#include <QSize>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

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

// The pictures on their way from the worker to the thread that shows them: at most two, the
// newest kept. Two, because libmpv hands over two pictures at once when it catches up after a
// late one, and both are due on screen; more would have piled up behind a main thread that
// fell behind, so the oldest is replaced (and counted) instead: it would have been drawn over
// unseen anyway. So the renderer's pool needs no more buffers than one shown, two waiting and
// one being drawn; a buffer made anew costs a page fault for every page it is first drawn
// into, which on a busy machine took longer than a frame's whole display time.
class VideoFrameMailbox {
public:
    static constexpr size_t capacity = 2;

    struct Taken {
        // Oldest first.
        std::vector<VideoFrame> frames;
        // Pictures replaced unseen since the last take.
        quint64 replaced = 0;
    };

    // Any thread. True when the box was empty, so the taker has to be told (once).
    bool put(VideoFrame frame);
    // Any thread. Empties the box.
    Taken take();

private:
    QMutex m_lock;
    std::deque<VideoFrame> m_frames;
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

    // Worker only. Makes the buffers pictures of the target size are drawn into, ahead of the
    // first of them: best after the file is asked for, while libmpv opens it.
    void prepareBuffers();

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
