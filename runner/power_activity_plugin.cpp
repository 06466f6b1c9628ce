#include "power_activity_plugin.h"

#include "platform/channels/channel_errors.h"
#include "platform/channels/method_channel.h"

#include <memory>

void PowerActivityPlugin::registerWith(ChannelMessenger& messenger)
{
    const MethodChannel channel(QString::fromLatin1(channelName), messenger, ChannelSide::host);
    auto plugin = std::make_shared<PowerActivityPlugin>();
    channel.setMethodCallHandler(
        [plugin](MethodCall call) { return plugin->handle(std::move(call)); });
}

QCoro::Task<QVariant> PowerActivityPlugin::handle(MethodCall call)
{
    Q_UNUSED(call);
    throw MethodNotImplemented {};
    co_return QVariant {};
}
