#include "features/stage/render/text_shadow_painter.h"

#include "features/stage/render/box_blur.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace TextShadowPainter {

double sigmaOf(double blurRadius)
{
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0;
}

namespace {

// Device pixels per logical unit along x (the painters here only scale and translate).
double deviceScale(const QPainter& painter)
{
    const QTransform t = painter.combinedTransform();
    const double scale = std::hypot(t.m11(), t.m12());
    return scale > 0 ? scale : 1.0;
}

// A blur wider than a pixel loses nothing when it is made at a lower resolution and drawn
// scaled up; at full resolution the shadow of a verse frame cost several milliseconds more.
constexpr double kMaxDeviceSigma = 0.8;

// Whether a row of a mask holds any ink; eight bytes at a time through the blank stretches,
// which are most of a mask.
bool hasInk(const uchar* row, int width)
{
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        quint64 word;
        std::memcpy(&word, row + x, 8);
        if (word != 0)
            return true;
    }
    for (; x < width; ++x) {
        if (row[x] != 0)
            return true;
    }
    return false;
}

// The bands of rows of an alpha mask that hold ink, grown by `margin` rows above and below.
// They are as wide as the mask: the raster engine steps its sampling position along each span
// from where the span starts, so a span cut short on the left would sample a hair elsewhere.
std::vector<QRect> inkStrips(const QImage& mask, int margin)
{
    std::vector<QRect> strips;
    QRect current;
    int blankRows = 0;
    const int width = mask.width();
    for (int y = 0; y < mask.height(); ++y) {
        if (!hasInk(mask.constScanLine(y), width)) {
            ++blankRows;
            continue;
        }
        const QRect ink(0, y, width, 1);
        // Strips closer than two margins would overlap: one strip then.
        if (!current.isNull() && blankRows <= 2 * margin) {
            current |= ink;
        } else {
            if (!current.isNull())
                strips.push_back(current.adjusted(-margin, -margin, margin, margin));
            current = ink;
        }
        blankRows = 0;
    }
    if (!current.isNull())
        strips.push_back(current.adjusted(-margin, -margin, margin, margin));
    return strips;
}

// The device pixel a shadow colour becomes where it covers fully, when blending that colour
// over it at any coverage gives it back bit for bit: every channel 0 or 255 (premultiplied
// blending is then exact), painted plainly over an image whose pixels can be read.
std::optional<quint32> unchangedBackdropPixel(const QPainter& painter, QRgb color)
{
    for (const int channel : {qRed(color), qGreen(color), qBlue(color)}) {
        if (channel != 0 && channel != 255)
            return std::nullopt;
    }
    const QPaintDevice* device = painter.device();
    if (!device || device->devType() != QInternal::Image
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || painter.deviceTransform().type() > QTransform::TxScale)
        return std::nullopt;
    const auto* image = static_cast<const QImage*>(device);
    const QRgb opaque = color | 0xFF000000u;
    switch (image->format()) {
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_ARGB32:
        return opaque;
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBA8888:
        return quint32(qRed(opaque)) | quint32(qGreen(opaque)) << 8 | quint32(qBlue(opaque)) << 16
            | 0xFF000000u;
    default:
        return std::nullopt;
    }
}

bool plainBackdropsEnabled = true;
quint64 pixelsRead = 0;

// Whether every device pixel under `rect` (device coordinates) is `pixel`. Pixels outside the
// device are never painted and do not count.
bool deviceIs(const QImage& image, const QRect& rect, quint32 pixel)
{
    const QRect area = rect & image.rect();
    const int width = area.width();
    if (width > 0 && area.height() > 0)
        pixelsRead += quint64(width) * quint64(area.height());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y)) + area.left();
        int x = 0;
#if defined(__SSE2__)
        // Several screenfuls of pixels a second are read here: sixteen at a time, with one
        // branch a row.
        const __m128i expected = _mm_set1_epi32(int(pixel));
        __m128i differs = _mm_setzero_si128();
        for (; x + 16 <= width; x += 16) {
            const auto* at = reinterpret_cast<const __m128i*>(row + x);
            const __m128i a = _mm_or_si128(_mm_xor_si128(_mm_loadu_si128(at), expected),
                _mm_xor_si128(_mm_loadu_si128(at + 1), expected));
            const __m128i b = _mm_or_si128(_mm_xor_si128(_mm_loadu_si128(at + 2), expected),
                _mm_xor_si128(_mm_loadu_si128(at + 3), expected));
            differs = _mm_or_si128(differs, _mm_or_si128(a, b));
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(differs, _mm_setzero_si128())) != 0xFFFF)
            return false;
#endif
        for (; x < width; ++x) {
            if (row[x] != pixel)
                return false;
        }
    }
    return true;
}

} // namespace

struct BackdropAccess {
    static thread_local PlainBackdrop* current;

    static const PlainBackdrop* of(const QPainter& painter)
    {
        return plainBackdropsEnabled && current && current->m_device == painter.device() ? current
                                                                                         : nullptr;
    }
    // Notes that paint reached `rect` (the painter's coordinates) of the plain backdrop.
    static void reached(const QPainter& painter, const QRectF& rect)
    {
        if (!of(painter) || rect.isEmpty())
            return;
        // A pixel more each side for antialiasing and the smoothing of scaled draws.
        const QRect onDevice
            = painter.deviceTransform().mapRect(rect).toAlignedRect().adjusted(-2, -2, 2, 2)
            & current->m_area;
        if (!onDevice.isEmpty())
            current->m_reached.append(onDevice);
    }
    // Whether every pixel of `rect` (device pixels) is `pixel`, reading only those that paint
    // reached when the plain backdrop under it is known.
    static bool deviceIsKnown(
        const QPainter& painter, const QImage& image, const QRect& rect, quint32 pixel)
    {
        const PlainBackdrop* plain = of(painter);
        const QRect area = rect & image.rect();
        if (!plain || plain->m_pixel != pixel || !plain->m_area.contains(area))
            return deviceIs(image, rect, pixel);
        for (const QRect& reached : plain->m_reached) {
            const QRect both = reached & area;
            if (!both.isEmpty() && !deviceIs(image, both, pixel))
                return false;
        }
        return true;
    }
};

thread_local PlainBackdrop* BackdropAccess::current = nullptr;

PlainBackdrop::PlainBackdrop(const QPainter& painter, const QRect& area, quint32 pixel)
    : m_device(painter.device())
    , m_area(area)
    , m_pixel(pixel)
    , m_outer(BackdropAccess::current)
{
    BackdropAccess::current = this;
}

PlainBackdrop::~PlainBackdrop()
{
    BackdropAccess::current = m_outer;
}

bool tracksInk(const QPainter& painter)
{
    return BackdropAccess::of(painter) != nullptr;
}

void markInked(const QPainter& painter, const QRectF& bounds)
{
    BackdropAccess::reached(painter, bounds);
}

void setPlainBackdropsEnabled(bool enabled)
{
    plainBackdropsEnabled = enabled;
}

quint64 backdropPixelsRead()
{
    return pixelsRead;
}

namespace {

// The sum of the three box radii: how far the blur spreads ink, in mask pixels.
int blurReach(double sigma)
{
    int sizes[3];
    BoxBlur::boxSizes(sigma, sizes);
    int reach = 0;
    for (const int size : sizes)
        reach += (size - 1) / 2;
    return reach;
}

// Over a plain backdrop of its own colour (a black shadow on a black screen, the usual picture)
// a shadow changes no pixel, and blurring and drawing it is most of what painting the text
// costs. Every pixel it could touch lies within the rectangles that hold the ink, grown by the
// blur's reach, the smoothing of its upscaling and a pixel of the mask for hinting; it is left
// out only when all of those already have its colour.
bool changesNothing(
    QPainter& painter, const TextShadow& shadow, double maskScale, const QList<QRectF>& inkRects)
{
    if (inkRects.isEmpty())
        return false;
    const std::optional<quint32> backdrop = unchangedBackdropPixel(painter, shadow.color);
    if (!backdrop)
        return false;
    const double sigma = sigmaOf(shadow.blurRadius);
    const double reach = (blurReach(sigma * maskScale) + 5) / maskScale;
    const auto& device = *static_cast<const QImage*>(painter.device());
    const QTransform toDevice = painter.deviceTransform();
    for (const QRectF& ink : inkRects) {
        const QRectF touched = ink.translated(shadow.offset).adjusted(-reach, -reach, reach, reach);
        if (!BackdropAccess::deviceIsKnown(painter, device,
                toDevice.mapRect(touched).toAlignedRect().adjusted(-1, -1, 1, 1), *backdrop))
            return false;
    }
    return true;
}

// The logical bands a shadow image is drawn in: for a black shadow the bands of rows with ink
// (the rows between lines would only blend nothing over the picture; each band reaches a few
// mask rows beyond its ink, past the reach of the smoothing, so the rows it leaves out are ones
// the whole draw would have left as they were), for a tinted one the whole target.
std::vector<QRectF> shadowBands(
    const QImage& mask, const QRectF& target, double maskScale, const TextShadow& shadow)
{
    if ((shadow.color & 0x00FFFFFF) != 0)
        return {target};
    std::vector<QRectF> bands;
    const double toLogical = 1.0 / maskScale;
    for (const QRect& strip : inkStrips(mask, 3)) {
        bands.emplace_back(target.topLeft() + QPointF(strip.topLeft()) * toLogical,
            QSizeF(strip.size()) * toLogical);
    }
    return bands;
}

// Draws the blurred mask, tinted with the shadow colour, at `target` in the given bands.
void drawShadowImage(QPainter& painter, const QImage& mask, const QRectF& target,
    const TextShadow& shadow, const std::vector<QRectF>& bands)
{
    const QSize maskSize = mask.size();
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if ((shadow.color & 0x00FFFFFF) == 0) {
        // A black shadow (the usual one) is the mask as black premultiplied pixels, the very
        // pixels Qt would make of an alpha-only image; handed over in this format, the scaled
        // draw takes the raster engine's fast path instead of converting the mask first.
        QImage black(maskSize, QImage::Format_ARGB32_Premultiplied);
        const int width = maskSize.width();
        for (int y = 0; y < maskSize.height(); ++y) {
            const uchar* in = mask.constScanLine(y);
            auto* out = reinterpret_cast<quint32*>(black.scanLine(y));
            for (int x = 0; x < width; ++x)
                out[x] = quint32(in[x]) << 24;
        }
        painter.setOpacity(painter.opacity() * qAlpha(shadow.color) / 255.0);
        // A band wholly inside a clip path (the picture's rounded frame) is clipped to the band
        // alone: the pixels are the same, and the raster engine draws through a plain rectangle
        // much faster than through a path.
        const bool clipped = painter.hasClipping();
        const QPainterPath clip = clipped ? painter.clipPath() : QPainterPath();
        const QTransform toDevice = painter.combinedTransform();
        for (const QRectF& band : bands) {
            painter.save();
            if (clipped && clip.contains(band.adjusted(-1, -1, 1, 1))
                && toDevice.type() <= QTransform::TxScale)
                painter.setClipRect(band, Qt::ReplaceClip);
            else
                painter.setClipRect(band, Qt::IntersectClip);
            painter.drawImage(target, black);
            painter.restore();
        }
    } else {
        QImage tinted(maskSize, QImage::Format_ARGB32_Premultiplied);
        const uint alpha = qAlpha(shadow.color);
        const uint red = qRed(shadow.color);
        const uint green = qGreen(shadow.color);
        const uint blue = qBlue(shadow.color);
        for (int y = 0; y < maskSize.height(); ++y) {
            const uchar* in = mask.constScanLine(y);
            auto* out = reinterpret_cast<QRgb*>(tinted.scanLine(y));
            for (int x = 0; x < maskSize.width(); ++x) {
                const uint a = (in[x] * alpha + 127) / 255;
                out[x] = qRgba(
                    (red * a + 127) / 255, (green * a + 127) / 255, (blue * a + 127) / 255, a);
            }
        }
        painter.drawImage(target, tinted);
    }
    painter.restore();
}

// ---- kept shadow layers ----
//
// A layer is the shadow drawn alone onto a transparent image of the picture's size, through the
// very transform the picture's painter has: drawn over transparent pixels, each pixel becomes the
// colour that the draw blends over the picture, so laying the layer over the picture afterwards
// blends the same colours at the same places. Only the rows of the shadow's bands are written.

struct ShadowLayer {
    QByteArray content;
    QRectF bounds;
    TextShadow shadow;
    QTransform transform;
    QPainter::RenderHints hints;
    QSize deviceSize;
    // Null while the shadow has been painted only once: a text shown once (a verse sent live
    // without a preview) is not worth a layer, one shown again is.
    QImage image;
    // Device rows [first, second) that hold the shadow; all other rows are stale.
    std::vector<std::pair<int, int>> rows;
    // Device columns [first, second) outside which those rows are wholly transparent: laying
    // them over the picture there would change nothing (further out the rows may be stale).
    std::pair<int, int> columns;
    // A black shadow's layer is its alpha alone (the colour channels are zero): its kept rows
    // and columns as one byte a pixel, laid over by `blendBlackRow`, a quarter of the bytes
    // to read.
    QImage alpha;
};

struct ShadowLayerCache {
    bool enabled = true;
    quint64 hits = 0;
    // Most recently used first; painted on the UI thread only.
    std::vector<ShadowLayer> layers;
};

ShadowLayerCache& shadowLayerCache()
{
    static ShadowLayerCache cache;
    return cache;
}

// A verse picture has two blocks (reference and verse) and an operator goes back and forth
// between a few pictures: enough layers for four of them.
constexpr size_t kKeptShadowLayers = 8;

// Whether the shadow can be made once and laid over the picture: drawn fully opaque (a partly
// transparent draw would round differently when laid over in two steps), plainly over, through
// a transform that only scales and moves, onto a premultiplied ARGB32 image of one pixel a unit.
bool layerable(const QPainter& painter, const TextShadow& shadow)
{
    const QPaintDevice* device = painter.device();
    if (!device || device->devType() != QInternal::Image || qAlpha(shadow.color) != 255
        || painter.opacity() != 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || painter.combinedTransform().type() > QTransform::TxScale)
        return false;
    // At a device pixel ratio other than 1 the painter scales beyond its combined transform.
    const auto* image = static_cast<const QImage*>(device);
    return image->format() == QImage::Format_ARGB32_Premultiplied
        && image->devicePixelRatio() == 1.0;
}

ShadowLayer* keptLayer(const QPainter& painter, const QByteArray& content, const QRectF& bounds,
    const TextShadow& shadow)
{
    ShadowLayerCache& cache = shadowLayerCache();
    const auto& device = *static_cast<const QImage*>(painter.device());
    const QTransform transform = painter.combinedTransform();
    for (auto it = cache.layers.begin(); it != cache.layers.end(); ++it) {
        if (it->content == content && it->bounds == bounds && it->shadow == shadow
            && it->transform == transform && it->hints == painter.renderHints()
            && it->deviceSize == device.size()) {
            std::rotate(cache.layers.begin(), it, it + 1);
            return &cache.layers.front();
        }
    }
    return nullptr;
}

// A premultiplied black pixel of alpha `a` laid over `dst` as the raster engine's source-over
// blend does: dst × (255 − a) / 255 per channel, rounded its way, plus the black pixel.
quint32 blendBlackPixel(quint32 dst, uint a)
{
    const uint inverse = 255 - a;
    quint32 rb = (dst & 0xff00ff) * inverse;
    rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    quint32 ag = ((dst >> 8) & 0xff00ff) * inverse;
    ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return (ag | rb) + (quint32(a) << 24);
}

void blendBlackRowScalar(const uchar* alpha, quint32* dst, int count)
{
    for (int x = 0; x < count; ++x) {
        if (alpha[x] != 0)
            dst[x] = blendBlackPixel(dst[x], alpha[x]);
    }
}

#if defined(__x86_64__)
// Eight pixels a step, with the raster engine's own sums; steps with no shadow are skipped.
__attribute__((target("avx2"))) void blendBlackRowAvx2(const uchar* alpha, quint32* dst, int count)
{
    const __m256i colorMask = _mm256_set1_epi32(0x00ff00ff);
    const __m256i half = _mm256_set1_epi16(0x80);
    const __m256i full = _mm256_set1_epi32(255);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        quint64 eight;
        std::memcpy(&eight, alpha + x, 8);
        if (eight == 0)
            continue;
        const __m256i a = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(qint64(eight)));
        const __m256i inverse32 = _mm256_sub_epi32(full, a);
        const __m256i inverse = _mm256_or_si256(inverse32, _mm256_slli_epi32(inverse32, 16));
        auto* at = reinterpret_cast<__m256i*>(dst + x);
        const __m256i pixels = _mm256_loadu_si256(at);
        __m256i ag = _mm256_mullo_epi16(_mm256_srli_epi16(pixels, 8), inverse);
        __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(pixels, colorMask), inverse);
        rb = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half), 8);
        ag = _mm256_andnot_si256(
            colorMask, _mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half));
        const __m256i blended = _mm256_or_si256(ag, rb);
        _mm256_storeu_si256(at, _mm256_add_epi8(blended, _mm256_slli_epi32(a, 24)));
    }
    blendBlackRowScalar(alpha + x, dst + x, count - x);
}
#endif

void blendBlackRow(const uchar* alpha, quint32* dst, int count)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        blendBlackRowAvx2(alpha, dst, count);
        return;
    }
#endif
    blendBlackRowScalar(alpha, dst, count);
}

// Below this many pixels a layer is cleared and laid over on the UI thread alone.
constexpr qsizetype kBandedBlendPixels = qsizetype(1920) * 1080;

// Runs `rows(from, to)` over [top, bottom): for `pixels` of a large picture (a verse at 4K) in
// two bands side by side, each row on its own (so the pixels are the same), else in one go.
// Without a free thread at once, all of it here: nothing waits for a busy pool.
template<typename Rows> void inTwoBands(int top, int bottom, qsizetype pixels, const Rows& rows)
{
    if (pixels < kBandedBlendPixels || bottom - top < 2) {
        rows(top, bottom);
        return;
    }
    const int middle = top + (bottom - top) / 2;
    QSemaphore done;
    const bool banded = QThreadPool::globalInstance()->tryStart([&] {
        rows(middle, bottom);
        done.release();
    });
    rows(top, banded ? middle : bottom);
    if (banded)
        done.acquire();
}

// Lays the columns [left, right) of the layer's rows [top, bottom) over the picture without the
// painter (and so without its clip), from the layer's alpha.
void layOverBlack(
    QPainter& painter, const ShadowLayer& layer, int top, int bottom, int left, int right)
{
    auto& device = *static_cast<QImage*>(painter.device());
    // Taken before any band starts: asking a shared image for its bits from several threads at
    // once is not safe.
    uchar* const bits = device.bits();
    const qsizetype stride = device.bytesPerLine();
    const uchar* const alphaBits = layer.alpha.constBits();
    const qsizetype alphaStride = layer.alpha.bytesPerLine();
    const int alphaTop = layer.rows.front().first;
    const int firstColumn = layer.columns.first;
    const auto blendRows = [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            const uchar* alpha = alphaBits + (y - alphaTop) * alphaStride + (left - firstColumn);
            auto* row = reinterpret_cast<quint32*>(bits + y * stride) + left;
            blendBlackRow(alpha, row, right - left);
        }
    };
    inTwoBands(top, bottom, qsizetype(bottom - top) * (right - left), blendRows);
}

// Lays the kept rows over the picture. Inside a clip path only the columns the clip leaves
// whole go without it (the raster engine blits them much faster), the rest through it.
void layOver(QPainter& painter, const ShadowLayer& layer)
{
    painter.save();
    painter.setViewTransformEnabled(false);
    painter.setWorldTransform(QTransform());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const bool clipped = painter.hasClipping();
    const QPainterPath clip = clipped ? painter.clipPath() : QPainterPath();
    const QRectF clipBounds = clip.boundingRect();
    const auto [firstColumn, endColumn] = layer.columns;
    const int innerLeft = clipped
        ? std::clamp(int(std::ceil(clipBounds.left())) + 2, firstColumn, endColumn)
        : firstColumn;
    const int innerRight = clipped
        ? std::clamp(int(std::floor(clipBounds.right())) - 2, innerLeft, endColumn)
        : endColumn;
    const bool black = !layer.alpha.isNull();
    for (const auto& [top, bottom] : layer.rows) {
        if (endColumn <= firstColumn)
            break;
        const QRect whole(firstColumn, top, endColumn - firstColumn, bottom - top);
        if (!clipped) {
            if (black)
                layOverBlack(painter, layer, top, bottom, firstColumn, endColumn);
            else
                painter.drawImage(whole.topLeft(), layer.image, whole);
            continue;
        }
        const QRect inner(innerLeft, top, innerRight - innerLeft, bottom - top);
        if (inner.isEmpty() || !clip.contains(QRectF(inner).adjusted(-1, -1, 1, 1))) {
            painter.drawImage(whole.topLeft(), layer.image, whole);
            continue;
        }
        if (black) {
            layOverBlack(painter, layer, top, bottom, innerLeft, innerRight);
        } else {
            painter.setClipping(false);
            painter.drawImage(inner.topLeft(), layer.image, inner);
            painter.setClipping(true);
        }
        const QRect left(firstColumn, top, innerLeft - firstColumn, bottom - top);
        const QRect right(innerRight, top, endColumn - innerRight, bottom - top);
        if (!left.isEmpty())
            painter.drawImage(left.topLeft(), layer.image, left);
        if (!right.isEmpty())
            painter.drawImage(right.topLeft(), layer.image, right);
    }
    painter.restore();
}

ShadowLayer layerKey(const QPainter& painter, const QByteArray& content, const QRectF& bounds,
    const TextShadow& shadow)
{
    ShadowLayer layer;
    layer.content = content;
    layer.bounds = bounds;
    layer.shadow = shadow;
    layer.transform = painter.combinedTransform();
    layer.hints = painter.renderHints();
    layer.deviceSize = static_cast<const QImage*>(painter.device())->size();
    return layer;
}

// Notes a shadow painted the ordinary way, so that painting it again makes its layer.
void rememberPainted(const QPainter& painter, const QByteArray& content, const QRectF& bounds,
    const TextShadow& shadow)
{
    ShadowLayerCache& cache = shadowLayerCache();
    if (cache.layers.size() >= kKeptShadowLayers)
        cache.layers.pop_back();
    cache.layers.insert(cache.layers.begin(), layerKey(painter, content, bounds, shadow));
}

// The columns [first, end) of `rows` of a premultiplied image that hold any pixel not wholly
// transparent, looked for in the columns [left, width); empty when none does.
std::pair<int, int> inkedColumns(
    const QImage& image, const std::vector<std::pair<int, int>>& rows, int left, int width)
{
    int first = width;
    int end = left;
    for (const auto& [top, bottom] : rows) {
        for (int y = top; y < bottom; ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
            int x = left;
            while (x < width && row[x] == 0)
                ++x;
            if (x == width)
                continue;
            first = std::min(first, x);
            // Stops at x at the latest, which holds ink.
            int last = width;
            while (last > end && row[last - 1] == 0)
                --last;
            end = std::max(end, last);
        }
    }
    return end > first ? std::pair(first, end) : std::pair(0, 0);
}

// Draws the layer of a shadow (its blurred mask drawn at `target` in `bands`) into `image` and
// `alpha`, which it writes over when nobody else holds them.
ShadowLayer drawLayer(const QPainter& painter, const QByteArray& content, const QRectF& bounds,
    const TextShadow& shadow, const QImage& mask, const QRectF& target,
    const std::vector<QRectF>& bands, QImage image, QImage alpha)
{
    const auto& device = *static_cast<const QImage*>(painter.device());
    if (image.size() != device.size() || !image.isDetached())
        image = QImage(device.size(), QImage::Format_ARGB32_Premultiplied);

    ShadowLayer layer = layerKey(painter, content, bounds, shadow);
    // The rows and the columns each band can reach, with two to spare for the smoothing at its
    // edges; only they are cleared and looked through.
    std::vector<std::pair<int, int>> reached;
    int left = image.width();
    int right = 0;
    for (const QRectF& band : bands) {
        const QRectF onDevice = layer.transform.mapRect(band);
        reached.emplace_back(std::clamp(int(std::floor(onDevice.top())) - 2, 0, image.height()),
            std::clamp(int(std::ceil(onDevice.bottom())) + 2, 0, image.height()));
        left = std::min(left, std::clamp(int(std::floor(onDevice.left())) - 2, 0, image.width()));
        right = std::max(right, std::clamp(int(std::ceil(onDevice.right())) + 2, 0, image.width()));
    }
    std::sort(reached.begin(), reached.end());
    for (const auto& [top, bottom] : reached) {
        if (bottom <= top)
            continue;
        if (!layer.rows.empty() && top <= layer.rows.back().second)
            layer.rows.back().second = std::max(layer.rows.back().second, bottom);
        else
            layer.rows.emplace_back(top, bottom);
    }
    if (left < right) {
        uchar* const bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        for (const auto& [top, bottom] : layer.rows) {
            inTwoBands(
                top, bottom, qsizetype(bottom - top) * (right - left), [&](int from, int to) {
                    for (int y = from; y < to; ++y) {
                        std::memset(reinterpret_cast<quint32*>(bits + y * stride) + left, 0,
                            size_t(right - left) * sizeof(quint32));
                    }
                });
        }
    }
    {
        QPainter onLayer(&image);
        onLayer.setRenderHints(layer.hints);
        onLayer.setWorldTransform(layer.transform);
        drawShadowImage(onLayer, mask, target, shadow, bands);
    }
    layer.columns = left < right ? inkedColumns(image, layer.rows, left, right) : std::pair(0, 0);
    if ((shadow.color & 0x00FFFFFF) == 0 && !layer.rows.empty()) {
        // Rows from the first kept one to the last, the kept columns; the rows between
        // stretches are never read.
        const int firstRow = layer.rows.front().first;
        const int endRow = layer.rows.back().second;
        const int columns = layer.columns.second - layer.columns.first;
        if (columns > 0) {
            if (alpha.width() != columns || alpha.height() != endRow - firstRow
                || !alpha.isDetached())
                alpha = QImage(columns, endRow - firstRow, QImage::Format_Alpha8);
            for (const auto& [top, bottom] : layer.rows) {
                for (int y = top; y < bottom; ++y) {
                    const auto* in = reinterpret_cast<const quint32*>(image.constScanLine(y))
                        + layer.columns.first;
                    uchar* out = alpha.scanLine(y - firstRow);
                    for (int x = 0; x < columns; ++x)
                        out[x] = uchar(in[x] >> 24);
                }
            }
            layer.alpha = std::move(alpha);
        }
    }
    layer.image = std::move(image);
    return layer;
}

// Makes the layer of a shadow and keeps it in place of the least recently used one, whose
// images it writes over.
ShadowLayer& makeLayer(const QPainter& painter, const QByteArray& content, const QRectF& bounds,
    const TextShadow& shadow, const QImage& mask, const QRectF& target,
    const std::vector<QRectF>& bands)
{
    ShadowLayerCache& cache = shadowLayerCache();
    QImage image;
    QImage alpha;
    if (cache.layers.size() >= kKeptShadowLayers) {
        image = std::move(cache.layers.back().image);
        alpha = std::move(cache.layers.back().alpha);
        cache.layers.pop_back();
    }
    cache.layers.insert(cache.layers.begin(),
        drawLayer(painter, content, bounds, shadow, mask, target, bands, std::move(image),
            std::move(alpha)));
    return cache.layers.front();
}

// Lays a shadow over the picture through a layer that is not kept (its images are, for the
// next such shadow): a text shown once is still not worth a kept layer, and would push out the
// layer of one the operator goes back to.
void layOverOnce(QPainter& painter, const QByteArray& content, const QRectF& bounds,
    const TextShadow& shadow, const QImage& mask, const QRectF& target,
    const std::vector<QRectF>& bands)
{
    static ShadowLayer scratch;
    scratch = drawLayer(painter, content, bounds, shadow, mask, target, bands,
        std::move(scratch.image), std::move(scratch.alpha));
    layOver(painter, scratch);
}

// Whether the shadow, drawn straight onto the picture, would be drawn through the painter's
// clip path rather than through rectangles only. The raster engine fetches a scaled image from
// where each clipped span starts, and a path cuts spans elsewhere than the rectangles a layer is
// drawn through: such a draw samples a hair elsewhere than the layer would, so it goes through
// a layer itself, and painting it again from a kept layer gives the same pixels.
bool drawnThroughClipPath(
    const QPainter& painter, const TextShadow& shadow, const std::vector<QRectF>& bands)
{
    if (!painter.hasClipping())
        return false;
    // A tinted shadow is drawn whole through the clip.
    if ((shadow.color & 0x00FFFFFF) != 0)
        return true;
    // The test `drawShadowImage` makes for each band.
    const QPainterPath clip = painter.clipPath();
    return std::any_of(bands.begin(), bands.end(),
        [&clip](const QRectF& band) { return !clip.contains(band.adjusted(-1, -1, 1, 1)); });
}

// Paints one shadow; returns the logical rectangle it may have changed pixels in (empty when
// it changed none).
QRectF paintShadow(QPainter& painter, const QRectF& bounds, const TextShadow& shadow,
    const std::function<void(QPainter&)>& draw, const QList<QRectF>& inkRects,
    const QByteArray& content)
{
    const double sigma = sigmaOf(shadow.blurRadius);
    const double scale = deviceScale(painter);
    const double downscale = std::max(1.0, sigma * scale / kMaxDeviceSigma);
    const double maskScale = scale / downscale;
    const double margin = std::ceil(3 * sigma) + 1;
    const QRectF region = bounds.adjusted(-margin, -margin, margin, margin);
    const QSize maskSize(
        int(std::ceil(region.width() * maskScale)), int(std::ceil(region.height() * maskScale)));
    if (maskSize.isEmpty()
        || qsizetype(maskSize.width()) * maskSize.height() > (qsizetype(1) << 26))
        return {};
    if (changesNothing(painter, shadow, maskScale, inkRects))
        return {};
    const QRectF target(region.topLeft() + shadow.offset, region.size());
    const bool keep
        = !content.isEmpty() && shadowLayerCache().enabled && layerable(painter, shadow);
    const ShadowLayer* seen = keep ? keptLayer(painter, content, bounds, shadow) : nullptr;
    if (seen && !seen->image.isNull()) {
        ++shadowLayerCache().hits;
        layOver(painter, *seen);
        return target;
    }

    QImage mask(maskSize, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        m.setRenderHint(QPainter::TextAntialiasing);
        m.scale(maskScale, maskScale);
        m.translate(-region.topLeft());
        draw(m);
    }
    BoxBlur::blurAlpha8(mask, sigma * maskScale);

    const std::vector<QRectF> bands = shadowBands(mask, target, maskScale, shadow);
    if (seen) {
        // The note of the first paint (first in the list since it was looked up) makes way for
        // the layer.
        shadowLayerCache().layers.erase(shadowLayerCache().layers.begin());
        layOver(painter, makeLayer(painter, content, bounds, shadow, mask, target, bands));
        return target;
    }
    if (layerable(painter, shadow) && drawnThroughClipPath(painter, shadow, bands))
        layOverOnce(painter, content, bounds, shadow, mask, target, bands);
    else
        drawShadowImage(painter, mask, target, shadow, bands);
    if (keep)
        rememberPainted(painter, content, bounds, shadow);
    return target;
}

} // namespace

void paint(QPainter& painter, const QRectF& bounds, const QList<TextShadow>& shadows,
    const std::function<void(QPainter&)>& draw, const QList<QRectF>& inkRects,
    const QByteArray& content)
{
    for (const TextShadow& shadow : shadows) {
        if (qAlpha(shadow.color) == 0)
            continue;
        BackdropAccess::reached(
            painter, paintShadow(painter, bounds, shadow, draw, inkRects, content));
    }
    draw(painter);
    BackdropAccess::reached(painter, bounds);
    for (const QRectF& ink : inkRects)
        BackdropAccess::reached(painter, ink);
}

void setLayerCacheEnabled(bool enabled)
{
    shadowLayerCache().enabled = enabled;
    if (!enabled)
        shadowLayerCache().layers.clear();
}

void clearLayerCache()
{
    shadowLayerCache().layers.clear();
}

quint64 layerCacheHits()
{
    return shadowLayerCache().hits;
}

} // namespace TextShadowPainter
