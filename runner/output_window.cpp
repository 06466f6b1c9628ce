#include "output_window.h"

#include "platform/pixels/double_size.h"
#include "platform/pixels/red_blue_swap.h"
#include "platform/pixels/two_thirds_size.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QSemaphore>
#include <QThreadPool>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstring>

OutputWindow::OutputWindow(const QString& displayName)
    : QWidget(nullptr,
        Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
            | Qt::WindowDoesNotAcceptFocus)
{
    setWindowTitle(QString::fromUtf8(titlePrefix) + displayName);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The main window alone decides when the program quits; an output window left open on a
    // projector must not keep it running.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
}

void OutputWindow::showOn(QScreen* screen)
{
    if (!windowHandle())
        create();
    windowHandle()->setScreen(screen);
    setGeometry(screen->geometry());
    // A new resolution on the display must not leave a strip of desktop showing.
    disconnect(m_screenGeometry);
    m_screenGeometry = connect(screen, &QScreen::geometryChanged, this, [this](const QRect& area) {
        if (isVisible())
            setGeometry(area);
    });
    // Full screen, so that the desktop's panels stay below the picture as well. Not through
    // showFullScreen(): that asks to activate the window, which one that never takes the focus
    // refuses with a warning on every open.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    show();
}

void OutputWindow::setFrame(QImage frame)
{
    setFrame(std::move(frame), FrameChange());
}

void OutputWindow::setFrame(QImage frame, const FrameChange& change)
{
    const bool follows = m_held && change.rows && change.number != 0 && change.previous != 0
        && change.previous == m_frameNumber && frame.size() == m_frame.size()
        && frame.format() == m_frame.format();
    if (follows) {
        auto& [first, end] = m_held->rowsChangedSince;
        const auto [top, bottom] = *change.rows;
        if (top < bottom) {
            first = first < end ? std::min(first, top) : top;
            end = std::max(end, bottom);
        }
    } else {
        m_held.reset();
    }
    m_frameNumber = change.number;
    // The picture may be a view of the old frame's bytes: it goes first.
    m_picture = QImage();
    m_argbFrameCurrent = false;
    m_framePaints = 0;
    m_frame = std::move(frame);
    update();
}

const QImage& OutputWindow::argbFrame()
{
    if (m_frame.format() != QImage::Format_RGBA8888_Premultiplied)
        return m_frame;
    if (!m_argbFrameCurrent) {
        if (m_argbFrame.size() != m_frame.size() || !m_argbFrame.isDetached())
            m_argbFrame = QImage(m_frame.size(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < m_frame.height(); ++y)
            Pixels::swapRedBlue(m_frame.constScanLine(y), m_argbFrame.scanLine(y), m_frame.width());
        m_argbFrameCurrent = true;
    }
    return m_argbFrame;
}

namespace {

// Below this many device pixels a picture is scaled on the UI thread alone.
constexpr qsizetype kBandedPixels = qsizetype(1920) * 1080;

// Writes the rows [first, end) of a large target in bands side by side on the thread pool;
// `paintRows` takes [top, bottom) and must give the very pixels a single pass would.
template<typename PaintRows>
void inBands(const QImage& target, int first, int end, const PaintRows& paintRows)
{
    const int height = end - first;
    if (height <= 0)
        return;
    QThreadPool* pool = QThreadPool::globalInstance();
    const int bands = qsizetype(target.width()) * height <= kBandedPixels
        ? 1
        : std::clamp(pool->maxThreadCount(), 1, 4);
    QSemaphore done;
    for (int band = 1; band < bands; ++band) {
        const int top = first + height * band / bands;
        const int bottom = first + height * (band + 1) / bands;
        pool->start([&paintRows, &done, top, bottom] {
            paintRows(top, bottom);
            done.release();
        });
    }
    paintRows(first, first + height / bands);
    done.acquire(bands - 1);
}

template<typename PaintRows> void inBands(const QImage& target, const PaintRows& paintRows)
{
    inBands(target, 0, target.height(), paintRows);
}

// The frame fitted into `box` (logical pixels) on black, as one painter over the window would
// draw it, each band through the same transform.
void paintFitted(QImage& target, const QSizeF& box, const QImage& frame, qreal ratio)
{
    const bool premultiplied = frame.format() == QImage::Format_ARGB32_Premultiplied
        || frame.format() == QImage::Format_RGB32;
    // Taken before the bands start: asking a shared image for its bits from several threads
    // at once is not safe.
    uchar* const pixels = target.bits();
    const qsizetype stride = target.bytesPerLine();
    if (premultiplied && frame.size() * 2 == target.size()) {
        // Exactly twice the frame (1080p on a 4K screen): the same weights as the smooth
        // scale, at a fraction of its cost.
        inBands(target, [&](int top, int bottom) {
            Pixels::doubleSizeRows(frame.constBits(), frame.bytesPerLine(), frame.width(),
                frame.height(), pixels, stride, top, bottom);
        });
        return;
    }
    if (premultiplied && frame.size() * 2 == target.size() * 3) {
        // Exactly two thirds of the frame (1080p on a 720p screen): the same kind of weights.
        inBands(target, [&](int top, int bottom) {
            Pixels::twoThirdsSizeRows(frame.constBits(), frame.bytesPerLine(), frame.width(),
                frame.height(), pixels, stride, top, bottom);
        });
        return;
    }
    const QSizeF fitted = QSizeF(frame.size()).scaled(box, Qt::KeepAspectRatio);
    const QRectF area(
        QPointF((box.width() - fitted.width()) / 2.0, (box.height() - fitted.height()) / 2.0),
        fitted);
    const QRectF device(area.topLeft() * ratio, area.size() * ratio);
    const QRect covered(QPoint(int(std::ceil(device.left())) + 1, int(std::ceil(device.top())) + 1),
        QPoint(int(std::floor(device.right())) - 2, int(std::floor(device.bottom())) - 2));
    inBands(target, [&](int top, int bottom) {
        QImage band(pixels + top * stride, target.width(), bottom - top, stride, target.format());
        QPainter painter(&band);
        // Black only where the frame does not cover every pixel whole: under it, the copy
        // replaces whatever lies there.
        QRegion bars(QRect(0, top, target.width(), bottom - top));
        bars -= covered;
        for (const QRect& bar : bars)
            painter.fillRect(bar.translated(0, -top), Qt::black);
        painter.setTransform(QTransform(ratio, 0, 0, ratio, 0, -top));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The frame lands on black, where drawing it over the black and copying it are the
        // same for premultiplied colour: copying skips the blend.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(area, frame);
    });
}

} // namespace

void OutputWindow::updatePicture(const QSize& deviceSize, qreal ratio)
{
    m_picture = QImage();
    const QImage& frame = argbFrame();
    if (frame.size() == deviceSize && frame.format() == QImage::Format_ARGB32_Premultiplied) {
        // The frame fills the screen pixel for pixel: nothing to scale. Copied onto black, a
        // premultiplied frame keeps its bytes; labelled opaque, it is copied into the window
        // as it is, without a look at its alpha. A view, never painted on: the frame keeps the
        // bytes (a read-only view would be copied to be given its pixel ratio).
        m_picture = QImage(const_cast<uchar*>(frame.constBits()), frame.width(), frame.height(),
            frame.bytesPerLine(), QImage::Format_RGB32);
        m_picture.setDevicePixelRatio(ratio);
        return;
    }
    if (m_fitted.size() != deviceSize || !m_fitted.isDetached())
        m_fitted = QImage(deviceSize, QImage::Format_RGB32);
    paintFitted(m_fitted, QSizeF(size()), frame, ratio);
    // Set while the picture is not shared yet: on a shared image it would make a copy.
    m_fitted.setDevicePixelRatio(ratio);
    m_picture = m_fitted;
}

bool OutputWindow::paintFittedInPlace(
    QPainter& painter, const QRegion& region, const QSize& deviceSize, qreal ratio)
{
    // The raster engine's own image of the window, when the whole window is painted from its
    // top left corner in the format the fitted picture is made in: the picture is fitted
    // straight into it, where fitting it aside and copying it in would write every pixel twice.
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image || !(QRegion(rect()) - region).isEmpty())
        return false;
    auto* pixels = static_cast<QImage*>(device);
    const QTransform toDevice = painter.deviceTransform();
    if (pixels->format() != QImage::Format_RGB32 || pixels->size() != deviceSize
        || !pixels->isDetached() || toDevice.type() > QTransform::TxScale || toDevice.dx() != 0
        || toDevice.dy() != 0)
        return false;
    // Nothing but this window paints its pixels while no child view is shown over them.
    bool alone = true;
    for (QObject* child : children()) {
        if (const auto* widget = qobject_cast<QWidget*>(child); widget && widget->isVisible())
            alone = false;
    }
    // The pixels still hold the picture of an earlier frame whose changed rows are known.
    const bool held = alone && m_held && m_held->bits == pixels->constBits()
        && m_held->size == pixels->size() && m_held->stride == pixels->bytesPerLine();
    const std::pair<int, int> changed = held ? m_held->rowsChangedSince : std::pair<int, int>();
    m_held.reset();
    QImage view(pixels->bits(), pixels->width(), pixels->height(), pixels->bytesPerLine(),
        QImage::Format_RGB32);
    // Frames in RGBA order are turned into the window's on the way, in the same one pass;
    // premultiplied ARGB32 ones (the capture's) go as they are.
    const bool rgba = m_frame.format() == QImage::Format_RGBA8888_Premultiplied;
    const bool onePass = rgba || m_frame.format() == QImage::Format_ARGB32_Premultiplied;
    const auto holdWhole = [&] {
        if (alone)
            m_held = HeldPicture {view.constBits(), view.size(), view.bytesPerLine(), {0, 0}};
    };
    if (onePass && m_frame.size() == deviceSize) {
        // Pixel for pixel: the bytes the window shows are the frame's (with red and blue in the
        // window's places), written in the one pass that copying them in takes.
        const auto [first, end] = held ? changed : std::pair<int, int>(0, view.height());
        for (int y = std::max(first, 0); y < std::min(end, view.height()); ++y) {
            if (rgba)
                Pixels::swapRedBlue(m_frame.constScanLine(y), view.scanLine(y), view.width());
            else
                std::memcpy(view.scanLine(y), m_frame.constScanLine(y), size_t(view.width()) * 4);
        }
        holdWhole();
        return true;
    }
    if (onePass && m_frame.size() * 2 == deviceSize) {
        uchar* const out = view.bits();
        // A doubled row weighs its source row and the nearest one above or below it: the
        // rows around changed ones change too.
        const auto [first, end] = held
            ? std::pair<int, int>(changed.first < changed.second ? 2 * changed.first - 1 : 0,
                changed.first < changed.second ? 2 * changed.second + 1 : 0)
            : std::pair<int, int>(0, view.height());
        inBands(view, std::max(first, 0), std::min(end, view.height()), [&](int top, int bottom) {
            Pixels::doubleSizeRows(m_frame.constBits(), m_frame.bytesPerLine(), m_frame.width(),
                m_frame.height(), out, view.bytesPerLine(), top, bottom, rgba);
        });
        holdWhole();
        return true;
    }
    if (onePass && m_frame.size() * 2 == deviceSize * 3) {
        Pixels::twoThirdsSizeRows(m_frame.constBits(), m_frame.bytesPerLine(), m_frame.width(),
            m_frame.height(), view.bits(), view.bytesPerLine(), 0, view.height(), rgba);
        return true;
    }
    paintFitted(view, QSizeF(size()), argbFrame(), ratio);
    return true;
}

void OutputWindow::hideEvent(QHideEvent* event)
{
    m_held.reset();
    QWidget::hideEvent(event);
}

void OutputWindow::resizeEvent(QResizeEvent* event)
{
    m_held.reset();
    QWidget::resizeEvent(event);
}

void OutputWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (m_frame.isNull()) {
        m_held.reset();
        painter.fillRect(rect(), Qt::black);
    } else {
        const qreal ratio = devicePixelRatioF();
        const QSize deviceSize = (QSizeF(size()) * ratio).toSize();
        // A frame's first paint fits it straight into the window; later ones (exposes) copy
        // the picture fitted aside, which is cheaper than fitting it again. When the window
        // holds the pushed frame at its own size, twice or two thirds of it, one fitting pass
        // costs about what the copy does: the second paint fits it in place again too, and
        // only a frame painted more often than that is fitted aside (an expose right after
        // the push then costs no picture aside and no copy of it).
        const bool onePass = m_frame.format() == QImage::Format_RGBA8888_Premultiplied
            || m_frame.format() == QImage::Format_ARGB32_Premultiplied;
        const bool onePassFit = onePass
            && (m_frame.size() == deviceSize || m_frame.size() * 2 == deviceSize
                || m_frame.size() * 2 == deviceSize * 3);
        const bool inPlace = m_framePaints == 0 ? m_frame.size() != deviceSize || onePass
                                                : onePassFit && m_framePaints == 1;
        const bool painted
            = inPlace && paintFittedInPlace(painter, event->region(), deviceSize, ratio);
        m_framePaints = std::min(m_framePaints + 1, 2);
        if (painted)
            return;
        m_held.reset();
        if (m_picture.isNull() || m_picture.size() != deviceSize
            || m_picture.devicePixelRatio() != ratio)
            updatePicture(deviceSize, ratio);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPointF(0, 0), m_picture);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}
