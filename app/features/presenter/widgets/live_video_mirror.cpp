/*
 * Shows the live video inside the presenter window, either as a local player or as a black card
 * saying which output is playing it. Changes in the casting, NDI and cast position providers all
 * lead to rebuild(), which picks the mode, creates or deletes the local player and shows the
 * matching transport bar. User actions go the other way, from the bars' callbacks to the casting
 * or NDI notifier. The loop setting is shared by both bars, while the projector, the NDI feed and
 * the local player each have their own mute flag.
 */
#include "live_video_mirror.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "features/casting/providers/casting_notifier.h"
#include "features/casting/providers/casting_providers.h"
#include "features/media/services/in_window_player.h"
#include "features/media/widgets/media_video_player.h"
#include "features/media/widgets/projector_transport_bar.h"
#include "features/media/widgets/video_transport_bar.h"
#include "features/ndi/providers/ndi_notifier.h"
#include "features/presenter/widgets/monitor_stack.h"

#include <QPainter>
#include <QPainterPath>

using namespace AppColors;

namespace {

// Passed with every launch() here, so the casting commands started by this widget carry one common
// source name.
const QString kSource = QStringLiteral("live-video-mirror");

} // namespace

// Both bars are built once and live as long as the widget; only the local player comes and goes.
// The callbacks reach the bars and the player through members when they run, so they work with
// whichever player exists at that moment.
LiveVideoMirror::LiveVideoMirror(
    ProviderContainer& container, const QString& path, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_path(path)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("liveVideoMirror"));
    m_projectorBar = new ProjectorTransportBar(
        {.dark = isDark,
            .onPlayPause =
                [this] {
                    CastingNotifier& casting = m_container.read(castingProvider);
                    // Play or pause is chosen from the position last reported by the cast, not
                    // from a flag kept here, so the button follows the output's own state.
                    const bool playing
                        = m_container.read(castVideoPositionProvider).state().playing;
                    launch(playing ? casting.videoPause() : casting.videoPlay(), kSource);
                },
            .onSeek =
                [this](qint64 positionMs) {
                    launch(m_container.read(castingProvider).videoSeek(positionMs, true), kSource);
                },
            .loop = m_loop,
            .onToggleLoop =
                [this] {
                    // Only the projector bar is updated here; the local bar and a new local player
                    // pick up m_loop when rebuild() changes to local mode.
                    m_loop = !m_loop;
                    m_projectorBar->setLoop(m_loop);
                    launch(m_container.read(castingProvider).videoSetLoop(m_loop), kSource);
                },
            .onToggleMute =
                [this] {
                    // One button serves two outputs, so the current mode decides which flag is
                    // flipped and which notifier is told. Muting the projector leaves the NDI flag
                    // as it was, and the other way round.
                    if (m_mode == Mode::projector) {
                        m_projectorMuted = !m_projectorMuted;
                        m_projectorBar->setMuted(m_projectorMuted);
                        launch(m_container.read(castingProvider).videoSetMuted(m_projectorMuted),
                            kSource);
                    } else {
                        // The feed is treated as muted from the start.
                        m_ndiMuted = !m_ndiMuted;
                        m_projectorBar->setMuted(m_ndiMuted);
                        m_container.read(ndiNotifierProvider).feederSetMuted(m_ndiMuted);
                    }
                }},
        this);
    m_projectorBar->setObjectName(QStringLiteral("projectorTransport"));
    m_localBar = new VideoTransportBar(
        {.dark = isDark,
            .muted = m_localMuted,
            .onMutedChanged =
                [this](bool muted) {
                    // The local player only; the outputs keep their own sound.
                    m_localMuted = muted;
                    m_localBar->setMuted(muted);
                    // The local player exists only in local mode, hence the check; a later player
                    // is created with the stored flag.
                    if (m_localVideo)
                        m_localVideo->setMuted(muted);
                },
            .loop = m_loop,
            .onLoopChanged =
                [this](bool loop) {
                    m_loop = loop;
                    m_localBar->setLoop(loop);
                    if (m_localVideo)
                        m_localVideo->setLoop(loop);
                    // Unlike mute, loop is also sent to casting, as are play, pause and seek from
                    // this bar.
                    launch(m_container.read(castingProvider).videoSetLoop(loop), kSource);
                },
            .onPlayingChanged =
                [this](bool playing) {
                    CastingNotifier& casting = m_container.read(castingProvider);
                    launch(playing ? casting.videoPlay() : casting.videoPause(), kSource);
                },
            .onSeek =
                [this](qint64 positionMs) {
                    launch(m_container.read(castingProvider).videoSeek(positionMs, true), kSource);
                }},
        this);
    m_localBar->setObjectName(QStringLiteral("localTransport"));

    const auto onChange = [this] { rebuild(); };
    m_subscriptions.push_back(container.listen(castingProvider, this, onChange));
    m_subscriptions.push_back(container.listen(ndiNotifierProvider, this, onChange));
    m_subscriptions.push_back(container.listen(castVideoPositionProvider, this, onChange));
    // The first build is made by hand, so the widget has its mode and bar without waiting for a
    // provider to change.
    rebuild();
}

LiveVideoMirror::Mode LiveVideoMirror::decideMode() const
{
    // The order is the priority: with a display active and the NDI feed running, the projector
    // wins. The local player is used only when neither is active.
    if (!m_container.read(castingProvider).state().activeDisplayIds.isEmpty())
        return Mode::projector;
    if (m_container.read(ndiNotifierProvider).state().videoFeedActive)
        return Mode::ndi;
    return Mode::local;
}

QString LiveVideoMirror::cardText() const
{
    switch (m_mode) {
    case Mode::projector:
        return QStringLiteral("Playing on projector");
    case Mode::ndi:
        return QStringLiteral("Playing on NDI feed");
    case Mode::local:
        break;
    }
    return {};
}

void LiveVideoMirror::setPath(const QString& path)
{
    // Setting the same path again leaves the current player alone, so playback does not restart.
    if (path == m_path)
        return;
    m_path = path;
    // In the other modes the path is only stored; makeLocalPlayer() reads it when the mode returns
    // to local.
    if (m_mode == Mode::local)
        makeLocalPlayer();
}

void LiveVideoMirror::makeLocalPlayer()
{
    // A player is bound to the path it was created with, so a new path means a new widget. The
    // mute and loop settings live in this class and carry over.
    dropLocalPlayer();
    m_localVideo = new MediaVideoPlayer({.path = m_path,
                                            .muted = m_localMuted,
                                            .loop = m_loop,
                                            .onReady =
                                                [this](InWindowPlayer* player) {
                                                    // The bar has no player to control until this
                                                    // callback hands it one.
                                                    m_player = player;
                                                    m_localBar->setPlayer(player);
                                                }},
        this);
    m_localVideo->setObjectName(QStringLiteral("live-") + m_path);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    m_localVideo->show();
    place();
}

void LiveVideoMirror::dropLocalPlayer()
{
    // Both references to the player are cleared before the video widget is deleted, so the bar is
    // not left holding one during or after the deletion.
    m_player = nullptr;
    m_localBar->setPlayer(nullptr);
    delete m_localVideo;
    m_localVideo = nullptr;
}

void LiveVideoMirror::rebuild()
{
    const Mode mode = decideMode();
    // Position changes also come through here, so the player is rebuilt only when the mode
    // changes; otherwise each one would restart the local video. m_built forces the first pass
    // even if the starting mode equals the decided one.
    if (mode != m_mode || !m_built) {
        m_built = true;
        m_mode = mode;
        if (mode == Mode::local)
            makeLocalPlayer();
        else
            dropLocalPlayer();
        m_projectorBar->setVisible(mode != Mode::local);
        m_localBar->setVisible(mode == Mode::local);
        m_localBar->setLoop(m_loop);
        m_localBar->setMuted(m_localMuted);
        // The painted card depends on the mode, so a change needs a repaint even when no size
        // changes.
        update();
    }
    if (mode != Mode::local) {
        const VideoPosition position = m_container.read(castVideoPositionProvider).state();
        m_projectorBar->setPosition(position.positionMs, position.durationMs, position.playing);
        m_projectorBar->setLoop(m_loop);
        // The bar is shared by two outputs, so it is given the mute flag of the one now playing.
        m_projectorBar->setMuted(mode == Mode::projector ? m_projectorMuted : m_ndiMuted);
    }
    place();
}

QRectF LiveVideoMirror::box() const
{
    // The frame gets the space above the visible bar: with a height of 300 and a bar of 40, it is
    // fitted into the top 260. A widget shorter than its bar leaves zero height, not a negative
    // one.
    const QWidget* bar = m_mode == Mode::local ? static_cast<QWidget*>(m_localBar) : m_projectorBar;
    const int barHeight = bar->sizeHint().height();
    return MonitorStack::frameIn(QRectF(0, 0, width(), std::max(0, height() - barHeight)));
}

void LiveVideoMirror::place()
{
    // Both bars are placed, including the hidden one, so either has the right geometry when it is
    // shown.
    for (QWidget* bar :
        {static_cast<QWidget*>(m_localBar), static_cast<QWidget*>(m_projectorBar)}) {
        const int barHeight = bar->sizeHint().height();
        bar->setGeometry(0, std::max(0, height() - barHeight), width(), barHeight);
    }
    // The video needs whole pixels; toAlignedRect() rounds outwards, so the fractional frame is
    // fully covered.
    if (m_localVideo)
        MonitorStack::placeInFrame(m_localVideo, box().toAlignedRect());
}

void LiveVideoMirror::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void LiveVideoMirror::paintEvent(QPaintEvent*)
{
    const QRectF frame = box();
    if (frame.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(frame, 8, 8);
    painter.fillPath(card, Qt::black);
    // In local mode the black card is only the backing behind the video widget, so no icon or text
    // is drawn.
    if (m_mode == Mode::local)
        return;
    const QRgb ink = withAlpha(white, 0.7);
    const double icon = 36;
    const QFont font = AppTypography::body({.fontSize = 13}).toFont();
    const double textHeight = QFontMetricsF(font).height();
    // Icon, 8 px gap and text are centred as one block: with a text height of 16 the block is 36 +
    // 8 + 16 = 60 high, so it starts 30 above the centre.
    const double top = frame.center().y() - (icon + 8 + textHeight) / 2;
    AppIcon::paintIcon(painter, QRectF(frame.center().x() - icon / 2, top, icon, icon),
        QStringLiteral("assets/images/icons/mingcute--play-circle-fill.svg"), ink,
        devicePixelRatioF());
    painter.setPen(qcolor(ink));
    painter.setFont(font);
    painter.drawText(QRectF(frame.left(), top + icon + 8, frame.width(), textHeight),
        Qt::AlignHCenter | Qt::AlignTop, cardText());
}
