/*
 * Paints the frames of an InWindowPlayer, fitted and centred on black. The player's signals drive
 * the widget: a new frame asks for a repaint, a failure switches to the fallback text, and the
 * first load calls onReady. Mute, loop and path are kept in m_params, so a setter given the
 * current value does nothing.
 */
#include "media_video_player.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "features/media/services/in_window_player.h"

#include <QDebug>
#include <QPainter>
#include <QPointer>

using namespace AppColors;

MediaVideoPlayer::MediaVideoPlayer(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    // paintEvent() fills the whole widget with black, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    try {
        // If this constructor throws, m_player stays null, which is why the other methods test it.
        // The signals are connected before open(), so an early one is not missed.
        m_player = new InWindowPlayer(this);
        m_player->setMuted(m_params.muted);
        m_player->setLoop(m_params.loop);
        connect(m_player, &InWindowPlayer::frameChanged, this, qOverload<>(&QWidget::update));
        connect(m_player, &InWindowPlayer::failed, this, &MediaVideoPlayer::fail);
        connect(m_player, &InWindowPlayer::loaded, this, [this] {
            if (m_readyCalled)
                return;
            m_readyCalled = true;
            // onReady may destroy this widget, so update() is reached only if the QPointer still
            // holds. Later loads, such as those after setPath(), do not call onReady again.
            QPointer<MediaVideoPlayer> self(this);
            if (m_params.onReady)
                m_params.onReady(m_player);
            if (self)
                update();
        });
        m_player->open(m_params.path);
    } catch (const std::exception& error) {
        fail(QString::fromUtf8(error.what()));
    }
}

MediaVideoPlayer::~MediaVideoPlayer() = default;

void MediaVideoPlayer::fail(const QString& message)
{
    qDebug().noquote() << QStringLiteral("MediaVideoPlayer init failed: ") + message
            + QStringLiteral("\n");
    m_failed = true;
    update();
}

void MediaVideoPlayer::setPath(const QString& path)
{
    if (path == m_params.path || !m_player)
        return;
    m_params.path = path;
    // Cleared before open(), so that a failure reported during the call is not wiped out.
    m_failed = false;
    m_player->open(path);
    update();
}

void MediaVideoPlayer::setMuted(bool muted)
{
    if (muted == m_params.muted)
        return;
    m_params.muted = muted;
    if (m_player)
        m_player->setMuted(muted);
}

void MediaVideoPlayer::setLoop(bool loop)
{
    if (loop == m_params.loop)
        return;
    m_params.loop = loop;
    if (m_player)
        m_player->setLoop(loop);
}

void MediaVideoPlayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The player gets its target in device pixels: a 400x225 widget at a ratio of 2 asks for
    // 800x450.
    if (m_player)
        m_player->setTargetSize(size() * devicePixelRatioF());
}

void MediaVideoPlayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage frame = m_player ? m_player->frame() : QImage();
    if (m_failed || frame.isNull()) {
        // No frame and no failure means the file is still loading, so the widget stays black.
        // After a failure the text is shown even if an old frame remains.
        if (!m_failed)
            return;
        painter.setPen(qcolor(withAlpha(white, 0.7)));
        painter.setFont(AppTypography::body({.fontSize = 13}).toFont());
        painter.drawText(QRectF(rect()).adjusted(12, 12, -12, -12),
            Qt::AlignCenter | Qt::TextWordWrap, QString::fromLatin1(kUnavailableText));
        return;
    }
    // A 1920x1080 frame in an 800x600 widget scales to 800x450 and is drawn at (0, 75).
    QSizeF fitted = QSizeF(frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(
        QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame);
    // The painter is closed before the signal, so slots run with no painting in progress.
    // Repainting the same frame, after a resize for instance, keeps its announced time and emits
    // nothing.
    painter.end();
    const qint64 announced = m_player->frameAnnouncedNs();
    if (announced != m_paintedAnnouncedNs) {
        m_paintedAnnouncedNs = announced;
        emit framePainted(announced);
    }
}
