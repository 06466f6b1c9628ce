/*
 * Connects a host and an app MethodChannel of one name through a shared ChannelMessenger and
 * checks what a call on one side brings about on the other. A call is queued, reaches the handler
 * registered for the opposite side on a later event loop pass, and its result or exception comes
 * back through the awaited task. runTask drives that loop, so nothing is delivered between
 * invokeMethod and runTask unless a test lets the loop run itself. The remaining tests cover who
 * owns the arguments' memory and what happens when a handler or the messenger goes away during a
 * call.
 */
#include "platform/channels/cast_frame.h"
#include "platform/channels/channel_errors.h"
#include "platform/channels/channel_messenger.h"
#include "platform/channels/method_channel.h"
#include "support/task_runner.h"

#include <QCoroTimer>
#include <QDateTime>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

const QString channelName = QStringLiteral("orlinde.test");

// The messenger is declared first because both channels are constructed with it. Tests register
// handlers that capture locals by reference, so each call has to be finished with runTask before
// the test body ends.
class MethodChannelTest : public ::testing::Test {
protected:
    ChannelMessenger messenger;
    MethodChannel host {channelName, messenger, ChannelSide::host};
    MethodChannel app {channelName, messenger, ChannelSide::app};
};

TEST_F(MethodChannelTest, ReturnsTheOtherSidesResult)
{
    MethodCall received;
    host.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<QVariant> {
        received = call;
        co_return QVariantList {QVariantMap {{"id", "1"}, {"widthPx", 1920}}};
    });

    // One value of each kind the tests send: text, bytes, a fraction, a bool and a list of mixed
    // types. Equality after the trip shows that nesting and value types are kept.
    const QVariantMap arguments {{"displayId", "1"}, {"rgba", QByteArray("\x01\x02", 2)},
        {"scale", 0.5}, {"loop", true}, {"ids", QVariantList {1, "two"}}};
    const QVariant result = runTask(app.invokeMethod("getDisplays", arguments));

    EXPECT_EQ(received.method, "getDisplays");
    EXPECT_EQ(received.arguments, QVariant(arguments));
    EXPECT_EQ(result, QVariant(QVariantList {QVariantMap {{"id", "1"}, {"widthPx", 1920}}}));
}

TEST_F(MethodChannelTest, NullArgumentsAndResultStayNull)
{
    // Starts as a valid value, so the last check also fails if the handler did not run.
    QVariant received = 1;
    host.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<QVariant> {
        received = call.arguments;
        co_return QVariant {};
    });
    EXPECT_FALSE(runTask(app.invokeMethod("closeAll")).isValid());
    EXPECT_FALSE(received.isValid());
}

TEST_F(MethodChannelTest, PlatformExceptionCarriesCodeMessageAndDetails)
{
    host.setMethodCallHandler([](MethodCall) -> QCoro::Task<QVariant> {
        co_await QCoro::sleepFor(0ms); // a handler may fail after it suspended
        throw PlatformException("BAD_ARGS", "closeCastWindow requires displayId",
            QVariantMap {{"got", QVariantList {}}});
    });

    try {
        runTask(app.invokeMethod("closeCastWindow", QVariantMap {}));
        FAIL() << "expected PlatformException";
    } catch (const PlatformException& error) {
        EXPECT_EQ(error.code, "BAD_ARGS");
        EXPECT_EQ(error.message, "closeCastWindow requires displayId");
        EXPECT_EQ(error.details, QVariant(QVariantMap {{"got", QVariantList {}}}));
    }
}

// One way to leave the app's call without an answer. setUp receives the bare messenger, so a case
// can register on another channel or side than the fixture's host.
struct MissingCase {
    const char* name;
    std::function<void(ChannelMessenger&)> setUp;
};

class MissingPluginTest : public MethodChannelTest,
                          public ::testing::WithParamInterface<MissingCase> { };

// Whatever the cause, the caller gets the same exception, naming the channel and method it asked
// for. A handler that throws MethodNotImplemented thus looks to the caller like a handler that is
// not there.
TEST_P(MissingPluginTest, ThrowsMissingPluginException)
{
    GetParam().setUp(messenger);
    try {
        runTask(app.invokeMethod("begin"));
        FAIL() << "expected MissingPluginException";
    } catch (const MissingPluginException& error) {
        EXPECT_EQ(error.channel, channelName);
        EXPECT_EQ(error.method, "begin");
    }
}

MethodCallHandler answeringTrue()
{
    return [](MethodCall) -> QCoro::Task<QVariant> { co_return true; };
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingPluginTest,
    ::testing::Values(MissingCase {"noHandler", [](ChannelMessenger&) {}},
        MissingCase {"notImplemented",
            [](ChannelMessenger& messenger) {
                messenger.setHandler(
                    channelName, ChannelSide::host, [](MethodCall) -> QCoro::Task<QVariant> {
                        throw MethodNotImplemented {};
                        // Not reached, but the co_return makes this lambda a coroutine. Without it
                        // the throw would leave the handler call itself instead of being stored in
                        // the returned task.
                        co_return QVariant {};
                    });
            }},
        MissingCase {"handlerRemoved",
            [](ChannelMessenger& messenger) {
                const MethodChannel host(channelName, messenger, ChannelSide::host);
                host.setMethodCallHandler(answeringTrue());
                // A null handler takes back the registration made one line above; the call must
                // then fail as if none had been set.
                host.setMethodCallHandler(nullptr);
            }},
        MissingCase {"handlerOnOtherChannel",
            [](ChannelMessenger& messenger) {
                MethodChannel("orlinde.other", messenger, ChannelSide::host)
                    .setMethodCallHandler(answeringTrue());
            }},
        MissingCase {"onlyOwnSideHasHandler",
            [](ChannelMessenger& messenger) {
                // Registers on the caller's own side. If sides were ignored, the app would answer
                // itself with true and no exception would come.
                MethodChannel(channelName, messenger, ChannelSide::app)
                    .setMethodCallHandler(answeringTrue());
            }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MethodChannelTest, HostCallsTheAppBackOnTheSameChannel)
{
    // The host answers a call and, while handling it, reports back to the application.
    QVariant reported;
    app.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<QVariant> {
        reported = call.arguments;
        // True just for the expected method name, so the final "reported" also proves that the
        // name arrived on the way back.
        co_return call.method == "onVideoPosition";
    });
    host.setMethodCallHandler([&](MethodCall) -> QCoro::Task<QVariant> {
        // (g++ 12 rejects a string literal inside a co_await expression)
        const QVariantMap position {{"positionMs", 300}};
        // The app's videoPlay call is still open while the host awaits this one. Both directions
        // must be able to be under way at once on the same channel, or the two sides would wait
        // for each other.
        const QVariant answer
            = co_await host.invokeMethod(QStringLiteral("onVideoPosition"), position);
        const bool accepted = answer.toBool();
        co_return accepted ? QStringLiteral("reported") : QStringLiteral("refused");
    });

    EXPECT_EQ(runTask(app.invokeMethod("videoPlay")), QVariant("reported"));
    EXPECT_EQ(reported, QVariant(QVariantMap {{"positionMs", 300}}));
}

TEST_F(MethodChannelTest, HandlerRunsOnALaterEventLoopPass)
{
    bool handled = false;
    host.setMethodCallHandler([&](MethodCall) -> QCoro::Task<QVariant> {
        handled = true;
        co_return 1;
    });

    // The task has started, but the message is merely queued. A caller can therefore finish its
    // own work after invokeMethod before the other side's code runs.
    QCoro::Task<QVariant> call = app.invokeMethod("begin");
    EXPECT_FALSE(handled);
    EXPECT_FALSE(call.isReady());

    EXPECT_EQ(runTask(std::move(call)), QVariant(1));
    EXPECT_TRUE(handled);
}

TEST_F(MethodChannelTest, ReceiverOwnsACopyOfTheArguments)
{
    QByteArray receivedFrame;
    QString receivedId;
    host.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<QVariant> {
        const QVariantMap arguments = call.arguments.toMap();
        receivedFrame = arguments.value("rgba").toByteArray();
        receivedId = arguments.value("displayId").toString();
        co_return QVariant {};
    });

    // The sender's frame buffer and text are reused as soon as the call returns, before the
    // handler runs; raw-data wrappers would otherwise hand the receiver the sender's memory.
    std::vector<char> frame(16, '\x7f');
    std::vector<QChar> id {u'4', u'2'};
    auto call = app.invokeMethod("pushCastFrame",
        QVariantMap {{"rgba", QByteArray::fromRawData(frame.data(), qsizetype(frame.size()))},
            {"displayId", QString::fromRawData(id.data(), qsizetype(id.size()))}});
    // Overwritten before the event loop has run: a receiver still looking at the sender's memory
    // would read zero bytes and the id "00" instead of "42".
    std::fill(frame.begin(), frame.end(), '\0');
    id = {u'0', u'0'};
    runTask(std::move(call));

    EXPECT_EQ(receivedFrame, QByteArray(16, '\x7f'));
    EXPECT_EQ(receivedId, "42");
}

// A frame crosses typed and whole; its bytes follow the byte arrays' rule: shared when they own
// their buffer, copied when they only borrow the sender's.
TEST_F(MethodChannelTest, AFrameCrossesTypedWithItsBytesSharedOrCopied)
{
    QList<CastFrame> received;
    host.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<QVariant> {
        // The frame must arrive as a CastFrame in the variant, not turned into a map or a byte
        // array on the way.
        EXPECT_EQ(call.arguments.metaType(), QMetaType::fromType<CastFrame>());
        received.append(call.arguments.value<CastFrame>());
        co_return QVariant {};
    });

    const CastFrame::Change change {7, 6, 1, 1};
    const QByteArray owned(32, '\x11');
    runTask(app.invokeMethod("pushCastFrame",
        QVariant::fromValue(*CastFrame::make("2", owned, 4, 2, CastFrameOrder::bgra, change))));

    std::vector<char> buffer(32, '\x22');
    auto call = app.invokeMethod("pushCastFrame",
        QVariant::fromValue(
            *CastFrame::make("3", QByteArray::fromRawData(buffer.data(), qsizetype(buffer.size())),
                4, 2, CastFrameOrder::rgba)));
    // fromRawData borrowed this buffer, so the received frame can hold 0x22 afterwards only if its
    // bytes were copied by the time invokeMethod returned.
    std::fill(buffer.begin(), buffer.end(), '\0');
    runTask(std::move(call));

    // A null frame is carried as it is, for the receiver to refuse.
    runTask(app.invokeMethod("pushCastFrame", QVariant::fromValue(CastFrame())));

    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(received.at(0), *CastFrame::make("2", owned, 4, 2, CastFrameOrder::bgra, change));
    // The same address as the sender's array: bytes that own their buffer cross without a copy,
    // which matters for the cost of large frames.
    EXPECT_EQ(received.at(0).bytes().constData(), owned.constData());
    EXPECT_EQ(
        received.at(1), *CastFrame::make("3", QByteArray(32, '\x22'), 4, 2, CastFrameOrder::rgba));
    EXPECT_TRUE(received.at(2).isNull());
}

TEST_F(MethodChannelTest, ValuesOfOtherTypesAreRefusedBeforeDelivery)
{
    bool handled = false;
    host.setMethodCallHandler([&](MethodCall) -> QCoro::Task<QVariant> {
        handled = true;
        co_return QVariant {};
    });

    // The date sits inside a map, so looking at the outermost type is not enough; the check has to
    // go down into nested values. The refusal reaches the caller as std::invalid_argument and the
    // handler stays untouched.
    const QVariant nested = QVariantMap {{"when", QDateTime::currentDateTimeUtc()}};
    EXPECT_THROW(runTask(app.invokeMethod("begin", nested)), std::invalid_argument);
    EXPECT_FALSE(handled);
}

TEST_F(MethodChannelTest, ReplacingAHandlerKeepsARunningCallAlive)
{
    auto marker = std::make_shared<QString>("first");
    std::weak_ptr<QString> watch = marker;
    // A lambda coroutine reads its captures from the closure, not from its own frame. After the
    // sleep it still uses marker, so the closure must outlive its replacement further down until
    // this call has ended.
    host.setMethodCallHandler([marker](MethodCall) -> QCoro::Task<QVariant> {
        co_await QCoro::sleepFor(0ms);
        co_return *marker;
    });
    marker.reset();

    auto call = app.invokeMethod("begin");
    QCoro::waitFor(QCoro::sleepFor(0ms)); // the first handler is now suspended inside the call
    host.setMethodCallHandler(answeringTrue());

    EXPECT_EQ(runTask(std::move(call)), QVariant("first"));
    // The handler's copy was the last owner after marker.reset(). Expiry shows that the replaced
    // handler is released once its call is over and not kept for longer.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(runTask(app.invokeMethod("begin")), QVariant(true));
}

TEST(MethodChannelLifetime, MessengerGoneBeforeDeliveryMeansNoHandler)
{
    auto messenger = std::make_unique<ChannelMessenger>();
    // The channels take the messenger by reference yet are used after it is gone. Both the call
    // already queued and one made afterwards must end in MissingPluginException rather than hang
    // or touch the destroyed messenger.
    const MethodChannel host(channelName, *messenger, ChannelSide::host);
    const MethodChannel app(channelName, *messenger, ChannelSide::app);
    host.setMethodCallHandler(answeringTrue());

    auto call = app.invokeMethod("begin");
    messenger.reset();
    EXPECT_THROW(runTask(std::move(call)), MissingPluginException);
    EXPECT_THROW(runTask(app.invokeMethod("begin")), MissingPluginException);
}

} // namespace
