#pragma once

#include "platform/channels/method_call.h"

class ChannelMessenger;

// The executable's end of `orlinde.power_activity`: keeps the machine awake while a sermon is
// transcribed. It keeps no reference to its channel.
class PowerActivityPlugin {
public:
    static constexpr const char* channelName = "orlinde.power_activity";

    // Makes the channel on `messenger` and answers it with a new plug-in, which the messenger
    // keeps.
    static void registerWith(ChannelMessenger& messenger);

    QCoro::Task<QVariant> handle(MethodCall call);
};
