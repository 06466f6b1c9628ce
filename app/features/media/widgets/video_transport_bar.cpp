#include "video_transport_bar.h"

#include "features/media/services/in_window_player.h"
#include "features/media/widgets/icon_tap_button.h"
#include "features/media/widgets/seek_slider.h"
#include "features/media/widgets/transport_row.h"

#include <QVBoxLayout>
#include <algorithm>

VideoTransportBar::VideoTransportBar(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
    , m_row(new TransportRow(m_params.dark, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_row);
    m_row->muteButton()->setOnTap([this] {
        if (m_params.onMutedChanged)
            m_params.onMutedChanged(!m_params.muted);
    });
    m_row->loopButton()->setOnTap([this] {
        if (m_params.onLoopChanged)
            m_params.onLoopChanged(!m_params.loop);
    });
    m_row->slider()->onDragged = [this](qint64 value) {
        m_dragging = true;
        m_dragValue = value;
        refresh();
    };
    m_row->slider()->onReleased = [this](qint64 value) {
        const qint64 target = value;
        m_dragging = false;
        if (m_player)
            m_player->seek(target);
        if (m_params.onSeek)
            m_params.onSeek(target);
        refresh();
    };
    refresh();
}

VideoTransportBar::~VideoTransportBar()
{
    unbind();
}

void VideoTransportBar::unbind()
{
    for (const QMetaObject::Connection& connection : m_subscriptions)
        disconnect(connection);
    m_subscriptions.clear();
}

void VideoTransportBar::setPlayer(InWindowPlayer* player)
{
    if (player == m_player)
        return;
    unbind();
    m_player = player;
    m_dragging = false;
    if (player) {
        m_positionMs = player->positionMs();
        m_durationMs = player->durationMs();
        m_playing = player->playing();
        m_subscriptions.push_back(
            connect(player, &InWindowPlayer::positionChanged, this, [this](qint64 ms) {
                if (m_dragging)
                    return;
                m_positionMs = ms;
                refresh();
            }));
        m_subscriptions.push_back(
            connect(player, &InWindowPlayer::durationChanged, this, [this](qint64 ms) {
                m_durationMs = ms;
                refresh();
            }));
        m_subscriptions.push_back(
            connect(player, &InWindowPlayer::playingChanged, this, [this](bool playing) {
                m_playing = playing;
                refresh();
            }));
    } else {
        m_positionMs = 0;
        m_durationMs = 0;
        m_playing = false;
    }
    refresh();
}

void VideoTransportBar::setMuted(bool muted)
{
    m_params.muted = muted;
    refresh();
}

void VideoTransportBar::setLoop(bool loop)
{
    m_params.loop = loop;
    refresh();
}

void VideoTransportBar::togglePlay()
{
    if (!m_player)
        return;
    const bool wasPlaying = m_playing;
    if (wasPlaying)
        m_player->pause();
    else
        m_player->play();
    if (m_params.onPlayingChanged)
        m_params.onPlayingChanged(!wasPlaying);
}

void VideoTransportBar::refresh()
{
    m_row->setPlaying(m_playing);
    m_row->setPlayAction(m_player ? std::function<void()>([this] { togglePlay(); }) : nullptr);
    m_row->setMuted(m_params.muted);
    m_row->setLoop(m_params.loop);
    const bool known = m_durationMs > 0;
    SeekSlider* slider = m_row->slider();
    slider->setRange(known ? m_durationMs : 1);
    slider->setDraggable(m_player && known);
    const qint64 shown = m_dragging
        ? m_dragValue
        : (known ? std::clamp<qint64>(m_positionMs, 0, m_durationMs) : 0);
    if (!slider->isDragging())
        slider->setValue(shown);
    m_row->setTimes(m_dragging ? m_dragValue : m_positionMs, m_durationMs);
}
