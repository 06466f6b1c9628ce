#pragma once

#include "features/media/services/in_window_player.h"
#include "platform/state/provider_container.h"

#include <QPointer>
#include <QWidget>
#include <vector>

class MediaVideoPlayer;
class ProjectorTransportBar;
class VideoTransportBar;

// The live monitor while a foreground video is live: one transport for wherever the video
// really plays. With a display cast the output windows play it ("Playing on projector"), else
// with the NDI feeder running the feed plays it ("Playing on NDI feed"), else this mirror plays
// it itself and passes play, pause, seek and repeat on to the casting controller. The mode is
// chosen anew on every change. Loop and the three muted flags live as long as the mirror.
class LiveVideoMirror : public QWidget {
    Q_OBJECT
public:
    enum class Mode { projector, ndi, local };

    LiveVideoMirror(
        ProviderContainer& container, const QString& path, bool isDark, QWidget* parent = nullptr);

    // A new live video: the flags stay, the local player is replaced.
    void setPath(const QString& path);

    Mode mode() const { return m_mode; }
    QString path() const { return m_path; }
    bool loop() const { return m_loop; }
    bool projectorMuted() const { return m_projectorMuted; }
    bool localMuted() const { return m_localMuted; }
    bool ndiMuted() const { return m_ndiMuted; }
    QString cardText() const;

    ProjectorTransportBar* projectorBar() const { return m_projectorBar; }
    VideoTransportBar* localBar() const { return m_localBar; }
    MediaVideoPlayer* localVideo() const { return m_localVideo; }
    InWindowPlayer* localPlayer() const { return m_player; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Mode decideMode() const;
    void rebuild();
    void makeLocalPlayer();
    void dropLocalPlayer();
    void place();
    QRectF box() const;

    ProviderContainer& m_container;
    QString m_path;
    bool m_isDark;
    Mode m_mode = Mode::local;
    bool m_built = false;
    bool m_loop = true;
    bool m_projectorMuted = false;
    bool m_localMuted = true;
    bool m_ndiMuted = true;
    QPointer<InWindowPlayer> m_player;
    MediaVideoPlayer* m_localVideo = nullptr;
    ProjectorTransportBar* m_projectorBar;
    VideoTransportBar* m_localBar;
    std::vector<ProviderSubscription> m_subscriptions;
};
