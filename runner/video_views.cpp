#include "video_views.h"

#include <QEvent>
#include <QPainter>

StackView::StackView(QWidget* window)
    : QWidget(window)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);
}

bool StackView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}

VideoView::VideoView(QWidget* window)
    : StackView(window)
{
    // Every pixel is the video's, so nothing beneath is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

QSize VideoView::pixelSize() const
{
    const qreal ratio = devicePixelRatioF();
    return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

void VideoView::showFrame(VideoFrame frame, quint64 replacedUnseen)
{
    m_framesShown += replacedUnseen;
    m_framesNeverPainted += replacedUnseen;
    // Two pictures came at once (libmpv catching up after a late one), or the next came before
    // the queued paint of this one: the one waiting is painted now rather than drawn over.
    if (!m_painted && !m_frame.image.isNull())
        repaint();
    if (!m_painted)
        ++m_framesNeverPainted;
    m_frame = std::move(frame);
    m_painted = false;
    ++m_framesShown;
    update();
}

void VideoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_frame.image.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Rendered at this view's pixel size, so this is a plain copy; during a resize the
    // last picture is stretched until the next one arrives.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(rect()), m_frame.image, QRectF(m_frame.image.rect()));
    painter.end();
    if (!m_painted) {
        m_painted = true;
        Q_EMIT framePainted(m_frame.announcedNs);
    }
}

void VideoView::resizeEvent(QResizeEvent*)
{
    Q_EMIT pixelSizeChanged(pixelSize());
}

ColourView::ColourView(QWidget* window)
    : StackView(window)
{ }

void ColourView::setColour(const QColor& colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

void ColourView::paintEvent(QPaintEvent*)
{
    if (!m_colour.isValid())
        return;
    QPainter(this).fillRect(rect(), m_colour);
}

OverlayView::OverlayView(QWidget* window)
    : StackView(window)
{ }

void OverlayView::setFrame(QImage frame)
{
    m_frame = std::move(frame);
    update();
}

void OverlayView::paintEvent(QPaintEvent*)
{
    if (m_frame.isNull())
        return;
    QPainter painter(this);
    const QSizeF fitted = QSizeF(m_frame.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(
        QPointF((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_frame);
}
