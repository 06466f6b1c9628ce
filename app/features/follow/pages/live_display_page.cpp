/*
 * Shows the state built up from broadcast messages and holds a wakelock for as long as the page
 * exists. Each message is applied to m_state, and a repaint follows only if that reports a change;
 * finished images also cause one. The destructor undoes the constructor's work, ending the
 * subscription, closing the channel and releasing the wakelock.
 */
#include "features/follow/pages/live_display_page.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/services/follow_wakelock_provider.h"
#include "core/services/network_image_loader.h"
#include "core/services/wakelock_manager.h"
#include "features/follow/services/live_broadcast_channel.h"
#include "platform/state/provider_container.h"

#include <QMouseEvent>
#include <QPainter>

// A channel made here has the page as its parent and is deleted with it. One passed in is not
// reparented, yet the destructor closes it too.
LiveDisplayPage::LiveDisplayPage(
    ProviderContainer& container, QWidget* parent, LiveBroadcastChannel* channel)
    : QWidget(parent)
    , m_container(container)
    , m_images(&container.read(networkImageLoaderProvider))
    , m_channel(channel ? channel : new LiveBroadcastChannel(this))
    , m_wakelock(container.read(wakelockManagerProvider))
{
    setObjectName(QStringLiteral("liveDisplayPage"));
    setCursor(Qt::BlankCursor);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    launch(m_wakelock->acquire(), QStringLiteral("LiveDisplayPage"));
    m_subscription = connect(m_channel, &LiveBroadcastChannel::messageReceived, this,
        [this](const LiveBroadcastPayload& payload) { onMessage(payload); });
    connect(m_images, &NetworkImageLoader::imageFinished, this, [this] { update(); });
    // The context ends the wait with the page.
    container.read(clockProvider).singleShot(std::chrono::milliseconds(kHintMs), this, [this] {
        // A click may already have dismissed the hint, in which case there is nothing to repaint.
        if (m_state.hint) {
            m_state.hint = false;
            update();
        }
    });
}

LiveDisplayPage::~LiveDisplayPage()
{
    // Disconnecting comes first so that nothing sent while the channel closes can reach a page
    // that is being destroyed.
    disconnect(m_subscription);
    m_channel->close();
    launch(m_wakelock->release(), QStringLiteral("LiveDisplayPage"));
}

void LiveDisplayPage::onMessage(const LiveBroadcastPayload& payload)
{
    if (m_state.apply(payload))
        update();
}

// Dismisses the hint ahead of its 5000 ms timer. Further clicks find it gone and return at once.
void LiveDisplayPage::goFullscreen()
{
    if (!m_state.hint)
        return;
    m_state.hint = false;
    update();
}

void LiveDisplayPage::mousePressEvent(QMouseEvent* event)
{
    goFullscreen();
    event->accept();
}

void LiveDisplayPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    LiveDisplayPicture::paint(painter, QRectF(rect()), m_state,
        [this](const QString& address) { return m_images->image(address); });
}
