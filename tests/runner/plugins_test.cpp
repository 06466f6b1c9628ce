#include "platform/channels/channel_errors.h"
#include "platform/channels/channel_messenger.h"
#include "platform/channels/method_channel.h"
#include "runner/casting_plugin.h"
#include "runner/power_activity_plugin.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

namespace {

TEST(CastingPlugin, CallsBackOnTheChannelOfTheLatestRegistration)
{
    ChannelMessenger first;
    ChannelMessenger second;
    CastingPlugin::registerWith(first);
    CastingPlugin::registerWith(second);

    QString reachedVia;
    for (ChannelMessenger* messenger : {&first, &second}) {
        MethodChannel(CastingPlugin::channelName, *messenger, ChannelSide::app)
            .setMethodCallHandler(
                [&reachedVia, messenger, &first](MethodCall call) -> QCoro::Task<QVariant> {
                    reachedVia = (messenger == &first ? "first:" : "second:") + call.method;
                    co_return QVariant {};
                });
    }

    const std::optional<MethodChannel> channel = CastingPlugin::channel();
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->side(), ChannelSide::host);
    runTask(channel->invokeMethod("onVideoEnded", QVariantMap {{"displayId", "1"}}));
    EXPECT_EQ(reachedVia, "second:onVideoEnded");
}

} // namespace
