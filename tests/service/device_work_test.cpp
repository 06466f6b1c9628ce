// What devices on the network without an account may have the service do, all together and each
// source within its share, while the operator and a paired phone are served whatever the crowd
// does. Devices bind 127.0.0.2 and up (support/device_sources.h); 127.0.0.1 is this computer.
// Time is a fake clock that moves only when a test says so: no allowance refills meanwhile, so
// what was spent stays spent, and every piece of work is settled at the cost the test sets,
// however fast the machine runs it.

#include "service/local_service.h"
#include "service/realtime/realtime_server.h"
#include "support/device_sources.h"
#include "support/fake_clock.h"
#include "support/local_service_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct CrowdService {
    explicit CrowdService(service::DeviceWorkLimits work, const QString& databasePath = {})
        : fixture(options(clock, work, databasePath))
    { }

    static service::LocalServiceOptions options(
        FakeClock& clock, service::DeviceWorkLimits work, const QString& databasePath = {})
    {
        service::LocalServiceOptions options;
        options.databasePath = databasePath;
        options.timerClock = &clock;
        options.connectionSourceOf = deviceSourceOf;
        // Only the bound of the work refuses anything here.
        options.telemetry.anonymousPostsPerMinute = 100'000;
        options.deviceUploads = {
            .bytesPerSourcePerMinute = 64 * 1024 * 1024, .bytesInAllPerMinute = 64 * 1024 * 1024};
        options.deviceWork = work;
        // Whatever the machine took: the least a piece of work is counted, unless a test says.
        options.deviceWorkCost = [](const QString&, qint64) { return qint64(0); };
        return options;
    }

    quint16 port() { return fixture.localService().port(); }

    static QByteArray requestText(const QByteArray& method, const QByteArray& path,
        const QByteArray& body, const QByteArrayList& headers)
    {
        QByteArray text = method + ' ' + path
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
              "application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n";
        for (const QByteArray& header : headers)
            text += header + "\r\n";
        return text + "\r\n" + body;
    }
    // One request from `from` on a connection of its own: the whole reply.
    QByteArray exchange(const QString& from, const QByteArray& method, const QByteArray& path,
        const QByteArray& body = {}, const QByteArrayList& headers = {})
    {
        return exchangeWith(port(), from, method, path, body, headers);
    }
    static QByteArray exchangeWith(quint16 port, const QString& from, const QByteArray& method,
        const QByteArray& path, const QByteArray& body = {}, const QByteArrayList& headers = {})
    {
        DeviceConnection device(from, port);
        device.socket.write(requestText(method, path, body, headers));
        device.waitClosed();
        return device.received;
    }
    int status(const QString& from, const QByteArray& method, const QByteArray& path,
        const QByteArray& body = {}, const QByteArrayList& headers = {})
    {
        return exchange(from, method, path, body, headers).mid(9, 3).toInt();
    }
    QByteArray operatorToken() const { return "Authorization: Bearer " + fixture.token().toUtf8(); }

    FakeClock clock;
    LocalServiceFixture fixture;
};

// Nothing at all for devices without an account: each door answers 429 at once.
constexpr service::DeviceWorkLimits nothingForDevices {.anonymousPerSecond = 0ms,
    .anonymousBurst = 0ms,
    .entryPerSecond = 0ms,
    .entryBurst = 0ms,
    .handshakePerSecond = 0ms,
    .handshakeBurst = 0ms,
    .sourceShare = 1,
    .minimumCost = 2ms};

const QByteArray smallEvents
    = R"({"events":[{"client_created_at":"2024-05-01T10:00:00.123Z","category":"c","name":"n"}]})";

// What replies of a crowd came back as: 201s, and 429s that say when to come back.
struct Tally {
    int accepted = 0;
    int refused = 0;
    int other = 0;

    void count(const QByteArray& reply)
    {
        if (reply.startsWith("HTTP/1.1 201"))
            ++accepted;
        else if (reply.startsWith("HTTP/1.1 429") && reply.contains("\r\nRetry-After: "))
            ++refused;
        else
            ++other;
    }
};

} // namespace

TEST(DeviceWork, TheCrowdIsRefusedPastItsBoundWhileTheOperatorAndAPhoneAreServed)
{
    // Each post costs 2 ms of the 40 ms all devices may spend, 10 ms of it for each.
    CrowdService service({.anonymousPerSecond = 1ms,
        .anonymousBurst = 40ms,
        .entryPerSecond = 1ms,
        .entryBurst = 40ms,
        .sourceShare = 4,
        .minimumCost = 2ms});

    // One device posting as fast as it is answered gets its share at most.
    Tally one;
    for (int post = 0; post < 12; ++post)
        one.count(service.exchange("127.0.0.2", "POST", "/api/v1/client-events", smallEvents));
    EXPECT_GE(one.accepted, 1);
    EXPECT_LE(one.accepted, 5);
    EXPECT_EQ(one.refused, 12 - one.accepted);

    // Forty more post at once: the rest of the whole at most, and still some of them.
    std::vector<std::unique_ptr<DeviceConnection>> crowd;
    for (int address = 10; address < 50; ++address) {
        crowd.push_back(std::make_unique<DeviceConnection>(
            QStringLiteral("127.0.0.%1").arg(address), service.port()));
        crowd.back()->socket.write(
            CrowdService::requestText("POST", "/api/v1/client-events", smallEvents, {}));
    }
    for (const auto& device : crowd)
        EXPECT_TRUE(device->waitClosed());
    Tally many;
    for (const auto& device : crowd)
        many.count(device->received);
    EXPECT_GE(many.accepted, 1);
    EXPECT_LE(one.accepted + many.accepted, 20);
    EXPECT_EQ(many.refused, 40 - many.accepted);
    // What the crowd left of the whole (its posts may have cost more than the least) goes to
    // devices of their own, each well within its share, until it is spent.
    int drained = 0;
    while (drained < 20
        && service.status(QStringLiteral("127.0.0.%1").arg(70 + drained), "POST",
               "/api/v1/client-events", smallEvents)
            == 201)
        ++drained;
    EXPECT_LE(one.accepted + many.accepted + drained, 20);
    // Every door that answers anyone is under the same bound.
    EXPECT_EQ(service.status("127.0.0.50", "GET", "/api/v1/notes"), 429);
    EXPECT_EQ(service.status("127.0.0.50", "POST", "/api/v1/client-errors", "{}"), 429);
    EXPECT_EQ(service.status("127.0.0.50", "GET", "/api/v1/user", {},
                  {"Authorization: Bearer not-a-token-of-this-service"}),
        429);

    // With nothing left for devices, the operator is served as ever.
    EXPECT_EQ(
        service.status("127.0.0.1", "GET", "/api/v1/user", {}, {service.operatorToken()}), 200);
    EXPECT_EQ(service.status("127.0.0.1", "POST", "/api/v1/client-events", smallEvents), 201);

    // A phone still loads the follow page and pairs, and is served with its token.
    EXPECT_EQ(service.status("127.0.0.60", "GET", "/web/"), 200);
    const QByteArray codeReply = service.exchange(
        "127.0.0.1", "POST", "/api/v1/follow/pairing-codes", {}, {service.operatorToken()});
    const QByteArray code
        = QJsonDocument::fromJson(codeReply.mid(codeReply.indexOf("\r\n\r\n") + 4))
              .object()["code"]
              .toString()
              .toUtf8();
    const QByteArray paired = service.exchange(
        "127.0.0.60", "POST", "/api/v1/follow/pair", R"({"code":")" + code + R"("})");
    ASSERT_TRUE(paired.startsWith("HTTP/1.1 201")) << paired.left(300).constData();
    const QByteArray phoneToken
        = QJsonDocument::fromJson(paired.mid(paired.indexOf("\r\n\r\n") + 4))
              .object()["token"]
              .toString()
              .toUtf8();
    EXPECT_EQ(service.status("127.0.0.60", "GET", "/api/v1/config/realtime", {},
                  {"Authorization: Bearer " + phoneToken}),
        200);
    EXPECT_EQ(service.status("127.0.0.60", "GET", "/api/v1/config/realtime"), 429);
}

TEST(DeviceWork, EveryDoorADeviceReachesWithoutAnAccountIsUnderTheBound)
{
    CrowdService service(nothingForDevices);
    const struct {
        const char* door;
        QByteArray method;
        QByteArray path;
        QByteArray body;
    } doors[] = {
        {"client events", "POST", "/api/v1/client-events", smallEvents},
        {"error reports", "POST", "/api/v1/client-errors", "{}"},
        {"a route that needs an account", "GET", "/api/v1/notes", {}},
        {"a public reading", "GET", "/api/v1/config/realtime", {}},
        {"pairing", "POST", "/api/v1/follow/pair", R"({"code":"000000"})"},
        {"the sign-in page", "GET", "/oauth/authorize", {}},
        {"no route at all", "GET", "/nowhere", {}},
    };
    for (const auto& door : doors) {
        SCOPED_TRACE(door.door);
        const QByteArray reply = service.exchange("127.0.0.2", door.method, door.path, door.body);
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 429 Too Many Requests\r\n"))
            << reply.left(200).constData();
        EXPECT_TRUE(reply.contains("\r\nRetry-After: ")) << reply.left(200).constData();
        // The operator's program is not held to it.
        EXPECT_NE(service.status("127.0.0.1", door.method, door.path, door.body), 429);
    }

    // The follow page costs the service's thread nothing: it is there whatever is left.
    for (const QByteArray path : {"/web/", "/web/follow.js", "/web/follow.css"})
        EXPECT_TRUE(service.exchange("127.0.0.2", "GET", path).startsWith("HTTP/1.1 200 OK\r\n"))
            << path.constData();
    EXPECT_TRUE(service.exchange("127.0.0.2", "GET", "/web/nothing.js").startsWith("HTTP/1.1 404"));

    // The realtime endpoint's handshake, before the WebSocket server sees it.
    service::RealtimeServer& realtime = service.fixture.localService().realtime();
    const QByteArray app = "/app/" + realtime.appKey().toUtf8() + "?protocol=7";
    DeviceConnection device("127.0.0.2", realtime.port());
    EXPECT_EQ(device.openWebSocket(app), "HTTP/1.1 429 Too Many Requests");
    EXPECT_TRUE(device.received.contains("\r\nRetry-After: "));
    DeviceConnection program("127.0.0.1", realtime.port());
    EXPECT_EQ(program.openWebSocket(app), "HTTP/1.1 101 Switching Protocols");
}

TEST(DeviceWork, ARealtimeConnectionThatHasNotSubscribedIsClosedPastTheBound)
{
    // Room for one piece of getting in: the handshake.
    CrowdService service({.anonymousPerSecond = 0ms,
        .anonymousBurst = 0ms,
        .entryPerSecond = 0ms,
        .entryBurst = 0ms,
        .handshakePerSecond = 1ms,
        .handshakeBurst = 2ms,
        .sourceShare = 1,
        .minimumCost = 2ms});
    service::RealtimeServer& realtime = service.fixture.localService().realtime();
    DeviceConnection device("127.0.0.2", realtime.port());
    ASSERT_EQ(device.openWebSocket("/app/" + realtime.appKey().toUtf8() + "?protocol=7"),
        "HTTP/1.1 101 Switching Protocols");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return device.received.contains("connection_established"); }, device.waitMs));
    device.socket.write(maskedClientFrame(0x1, R"({"event":"pusher:ping","data":{}})"));
    // Closed as over capacity (4100): come back later.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return device.received.contains(QByteArray("\x88") + char(15) + "\x10\x04"); },
        device.waitMs))
        << device.received.toHex().constData();
    EXPECT_FALSE(device.received.contains("pusher:pong"));
}

TEST(DeviceWork, ATokenIssuedBeforeTheServiceStartedIsServedAsItsOwnersWhateverTheCrowdSpent)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString databasePath = folder.filePath(QStringLiteral("service.sqlite"));
    QByteArray token;
    {
        CrowdService before(nothingForDevices, databasePath);
        token = "Authorization: Bearer " + before.fixture.token().toUtf8();
    }
    FakeClock clock;
    service::LocalService after(CrowdService::options(clock, nothingForDevices, databasePath));
    ASSERT_TRUE(after.listen(QHostAddress::LocalHost, 0).ok());
    const QByteArray known
        = CrowdService::exchangeWith(after.port(), "127.0.0.2", "GET", "/api/v1/user", {}, {token});
    EXPECT_TRUE(known.startsWith("HTTP/1.1 200")) << known.left(200).constData();
    const QByteArray unknown = CrowdService::exchangeWith(after.port(), "127.0.0.2", "GET",
        "/api/v1/user", {}, {"Authorization: Bearer not-a-token-of-this-service"});
    EXPECT_TRUE(unknown.startsWith("HTTP/1.1 429")) << unknown.left(200).constData();
}
