#include "core/services/render_capture/render_capture_service.h"

#include "core/async/async.h"
#include "core/log/debug_log.h"
#include "core/services/render_capture/capture_boundary.h"
#include "platform/pixels/all_zero.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <optional>

namespace {

// Below this many pixels a capture's rows are looked through on the UI thread alone.
constexpr qsizetype kBandedReadBackPixels = qsizetype(1920) * 1080;

// Runs `rows(top, bottom)` over [0, height) in bands side by side on the thread pool when the
// rows hold many pixels, else in one go.
template<typename Rows> void inRowBands(int width, int height, const Rows& rows)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int bands = qsizetype(width) * height <= kBandedReadBackPixels
        ? 1
        : std::clamp(pool->maxThreadCount(), 1, 4);
    QSemaphore done;
    for (int band = 1; band < bands; ++band) {
        const int top = height * band / bands;
        const int bottom = height * (band + 1) / bands;
        pool->start([&rows, &done, top, bottom] {
            rows(top, bottom);
            done.release();
        });
    }
    rows(0, height / bands);
    done.acquire(bands - 1);
}

// Numbers frames across every surface and service of the process, so that a frame's number
// never names another picture.
quint64 nextCapturedFrameNumber()
{
    static std::atomic<quint64> last {0};
    return ++last;
}

void captureLogLine(const QString& key, const QString& text)
{
    qDebug().noquote() << QLatin1String(LogArea::renderCapture) + key + text;
}

} // namespace

struct RenderCaptureService::Surface {
    QString key;
    QString boundaryKey;
    // Ordered by id, which is subscription order. Callbacks are shared so that one being called
    // stays alive even if its subscription is cancelled from inside a callback.
    std::map<int, std::shared_ptr<FrameCallback>> subscribers;
    bool dirty = true;
    bool capturing = false;
    bool pending = false;
    std::optional<qint64> lastCaptureEndUs;
    std::unique_ptr<RenderCaptureScheduler::Timer> throttleTimer;
    int captureCount = 0;
    quint64 lastFrameNumber = 0;
    qint64 readBackTotalMs = 0;
    int readBackMaxMs = 0;
    // The buffers captures paint into, which frames then hand out as they are: one that no
    // subscriber holds any more is painted over (a fresh 8 MB buffer costs page faults on every
    // capture). An output window holds its frame until the next one arrives. Each knows the
    // rows of it that are wholly transparent (a picture over a video is mostly empty rows,
    // which are then neither cleared nor looked at again) and the picture it holds.
    struct FrameBuffer {
        QByteArray bytes;
        std::vector<char> rowsClear;
        // The paint whose picture it holds in every row (0: none).
        quint64 generation = 0;
    };
    std::vector<FrameBuffer> frameBuffers;
    // The size of the pictures below, the boundary's version and layers of the last one.
    QSize paintedSize;
    std::optional<quint64> paintedVersion;
    // The next picture over the same backdrop is painted only where either foreground lies.
    std::optional<CaptureBoundary::Layers> paintedLayers;
    // Each paint is a generation; a row holds the generation that last painted it. A buffer
    // that holds an older picture needs those rows painted since brought over from the newest.
    quint64 generation = 0;
    std::vector<quint64> rowGenerations;
};

namespace {

// Frame buffers kept per surface: one the outputs show, one on its way, one to paint.
constexpr size_t kKeptFrameBuffers = 3;

// Clears the rows [top, bottom) of a picture to transparent where they are not known to be so,
// leaving out `opaque`, which the picture covers with opaque paint anyway; a large picture in
// bands side by side.
void clearRows(
    QImage& picture, const std::vector<char>& rowsClear, const QRect& opaque, int top, int bottom)
{
    const int width = picture.width();
    const qsizetype rowBytes = qsizetype(width) * 4;
    // Taken before the bands start: asking an image for its bits from several threads at once
    // is not safe.
    uchar* const bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    inRowBands(width, bottom - top, [&](int first, int end) {
        for (int y = top + first; y < top + end; ++y) {
            if (rowsClear[size_t(y)])
                continue;
            uchar* row = bits + y * stride;
            if (y < opaque.top() || y > opaque.bottom() || opaque.isEmpty()) {
                std::memset(row, 0, size_t(rowBytes));
                continue;
            }
            std::memset(row, 0, size_t(opaque.left()) * 4);
            std::memset(
                row + qsizetype(opaque.right() + 1) * 4, 0, size_t(width - opaque.right() - 1) * 4);
        }
    });
}

// Notes which of the rows [top, bottom) of a painted picture are wholly transparent.
void noteClearRows(const QImage& picture, std::vector<char>& rowsClear, int top, int bottom)
{
    const qsizetype rowBytes = qsizetype(picture.width()) * 4;
    const uchar* const bits = picture.constBits();
    const qsizetype stride = picture.bytesPerLine();
    inRowBands(picture.width(), bottom - top, [&](int first, int end) {
        for (int y = top + first; y < top + end; ++y)
            rowsClear[size_t(y)] = Pixels::allZero(bits + y * stride, rowBytes) ? 1 : 0;
    });
}

} // namespace

// ---- subscription handle ----

RenderCaptureSubscription::RenderCaptureSubscription(RenderCaptureSubscription&& other) noexcept
    : m_service(std::move(other.m_service))
    , m_key(std::move(other.m_key))
    , m_id(other.m_id)
    , m_cancelled(std::exchange(other.m_cancelled, true))
{ }

RenderCaptureSubscription& RenderCaptureSubscription::operator=(
    RenderCaptureSubscription&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_service = std::move(other.m_service);
        m_key = std::move(other.m_key);
        m_id = other.m_id;
        m_cancelled = std::exchange(other.m_cancelled, true);
    }
    return *this;
}

RenderCaptureSubscription::~RenderCaptureSubscription()
{
    cancel();
}

void RenderCaptureSubscription::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    if (m_service)
        m_service->unsubscribe(m_key, m_id);
}

// ---- service ----

RenderCaptureService::RenderCaptureService(std::unique_ptr<RenderCaptureScheduler> scheduler)
    : m_scheduler(scheduler ? std::move(scheduler) : makeEventLoopCaptureScheduler())
{ }

RenderCaptureService::~RenderCaptureService()
{
    // Timers first: their callbacks reach into the surfaces.
    m_safetyTimer.reset();
    m_metricsTimer.reset();
    for (auto& surface : m_surfaces)
        surface->throttleTimer.reset();
}

RenderCaptureService::Surface* RenderCaptureService::find(const QString& key) const
{
    for (const auto& surface : m_surfaces) {
        if (surface->key == key)
            return surface.get();
    }
    return nullptr;
}

RenderCaptureService::Surface& RenderCaptureService::ensure(const QString& key)
{
    if (Surface* surface = find(key))
        return *surface;
    auto surface = std::make_unique<Surface>();
    surface->key = key;
    surface->boundaryKey = QStringLiteral("capture-") + key;
    m_surfaces.push_back(std::move(surface));
    return *m_surfaces.back();
}

QString RenderCaptureService::acquireSurface(const QString& key)
{
    return ensure(key).boundaryKey;
}

RenderCaptureSubscription RenderCaptureService::subscribe(
    const QString& key, FrameCallback callback)
{
    Surface& surface = ensure(key);
    const int id = m_nextSubscriberId++;
    surface.subscribers.emplace(id, std::make_shared<FrameCallback>(std::move(callback)));
    ensureSafetyTimer();
    markDirty(key);
    return RenderCaptureSubscription(this, key, id);
}

void RenderCaptureService::markDirty(const QString& key)
{
    Surface* surface = find(key);
    if (!surface || surface->subscribers.empty())
        return;
    if (surface->capturing) {
        surface->pending = true;
        return;
    }
    if (surface->lastCaptureEndUs) {
        const qint64 elapsedUs = m_scheduler->nowUs() - *surface->lastCaptureEndUs;
        if (elapsedUs < kThrottleUs) {
            if (surface->throttleTimer)
                return;
            // Rounded up: a timer that fired a fraction early would only be throttled again.
            const int remainingMs = int((kThrottleUs - elapsedUs + 999) / 1000);
            surface->throttleTimer = m_scheduler->start(remainingMs, false, [this, key] {
                Surface* s = find(key);
                if (!s)
                    return;
                // This timer is spent; markDirty may start the next one.
                const auto spent = std::move(s->throttleTimer);
                markDirty(key);
            });
            return;
        }
    }
    surface->dirty = true;
    schedulePass();
}

void RenderCaptureService::mountBoundary(const QString& boundaryKey, CaptureBoundary* boundary)
{
    for (auto& [key, mounted] : m_boundaries) {
        if (key == boundaryKey) {
            if (mounted && mounted != boundary)
                qWarning().noquote() << QLatin1String(LogArea::renderCapture) + boundaryKey
                        + QStringLiteral(" is already mounted; the newer boundary replaces it");
            mounted = boundary;
            return;
        }
    }
    m_boundaries.emplace_back(boundaryKey, boundary);
}

void RenderCaptureService::unmountBoundary(const QString& boundaryKey, CaptureBoundary* boundary)
{
    std::erase_if(m_boundaries,
        [&](const auto& entry) { return entry.first == boundaryKey && entry.second == boundary; });
}

int RenderCaptureService::subscriberCount() const
{
    int total = 0;
    for (const auto& surface : m_surfaces)
        total += int(surface->subscribers.size());
    return total;
}

bool RenderCaptureService::safetyTimerRunning() const
{
    return m_safetyTimer != nullptr;
}

bool RenderCaptureService::throttleTimerRunning(const QString& key) const
{
    const Surface* surface = find(key);
    return surface && surface->throttleTimer;
}

void RenderCaptureService::unsubscribe(const QString& key, int id)
{
    Surface* surface = find(key);
    if (!surface || surface->subscribers.erase(id) == 0)
        return;
    if (surface->subscribers.empty())
        surface->throttleTimer.reset();
    if (subscriberCount() == 0) {
        m_safetyTimer.reset();
        m_metricsTimer.reset();
    }
}

void RenderCaptureService::ensureSafetyTimer()
{
    if (m_safetyTimer || subscriberCount() == 0)
        return;
    m_safetyTimer = m_scheduler->start(kSafetyIntervalMs, true, [this] { safetyTick(); });
    if (!m_metricsTimer)
        m_metricsTimer = m_scheduler->start(kMetricsIntervalMs, true, [this] { dumpMetrics(); });
}

void RenderCaptureService::safetyTick()
{
    QStringList keys;
    for (const auto& surface : m_surfaces) {
        if (!surface->subscribers.empty())
            keys << surface->key;
    }
    for (const QString& key : keys)
        markDirty(key);
}

void RenderCaptureService::dumpMetrics()
{
    for (const auto& surface : m_surfaces) {
        if (surface->captureCount <= 0)
            continue;
        const int count = surface->captureCount;
        const qint64 average = qint64(std::llround(double(surface->readBackTotalMs) / count));
        captureLogLine(surface->key,
            QStringLiteral(" fps=%1 captures=%2 toByteData avg=%3ms max=%4ms")
                .arg(QString::number(count / 10.0, 'f', 1))
                .arg(count)
                .arg(average)
                .arg(surface->readBackMaxMs));
        surface->captureCount = 0;
        surface->readBackTotalMs = 0;
        surface->readBackMaxMs = 0;
    }
}

void RenderCaptureService::schedulePass()
{
    if (m_passScheduled)
        return;
    m_passScheduled = true;
    m_scheduler->afterNextFrame([this] {
        m_passScheduled = false;
        runPass();
    });
}

void RenderCaptureService::runPass()
{
    std::vector<Surface*> snapshot;
    for (const auto& surface : m_surfaces)
        snapshot.push_back(surface.get());
    for (Surface* surface : snapshot) {
        if (!surface->dirty || surface->subscribers.empty())
            continue;
        surface->dirty = false;
        captureSurface(*surface);
    }
}

void RenderCaptureService::captureSurface(Surface& surface)
{
    if (surface.capturing) {
        surface.pending = true;
        return;
    }
    surface.capturing = true;
    surface.pending = false;

    CaptureBoundary* boundary = nullptr;
    for (const auto& [key, mounted] : m_boundaries) {
        if (key == surface.boundaryKey)
            boundary = mounted;
    }

    try {
        const QSize size = boundary ? boundary->captureSize() : QSize();
        if (boundary && !size.isEmpty()) {
            const qsizetype byteCount = qsizetype(size.width()) * size.height() * 4;
            const std::optional<quint64> version = boundary->captureVersion();
            QElapsedTimer stopwatch;
            stopwatch.start();
            CapturedFrame frame;
            frame.height = size.height();
            frame.width = size.width();
            auto& buffers = surface.frameBuffers;
            buffers.reserve(kKeptFrameBuffers);
            const auto fits = [&](const Surface::FrameBuffer& buffer) {
                return buffer.bytes.size() == byteCount
                    && buffer.rowsClear.size() == size_t(size.height());
            };
            // The buffer that holds the newest picture, when it is one of this size.
            Surface::FrameBuffer* newest = nullptr;
            for (auto& buffer : buffers) {
                if (surface.paintedSize == size && fits(buffer) && surface.generation > 0
                    && buffer.generation == surface.generation)
                    newest = &buffer;
            }
            if (version && version == surface.paintedVersion && newest) {
                // Nothing changed since the last capture (the safety capture, a follow-up of a
                // request that changed nothing): the last frame is this frame.
                frame.bgra = newest->bytes;
                frame.changedArea = QRect();
            } else {
                // Painted straight into the frame's buffer, in the raster engine's own format,
                // whose blending and glyph drawing have fast paths that other orders lack.
                const std::optional<CaptureBoundary::Layers> layers = boundary->captureLayers();
                // The rows [top, bottom) that this picture can paint differently from the newest
                // one: where either foreground lies, when both have one backdrop.
                int top = 0;
                int bottom = size.height();
                if (newest && layers && surface.paintedLayers && !layers->backdropKey.isEmpty()
                    && layers->backdropKey == surface.paintedLayers->backdropKey) {
                    const QRect changed = (layers->foreground | surface.paintedLayers->foreground)
                        & QRect(QPoint(0, 0), size);
                    top = changed.isEmpty() ? 0 : changed.top();
                    bottom = changed.isEmpty() ? 0 : changed.bottom() + 1;
                    // Painting through a clip costs more than the few rows it would spare.
                    if (qsizetype(bottom - top) * 4 > qsizetype(size.height()) * 3) {
                        top = 0;
                        bottom = size.height();
                    }
                }
                surface.paintedVersion.reset();
                surface.paintedLayers.reset();
                if (surface.paintedSize != size) {
                    surface.paintedSize = size;
                    surface.rowGenerations.assign(size_t(size.height()), 0);
                    surface.generation = 0;
                    // Nothing written so far is a picture of this size.
                    for (auto& buffer : buffers)
                        buffer.generation = 0;
                }
                // Buffers of another size go once nobody holds them.
                std::erase_if(buffers, [&](const Surface::FrameBuffer& buffer) {
                    return !fits(buffer) && buffer.bytes.isDetached();
                });
                newest = nullptr;
                for (auto& buffer : buffers) {
                    if (fits(buffer) && surface.generation > 0
                        && buffer.generation == surface.generation)
                        newest = &buffer;
                }
                // Of the buffers nobody holds, the one that needs the fewest rows brought over:
                // the newest picture.
                Surface::FrameBuffer* target = nullptr;
                for (auto& buffer : buffers) {
                    if (fits(buffer) && buffer.bytes.isDetached()
                        && (!target || buffer.generation > target->generation))
                        target = &buffer;
                }
                if (!target) {
                    Surface::FrameBuffer fresh;
                    fresh.bytes = QByteArray(byteCount, Qt::Uninitialized);
                    fresh.rowsClear.assign(size_t(size.height()), 0);
                    if (buffers.size() < kKeptFrameBuffers) {
                        // Reserved: the newest buffer stays where it is.
                        buffers.push_back(std::move(fresh));
                        target = &buffers.back();
                    } else {
                        // In place of the oldest picture (its holders keep their bytes).
                        auto oldest = buffers.end();
                        for (auto it = buffers.begin(); it != buffers.end(); ++it) {
                            if (&*it != newest
                                && (oldest == buffers.end() || it->generation < oldest->generation))
                                oldest = it;
                        }
                        *oldest = std::move(fresh);
                        target = &*oldest;
                    }
                }
                // Written while only this list holds the buffer: no copy on write.
                uchar* const bits = reinterpret_cast<uchar*>(target->bytes.data());
                const qsizetype rowBytes = qsizetype(size.width()) * 4;
                if (newest && newest != target) {
                    // Rows painted since the target's picture that this paint leaves alone.
                    const auto* from = reinterpret_cast<const uchar*>(newest->bytes.constData());
                    for (int y = 0; y < size.height(); ++y) {
                        if ((y >= top && y < bottom)
                            || surface.rowGenerations[size_t(y)] <= target->generation)
                            continue;
                        const size_t at = size_t(y);
                        if (newest->rowsClear[at] && target->rowsClear[at])
                            continue;
                        if (newest->rowsClear[at])
                            std::memset(bits + y * rowBytes, 0, size_t(rowBytes));
                        else
                            std::memcpy(bits + y * rowBytes, from + y * rowBytes, size_t(rowBytes));
                        target->rowsClear[at] = newest->rowsClear[at];
                    }
                }
                const quint64 generation = ++surface.generation;
                for (int y = top; y < bottom; ++y)
                    surface.rowGenerations[size_t(y)] = generation;
                if (top < bottom) {
                    QImage picture(bits, size.width(), size.height(), rowBytes,
                        QImage::Format_ARGB32_Premultiplied);
                    clearRows(picture, target->rowsClear,
                        boundary->opaqueCaptureArea() & picture.rect(), top, bottom);
                    // Unknown until the paint is done (a paint that throws leaves them so).
                    std::fill(target->rowsClear.begin() + top, target->rowsClear.begin() + bottom,
                        char(0));
                    {
                        QPainter painter(&picture);
                        if (top > 0 || bottom < size.height()) {
                            // Whole rows only: a scaled picture clipped at the side would be
                            // sampled a hair elsewhere, one clipped above and below is not.
                            painter.setClipRect(QRect(0, top, size.width(), bottom - top));
                        }
                        painter.setRenderHint(QPainter::Antialiasing);
                        painter.setRenderHint(QPainter::TextAntialiasing);
                        painter.setRenderHint(QPainter::SmoothPixmapTransform);
                        boundary->paintCapture(painter);
                    }
                    frame.toImageSyncMs = int(stopwatch.restart());
                    noteClearRows(picture, target->rowsClear, top, bottom);
                } else {
                    frame.toImageSyncMs = int(stopwatch.restart());
                }
                surface.paintedVersion = version;
                surface.paintedLayers = layers;
                target->generation = generation;
                frame.bgra = target->bytes;
                frame.toByteDataMs = int(stopwatch.elapsed());
                if (top > 0 || bottom < size.height())
                    frame.changedArea
                        = top < bottom ? QRect(0, top, size.width(), bottom - top) : QRect();
            }
            if (frame.bgra.size() == byteCount) {
                ++surface.captureCount;
                surface.readBackTotalMs += frame.toByteDataMs;
                surface.readBackMaxMs = std::max(surface.readBackMaxMs, frame.toByteDataMs);
                frame.previousNumber = surface.lastFrameNumber;
                frame.number = nextCapturedFrameNumber();
                surface.lastFrameNumber = frame.number;
                deliver(surface, frame);
            }
        }
    } catch (...) {
        captureLogLine(surface.key,
            QStringLiteral(" capture error: ") + describeException(std::current_exception()));
    }

    surface.lastCaptureEndUs = m_scheduler->nowUs();
    surface.capturing = false;
    if (surface.pending) {
        surface.pending = false;
        markDirty(surface.key);
    }
}

void RenderCaptureService::deliver(Surface& surface, const CapturedFrame& frame)
{
    std::vector<std::pair<int, std::shared_ptr<FrameCallback>>> snapshot(
        surface.subscribers.begin(), surface.subscribers.end());
    for (const auto& [id, callback] : snapshot) {
        // A subscriber cancelled by an earlier one's callback may already be gone with its owner.
        if (!surface.subscribers.contains(id))
            continue;
        try {
            (*callback)(frame);
        } catch (...) {
            captureLogLine(surface.key,
                QStringLiteral(" subscriber threw: ")
                    + describeException(std::current_exception()));
        }
    }
}

const ObjectProvider<RenderCaptureService> renderCaptureServiceProvider {
    "renderCaptureServiceProvider", [](Ref&) { return std::make_unique<RenderCaptureService>(); }};
