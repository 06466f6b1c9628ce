// What one device on the network may hold of the service's connections, on every port, and the
// room always kept for this computer's own clients. Devices bind 127.0.0.2 and up
// (support/device_sources.h); 127.0.0.1 is the operator's computer.

#include "service/realtime/realtime_server.h"
#include "service/stt/local_stt_server.h"
#include "support/device_sources.h"
#include "support/fake_clock.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using Connections = std::vector<std::unique_ptr<DeviceConnection>>;

constexpr int waitMs = DeviceConnection::waitMs;
const qint64 headTimeoutMs = service::HttpLimits {}.requestHeadTimeout.count();

struct DeviceService {
    // 40 connections: realtime may take 20 and speech 10; a device 6 of them.
    static constexpr int kConnections = 40;
    static constexpr int kPerSource = 6;

    explicit DeviceService()
        : fixture(optionsWith(clock))
    { }

    static service::LocalServiceOptions optionsWith(FakeClock& clock)
    {
        service::LocalServiceOptions options;
        options.timerClock = &clock;
        options.realtimeClock = &clock;
        options.http.maxConnections = kConnections;
        options.http.maxConnectionsPerSource = kPerSource;
        options.connectionSourceOf = deviceSourceOf;
        return options;
    }

    service::LocalService& local() { return fixture.localService(); }
    quint16 apiPort() { return local().port(); }
    quint16 realtimePort() { return local().realtime().port(); }
    quint16 speechPort() { return local().stt().port(); }
    QByteArray realtimeTarget()
    {
        return "/app/" + local().realtime().appKey().toUtf8() + "?protocol=7";
    }

    bool waitForConnections(int count)
    {
        return QTest::qWaitFor([&] { return local().openConnections() == count; }, waitMs);
    }
    // The status line of the operator's request for its user, on a connection of its own that
    // is gone when this returns.
    QByteArray operatorAsksForItsUser()
    {
        DeviceConnection api("127.0.0.1", apiPort());
        api.socket.write("GET /api/v1/user HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
            + fixture.token().toUtf8() + "\r\nConnection: close\r\n\r\n");
        api.waitClosed();
        return api.received.left(api.received.indexOf("\r\n"));
    }
    // The operator's program still has what it needs: the API answers it and the realtime
    // endpoint opens for it.
    void expectOperatorServed()
    {
        EXPECT_EQ(operatorAsksForItsUser(), "HTTP/1.1 200 OK");
        DeviceConnection realtime("127.0.0.1", realtimePort());
        EXPECT_TRUE(realtime.openWebSocket(realtimeTarget()).startsWith("HTTP/1.1 101"))
            << realtime.received.constData();
    }

    // Opens `count` connections to `port` from devices, each its full share, the next device
    // after the last one used.
    void openFromDevices(Connections& into, quint16 port, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (m_onDevice == kPerSource) {
                ++m_device;
                m_onDevice = 0;
            }
            ++m_onDevice;
            into.push_back(std::make_unique<DeviceConnection>(nextDevice(0), port));
            ASSERT_TRUE(into.back()->waitConnected());
        }
    }
    // A device that holds nothing yet, `after` devices after the last one used.
    QString nextDevice(int after) const { return QString("127.0.0.%1").arg(m_device + after); }

    FakeClock clock;
    LocalServiceFixture fixture;

private:
    int m_device = 2;
    int m_onDevice = 0;
};

DeviceConnection& openFrom(Connections& connections, const QString& from, quint16 port)
{
    connections.push_back(std::make_unique<DeviceConnection>(from, port));
    return *connections.back();
}

} // namespace

TEST(ServiceConnectionSources, ADeviceHoldsItsShareOfAllThePortsTogether)
{
    DeviceService service;
    const QString device = "127.0.0.2";
    Connections held;
    // Idle API connections and realtime connections that never subscribe count alike.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(openFrom(held, device, service.apiPort()).waitConnected());
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(openFrom(held, device, service.realtimePort())
                        .openWebSocket(service.realtimeTarget())
                        .startsWith("HTTP/1.1 101"));
    }
    ASSERT_TRUE(service.waitForConnections(DeviceService::kPerSource));

    // One more, on whichever port, is turned away before anything of it is read.
    for (const quint16 port : {service.apiPort(), service.realtimePort(), service.speechPort()}) {
        SCOPED_TRACE(port);
        DeviceConnection over(device, port);
        EXPECT_TRUE(over.refused()) << over.received.constData();
    }
    EXPECT_EQ(service.local().openConnections(), DeviceService::kPerSource);

    // Another device, and this computer, are not held to that device's share.
    Connections other;
    for (int i = 0; i < DeviceService::kPerSource; ++i)
        ASSERT_TRUE(openFrom(other, "127.0.0.3", service.apiPort()).waitConnected());
    ASSERT_TRUE(service.waitForConnections(2 * DeviceService::kPerSource));
    service.expectOperatorServed();

    // A connection that ends gives its place back to its device.
    held.front()->socket.abort();
    ASSERT_TRUE(service.waitForConnections(2 * DeviceService::kPerSource - 1));
    DeviceConnection again(device, service.apiPort());
    ASSERT_TRUE(again.waitConnected());
    EXPECT_TRUE(service.waitForConnections(2 * DeviceService::kPerSource));
    EXPECT_TRUE(again.received.isEmpty());
}

TEST(ServiceConnectionSources, DevicesTogetherNeverTakeTheRoomKeptForThisComputer)
{
    DeviceService service;
    // A quarter of the budget, and of the realtime port's share, is this computer's. Devices
    // fill the other three quarters of the realtime port's share (15 of 20), then of the
    // budget (30 of 40).
    const int realtimeShare = DeviceService::kConnections / 2;
    const int realtimeForDevices = 15;
    const int budgetForDevices = 30;
    Connections devices;
    service.openFromDevices(devices, service.realtimePort(), realtimeForDevices);
    ASSERT_TRUE(service.waitForConnections(realtimeForDevices));
    {
        // A device that holds nothing yet takes the place of the oldest handshake of a device
        // holding the most, not one of this computer's.
        DeviceConnection& newcomer
            = openFrom(devices, service.nextDevice(10), service.realtimePort());
        EXPECT_TRUE(newcomer.openWebSocket(service.realtimeTarget()).startsWith("HTTP/1.1 101"));
        EXPECT_TRUE(devices.front()->waitClosed());
        EXPECT_TRUE(service.waitForConnections(realtimeForDevices));
    }
    Connections mine;
    for (int i = realtimeForDevices; i < realtimeShare; ++i) {
        EXPECT_TRUE(openFrom(mine, "127.0.0.1", service.realtimePort())
                        .openWebSocket(service.realtimeTarget())
                        .startsWith("HTTP/1.1 101"));
    }
    ASSERT_TRUE(service.waitForConnections(realtimeShare));

    // Across the ports: past the devices' part of the budget a device is turned away from the
    // API too, while this computer has the API to the last connection.
    service.openFromDevices(devices, service.apiPort(), budgetForDevices - realtimeForDevices);
    ASSERT_TRUE(service.waitForConnections(realtimeShare + budgetForDevices - realtimeForDevices));
    {
        DeviceConnection& newcomer = openFrom(devices, service.nextDevice(11), service.apiPort());
        ASSERT_TRUE(newcomer.waitConnected());
        EXPECT_TRUE(
            service.waitForConnections(realtimeShare + budgetForDevices - realtimeForDevices));
    }
    EXPECT_EQ(service.operatorAsksForItsUser(), "HTTP/1.1 200 OK");
    for (int i = service.local().openConnections(); i < DeviceService::kConnections; ++i)
        ASSERT_TRUE(openFrom(mine, "127.0.0.1", service.apiPort()).waitConnected());
    EXPECT_TRUE(service.waitForConnections(DeviceService::kConnections));
}

TEST(ServiceConnectionSources, HandshakesThatDoNotArriveInTimeGiveTheirPlacesBack)
{
    DeviceService service;
    const QString device = "127.0.0.2";
    Connections held;
    // Half an opening request on the realtime port, and nothing at all on the API port.
    DeviceConnection& slow = openFrom(held, device, service.realtimePort());
    ASSERT_TRUE(slow.waitConnected());
    slow.socket.write("GET " + service.realtimeTarget() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    for (int i = 1; i < DeviceService::kPerSource; ++i)
        ASSERT_TRUE(openFrom(held, device, service.apiPort()).waitConnected());
    ASSERT_TRUE(service.waitForConnections(DeviceService::kPerSource));

    // Bytes that keep coming do not hold a handshake past the head time-out.
    service.clock.advance(headTimeoutMs - 1);
    slow.socket.write("Upgrade: websocket\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return slow.socket.bytesToWrite() == 0; }, waitMs));
    service.expectOperatorServed(); // by now the service has read the header sent
    EXPECT_EQ(slow.socket.state(), QAbstractSocket::ConnectedState);
    service.clock.advance(1);
    for (auto& connection : held)
        EXPECT_TRUE(connection->waitClosed());
    EXPECT_TRUE(service.waitForConnections(0));
    DeviceConnection again(device, service.realtimePort());
    EXPECT_TRUE(again.openWebSocket(service.realtimeTarget()).startsWith("HTTP/1.1 101"));
}

// Devices with many addresses hold the network's whole part of the budget; a phone that holds
// few connections is still served, page, configuration and realtime.
TEST(ServiceConnectionSources, ANewcomerTakesTheOldestIdlePlaceOfTheDeviceHoldingTheMost)
{
    DeviceService service;
    const int budgetForDevices = 30;
    Connections crowd;
    service.openFromDevices(crowd, service.apiPort(), budgetForDevices);
    ASSERT_TRUE(service.waitForConnections(budgetForDevices));

    // The phone keeps its connections, as a browser does.
    const QString phone = service.nextDevice(10);
    Connections phoneHolds;
    const auto phoneAsks = [&](const QByteArray& target) {
        DeviceConnection& request = openFrom(phoneHolds, phone, service.apiPort());
        request.socket.write("GET " + target
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
            + service.fixture.token().toUtf8() + "\r\n\r\n");
        QTest::qWaitFor([&] { return request.received.contains("\r\n\r\n"); }, waitMs);
        return request.received.left(request.received.indexOf("\r\n"));
    };
    EXPECT_EQ(phoneAsks("/web/"), "HTTP/1.1 200 OK");
    EXPECT_EQ(phoneAsks("/api/v1/config/realtime"), "HTTP/1.1 200 OK");
    // Each in the place of the oldest idle connection of a device that held the most then: the
    // first device's first, then the second device's first.
    EXPECT_TRUE(crowd[0]->waitClosed());
    EXPECT_TRUE(crowd[DeviceService::kPerSource]->waitClosed());
    EXPECT_EQ(crowd[1]->socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(service.waitForConnections(budgetForDevices));

    // A device that holds about as many as any other takes nobody's place.
    {
        DeviceConnection again("127.0.0.2", service.apiPort());
        EXPECT_TRUE(again.refused()) << again.received.constData();
    }
    // The realtime endpoint opens for the phone too, and this computer keeps its room.
    DeviceConnection realtime(phone, service.realtimePort());
    EXPECT_TRUE(realtime.openWebSocket(service.realtimeTarget()).startsWith("HTTP/1.1 101"))
        << realtime.received.constData();
    service.expectOperatorServed();
}

// Realtime connections that never subscribe hold the endpoint's share of the network only for a
// short time, and while it is full a newcomer takes the place of the oldest of them.
TEST(ServiceConnectionSources, RealtimeConnectionsThatDoNotSubscribeYieldAndAreClosed)
{
    DeviceService service;
    const int realtimeForDevices = 15;
    Connections crowd;
    for (int i = 0; i < realtimeForDevices; ++i) {
        service.openFromDevices(crowd, service.realtimePort(), 1);
        ASSERT_TRUE(
            crowd.back()->openWebSocket(service.realtimeTarget()).startsWith("HTTP/1.1 101"));
    }
    ASSERT_TRUE(service.waitForConnections(realtimeForDevices));

    DeviceConnection phone(service.nextDevice(10), service.realtimePort());
    EXPECT_TRUE(phone.openWebSocket(service.realtimeTarget()).startsWith("HTTP/1.1 101"))
        << phone.received.constData();
    EXPECT_TRUE(crowd[0]->waitClosed());
    // The operator's own connection may wait for its channels as long as it likes.
    DeviceConnection mine("127.0.0.1", service.realtimePort());
    ASSERT_TRUE(mine.openWebSocket(service.realtimeTarget()).startsWith("HTTP/1.1 101"));

    // However long it is left, a connection from the network that never subscribes is closed.
    service.clock.advance(service::RealtimeOptions {}.subscribeWait.count());
    service.clock.advance(10000); // the close's grace
    for (std::size_t i = 1; i < crowd.size(); ++i)
        EXPECT_TRUE(crowd[i]->waitClosed()) << i;
    EXPECT_TRUE(phone.waitClosed());
    EXPECT_EQ(mine.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(service.waitForConnections(1));
}
