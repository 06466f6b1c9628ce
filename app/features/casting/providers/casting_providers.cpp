#include "casting_providers.h"

#include "core/async/async.h"
#include "features/casting/services/cast_frame_pump.h"
#include "features/casting/services/cast_frame_source.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/casting/services/casting_service.h"
#include "platform/channels/channel_messenger.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QPointer>

namespace {

QPointer<ChannelMessenger>& messengerSlot()
{
    static QPointer<ChannelMessenger> slot;
    return slot;
}

class NoCaptureFrameSource final : public CastFrameSource {
    class Subscription final : public CastFrameSubscription {
    public:
        void cancel() override { }
    };

public:
    std::unique_ptr<CastFrameSubscription> subscribe(
        const QString& surfaceKey, std::function<void(const CastFrame&)>) override
    {
        qInfo().noquote() << QStringLiteral("CastFramePump: no capture of surface %1 yet; the "
                                            "output windows stay black")
                                 .arg(surfaceKey);
        return std::make_unique<Subscription>();
    }
};

} // namespace

void setCastingMessenger(ChannelMessenger* messenger)
{
    messengerSlot() = messenger;
}

const Provider<MethodChannel> castingChannelProvider {
    "castingChannelProvider", [](Ref&) {
        ChannelMessenger* messenger = messengerSlot();
        if (!messenger)
            throw ProviderException("castingChannelProvider: no channel messenger was set");
        return MethodChannel(QStringLiteral("orlinde.casting"), *messenger, ChannelSide::app);
    }};

const Provider<CastWindowManager> castWindowManagerProvider {
    "castWindowManagerProvider", [](Ref& ref) {
        auto manager = std::make_unique<CastWindowManager>(ref.read(castingChannelProvider));
        CastWindowManager* windows = manager.get();
        // The operation copies what it needs before its call goes out, so the manager may be
        // destroyed right after this hook.
        ref.onDispose(
            [windows] { launch(windows->closeAll(), QStringLiteral("castWindowManager")); });
        return manager;
    }};

const Provider<CastingService> castingServiceProvider {"castingServiceProvider",
    [](Ref& ref) { return std::make_unique<CastingService>(ref.read(castingChannelProvider)); }};

const Provider<CastFrameSource> castFrameSourceProvider {
    "castFrameSourceProvider", [](Ref&) { return std::make_unique<NoCaptureFrameSource>(); }};

const Provider<CastFramePump> castFramePumpProvider {
    "castFramePumpProvider", [](Ref& ref) {
        // The pump stops every target from its destructor, which runs when the holder is disposed.
        return std::make_unique<CastFramePump>(
            ref.watch(castFrameSourceProvider), ref.watch(castWindowManagerProvider));
    }};

const NotifierProvider<CastVideoPositionNotifier> castVideoPositionProvider {
    "castVideoPositionProvider",
    [](Ref& ref) { return std::make_unique<CastVideoPositionNotifier>(ref); }};
