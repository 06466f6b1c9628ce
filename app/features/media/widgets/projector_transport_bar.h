#pragma once

#include <QWidget>
#include <functional>

class TransportRow;

// The playback controls of the video on the outputs: no player of its own, it shows the
// position the outputs report and sends every command through its callbacks. While the
// slider is dragged it shows the dragged value; after the release it shows the last report
// again until the next one comes.
class ProjectorTransportBar : public QWidget {
    Q_OBJECT
public:
    struct Params {
        qint64 positionMs = 0;
        qint64 durationMs = 0;
        bool playing = false;
        bool dark = false;
        std::function<void()> onPlayPause = {};
        std::function<void(qint64)> onSeek = {};
        bool loop = false;
        std::function<void()> onToggleLoop = {};
        bool muted = false;
        std::function<void()> onToggleMute = {};
    };

    explicit ProjectorTransportBar(Params params, QWidget* parent = nullptr);

    void setPosition(qint64 positionMs, qint64 durationMs, bool playing);
    void setLoop(bool loop);
    void setMuted(bool muted);

    const Params& params() const { return m_params; }
    bool isDragging() const { return m_dragging; }
    // The value the slider shows now.
    qint64 shownMs() const;
    TransportRow* row() const { return m_row; }

private:
    void refresh();

    Params m_params;
    TransportRow* m_row;
    bool m_dragging = false;
    qint64 m_dragValue = 0;
};
