#include "core/async/clock.h"
#include "core/json/ordered_json.h"
#include "core/modules/feature_registry.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/app_error_handler.h"
#include "core/services/client_event_logger.h"
#include "core/services/client_event_logger_provider.h"
#include "core/services/realtime/realtime_client.h"
#include "core/services/realtime/realtime_errors.h"
#include "raw_socket.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"
#include "support/fake_clock.h"
#include "support/fake_clock_provider.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

namespace {

// One signed-in device of the program: its own container with a test clock, talking to the
// service at `baseUrl` with `token`.
struct Device {
    ProviderContainer container;
    FakeClock& clock = useFakeClock(container);
    QStringList reports;

    Device(const QString& baseUrl, const QString& token)
    {
        container.overrideWith(apiClientProvider, [baseUrl, token](Ref& ref) {
            auto client = std::make_unique<ApiClient>(baseUrl, ref.read(clockProvider));
            client->setToken(token);
            return client;
        });
    }

    std::shared_ptr<ReverbClient> client()
    {
        auto client = runTask(container.read(realtimeClientProvider).future());
        client->setErrorReporter(
            [this](const QString& code, const ReportedError& error, const QString& context) {
                reports.append(code + " " + context + ": " + error.text());
            });
        return client;
    }

    // The abnormal-close records waiting for the telemetry upload.
    QList<QJsonObject> disconnects()
    {
        QList<QJsonObject> found;
        for (const OrderedJson& record :
            container.read(clientEventLoggerProvider).queuedRecords()) {
            const QJsonObject object = record.toJsonValue().toObject();
            if (object.value("name") == "ws_disconnect_abnormal")
                found.append(object);
        }
        return found;
    }
};

// Collects what a channel stream delivers.
struct Received {
    QList<RealtimeEvent> events;
    bool ended = false;

    explicit Received(RealtimeChannel* channel)
    {
        QObject::connect(channel, &RealtimeChannel::received,
            [this](const RealtimeEvent& event) { events.append(event); });
        QObject::connect(channel, &RealtimeChannel::ended, [this] { ended = true; });
    }
};

// A realtime endpoint that says what the test wants and keeps every frame it is sent.
struct ScriptedEndpoint {
    QWebSocketServer server {"scripted", QWebSocketServer::NonSecureMode};
    QWebSocket* socket = nullptr;
    QStringList received;

    explicit ScriptedEndpoint(int activityTimeoutSeconds)
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this, activityTimeoutSeconds] {
            socket = server.nextPendingConnection();
            QObject::connect(socket, &QWebSocket::textMessageReceived,
                [this](const QString& text) { received.append(text); });
            send(QJsonObject {{"event", "pusher:connection_established"},
                {"data",
                    QString::fromUtf8(
                        QJsonDocument(QJsonObject {{"socket_id", "1.1"},
                                          {"activity_timeout", activityTimeoutSeconds}})
                            .toJson(QJsonDocument::Compact))}});
        });
    }
    void send(const QJsonObject& frame)
    {
        socket->sendTextMessage(QJsonDocument(frame).toJson(QJsonDocument::Compact));
    }
    int pings() const { return int(received.filter("pusher:ping").size()); }
    // A WebSocket ping and its pong (which the client does not count as traffic): once it is
    // back, the client has read every frame sent before it, and what it sent before answering
    // has come in.
    bool roundTrip()
    {
        bool answered = false;
        QObject context;
        QObject::connect(socket, &QWebSocket::pong, &context, [&answered] { answered = true; });
        socket->ping();
        return waitUntil([&answered] { return answered; });
    }
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

service::LocalServiceOptions serviceOptions(FakeClock& clock, std::chrono::seconds activityTimeout)
{
    service::LocalServiceOptions options;
    options.realtimeActivityTimeout = activityTimeout;
    options.realtimePongWait = std::chrono::milliseconds(500);
    options.realtimeClock = &clock;
    return options;
}

struct RealtimeClientTest : ::testing::Test {
    FakeClock serviceClock;
    // Long enough that the service never pings unless a test moves its clock on purpose.
    LocalServiceFixture fixture {serviceOptions(serviceClock, std::chrono::seconds(3600))};
    AppErrorHandler::State handlerState {serviceClock};

    QString channel() const
    {
        return QStringLiteral("private-user.%1.session").arg(fixture.user().id);
    }
    std::unique_ptr<Device> device()
    {
        return std::make_unique<Device>(fixture.baseUrl(), fixture.token());
    }
    service::RealtimeServer& endpoint() { return fixture.localService().realtime(); }
    // The endpoint's connections besides a probe that connects now and comes back from a round
    // trip: a connection a client began before the probe has been taken by then.
    int probedConnectionCount()
    {
        RawSocket probe(
            ReverbClient::socketUrl({endpoint().appKey(), "127.0.0.1", endpoint().port(), "http"}));
        EXPECT_TRUE(probe.waitConnected());
        EXPECT_TRUE(probe.roundTrip());
        return endpoint().connectionCount() - 1;
    }
};

} // namespace

TEST(RealtimeAddress, SocketAddressLeavesOutOnlyTheSchemesOwnPort)
{
    const QString query = "?protocol=7&client=orlinde-desktop&version=1.0";
    const struct {
        const char* name;
        ReverbConfig config;
        QString expected;
    } cases[] = {
        {"https on 443", {"k", "example.org", 443, "https"}, "wss://example.org/app/k" + query},
        {"http on 80", {"k", "example.org", 80, "http"}, "ws://example.org/app/k" + query},
        {"http on 443", {"k", "example.org", 443, "http"}, "ws://example.org:443/app/k" + query},
        {"https on 80", {"k", "example.org", 80, "https"}, "wss://example.org:80/app/k" + query},
        {"loopback", {"abc", "127.0.0.1", 8766, "http"}, "ws://127.0.0.1:8766/app/abc" + query},
        {"another scheme", {"k", "h", 80, "ftp"}, "ws://h:80/app/k" + query},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReverbClient::socketUrl(c.config).toString(), c.expected) << c.name;
}

TEST(RealtimeAddress, ConfigurationReplyIsReadWithTheSecureDefaults)
{
    const struct {
        const char* name;
        QJsonObject reply;
        int port;
        QString scheme;
    } cases[] = {
        {"all given", {{"key", "k"}, {"host", "h"}, {"port", 8766}, {"scheme", "http"}}, 8766,
            "http"},
        {"port as integer text", {{"key", "k"}, {"host", "h"}, {"port", "8081"}}, 8081, "https"},
        {"port text not an integer", {{"key", "k"}, {"host", "h"}, {"port", "80a"}}, 443, "https"},
        {"fractional port text", {{"key", "k"}, {"host", "h"}, {"port", "80.5"}}, 443, "https"},
        {"fractional port number", {{"key", "k"}, {"host", "h"}, {"port", 8080.9}}, 8080, "https"},
        {"port of another type", {{"key", "k"}, {"host", "h"}, {"port", true}}, 443, "https"},
        {"port beyond any port", {{"key", "k"}, {"host", "h"}, {"port", 1e300}}, 443, "https"},
        {"no port, no scheme", {{"key", "k"}, {"host", "h"}}, 443, "https"},
        {"scheme not text", {{"key", "k"}, {"host", "h"}, {"scheme", 1}}, 443, "https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReverbConfig config = readRealtimeConfig(c.reply);
        EXPECT_EQ(config.key, "k");
        EXPECT_EQ(config.host, "h");
        EXPECT_EQ(config.port, c.port);
        EXPECT_EQ(config.scheme, c.scheme);
    }
    EXPECT_EQ(
        ReverbClient::socketUrl(readRealtimeConfig({{"key", "k"}, {"host", "h"}})).authority(),
        "h");

    for (const QJsonObject& broken : {QJsonObject {{"host", "h"}}, QJsonObject {{"key", "k"}},
             QJsonObject {{"key", 1}, {"host", "h"}}, QJsonObject {{"key", "k"}, {"host", {}}}})
        EXPECT_THROW(readRealtimeConfig(broken), RealtimeConfigError);
}

TEST(RealtimeAddress, ReconnectWaitsDoubleToThirtyTwoSecondsThenStayAtThirty)
{
    QList<qint64> waits;
    for (int attempt = 1; attempt <= 9; ++attempt)
        waits.append(ReverbClient::reconnectDelay(attempt).count() / 1000);
    EXPECT_EQ(waits, (QList<qint64> {1, 2, 4, 8, 16, 32, 30, 30, 30}));
    EXPECT_EQ(realtime_detail::abnormalCloseReason(QString(500, 'r')), QString(200, 'r'));
    EXPECT_EQ(realtime_detail::abnormalCloseReason("onDone"), "onDone");
}

TEST_F(RealtimeClientTest, ClientEventsReachTheUsersOtherDeviceOnceAndNeverTheSender)
{
    auto first = device();
    auto second = device();
    auto sender = first->client();
    auto receiver = second->client();
    ASSERT_NE(sender, receiver);

    RealtimeChannel* sent = sender->subscribe(channel());
    RealtimeChannel* stream = receiver->subscribe(channel());
    EXPECT_EQ(receiver->subscribe(channel()), stream) << "one stream per channel";
    // Before the service confirmed the channel an event goes nowhere, without a word.
    sender->emitEvent(channel(), "client-early", {{"n", 0}});
    Received atSender(sent);
    Received atReceiver(stream);
    Received alsoAtReceiver(stream);
    runTask(sender->whenSubscribed(channel()));
    runTask(receiver->whenSubscribed(channel()));

    sender->emitEvent(channel(), "client-live", {{"n", 1}, {"text", "John 3:16"}});
    EXPECT_TRUE(atReceiver.events.isEmpty()) << "delivered in a later turn";
    ASSERT_TRUE(waitUntil([&] { return !atReceiver.events.isEmpty(); }));
    // A marker each way comes in behind anything else the service sent with the event.
    receiver->emitEvent(channel(), "client-marker", {});
    sender->emitEvent(channel(), "client-marker", {});
    const RealtimeEvent marker {"client-marker", {}};
    ASSERT_TRUE(waitUntil(
        [&] { return atSender.events.contains(marker) && atReceiver.events.contains(marker); }));
    for (Received* seen : {&atSender, &atReceiver, &alsoAtReceiver})
        seen->events.removeAll(marker);
    const QList<RealtimeEvent> expected {{"client-live", {{"n", 1}, {"text", "John 3:16"}}}};
    EXPECT_EQ(atReceiver.events, expected);
    EXPECT_EQ(alsoAtReceiver.events, expected);
    EXPECT_TRUE(atSender.events.isEmpty());

    try {
        sender->emitEvent(channel(), "live", {});
        ADD_FAILURE() << "a name without client- was sent";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), R"(Client event name must start with "client-")");
    }
    EXPECT_TRUE(first->reports.isEmpty()) << first->reports.join('\n').toStdString();
    EXPECT_TRUE(first->disconnects().isEmpty());
}

TEST_F(RealtimeClientTest, AnIdleClientAnswersTheServicesPingsAndStaysConnected)
{
    LocalServiceFixture quick {serviceOptions(serviceClock, std::chrono::seconds(1))};
    Device phone(quick.baseUrl(), quick.token());
    auto client = phone.client();
    const QString session = QStringLiteral("private-user.%1.session").arg(quick.user().id);
    client->subscribe(session);
    runTask(client->whenSubscribed(session));
    const QString socketId = client->socketId();
    // The service's 1 s is below what the client takes from a handshake.
    EXPECT_EQ(client->activityTimeout(), std::chrono::seconds(30));

    // Silent for the activity time-out: pinged; the pong travels back and counts as activity,
    // so the pong wait runs out with nothing to close, and the next ping comes 1 s after it.
    // The service's clock shows the pong: it stops the pong wait (500 ms) and starts the
    // activity time-out (1 s) again.
    const auto pongCame = [&] { return serviceClock.msUntilNextTimer() == 1000; };
    serviceClock.advance(1000);
    ASSERT_TRUE(waitUntil(pongCame));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        serviceClock.advance(500);
        EXPECT_EQ(serviceClock.msUntilNextTimer(), 500) << "no ping before the second is out";
        serviceClock.advance(500);
        ASSERT_TRUE(waitUntil(pongCame));
    }
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(client->socketId(), socketId);
    EXPECT_EQ(client->reconnectAttempt(), 0);
    EXPECT_TRUE(phone.disconnects().isEmpty());
    EXPECT_EQ(quick.localService().realtime().connectionCount(), 1);
}

TEST_F(RealtimeClientTest, PingScheduleFollowsTheHandshakesActivityTimeoutFromThirtySecondsUp)
{
    const struct {
        int announced;
        qint64 tickMs; // period of the check
        qint64 silenceMs; // silence that earns a ping
    } cases[] = {{120, 108000, 96000}, {10, 27000, 24000}, {30, 27000, 24000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        ScriptedEndpoint scripted(c.announced);
        FakeClock clock;
        ReverbClient client(
            {"k", "127.0.0.1", scripted.server.serverPort(), "http"},
            [](QString, QString) -> QCoro::Task<QString> { co_return QString(); }, {}, clock);
        runTask(client.connect());
        EXPECT_EQ(client.activityTimeout().count(), c.tickMs / 9 * 10);

        clock.advance(c.tickMs - 1);
        ASSERT_TRUE(scripted.roundTrip());
        EXPECT_EQ(scripted.pings(), 0);
        clock.advance(1);
        ASSERT_TRUE(waitUntil([&] { return scripted.pings() == 1; }));
        EXPECT_EQ(scripted.received.last(), R"({"event":"pusher:ping","data":"{}"})");

        // A frame from the server counts as traffic: the next check finds too little silence.
        clock.advance(c.tickMs - c.silenceMs + 1000);
        scripted.send({{"event", "pusher:pong"}, {"data", "{}"}});
        ASSERT_TRUE(scripted.roundTrip());
        clock.advance(c.silenceMs - 1000);
        ASSERT_TRUE(scripted.roundTrip());
        EXPECT_EQ(scripted.pings(), 1);
        clock.advance(c.tickMs);
        ASSERT_TRUE(waitUntil([&] { return scripted.pings() == 2; }));
        // The client answers the server's ping with the same "{}" text.
        scripted.send({{"event", "pusher:ping"}, {"data", "{}"}});
        ASSERT_TRUE(waitUntil([&] { return !scripted.received.filter("pusher:pong").isEmpty(); }));
        EXPECT_EQ(scripted.received.filter("pusher:pong").first(),
            R"({"event":"pusher:pong","data":"{}"})");
        client.close();
    }
}

TEST_F(RealtimeClientTest, AfterTheEndpointComesBackEveryWantedChannelIsConfirmedAgain)
{
    auto phone = device();
    auto client = phone->client();
    client->subscribe(channel());
    runTask(client->whenSubscribed(channel()));
    const quint16 port = endpoint().port();

    endpoint().close();
    ASSERT_TRUE(waitUntil([&] { return client->reconnectAttempt() == 1; }));
    EXPECT_FALSE(client->isSubscribed(channel()));
    EXPECT_TRUE(client->wantedChannels().contains(channel()));
    EXPECT_EQ(phone->disconnects().size(), 1) << "one telemetry event per socket end";

    // Every failed attempt waits longer: 1, 2, 4, 8, 16, 32 s, then 30 s.
    for (int attempt = 1; attempt <= 7; ++attempt) {
        SCOPED_TRACE(attempt);
        const qint64 waitMs = ReverbClient::reconnectDelay(attempt).count();
        phone->clock.advance(waitMs - 1);
        // Attempts start from the clock's timers, inside advance(): one still due shows none
        // has started.
        EXPECT_EQ(phone->clock.msUntilNextTimer(), 1) << "not before its wait";
        EXPECT_EQ(client->reconnectAttempt(), attempt) << "not before its wait";
        phone->clock.advance(1);
        ASSERT_TRUE(waitUntil([&] { return client->reconnectAttempt() == attempt + 1; }));
    }

    // A wait made during the outage completes on the new confirmation.
    phone->clock.advance(ReverbClient::reconnectDelay(8).count() - 5000);
    StartedTask<void> confirmed(client->whenSubscribed(channel()));
    ASSERT_TRUE(endpoint().listen(QHostAddress::LocalHost, port));
    phone->clock.advance(5000);
    ASSERT_TRUE(waitUntil([&] { return confirmed.done(); }));
    confirmed.result();
    EXPECT_TRUE(client->isSubscribed(channel()));
    EXPECT_EQ(client->reconnectAttempt(), 0);
    EXPECT_TRUE(phone->reports.isEmpty()) << phone->reports.join('\n').toStdString();

    // Closed during a wait, the client opens nothing again.
    endpoint().close();
    ASSERT_TRUE(waitUntil([&] { return client->reconnectAttempt() == 1; }));
    client->close();
    ASSERT_TRUE(endpoint().listen(QHostAddress::LocalHost, port));
    phone->clock.advance(60000);
    EXPECT_EQ(probedConnectionCount(), 0);
    EXPECT_THROW(client->subscribe(channel()), RealtimeStateError);
}

TEST_F(RealtimeClientTest, AFailedAuthorisationIsReportedAndTriedAgainOnTheNextConnection)
{
    int calls = 0;
    FakeClock clock;
    QStringList reports;
    ApiClient api(fixture.baseUrl(), clock);
    api.setToken(fixture.token());
    ReverbClient client(
        {endpoint().appKey(), "127.0.0.1", endpoint().port(), "http"},
        [&](QString socketId, QString channelName) -> QCoro::Task<QString> {
            // A reply without "auth" the first time, the service's signature after that.
            if (++calls == 1)
                throw RealtimeStateError(R"(Realtime auth response missing "auth" field)");
            co_return endpoint().signature(socketId, channelName);
        },
        {}, clock);
    client.setErrorReporter(
        [&](const QString& code, const ReportedError& error, const QString& context) {
            reports.append(code + " | " + context + " | " + error.text());
        });
    client.subscribe(channel());
    ASSERT_TRUE(waitUntil([&] { return !reports.isEmpty(); }));
    EXPECT_EQ(reports,
        QStringList {"ws-004 | Reverb subscribe auth for " + channel()
            + R"( | Realtime auth response missing "auth" field)"});
    EXPECT_FALSE(client.isSubscribed(channel()));

    const quint16 port = endpoint().port();
    endpoint().close();
    ASSERT_TRUE(waitUntil([&] { return client.reconnectAttempt() == 1; }));
    ASSERT_TRUE(endpoint().listen(QHostAddress::LocalHost, port));
    clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return client.isSubscribed(channel()); }));
    EXPECT_EQ(calls, 2);
}

TEST_F(RealtimeClientTest, SignOutClosesTheClientAndTheNextSignInFetchesTheConfigurationAgain)
{
    auto phone = device();
    auto before = phone->client();
    Received stream(before->subscribe(channel()));
    runTask(before->whenSubscribed(channel()));

    // Sign-out invalidates the user-bound holders the feature modules list.
    for (const UserBoundHolder& holder : userBoundHolders(featureModules()))
        holder.invalidate(phone->container);
    EXPECT_TRUE(before->isClosed());
    ASSERT_TRUE(waitUntil([&] { return stream.ended; }));

    EXPECT_TRUE(phone->container.read(realtimeClientProvider).state().isLoading())
        << "the configuration is asked for anew";
    auto after = phone->client();
    EXPECT_NE(after, before);
    after->subscribe(channel());
    runTask(after->whenSubscribed(channel()));

    // The service going away and coming back brings only the new client back.
    const quint16 port = endpoint().port();
    endpoint().close();
    ASSERT_TRUE(waitUntil([&] { return after->reconnectAttempt() == 1; }));
    ASSERT_TRUE(endpoint().listen(QHostAddress::LocalHost, port));
    phone->clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return after->isSubscribed(channel()); }));
    EXPECT_EQ(probedConnectionCount(), 1);
    EXPECT_EQ(phone->disconnects().size(), 1) << "the old client stays silent";
}

TEST_F(RealtimeClientTest, AHolderWhoseConfigurationRequestFailsHoldsTheError)
{
    Device phone(fixture.baseUrl(), "not-a-token");
    EXPECT_THROW(phone.client(), ApiException);
    EXPECT_TRUE(phone.container.read(realtimeClientProvider).state().hasError());
}

TEST(RealtimeServiceProcess, TheClientComesBackAfterTheServiceExecutableIsKilledAndRestarted)
{
    QTemporaryDir data;
    const quint16 httpPort = freePort();
    const quint16 realtimePort = freePort();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ORLINDE_SERVICE_PORT", QString::number(httpPort));
    environment.insert("ORLINDE_REALTIME_PORT", QString::number(realtimePort));
    // Its own speech port too, so a service another test runs cannot keep it from starting.
    environment.insert("ORLINDE_STT_PORT", QString::number(freePort()));
    environment.insert("ORLINDE_SERVICE_DATA", data.filePath("service.db"));
    const QString program = QCoreApplication::applicationDirPath() + "/orlinde-service";

    QByteArray output;
    auto start = [&](QProcess& process) {
        output.clear();
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program);
        // The line may come in pieces, and a first start builds the search index: on a busy
        // machine that takes a while.
        return waitUntil(
            [&] {
                output += process.readAllStandardOutput();
                return output.contains("listening on");
            },
            90000);
    };
    QProcess first;
    ASSERT_TRUE(start(first)) << "the service did not start: " << output.toStdString();

    QString token;
    qint64 userId = 0;
    {
        service::ServiceStore store(data.filePath("service.db"));
        const auto user = store.findUserByEmail("local@orlinde.local");
        ASSERT_TRUE(user);
        userId = user->id;
        token = store.issueToken(user->id).plainText;
    }
    const QString session = QStringLiteral("private-user.%1.session").arg(userId);
    Device phone(QStringLiteral("http://127.0.0.1:%1").arg(httpPort), token);
    auto client = phone.client();
    client->subscribe(session);
    runTask(client->whenSubscribed(session));

    first.kill();
    first.waitForFinished();
    ASSERT_TRUE(waitUntil([&] { return client->reconnectAttempt() == 1; }));
    EXPECT_EQ(phone.disconnects().size(), 1);

    QProcess second;
    ASSERT_TRUE(start(second)) << "the service did not start again: " << output.toStdString();
    phone.clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return client->isSubscribed(session); }, 10000));
    EXPECT_EQ(client->reconnectAttempt(), 0);
    EXPECT_TRUE(phone.reports.isEmpty()) << phone.reports.join('\n').toStdString();
    client->close();
    second.kill();
    second.waitForFinished();
}
