#pragma once

#include "features/follow/render/live_display_picture.h"

#include <QMetaObject>
#include <QWidget>

class LiveBroadcastChannel;
class NetworkImageLoader;
class ProviderContainer;
class WakelockManager;

// A full-window renderer of live broadcast messages ("/live-display", outside the signed-in
// shell). On this platform its channel carries nothing, so it shows "Waiting for presenter…"
// over black with the full-screen hint for its first 5 s, keeps the screen awake and hides the
// pointer until it is left.
class LiveDisplayPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHintMs = 5000;

    // Without a channel the page makes this platform's own.
    LiveDisplayPage(ProviderContainer& container, QWidget* parent = nullptr,
        LiveBroadcastChannel* channel = nullptr);
    ~LiveDisplayPage() override;

    const LiveDisplayState& state() const { return m_state; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void onMessage(const LiveBroadcastPayload& payload);
    void goFullscreen();

    ProviderContainer& m_container;
    NetworkImageLoader* m_images;
    LiveBroadcastChannel* m_channel;
    QMetaObject::Connection m_subscription;
    WakelockManager* m_wakelock;
    LiveDisplayState m_state;
};
