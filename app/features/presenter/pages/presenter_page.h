#pragma once

#include "features/follow/models/live_broadcast_payload.h"
#include "platform/state/provider_container.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

class ClockTimer;
class FollowPublisher;
class IdleWarningDialog;
class LiveBroadcastChannel;
class NarrowFallback;
class PresenterConsole;
class QStackedLayout;

// The operator's console at "/presenter". While it exists it mirrors the live state to the
// user's other devices (the follow publisher), restores the last viewed passage after its
// first frame, and on a wide window builds the console with its listeners: the coalesced live
// broadcast, the rule that new live content takes the song chunk off the outputs, the idle
// warning and the session taken over by another device. Below 600 px it shows the narrow
// fallback instead and builds nothing of the console.
class PresenterPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBroadcastCoalesceMs = 100;

    explicit PresenterPage(ProviderContainer& container, QWidget* parent = nullptr);
    ~PresenterPage() override;

    // Null while the other one shows.
    PresenterConsole* console() const { return m_console; }
    NarrowFallback* fallback() const { return m_fallback; }
    LiveBroadcastChannel* broadcastChannel() const { return m_broadcast; }
    FollowPublisher* publisher() const { return m_publisher.get(); }
    bool isBroadcastPending() const { return m_broadcastPending; }

    // What a broadcast sends now.
    LiveBroadcastPayload currentPayload() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild(bool force = false);
    void retire(QWidget* widget);
    QCoro::Task<void> restoreLastPassage();
    void scheduleBroadcast();
    void broadcastCurrentState();
    void showIdleWarningDialog();
    void showKickedDialog();

    ProviderContainer& m_container;
    QStackedLayout* m_stack;
    PresenterConsole* m_console = nullptr;
    NarrowFallback* m_fallback = nullptr;
    bool m_builtDark = false;
    bool m_rebuildQueued = false;

    LiveBroadcastChannel* m_broadcast;
    QMetaObject::Connection m_broadcastSub;
    std::unique_ptr<ClockTimer> m_broadcastTimer;
    bool m_broadcastPending = false;
    std::unique_ptr<FollowPublisher> m_publisher;
    bool m_firstFrameSeen = false;
};
