/*
 * Joins a TransportRow to callbacks and shows the playback state it is given. Reports come in
 * through the setters, are stored in m_params and reach the row through refresh(). Taps go out
 * through the callbacks and change nothing here, so an icon changes only when the owner reports
 * the new state.
 */
#include "projector_transport_bar.h"

#include "features/media/widgets/icon_tap_button.h"
#include "features/media/widgets/seek_slider.h"
#include "features/media/widgets/transport_row.h"

#include <QVBoxLayout>
#include <algorithm>

// The row reads m_params.dark, not the moved-from argument, so m_params must stay declared before
// m_row.
ProjectorTransportBar::ProjectorTransportBar(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
    , m_row(new TransportRow(m_params.dark, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_row);
    m_row->setPlayAction([this] {
        if (m_params.onPlayPause)
            m_params.onPlayPause();
    });
    m_row->muteButton()->setOnTap([this] {
        if (m_params.onToggleMute)
            m_params.onToggleMute();
    });
    m_row->loopButton()->setOnTap([this] {
        if (m_params.onToggleLoop)
            m_params.onToggleLoop();
    });
    m_row->slider()->onDragged = [this](qint64 value) {
        m_dragging = true;
        m_dragValue = value;
        refresh();
    };
    // The slider has ended its own drag by now, so refresh() can put the thumb back to the last
    // report. onSeek comes last and receives the released value.
    m_row->slider()->onReleased = [this](qint64 value) {
        m_dragging = false;
        refresh();
        if (m_params.onSeek)
            m_params.onSeek(value);
    };
    refresh();
}

qint64 ProjectorTransportBar::shownMs() const
{
    if (m_dragging)
        return m_dragValue;
    if (m_params.durationMs <= 0)
        return 0;
    // A report of 61000 ms in a 60000 ms video shows 60000. The test above keeps the upper bound
    // positive, as std::clamp needs.
    return std::clamp<qint64>(m_params.positionMs, 0, m_params.durationMs);
}

void ProjectorTransportBar::setPosition(qint64 positionMs, qint64 durationMs, bool playing)
{
    m_params.positionMs = positionMs;
    m_params.durationMs = durationMs;
    m_params.playing = playing;
    refresh();
}

void ProjectorTransportBar::setLoop(bool loop)
{
    m_params.loop = loop;
    refresh();
}

void ProjectorTransportBar::setMuted(bool muted)
{
    m_params.muted = muted;
    refresh();
}

void ProjectorTransportBar::refresh()
{
    const bool known = m_params.durationMs > 0;
    m_row->setPlaying(m_params.playing);
    m_row->setMuted(m_params.muted);
    m_row->setLoop(m_params.loop);
    SeekSlider* slider = m_row->slider();
    // The range goes before the value because setValue() clamps to it: 30000 set while the range
    // was still 1 would become 1. An unknown duration uses a range of 1 and blocks dragging.
    slider->setRange(known ? m_params.durationMs : 1);
    slider->setDraggable(known);
    if (!slider->isDragging())
        slider->setValue(shownMs());
    m_row->setTimes(shownMs(), std::max<qint64>(0, m_params.durationMs));
}
