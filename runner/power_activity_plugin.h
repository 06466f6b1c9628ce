#pragma once

#include "platform/channels/method_call.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <functional>
#include <memory>

class ChannelMessenger;

// The executable's end of `orlinde.power_activity`: keeps the machine from idling into sleep
// while a sermon is transcribed. "begin" takes systemd-logind's idle inhibitor, "end" lets it
// go; the plug-in holds at most one (the application counts nested uses). Without a system bus
// both are no-ops with a log line. It keeps no reference to its channel.
class PowerActivityPlugin {
public:
    static constexpr const char* channelName = "orlinde.power_activity";
    static constexpr const char* reason = "Sermon transcription in progress";
    static constexpr const char* logPrefix = "[PowerActivityPlugin] ";

    using BusLookup = std::function<QDBusConnection()>;

    // Makes the channel on `messenger` and answers it with a new plug-in, which the messenger
    // keeps. The bus is looked up at every "begin"; the program uses the system bus.
    static void registerWith(ChannelMessenger& messenger);
    static std::shared_ptr<PowerActivityPlugin> registerWith(
        ChannelMessenger& messenger, BusLookup systemBus);

    explicit PowerActivityPlugin(BusLookup systemBus = &QDBusConnection::systemBus);

    QCoro::Task<QVariant> handle(MethodCall call);

    // Whether the inhibitor is held right now.
    bool isActive() const { return m_inhibitor.isValid(); }

private:
    QCoro::Task<> begin();
    void end();
    QCoro::Task<QDBusUnixFileDescriptor> takeInhibitor();

    BusLookup m_systemBus;
    // The lock lasts while this descriptor is open; letting it go ends the activity.
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_wanted = false;
    bool m_starting = false;
};
