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

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct CrowdService {
    using CostOf = std::function<qint64(const QString& path, qint64 measuredUs)>;

    explicit CrowdService(
        service::DeviceWorkLimits work, const QString& databasePath = {}, CostOf costOf = {})
        : fixture(options(clock, work, databasePath, std::move(costOf)))
    { }

    static service::LocalServiceOptions options(FakeClock& clock, service::DeviceWorkLimits work,
        const QString& databasePath = {}, CostOf costOf = {})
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
        // Signing in checks a password at a test's cost, not the real one.
        options.passwordHashCost = {.opsLimit = 1, .memLimitBytes = 8192};
        // Whatever the machine took: the least a piece of work is counted, unless a test says.
        options.deviceWorkCost
            = costOf ? std::move(costOf) : [](const QString&, qint64) { return qint64(0); };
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

    static QJsonObject bodyOf(const QByteArray& reply)
    {
        return QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object();
    }

    // A phone at `from` pairs with a code the operator asked for: its token and its channel.
    struct Phone {
        QByteArray token;
        QByteArray channel;
    };
    std::optional<Phone> pair(const QString& from)
    {
        const QString code = bodyOf(exchange(
            "127.0.0.1", "POST", "/api/v1/follow/pairing-codes", {}, {operatorToken()}))["code"]
                                 .toString();
        const QByteArray paired = exchange(
            from, "POST", "/api/v1/follow/pair", R"({"code":")" + code.toUtf8() + R"("})");
        if (!paired.startsWith("HTTP/1.1 201"))
            return std::nullopt;
        const QJsonObject answer = bodyOf(paired);
        return Phone {.token = answer["token"].toString().toUtf8(),
            .channel = answer["channel"].toString().toUtf8()};
    }

    // The phone opens its realtime connection as the follow page does, its token offered as a
    // second subprotocol, has its channel signed and subscribes. Kept open in `connection`.
    bool subscribe(const QString& from, const Phone& phone,
        std::unique_ptr<DeviceConnection>& connection, const QByteArray& protocols = {})
    {
        service::RealtimeServer& realtime = fixture.localService().realtime();
        connection = std::make_unique<DeviceConnection>(from, realtime.port());
        DeviceConnection& device = *connection;
        device.socket.write("GET /app/" + realtime.appKey().toUtf8()
            + "?protocol=7&client=orlinde-web HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: "
              "websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
              "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: "
            + (protocols.isEmpty() ? "orlinde-follow, orlinde-token." + phone.token : protocols)
            + "\r\n\r\n");
        if (!QTest::qWaitFor(
                [&] {
                    return device.received.contains("connection_established")
                        || device.socket.state() == QAbstractSocket::UnconnectedState;
                },
                device.waitMs)
            || !device.received.startsWith("HTTP/1.1 101"))
            return false;
        // The page is answered with the subprotocol it offered first, or its browser would fail.
        EXPECT_TRUE(device.received.contains("Sec-WebSocket-Protocol: orlinde-follow\r\n"));
        static const QRegularExpression socketIdPattern(
            QStringLiteral(R"re(socket_id\\":\\"([0-9.]+))re"));
        const QString socketId
            = socketIdPattern.match(QString::fromUtf8(device.received)).captured(1);
        const QByteArray signedReply = exchange(from, "POST", "/api/v1/broadcasting/auth",
            R"({"socket_id":")" + socketId.toUtf8() + R"(","channel_name":")" + phone.channel
                + R"("})",
            {"Authorization: Bearer " + phone.token});
        if (!signedReply.startsWith("HTTP/1.1 200"))
            return false;
        const QByteArray auth = bodyOf(signedReply)["auth"].toString().toUtf8();
        device.socket.write(maskedClientFrame(0x1,
            R"({"event":"pusher:subscribe","data":{"channel":")" + phone.channel + R"(","auth":")"
                + auth + R"("}})"));
        return QTest::qWaitFor(
                   [&] {
                       return device.received.contains("subscription_succeeded")
                           || device.socket.state() == QAbstractSocket::UnconnectedState;
                   },
                   device.waitMs)
            && device.received.contains("subscription_succeeded");
    }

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
    // Nor does a pairing code: it is redeemed where it is read, by the rules that bound guessing.
    EXPECT_EQ(
        service.status("127.0.0.2", "POST", "/api/v1/follow/pair", R"({"code":"000000"})"), 422);
    EXPECT_TRUE(service.pair("127.0.0.3"));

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

TEST(DeviceWork, NoAllowanceShutsItselfAfterSlowWork)
{
    // Costs are chosen here, time is a fake clock: a source's allowance holds 31.25 ms when full.
    const service::DeviceWorkLimits limits {.anonymousPerSecond = 250ms,
        .anonymousBurst = 250ms,
        .entryPerSecond = 250ms,
        .entryBurst = 250ms,
        .handshakePerSecond = 250ms,
        .handshakeBurst = 250ms,
        .sourceShare = 8,
        .minimumCost = 200us};
    const struct {
        const char* what;
        // What the slow work took, one piece after another.
        std::vector<qint64> slowUs;
    } cases[] = {
        {"one request of a second (a stalled computer)", {1'000'000}},
        {"requests averaging more than a source's allowance", std::vector<qint64>(40, 40'000)},
    };
    for (const auto kind :
        {service::WorkClass::entry, service::WorkClass::handshake, service::WorkClass::anonymous}) {
        for (const auto& slow : cases) {
            SCOPED_TRACE(slow.what);
            SCOPED_TRACE(int(kind));
            FakeClock clock;
            service::DeviceWork work(limits, clock);
            int source = 0;
            for (const qint64 spentUs : slow.slowUs) {
                // A source that waits for its allowance to fill is always let in.
                const auto admission
                    = work.admit(kind, QStringLiteral("192.0.2.%1").arg(source++ % 200));
                ASSERT_TRUE(admission.admitted);
                work.settle(admission.ticket, spentUs);
                clock.advance(3s);
            }
            // Within seconds, the work is expected to cost what it costs again: a newcomer, and
            // the next, are let in, each for as many 1 ms pieces as its share holds.
            clock.advance(5s);
            for (const char* newcomer : {"192.0.2.250", "192.0.2.251"}) {
                int admitted = 0;
                for (int piece = 0; piece < 40; ++piece) {
                    const auto admission = work.admit(kind, QString::fromLatin1(newcomer));
                    if (!admission.admitted)
                        break;
                    work.settle(admission.ticket, 1000);
                    ++admitted;
                }
                EXPECT_GE(admitted, 20) << newcomer;
                EXPECT_LE(admitted, 32) << newcomer;
            }
        }
    }
}

TEST(DeviceWork, APairedPhoneComesBackWhileACrowdLoadsThePageAndOpensHandshakes)
{
    // Getting in holds 20 ms of each kind, each source 2.5 ms of it; each piece costs 2 ms.
    CrowdService service({.anonymousPerSecond = 1ms,
        .anonymousBurst = 20ms,
        .entryPerSecond = 1ms,
        .entryBurst = 20ms,
        .handshakePerSecond = 1ms,
        .handshakeBurst = 20ms,
        .sourceShare = 8,
        .minimumCost = 2ms});
    const std::optional<CrowdService::Phone> phone = service.pair("127.0.0.60");
    ASSERT_TRUE(phone);
    service::RealtimeServer& realtime = service.fixture.localService().realtime();
    const QByteArray app = "/app/" + realtime.appKey().toUtf8() + "?protocol=7";

    // 16 addresses load the page over and over, 60 open handshakes and hold them; between their
    // rounds the phone loses its connection and comes back, every time.
    std::vector<std::unique_ptr<DeviceConnection>> handshakes;
    int pages = 0;
    for (int round = 0; round < 5; ++round) {
        for (int address = 10; address < 26; ++address) {
            for (int load = 0; load < 4; ++load)
                pages += service.status(QStringLiteral("127.0.0.%1").arg(address), "GET", "/web/")
                    == 200;
        }
        for (int i = 0; i < 12; ++i) {
            handshakes.push_back(std::make_unique<DeviceConnection>(
                QStringLiteral("127.0.0.%1").arg(100 + 12 * round + i), realtime.port()));
            handshakes.back()->openWebSocket(app);
        }
        std::unique_ptr<DeviceConnection> connection;
        EXPECT_TRUE(service.subscribe("127.0.0.60", *phone, connection)) << "round " << round;
    }
    // The page was there for all of them; of the handshakes, few.
    EXPECT_EQ(pages, 5 * 16 * 4);
    int opened = 0;
    for (const auto& handshake : handshakes)
        opened += handshake->received.startsWith("HTTP/1.1 101");
    EXPECT_LE(opened, 10);

    // A made-up token, or one revoked, is a stranger's, refused with the crowd.
    std::unique_ptr<DeviceConnection> connection;
    const CrowdService::Phone madeUp {.token = QByteArray(48, 'x'), .channel = phone->channel};
    EXPECT_FALSE(service.subscribe("127.0.0.61", madeUp, connection));
    EXPECT_TRUE(connection->received.startsWith("HTTP/1.1 429"))
        << connection->received.left(80).constData();
    const QJsonArray devices = CrowdService::bodyOf(service.exchange(
        "127.0.0.1", "GET", "/api/v1/follow/devices", {}, {service.operatorToken()}))["data"]
                                   .toArray();
    ASSERT_EQ(devices.size(), 1);
    EXPECT_TRUE(
        service
            .exchange("127.0.0.1", "DELETE",
                "/api/v1/follow/devices/" + QByteArray::number(devices[0]["id"].toInteger()), {},
                {service.operatorToken()})
            .startsWith("HTTP/1.1 2"));
    EXPECT_FALSE(service.subscribe("127.0.0.60", *phone, connection));
    EXPECT_TRUE(connection->received.startsWith("HTTP/1.1 429"))
        << connection->received.left(80).constData();
}

TEST(DeviceWork, AfterOneSlowRequestANewPhoneStillPairsAndSubscribes)
{
    // The allowances the service runs with; a stranger's first look at the sign-in page (a way
    // in that reaches the routes) is settled at 1 s.
    int slow = 1;
    CrowdService service({}, {}, [&slow](const QString& path, qint64) {
        return path == QLatin1String("/oauth/authorize") && slow-- > 0 ? qint64(1'000'000)
                                                                       : qint64(0);
    });
    EXPECT_NE(service.status("127.0.0.2", "GET", "/oauth/authorize"), 429);
    ASSERT_EQ(slow, 0);
    // Once what it overran is paid back (seconds, not for good), the page is there for the next
    // newcomer, and a phone loads the follow page, pairs and subscribes.
    service.clock.advance(3s);
    EXPECT_NE(service.status("127.0.0.63", "GET", "/oauth/authorize"), 429);
    EXPECT_EQ(service.status("127.0.0.61", "GET", "/web/"), 200);
    const std::optional<CrowdService::Phone> phone = service.pair("127.0.0.61");
    ASSERT_TRUE(phone);
    std::unique_ptr<DeviceConnection> connection;
    EXPECT_TRUE(service.subscribe("127.0.0.61", *phone, connection));
    // So does the next, and a phone without its token in the handshake (an older page).
    const std::optional<CrowdService::Phone> next = service.pair("127.0.0.62");
    ASSERT_TRUE(next);
    EXPECT_TRUE(service.subscribe("127.0.0.62", *next, connection, "orlinde-follow"));
}

TEST(DeviceWork, ANewPhonePairsWhileStrangersPostBadCodes)
{
    // Getting in holds 40 ms, each source 5 ms of it; each piece costs 2 ms.
    CrowdService service({.anonymousPerSecond = 1ms,
        .anonymousBurst = 40ms,
        .entryPerSecond = 1ms,
        .entryBurst = 40ms,
        .sourceShare = 8,
        .minimumCost = 2ms});
    const QString code = CrowdService::bodyOf(service.exchange(
        "127.0.0.1", "POST", "/api/v1/follow/pairing-codes", {}, {service.operatorToken()}))["code"]
                             .toString();

    // 16 addresses post what is no code: three times what getting in holds. None of it is a
    // guess, and none of it pairs.
    const QByteArray malformed[] = {R"({"code":"12345"})", R"({"code":"abcdef"})",
        R"({"code":"1234567"})", R"({"code":123456})", R"({"secret":"short"})",
        R"({"device_name":"Pew 9"})", "[1]", "not json"};
    for (int address = 10; address < 26; ++address) {
        for (const QByteArray& body : malformed) {
            const int status = service.status(
                QStringLiteral("127.0.0.%1").arg(address), "POST", "/api/v1/follow/pair", body);
            EXPECT_TRUE(status == 400 || status == 422) << status << ' ' << body.constData();
        }
    }
    // A stranger's wrong guesses are held as ever: past its share of the code's, even the right
    // code is not compared for it, and past its tries of the minute it is told when to come back.
    const QByteArray pair = "/api/v1/follow/pair";
    for (const char* guess : {R"({"code":"000000"})", R"({"code":"999999"})"}) {
        if (code != QLatin1String(guess).mid(9, 6))
            EXPECT_EQ(service.status("127.0.0.30", "POST", pair, guess), 422);
    }
    EXPECT_EQ(
        service.status("127.0.0.30", "POST", pair, R"({"code":")" + code.toUtf8() + R"("})"), 422);
    int tries = 3;
    while (tries < 12 && service.status("127.0.0.30", "POST", pair, R"({"code":"000000"})") != 429)
        ++tries;
    EXPECT_EQ(tries, 10);

    // The crowd spent nothing of getting in: the sign-in page is there for a newcomer, and a new
    // phone pairs with its code and subscribes at once.
    EXPECT_NE(service.status("127.0.0.40", "GET", "/oauth/authorize"), 429);
    const QByteArray paired = service.exchange(
        "127.0.0.60", "POST", pair, R"({"code":")" + code.toUtf8() + R"(","device_name":"Pew 4"})");
    ASSERT_TRUE(paired.startsWith("HTTP/1.1 201")) << paired.left(300).constData();
    const CrowdService::Phone phone {
        .token = CrowdService::bodyOf(paired)["token"].toString().toUtf8(),
        .channel = CrowdService::bodyOf(paired)["channel"].toString().toUtf8()};
    std::unique_ptr<DeviceConnection> connection;
    EXPECT_TRUE(service.subscribe("127.0.0.60", phone, connection));
    // It paired once: the code is gone.
    EXPECT_EQ(
        service.status("127.0.0.61", "POST", pair, R"({"code":")" + code.toUtf8() + R"("})"), 422);
}

namespace {

// A person's browser on the network signs in as the sign-in page has it do: the page, then the
// form posted with the cookie the page set. The final reply.
QByteArray signInFromBrowser(CrowdService& service, const QString& from)
{
    const QByteArray page = service.exchange(from, "GET",
        "/oauth/authorize?response_type=code&client_id=orlinde-desktop&redirect_uri="
        "http%3A%2F%2F127.0.0.1%3A45678%2F&state=s&code_challenge_method=S256&"
        "code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const QString ticket = QRegularExpression(QStringLiteral("name=\"ticket\" value=\"([^\"]+)\""))
                               .match(QString::fromUtf8(page))
                               .captured(1);
    const QRegularExpressionMatch cookie
        = QRegularExpression(QStringLiteral("\r\nSet-Cookie: ([^;\r]+)"))
              .match(QString::fromUtf8(page));
    if (ticket.isEmpty() || !cookie.hasMatch())
        return page;
    const QByteArray form = "ticket=" + QUrl::toPercentEncoding(ticket)
        + "&email=local%40orlinde.local&password="
        + QUrl::toPercentEncoding(QString::fromLatin1(LocalServiceFixture::kPassword));
    DeviceConnection browser(from, service.port());
    browser.socket.write("POST /oauth/authorize HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                         "close\r\nContent-Type: application/x-www-form-urlencoded\r\nCookie: "
        + cookie.captured(1).toUtf8() + "\r\nContent-Length: " + QByteArray::number(form.size())
        + "\r\n\r\n" + form);
    browser.waitClosed();
    return browser.received;
}

} // namespace

// However a device spells the pairing path, its post is settled where it is read: a crowd posting
// malformed codes to every spelling spends nothing of getting in, so a person on the network
// signs in meanwhile (and had any spelling reached the route, the crowd would have spent what
// getting in holds many times over).
TEST(DeviceWork, EverySpellingOfThePairingPathIsScreenedAndAPersonSignsInMeanwhile)
{
    CrowdService service({.anonymousPerSecond = 1ms,
        .anonymousBurst = 40ms,
        .entryPerSecond = 1ms,
        .entryBurst = 40ms,
        .sourceShare = 8,
        .minimumCost = 2ms});
    service.fixture.setPassword(service.fixture.user().id);
    const QByteArray spellings[] = {"/api/v1/follow/pair", "/api/v1/follow/pair/",
        "/api/v1/follow/pair?x=1", "/api/v1/follow/pair/?code=1", "/api/v1/follow/%70air",
        "/api/v1/follow/p%61ir/", "/api/v1/%66ollow/pair", "/api/v1/follow/pair#frag",
        "/api/v1//follow/pair", "//api/v1/follow/pair", "/api/v1/follow//pair",
        "/api/v1/follow/pair//", "/api/v1/follow/./pair", "/api/v1/follow/pair/.",
        "http://127.0.0.1/api/v1/follow/pair"};
    const QByteArray malformed[] = {R"({"code":"12345"})", R"({"code":"abcdef"})", "not json"};
    // The crowd's posts all go out first, pipelined, and are answered while the person signs in.
    std::vector<std::unique_ptr<DeviceConnection>> crowd;
    int posts = 0;
    for (int address = 10; address < 26; ++address) {
        crowd.push_back(std::make_unique<DeviceConnection>(
            QStringLiteral("127.0.0.%1").arg(address), service.port()));
        QByteArray pipelined;
        for (const QByteArray& path : spellings) {
            for (const QByteArray& body : malformed) {
                pipelined += "POST " + path
                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: "
                    + QByteArray::number(body.size()) + "\r\n\r\n" + body;
                ++posts;
            }
        }
        crowd.back()->socket.write(pipelined);
    }
    const QByteArray signedIn = signInFromBrowser(service, "127.0.0.40");
    EXPECT_TRUE(signedIn.startsWith("HTTP/1.1 303")) << signedIn.left(300).constData();
    EXPECT_TRUE(signedIn.contains("\r\nLocation: http://127.0.0.1:45678/?code="));

    // Every post was answered, none paired, and none reached the pairing route: what reached a
    // route was a path no route has.
    int answered = 0;
    QTest::qWaitFor(
        [&] {
            answered = 0;
            for (const auto& device : crowd)
                answered += int(device->received.count("HTTP/1.1 "));
            return answered == posts;
        },
        DeviceConnection::waitMs);
    EXPECT_EQ(answered, posts);
    for (const auto& device : crowd) {
        for (const QByteArray& reply : device->received.split('\n')) {
            if (reply.startsWith("HTTP/1.1 "))
                EXPECT_TRUE(reply.startsWith("HTTP/1.1 400") || reply.startsWith("HTTP/1.1 422")
                    || reply.startsWith("HTTP/1.1 404") || reply.startsWith("HTTP/1.1 429"))
                    << reply.constData();
        }
    }
    // And getting in has all it held: another device opens the sign-in page.
    EXPECT_NE(service.status("127.0.0.41", "GET", "/oauth/authorize"), 429);
}
