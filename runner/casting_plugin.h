#pragma once

#include "platform/channels/method_call.h"

#include <optional>

class ChannelMessenger;
class MethodChannel;

// The executable's end of `orlinde.casting`: it owns the output windows and their players and
// calls the application back on the same channel.
class CastingPlugin {
public:
    static constexpr const char* channelName = "orlinde.casting";

    // Makes the channel on `messenger`, answers it with a new plug-in (which the messenger
    // keeps) and stores the channel in the class-level slot, replacing the one stored before.
    static void registerWith(ChannelMessenger& messenger);

    // The channel of the latest registration, for calls back to the application; none before
    // the first registration.
    static std::optional<MethodChannel> channel();

    QCoro::Task<QVariant> handle(MethodCall call);
};
