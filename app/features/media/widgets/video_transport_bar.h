#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class InWindowPlayer;
class TransportRow;

// The playback controls of an in-window player: it follows the player's position (not while
// the slider is dragged), duration and pause state, toggles and seeks the player, and reports
// mute, repeat, play state and seeks to its owner. It does not own the player. Without a
// player its play button and slider do nothing.
class VideoTransportBar : public QWidget {
    Q_OBJECT
public:
    struct Params {
        bool dark = false;
        bool muted = false;
        std::function<void(bool)> onMutedChanged = {};
        bool loop = false;
        std::function<void(bool)> onLoopChanged = {};
        std::function<void(bool)> onPlayingChanged = {};
        std::function<void(qint64)> onSeek = {};
    };

    explicit VideoTransportBar(Params params, QWidget* parent = nullptr);
    ~VideoTransportBar() override;

    // Binds to another player (none: unbound).
    void setPlayer(InWindowPlayer* player);
    void setMuted(bool muted);
    void setLoop(bool loop);

    InWindowPlayer* player() const { return m_player; }
    qint64 positionMs() const { return m_positionMs; }
    qint64 durationMs() const { return m_durationMs; }
    bool playing() const { return m_playing; }
    bool isDragging() const { return m_dragging; }
    TransportRow* row() const { return m_row; }

private:
    void unbind();
    void refresh();
    void togglePlay();

    Params m_params;
    TransportRow* m_row;
    QPointer<InWindowPlayer> m_player;
    std::vector<QMetaObject::Connection> m_subscriptions;
    qint64 m_positionMs = 0;
    qint64 m_durationMs = 0;
    bool m_playing = false;
    bool m_dragging = false;
    qint64 m_dragValue = 0;
};
