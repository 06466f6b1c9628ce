#include "casting_providers.h"

#include "core/async/async.h"
#include "core/services/render_capture/render_capture_service.h"
#include "features/casting/services/cast_frame_pump.h"
#include "features/casting/services/cast_frame_source.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/casting/services/casting_service.h"
#include "platform/channels/channel_messenger.h"
#include "platform/state/ref.h"

#include <QPointer>

namespace {

QPointer<ChannelMessenger>& messengerSlot()
{
    static QPointer<ChannelMessenger> slot;
    return slot;
}

// The render capture service's frames, as the frame pump takes them.
class RenderCaptureFrameSource final : public CastFrameSource {
    class Subscription final : public CastFrameSubscription {
    public:
        explicit Subscription(RenderCaptureSubscription subscription)
            : m_subscription(std::move(subscription))
        { }
        void cancel() override { m_subscription.cancel(); }

    private:
        RenderCaptureSubscription m_subscription;
    };

public:
    explicit RenderCaptureFrameSource(RenderCaptureService& service)
        : m_service(service)
    { }

    std::unique_ptr<CastFrameSubscription> subscribe(
        const QString& surfaceKey, std::function<void(const CapturedFrame&)> onFrame) override
    {
        return std::make_unique<Subscription>(m_service.subscribe(surfaceKey, std::move(onFrame)));
    }

private:
    RenderCaptureService& m_service;
};

// What the casting channel meets in a host without the casting plug-in (the picture tour, tests
// of other areas): a machine without extended displays, whose windows never open, so the
// console works and the browser page stands in for a display.
ChannelMessenger& hostlessMessenger()
{
    static ChannelMessenger* messenger = [] {
        auto* made = new ChannelMessenger;
        made->setHandler(QString::fromLatin1(CastWindowManager::channelName), ChannelSide::host,
            [](MethodCall call) -> QCoro::Task<QVariant> {
                if (call.method == QLatin1String("getDisplays"))
                    co_return QVariantList {};
                if (call.method == QLatin1String("openCastWindow")
                    || call.method == QLatin1String("videoGoLive"))
                    co_return false;
                co_return QVariant {};
            });
        return made;
    }();
    return *messenger;
}

} // namespace

void setCastingMessenger(ChannelMessenger* messenger)
{
    messengerSlot() = messenger;
}

const ValueProvider<MethodChannel> castingChannelProvider {
    "castingChannelProvider", [](Ref&) {
        ChannelMessenger* messenger = messengerSlot();
        return MethodChannel(QStringLiteral("orlinde.casting"),
            messenger ? *messenger : hostlessMessenger(), ChannelSide::app);
    }};

const ObjectProvider<CastWindowManager> castWindowManagerProvider {
    "castWindowManagerProvider", [](Ref& ref) {
        auto manager = std::make_unique<CastWindowManager>(ref.read(castingChannelProvider));
        CastWindowManager* windows = manager.get();
        // The operation copies what it needs before its call goes out, so the manager may be
        // destroyed right after this hook.
        ref.onDispose([windows] {
            launch(windows->closeAll(), QStringLiteral("castWindowManager"));
            windows->detach();
        });
        return manager;
    }};

const ObjectProvider<CastingService> castingServiceProvider {"castingServiceProvider",
    [](Ref& ref) { return std::make_unique<CastingService>(ref.read(castingChannelProvider)); }};

const ObjectProvider<CastFrameSource> castFrameSourceProvider {
    "castFrameSourceProvider", [](Ref& ref) {
        return std::make_unique<RenderCaptureFrameSource>(ref.watch(renderCaptureServiceProvider));
    }};

const ObjectProvider<CastFramePump> castFramePumpProvider {
    "castFramePumpProvider", [](Ref& ref) {
        auto pump = std::make_unique<CastFramePump>(
            ref.watch(castFrameSourceProvider), ref.watch(castWindowManagerProvider));
        // Stopped when disposed, not only when destroyed (later), so that a rebuilt pump never
        // runs beside it.
        ref.onDispose([pump = pump.get()] { pump->stopAll(); });
        return pump;
    }};

const NotifierProvider<CastVideoPositionNotifier> castVideoPositionProvider {
    "castVideoPositionProvider",
    [](Ref& ref) { return std::make_unique<CastVideoPositionNotifier>(ref); }};
