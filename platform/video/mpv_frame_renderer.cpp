#include "mpv_frame_renderer.h"

#include "platform/pixels/opaque_fourth_byte.h"
#include "player_worker.h"

#include <QMutex>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// libmpv's software renderer is fastest on rows and buffers aligned to 64 bytes.
constexpr qsizetype alignmentBytes = 64;

qsizetype strideFor(int width)
{
    const qsizetype row = qsizetype(width) * 4;
    return (row + alignmentBytes - 1) / alignmentBytes * alignmentBytes;
}

// A picture buffer's first touch faults in every page of it: for a 1080p picture in 4 KiB
// pages that is about 2,000 faults, 20 ms and more here, longer than a frame is shown. Buffers
// of a huge page or more are therefore made of whole huge pages where the kernel hands them
// out on request (4 faults, well under a millisecond), and of ordinary pages elsewhere.
constexpr size_t hugePageBytes = size_t(2) << 20;

uchar* allocateBuffer(qsizetype bytes)
{
    if (size_t(bytes) < hugePageBytes)
        return static_cast<uchar*>(std::aligned_alloc(alignmentBytes, size_t(bytes)));
    const size_t rounded = (size_t(bytes) + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
    void* buffer = std::aligned_alloc(hugePageBytes, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (buffer)
        madvise(buffer, rounded, MADV_HUGEPAGE);
#endif
    return static_cast<uchar*>(buffer);
}

} // namespace

// What libmpv's update callback sees. It lives until the render context is freed, after which
// libmpv calls it no more; jobs it posted find the renderer through the weak pointer.
struct MpvFrameRenderer::Link {
    PlayerWorker* worker = nullptr;
    std::weak_ptr<MpvFrameRenderer> renderer;
    std::atomic<bool> pending {false};
    std::atomic<qint64> announcedNs {0};
};

class MpvFrameRenderer::Pool : public std::enable_shared_from_this<Pool> {
public:
    // Three buffers cover one on screen, one on its way and one being drawn; a fourth, one more
    // on its way, when libmpv hands over two pictures at once.
    static constexpr int keptBuffers = 4;
    static constexpr int preparedBuffers = 3;

    QImage take(QSize size)
    {
        const qsizetype stride = strideFor(size.width());
        const qsizetype bytes = stride * size.height();
        uchar* buffer = nullptr;
        {
            const QMutexLocker locked(&m_lock);
            resize(bytes);
            if (!m_free.empty()) {
                buffer = m_free.back();
                m_free.pop_back();
            }
        }
        if (!buffer)
            buffer = allocateBuffer(bytes);
        if (!buffer)
            return {};
        auto* returning = new Returning {shared_from_this(), buffer, bytes};
        QImage image(buffer, size.width(), size.height(), stride, QImage::Format_RGB32,
            &Pool::giveBack, returning);
        if (image.isNull()) {
            giveBack(returning);
            return {};
        }
        return image;
    }

    // Makes and touches the buffers of the steady state ahead of the pictures that will need
    // them, so that no picture waits for the memory it is drawn into.
    void prepare(QSize size)
    {
        const qsizetype bytes = strideFor(size.width()) * size.height();
        std::vector<uchar*> made;
        {
            const QMutexLocker locked(&m_lock);
            resize(bytes);
            if (m_free.size() >= size_t(preparedBuffers))
                return;
            made.resize(size_t(preparedBuffers) - m_free.size());
        }
        for (uchar*& buffer : made) {
            buffer = allocateBuffer(bytes);
            if (buffer)
                std::memset(buffer, 0, size_t(bytes));
        }
        const QMutexLocker locked(&m_lock);
        for (uchar* buffer : made) {
            if (buffer && m_bytes == bytes && m_free.size() < keptBuffers)
                m_free.push_back(buffer);
            else
                std::free(buffer);
        }
    }

    ~Pool()
    {
        for (uchar* buffer : m_free)
            std::free(buffer);
    }

private:
    // Under the lock.
    void resize(qsizetype bytes)
    {
        if (m_bytes == bytes)
            return;
        for (uchar* old : m_free)
            std::free(old);
        m_free.clear();
        m_bytes = bytes;
    }

    struct Returning {
        std::shared_ptr<Pool> pool;
        uchar* buffer;
        qsizetype bytes;
    };

    // Runs wherever the last image on a buffer is dropped, mostly on the main thread.
    static void giveBack(void* info)
    {
        auto* returning = static_cast<Returning*>(info);
        Pool& pool = *returning->pool;
        bool kept = false;
        {
            const QMutexLocker locked(&pool.m_lock);
            if (returning->bytes == pool.m_bytes && pool.m_free.size() < keptBuffers) {
                pool.m_free.push_back(returning->buffer);
                kept = true;
            }
        }
        if (!kept)
            std::free(returning->buffer);
        delete returning;
    }

    QMutex m_lock;
    qsizetype m_bytes = 0;
    std::vector<uchar*> m_free;
};

std::shared_ptr<MpvFrameRenderer> MpvFrameRenderer::create(
    const MpvApi& api, PlayerWorker& worker, mpv_handle* handle, Deliver deliver)
{
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context* raw = nullptr;
    if (api.renderContextCreate(&raw, handle, params) < 0 || !raw)
        return nullptr;

    std::shared_ptr<MpvFrameRenderer> renderer(new MpvFrameRenderer(api, std::move(deliver)));
    renderer->m_context = MpvRenderContext(api, raw);
    renderer->m_link = std::make_unique<Link>();
    renderer->m_link->worker = &worker;
    renderer->m_link->renderer = renderer;
    api.renderContextSetUpdateCallback(raw, &MpvFrameRenderer::onUpdate, renderer->m_link.get());
    return renderer;
}

MpvFrameRenderer::MpvFrameRenderer(const MpvApi& api, Deliver deliver)
    : m_api(&api)
    , m_deliver(std::move(deliver))
    , m_pool(std::make_shared<Pool>())
{ }

MpvFrameRenderer::~MpvFrameRenderer()
{
    release();
}

void MpvFrameRenderer::release()
{
    m_context.reset();
    m_link.reset();
}

// Called by libmpv on one of its own threads: post one render job at a time, nothing more.
void MpvFrameRenderer::onUpdate(void* context)
{
    auto* link = static_cast<Link*>(context);
    qint64 expected = 0;
    link->announcedNs.compare_exchange_strong(expected, steadyNowNs());
    if (link->pending.exchange(true))
        return;
    link->worker->post([renderer = link->renderer] {
        if (const std::shared_ptr<MpvFrameRenderer> alive = renderer.lock())
            alive->renderIfDue();
    });
}

void MpvFrameRenderer::renderIfDue()
{
    if (!m_context)
        return;
    m_link->pending = false;
    const uint64_t flags = m_api->renderContextUpdate(m_context.get());
    if (flags & MPV_RENDER_UPDATE_FRAME)
        render();
}

void MpvFrameRenderer::setTargetSize(QSize pixels)
{
    if (pixels == m_targetSize)
        return;
    m_targetSize = pixels;
    render();
}

void MpvFrameRenderer::prepareBuffers()
{
    if (m_context && !m_targetSize.isEmpty())
        m_pool->prepare(m_targetSize);
}

void MpvFrameRenderer::render()
{
    if (!m_context || m_targetSize.isEmpty())
        return;
    QImage image = m_pool->take(m_targetSize);
    if (image.isNull())
        return;
    int size[2] = {m_targetSize.width(), m_targetSize.height()};
    size_t stride = size_t(image.bytesPerLine());
    // The worker is every player's one thread: a render waiting for its frame's display time
    // would hold up the others' commands, so pictures are handed on as soon as they are drawn.
    int noBlocking = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, size},
        {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &noBlocking},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    const qint64 announcedNs = m_link->announcedNs.exchange(0);
    if (m_api->renderContextRender(m_context.get(), params) < 0)
        return;
    // The padding byte libmpv leaves (often 0) would be read as alpha by Qt's converters, and
    // the picture would show through wherever the window has an alpha channel.
    Pixels::makeFourthByteOpaque(image.bits(), image.bytesPerLine(), image.width(), image.height());
    ++m_renderedFrames;
    m_deliver(VideoFrame {std::move(image), announcedNs ? announcedNs : steadyNowNs()});
}

bool VideoFrameMailbox::put(VideoFrame frame)
{
    // A replaced picture's buffer goes back to its pool after the lock is released.
    std::optional<VideoFrame> replaced;
    const QMutexLocker locked(&m_lock);
    const bool wasEmpty = m_frames.empty();
    if (m_frames.size() == capacity) {
        replaced = std::move(m_frames.front());
        m_frames.pop_front();
        ++m_replaced;
    }
    m_frames.push_back(std::move(frame));
    return wasEmpty;
}

VideoFrameMailbox::Taken VideoFrameMailbox::take()
{
    const QMutexLocker locked(&m_lock);
    Taken taken;
    taken.frames.reserve(m_frames.size());
    for (VideoFrame& frame : m_frames)
        taken.frames.push_back(std::move(frame));
    m_frames.clear();
    taken.replaced = std::exchange(m_replaced, 0);
    return taken;
}
