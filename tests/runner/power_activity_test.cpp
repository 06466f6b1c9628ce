#include "core/services/recording_keep_active.h"
#include "fake_bus_services.h"
#include "platform/channels/channel_errors.h"
#include "platform/channels/channel_messenger.h"
#include "platform/channels/method_channel.h"
#include "private_bus.h"
#include "runner/power_activity_plugin.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QStringList expectedInhibit {"idle", "Orlinde", "Sermon transcription in progress", "block"};

// The plug-in on a private bus where a fake logind answers.
class PowerActivity : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!bus.isRunning())
            GTEST_SKIP() << "dbus-daemon is not installed";
        service = bus.connect(uniqueConnectionName("logind"));
        ASSERT_TRUE(service.registerService("org.freedesktop.login1"));
        ASSERT_TRUE(service.registerObject(
            "/org/freedesktop/login1", &logind, QDBusConnection::ExportAllSlots));
        client = bus.connect(uniqueConnectionName("client"));
        plugin = PowerActivityPlugin::registerWith(messenger, [this] { return client; });
    }

    QVariant call(const QString& method, const QVariant& arguments = {})
    {
        return runTask(app.invokeMethod(method, arguments));
    }

    PrivateBus bus;
    FakeLogind logind;
    QDBusConnection service {QString()};
    QDBusConnection client {QString()};
    ChannelMessenger messenger;
    std::shared_ptr<PowerActivityPlugin> plugin;
    MethodChannel app {PowerActivityPlugin::channelName, messenger, ChannelSide::app};
};

TEST_F(PowerActivity, HoldsOneIdleInhibitorFromBeginToEnd)
{
    EXPECT_EQ(call("begin"), QVariant());
    ASSERT_EQ(logind.calls, QList<QStringList> {expectedInhibit});
    EXPECT_TRUE(plugin->isActive());
    EXPECT_TRUE(logind.isHeld(0));

    // A second begin neither asks again nor counts: one end lets go.
    EXPECT_EQ(call("begin"), QVariant());
    EXPECT_EQ(logind.calls.size(), 1);
    EXPECT_EQ(call("end"), QVariant());
    EXPECT_FALSE(plugin->isActive());
    EXPECT_TRUE(waitForBus([&] { return !logind.isHeld(0); }));

    EXPECT_EQ(call("end"), QVariant());
    EXPECT_EQ(logind.calls.size(), 1);
}

TEST_F(PowerActivity, IgnoresArgumentsAndAnswersOtherNamesNotImplemented)
{
    EXPECT_THROW(call("Begin"), MissingPluginException);
    EXPECT_THROW(call("start"), MissingPluginException);
    EXPECT_TRUE(logind.calls.isEmpty());

    EXPECT_EQ(call("begin", QVariantMap {{"reason", "ignored"}}), QVariant());
    EXPECT_EQ(logind.calls, QList<QStringList> {expectedInhibit});
    EXPECT_TRUE(plugin->isActive());
}

TEST_F(PowerActivity, AnEndWhileLogindIsAskedLetsTheNewLockGo)
{
    auto begin = app.invokeMethod("begin");
    auto end = app.invokeMethod("end");
    runTask(std::move(begin));
    runTask(std::move(end));

    ASSERT_EQ(logind.calls.size(), 1);
    EXPECT_FALSE(plugin->isActive());
    EXPECT_TRUE(waitForBus([&] { return !logind.isHeld(0); }));

    // Wanted again afterwards: a new lock.
    call("begin");
    EXPECT_EQ(logind.calls.size(), 2);
    EXPECT_TRUE(plugin->isActive());
}

TEST_F(PowerActivity, RecordingKeepActiveTakesTheLockOnceForNestedUses)
{
    RecordingKeepActive keepActive(
        MethodChannel(RecordingKeepActive::channelName, messenger, ChannelSide::app));
    runTask(keepActive.begin());
    runTask(keepActive.begin());
    EXPECT_EQ(logind.calls.size(), 1);
    EXPECT_TRUE(plugin->isActive());

    runTask(keepActive.end());
    EXPECT_TRUE(plugin->isActive());
    runTask(keepActive.end());
    EXPECT_FALSE(plugin->isActive());
    EXPECT_TRUE(waitForBus([&] { return !logind.isHeld(0); }));
}

TEST(PowerActivityWithoutBus, BeginAndEndAreNoOps)
{
    ChannelMessenger messenger;
    auto plugin = PowerActivityPlugin::registerWith(
        messenger, [] { return QDBusConnection(QStringLiteral("orlinde-test-no-system-bus")); });
    const MethodChannel app(PowerActivityPlugin::channelName, messenger, ChannelSide::app);
    EXPECT_EQ(runTask(app.invokeMethod("begin")), QVariant());
    EXPECT_FALSE(plugin->isActive());
    EXPECT_EQ(runTask(app.invokeMethod("end")), QVariant());
}

TEST(RecordingKeepActive, OnlyTheStepsFromAndToZeroReachTheChannel)
{
    ChannelMessenger messenger;
    QStringList sent;
    MethodChannel(RecordingKeepActive::channelName, messenger, ChannelSide::host)
        .setMethodCallHandler([&sent](MethodCall call) -> QCoro::Task<QVariant> {
            sent.append(call.method);
            co_return QVariant {};
        });
    RecordingKeepActive keepActive(
        MethodChannel(RecordingKeepActive::channelName, messenger, ChannelSide::app));

    runTask(keepActive.end());
    EXPECT_EQ(keepActive.count(), 0);
    EXPECT_TRUE(sent.isEmpty());

    runTask(keepActive.begin());
    runTask(keepActive.begin());
    EXPECT_EQ(sent, QStringList {"begin"});
    runTask(keepActive.end());
    EXPECT_EQ(sent, QStringList {"begin"});
    runTask(keepActive.end());
    EXPECT_EQ(sent, (QStringList {"begin", "end"}));
    runTask(keepActive.end());
    EXPECT_EQ(keepActive.count(), 0);

    runTask(keepActive.begin());
    EXPECT_EQ(sent, (QStringList {"begin", "end", "begin"}));
}

TEST(RecordingKeepActive, SwallowsAMissingOrFailingExecutable)
{
    ChannelMessenger messenger;
    RecordingKeepActive keepActive(
        MethodChannel(RecordingKeepActive::channelName, messenger, ChannelSide::app));
    EXPECT_NO_THROW(runTask(keepActive.begin()));
    EXPECT_EQ(keepActive.count(), 1);

    MethodChannel(RecordingKeepActive::channelName, messenger, ChannelSide::host)
        .setMethodCallHandler([](MethodCall) -> QCoro::Task<QVariant> {
            throw PlatformException("BROKEN", "no");
            co_return QVariant {};
        });
    EXPECT_NO_THROW(runTask(keepActive.end()));
    EXPECT_EQ(keepActive.count(), 0);

    RecordingKeepActive withoutChannel;
    EXPECT_NO_THROW(runTask(withoutChannel.begin()));
}

} // namespace
