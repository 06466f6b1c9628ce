#pragma once

#include <QWidget>
#include <functional>

class InWindowPlayer;

// Plays one local video file inside the window: the picture fitted inside the widget on black,
// or "Video unavailable" when the file cannot be played. It owns its player, made when the
// widget is made and disposed with it; a new path opens on the same player.
class MediaVideoPlayer : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kUnavailableText = "Video unavailable";

    struct Params {
        QString path = {};
        bool muted = false;
        bool loop = false;
        // Once, when playback of the file has been opened.
        std::function<void(InWindowPlayer*)> onReady = {};
    };

    explicit MediaVideoPlayer(Params params, QWidget* parent = nullptr);
    ~MediaVideoPlayer() override;

    void setPath(const QString& path);
    void setMuted(bool muted);
    void setLoop(bool loop);

    InWindowPlayer* player() const { return m_player; }
    bool hasFailed() const { return m_failed; }
    const Params& params() const { return m_params; }

signals:
    // The first paint of each new frame, with the time libmpv announced it (steady clock, ns).
    void framePainted(qint64 announcedNs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fail(const QString& message);

    Params m_params;
    InWindowPlayer* m_player = nullptr;
    bool m_failed = false;
    bool m_readyCalled = false;
    qint64 m_paintedAnnouncedNs = 0;
};
