// What a device on the network may send the service in one request head, and upload to the routes
// without an account. Devices bind 127.0.0.2 and up (support/device_sources.h); 127.0.0.1 is this
// computer. Time is a fake clock: no time-out ends a connection while a test waits on it.

#include "support/device_sources.h"
#include "support/fake_clock.h"
#include "support/local_service_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

struct DeviceLimitsService {
    explicit DeviceLimitsService(service::LocalServiceOptions options = {})
        : fixture(withDevices(clock, std::move(options)))
    { }

    static service::LocalServiceOptions withDevices(
        FakeClock& clock, service::LocalServiceOptions options)
    {
        options.timerClock = &clock;
        options.connectionSourceOf = deviceSourceOf;
        return options;
    }

    quint16 port() { return fixture.localService().port(); }

    // One request from `from` on a connection of its own; the reply's status line and head.
    QByteArray exchange(const QString& from, const QByteArray& method, const QByteArray& path,
        const QByteArray& body = {}, const QByteArrayList& headers = {})
    {
        DeviceConnection device(from, port());
        QByteArray text = method + ' ' + path
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
              "application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n";
        for (const QByteArray& header : headers)
            text += header + "\r\n";
        device.socket.write(text + "\r\n" + body);
        device.waitClosed();
        return device.received.left(device.received.indexOf("\r\n\r\n"));
    }
    int status(const QString& from, const QByteArray& method, const QByteArray& path,
        const QByteArray& body = {}, const QByteArrayList& headers = {})
    {
        return exchange(from, method, path, body, headers).mid(9, 3).toInt();
    }
    int operatorAsksForItsUser()
    {
        return status("127.0.0.1", "GET", "/api/v1/user", {},
            {"Authorization: Bearer " + fixture.token().toUtf8()});
    }

    FakeClock clock;
    LocalServiceFixture fixture;
};

QByteArray repeated(const QByteArray& text, int times)
{
    QByteArray all;
    all.reserve(text.size() * times);
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

} // namespace

TEST(DeviceRequestLimits, AHeadPastItsBoundsIsAnswered431BeforeItEnds)
{
    DeviceLimitsService service;
    // None of these heads ends: the answer comes from what arrived of it.
    const struct {
        const char* name;
        QByteArray head;
    } cases[] = {
        {"tiny header lines", "GET /api/v1/user HTTP/1.1\r\nHost: x\r\n" + repeated("a:\r\n", 101)},
        {"one long header line",
            "GET /api/v1/user HTTP/1.1\r\nHost: x\r\nCookie: " + QByteArray(70 * 1024, 'c')},
        {"a long target", "GET /api/v1/" + QByteArray(70 * 1024, 't')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceConnection device("127.0.0.2", service.port());
        device.socket.write(c.head);
        EXPECT_TRUE(device.waitClosed());
        EXPECT_TRUE(device.received.startsWith("HTTP/1.1 431 Request Header Fields Too Large"))
            << device.received.left(200).constData();
    }

    // What a browser sends with many cookies and a bearer token, in as many lines as it likes to,
    // is served.
    QByteArrayList headers {"Authorization: Bearer " + service.fixture.token().toUtf8(),
        "Cookie: "
            + repeated("orlinde_signin_0123456789abcdef=" + QByteArray(43, 'v') + "; ", 200)};
    for (int i = 0; headers.size() < 90; ++i)
        headers.append("X-Browser-" + QByteArray::number(i) + ": " + QByteArray(100, 'b'));
    EXPECT_EQ(service.status("127.0.0.2", "GET", "/api/v1/user", {}, headers), 200);
    EXPECT_EQ(service.operatorAsksForItsUser(), 200);
}

TEST(DeviceRequestLimits, HeadersCountAtWhatTheyCostAsKept)
{
    // A head of tiny lines, within the head's bounds here, costs far more than its bytes as
    // headers kept: that is what the shared budget counts.
    service::LocalServiceOptions options;
    options.http.maxRequestHeadBytes = 1024 * 1024;
    options.http.maxHeaderLines = 1'000'000;
    options.http.maxPendingRequestBytes = 1024 * 1024;
    DeviceLimitsService service(std::move(options));

    DeviceConnection device("127.0.0.2", service.port());
    device.socket.write("GET /api/v1/user HTTP/1.1\r\nHost: x\r\n" + repeated("a:\r\n", 50'000));
    EXPECT_TRUE(device.waitClosed());
    EXPECT_TRUE(device.received.startsWith("HTTP/1.1 503"))
        << device.received.left(200).constData();
    EXPECT_EQ(service.operatorAsksForItsUser(), 200);
}

TEST(DeviceRequestLimits, RequestsSentAheadOfTheirRepliesAreAllAnswered)
{
    // Those past the few a connection queues wait unread until the queue goes down, and are
    // then read even though nothing more arrives. Each is settled at the least a request costs,
    // so that all of them fit in the device's allowance of work however slowly they run.
    service::LocalServiceOptions options;
    options.deviceWorkCost = [](const QString&, qint64) { return qint64(0); };
    DeviceLimitsService service(std::move(options));
    DeviceConnection device("127.0.0.2", service.port());
    const QByteArray one = "GET /api/v1/user HTTP/1.1\r\nHost: x\r\n\r\n";
    device.socket.write(
        repeated(one, 199) + "GET /api/v1/user HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(device.waitClosed());
    EXPECT_EQ(device.received.count("HTTP/1.1 401 Unauthorized\r\n"), 200);
}

namespace {

// A batch of client events of `kilobytes` KB, a kilobyte each.
QByteArray eventBatchOf(int kilobytes)
{
    const QByteArray event = R"({"client_created_at":"2024-05-01T10:00:00.123Z","category":"c",)"
                             R"("name":"n","metadata":{"x":")";
    QByteArrayList events;
    for (int i = 0; i < kilobytes; ++i)
        events.append(event + QByteArray(1024 - event.size() - 5, 'x') + R"("}})");
    return R"({"events":[)" + events.join(',') + "]}";
}

} // namespace

TEST(DeviceRequestLimits, WhatDevicesUploadWithoutAnAccountIsHeldPerSourceAndInAll)
{
    service::LocalServiceOptions options;
    options.telemetry.anonymousPostsPerMinute = 1000;
    options.deviceUploads
        = {.bytesPerSourcePerMinute = 64 * 1024, .bytesInAllPerMinute = 160 * 1024};
    DeviceLimitsService service(std::move(options));
    const QByteArray events = eventBatchOf(30);
    const QByteArray pairing = R"({"code":")" + QByteArray(30 * 1024, '0') + R"("})";
    const QByteArray operatorToken = "Authorization: Bearer " + service.fixture.token().toUtf8();
    // Larger than what the shared share has left when it is sent, as small as a real pairing may
    // be.
    const QByteArray smallPairing
        = R"({"code":"000000","note":")" + QByteArray(3000, 'n') + R"("})";

    // `status` 429 comes with a Retry-After.
    const struct {
        const char* step;
        const char* from;
        const char* path;
        QByteArray body;
        QByteArrayList headers;
        int status;
    } steps[] = {
        {"a device's first upload", "127.0.0.2", "/api/v1/client-events", events, {}, 201},
        {"its second", "127.0.0.2", "/api/v1/client-events", events, {}, 201},
        {"its third is past its share", "127.0.0.2", "/api/v1/client-events", events, {}, 429},
        {"as are its other uploads", "127.0.0.2", "/api/v1/follow/pair", pairing, {}, 429},
        {"another device", "127.0.0.3", "/api/v1/client-events", events, {}, 201},
        {"more than a device may send at once", "127.0.0.4", "/api/v1/client-events",
            eventBatchOf(70), {}, 413},
        {"a third device", "127.0.0.4", "/api/v1/client-events", events, {}, 201},
        {"its second", "127.0.0.4", "/api/v1/client-events", events, {}, 201},
        {"all devices' share is spent", "127.0.0.5", "/api/v1/client-events", events, {}, 429},
        {"a fifth device takes nearly all that is left", "127.0.0.7", "/api/v1/client-events",
            eventBatchOf(8), {}, 201},
        {"but a phone's small pairing post still goes through", "127.0.0.5", "/api/v1/follow/pair",
            smallPairing, {}, 422},
        {"a signed-in user on the network", "127.0.0.5", "/api/v1/client-events", events,
            {operatorToken}, 201},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        const QByteArray head
            = service.exchange(step.from, "POST", step.path, step.body, step.headers);
        EXPECT_TRUE(head.startsWith("HTTP/1.1 " + QByteArray::number(step.status)))
            << head.constData();
        if (step.status == 429)
            EXPECT_TRUE(head.contains("\r\nRetry-After: ")) << head.constData();
    }
    // A refused device is told before its next body arrives, which is then not read.
    {
        DeviceConnection device("127.0.0.2", service.port());
        device.socket.write(
            "POST /api/v1/client-events HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
            "application/json\r\nContent-Length: 200000\r\n\r\n{\"events\":");
        EXPECT_TRUE(device.waitClosed());
        EXPECT_TRUE(device.received.startsWith("HTTP/1.1 429"));
        EXPECT_TRUE(device.received.contains("\r\nRetry-After: "));
    }
    // The program on this computer is not held to it.
    for (int post = 0; post < 8; ++post)
        EXPECT_EQ(service.status("127.0.0.1", "POST", "/api/v1/client-events", events), 201);
    EXPECT_EQ(service.operatorAsksForItsUser(), 200);

    // A paired device's uploads with its token count as a device's.
    service.clock.advance(60'000);
    QByteArray reply;
    {
        DeviceConnection program("127.0.0.1", service.port());
        program.socket.write("POST /api/v1/follow/pairing-codes HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            + operatorToken + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        ASSERT_TRUE(program.waitClosed());
        reply = program.received.mid(program.received.indexOf("\r\n\r\n") + 4);
    }
    const QByteArray code = QJsonDocument::fromJson(reply).object()["code"].toString().toUtf8();
    DeviceConnection pair("127.0.0.6", service.port());
    const QByteArray pairBody = R"({"code":")" + code + R"("})";
    pair.socket.write("POST /api/v1/follow/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                      "close\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(pairBody.size()) + "\r\n\r\n" + pairBody);
    ASSERT_TRUE(pair.waitClosed());
    const QByteArray deviceToken
        = QJsonDocument::fromJson(pair.received.mid(pair.received.indexOf("\r\n\r\n") + 4))
              .object()["token"]
              .toString()
              .toUtf8();
    ASSERT_FALSE(deviceToken.isEmpty()) << pair.received.constData();
    const QByteArray channelAuth = R"({"socket_id":"1.2","channel_name":"x","padding":")"
        + QByteArray(30 * 1024, 'p') + R"("})";
    const QByteArrayList asDevice {"Authorization: Bearer " + deviceToken};
    EXPECT_NE(
        service.status("127.0.0.6", "POST", "/api/v1/broadcasting/auth", channelAuth, asDevice),
        429);
    EXPECT_NE(
        service.status("127.0.0.6", "POST", "/api/v1/broadcasting/auth", channelAuth, asDevice),
        429);
    EXPECT_EQ(
        service.status("127.0.0.6", "POST", "/api/v1/broadcasting/auth", channelAuth, asDevice),
        429);
    // A minute on, the first device's share is whole again.
    EXPECT_EQ(service.status("127.0.0.2", "POST", "/api/v1/client-events", events), 201);
}
