#include "casting_plugin.h"

#include "platform/channels/channel_errors.h"
#include "platform/channels/channel_messenger.h"
#include "platform/channels/method_channel.h"

#include <memory>

namespace {

std::optional<MethodChannel>& channelSlot()
{
    static std::optional<MethodChannel> slot;
    return slot;
}

} // namespace

void CastingPlugin::registerWith(ChannelMessenger& messenger)
{
    MethodChannel channel(QString::fromLatin1(channelName), messenger, ChannelSide::host);
    auto plugin = std::make_shared<CastingPlugin>();
    channel.setMethodCallHandler(
        [plugin](MethodCall call) { return plugin->handle(std::move(call)); });
    channelSlot() = channel;
}

std::optional<MethodChannel> CastingPlugin::channel()
{
    return channelSlot();
}

QCoro::Task<QVariant> CastingPlugin::handle(MethodCall call)
{
    Q_UNUSED(call);
    throw MethodNotImplemented {};
    co_return QVariant {};
}
