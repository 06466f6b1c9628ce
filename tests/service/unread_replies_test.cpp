// Clients of the HTTP port that pipeline requests and read none of the replies: whatever answers
// them (the follow page's files, a refusal, the routes), what the service holds for one
// connection stays within its bound, and once the client reads it gets every reply, in order.
// Devices bind 127.0.0.2 (support/device_sources.h); 127.0.0.1 is the operator's computer. Time
// is a fake clock, so the connections are served on this thread and no time-out ends one while a
// test waits on it; the service's own figures (ConnectionBudget) tell when it stopped reading.

#include "fixtures/loopback_connection.h"
#include "service/http/connection_budget.h"
#include "support/device_sources.h"
#include "support/fake_clock.h"
#include "support/local_service_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kBound = 64 * 1024;
// What may go past the bound: the reply that reached it (the page's script, some 24 KB, is the
// largest here).
constexpr qint64 kPastTheBound = 32 * 1024;
// Ends a test that would hang; no verdict waits for it.
constexpr int kHangMs = 60000;
// Far more than the system's buffers on both sides and the bound together.
constexpr qint64 kMostSent = 64 * 1024 * 1024;

struct HeldService {
    HeldService()
        : fixture(options(clock))
    { }

    static service::LocalServiceOptions options(FakeClock& clock)
    {
        service::LocalServiceOptions options;
        options.timerClock = &clock;
        options.connectionSourceOf = deviceSourceOf;
        options.http.maxHeldBytesPerConnection = kBound;
        options.http.maxRequestHeadBytes = 8 * 1024;
        // Every request of a device without an account that reaches for the routes is refused
        // where it is read.
        options.deviceWork.anonymousBurst = std::chrono::microseconds(0);
        return options;
    }

    const service::ConnectionBudget& budget() { return *fixture.localService().connectionBudget(); }

    FakeClock clock;
    LocalServiceFixture fixture;
};

// A client on a raw socket whose receive buffer is small, so that what it leaves unread waits on
// the service's side; it reads only when told to.
struct UnreadClient {
    int fd = -1;
    QByteArray toSend;
    qsizetype sentUpTo = 0;
    QByteArray received;
    bool closed = false;

    UnreadClient(const char* from, quint16 port)
    {
        fd = connectFromLoopback(
            from, "127.0.0.1", port, {.receiveBuffer = 4096, .nonBlocking = true});
        EXPECT_GE(fd, 0);
    }
    ~UnreadClient() { ::close(fd); }
    UnreadClient(const UnreadClient&) = delete;
    UnreadClient& operator=(const UnreadClient&) = delete;

    // Sends what the system takes of what is left to send, and lets the service run.
    void push()
    {
        const qsizetype before = sentUpTo;
        while (sentUpTo < toSend.size()) {
            const ssize_t n = ::send(fd, toSend.constData() + sentUpTo,
                size_t(toSend.size() - sentUpTo), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                break;
            sentUpTo += n;
        }
        QCoreApplication::processEvents();
        // Nothing taken: give the service's threads the processor rather than spinning, or on a
        // machine of two busy cores the service reads too slowly ever to stop.
        if (sentUpTo == before)
            QThread::usleep(500);
    }
    void take()
    {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buffer, n);
                continue;
            }
            closed = closed || n == 0;
            return;
        }
    }
};

// Each reply received from `at` on, as its status and the start of its content type
// ("200 text/css"); `at` moves past them.
QByteArrayList repliesIn(const QByteArray& received, qsizetype& at)
{
    QByteArrayList replies;
    for (;;) {
        const qsizetype headEnd = received.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            return replies;
        const QByteArray head = received.mid(at, headEnd - at);
        qint64 length = 0;
        QByteArray type;
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray lower = line.trimmed().toLower();
            if (lower.startsWith("content-length:"))
                length = lower.mid(15).trimmed().toLongLong();
            else if (lower.startsWith("content-type:"))
                type = lower.mid(13).trimmed().split(';').value(0);
        }
        if (received.size() < headEnd + 4 + length)
            return replies;
        replies.append(head.mid(9, 3) + (type.isEmpty() ? QByteArray() : ' ' + type));
        at = headEnd + 4 + length;
    }
}

QByteArrayList repliesIn(const QByteArray& received)
{
    qsizetype at = 0;
    return repliesIn(received, at);
}

bool spinUntil(UnreadClient& client, const std::function<bool()>& done)
{
    const QDeadlineTimer hang(kHangMs);
    while (!done()) {
        if (hang.hasExpired())
            return false;
        client.push();
    }
    return true;
}

} // namespace

TEST(UnreadReplies, WhatAConnectionHoldsStaysWithinItsBoundWhoeverAnswersAndAllIsAnsweredInOrder)
{
    // Every tenth request asks for another file, so that the order of the replies shows.
    const QByteArray marker = "GET /web/follow.css HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray markerReply = "200 text/css";
    const QByteArray script = "GET /web/follow.js HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray scriptReply = "200 text/javascript";
    const struct {
        const char* name;
        const char* from;
        QByteArray request;
        QByteArray reply;
        // Sent last, once the service stopped reading: a refusal that ends the connection.
        QByteArray last = {};
        QByteArray lastReply = {};
    } cases[] = {
        {"the follow page's script", "127.0.0.2", script, scriptReply},
        {"a file the page does not have", "127.0.0.2",
            "GET /web/missing.js HTTP/1.1\r\nHost: x\r\n\r\n", "404 application/json"},
        {"a method the page's files do not take", "127.0.0.2",
            "DELETE /web/follow.js HTTP/1.1\r\nHost: x\r\n\r\n", "405 application/json"},
        {"a device past its allowance of work", "127.0.0.2",
            "GET /api/v1/config/realtime HTTP/1.1\r\nHost: x\r\n\r\n", "429 application/json"},
        {"then a head too large", "127.0.0.2", script, scriptReply,
            "GET /web/follow.js HTTP/1.1\r\nHost: x\r\nX-Padding: " + QByteArray(9000, 'p')
                + "\r\n\r\n",
            "431 application/json"},
        {"then a body too large", "127.0.0.2", script, scriptReply,
            "POST /api/v1/client-events HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n",
            "413 application/json"},
        {"then a WebSocket opening", "127.0.0.2", script, scriptReply,
            "GET /web/ HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
            "404 application/json"},
        {"the routes, for the operator", "127.0.0.1", {}, "200 application/json"},
        // What waits for a route's reply counts too, and never keeps the rest from being answered.
        {"the routes, asked with bodies", "127.0.0.1",
            "PUT /api/v1/no-such-route HTTP/1.1\r\nHost: x\r\nContent-Length: 10000\r\n\r\n"
                + QByteArray(10000, 'b'),
            "404 application/json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldService service;
        const QByteArray request = !c.request.isEmpty()
            ? c.request
            : "GET /api/v1/user HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                + service.fixture.token().toUtf8() + "\r\n\r\n";
        UnreadClient client(c.from, service.fixture.localService().port());
        QByteArrayList expected;
        // Requests go until the service stops reading them.
        const bool stopped = spinUntil(client, [&] {
            if (service.budget().waitingOnClients.load() > 0 || client.toSend.size() > kMostSent)
                return true;
            if (client.sentUpTo == client.toSend.size()) {
                for (int i = 0; i < 100; ++i) {
                    const bool isMarker = expected.size() % 10 == 9;
                    client.toSend += isMarker ? marker : request;
                    expected.append(isMarker ? markerReply : c.reply);
                }
            }
            return false;
        });
        ASSERT_TRUE(stopped);
        ASSERT_EQ(service.budget().waitingOnClients.load(), 1) << "it never stopped reading";
        EXPECT_LE(service.budget().peakHeldBytes.load(), kBound + kPastTheBound);
        // However long the client goes on sending, nothing more is held for it.
        const qint64 peak = service.budget().peakHeldBytes.load();
        for (int i = 0; i < 1000; ++i)
            client.toSend += request;
        for (int i = 0; i < 1000; ++i)
            expected.append(c.reply);
        for (int turn = 0; turn < 20; ++turn)
            client.push();
        EXPECT_EQ(service.budget().peakHeldBytes.load(), peak);

        if (!c.last.isEmpty()) {
            client.toSend += c.last;
            expected.append(c.lastReply);
        }
        // Counted as they come: the client may take them a few at a time.
        qsizetype counted = 0;
        qsizetype countedUpTo = 0;
        const bool answered = spinUntil(client, [&] {
            client.take();
            counted += repliesIn(client.received, countedUpTo).size();
            return c.last.isEmpty() ? counted >= expected.size() : client.closed;
        });
        EXPECT_TRUE(answered);
        const QByteArrayList replies = repliesIn(client.received);
        EXPECT_EQ(replies.size(), expected.size());
        EXPECT_TRUE(replies == expected) << "the replies are not those asked, in order";
        EXPECT_LE(service.budget().peakHeldBytes.load(), kBound + kPastTheBound);
        EXPECT_EQ(service.budget().waitingOnClients.load(), 0);
    }
}

namespace {

// Everything this process has allocated and not freed, on every thread.
qint64 heapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// The same requests sent again and again from one buffer, none of the replies read: after it is
// made, the client allocates nothing.
struct StallingClient {
    int fd = -1;
    const QByteArray& requests;
    qsizetype at = 0;

    StallingClient(const char* from, quint16 port, const QByteArray& requests)
        : requests(requests)
    {
        fd = connectFromLoopback(
            from, "127.0.0.1", port, {.receiveBuffer = 4096, .nonBlocking = true});
        EXPECT_GE(fd, 0);
    }
    ~StallingClient() { ::close(fd); }
    StallingClient(const StallingClient&) = delete;
    StallingClient& operator=(const StallingClient&) = delete;

    void push()
    {
        for (bool took = false;; took = true) {
            const ssize_t n = ::send(fd, requests.constData() + at, size_t(requests.size() - at),
                MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                // Nothing taken: the service's threads get the processor rather than a spin.
                if (!took)
                    QThread::usleep(200);
                return;
            }
            at = (at + n) % requests.size();
        }
    }
};

} // namespace

// Whatever a device without an account puts in the requests it pipelines (a long target, many
// header lines, long ones, bodies, bodies in chunks of a byte) and whoever answers them (the
// page's files, a refusal here, the routes' allowance spent), what the service allocates for each
// connection that reads none of its replies stays within the bound: counted by the allocator, so
// a buffer's unused room counts as much as its bytes.
TEST(UnreadReplies, WhatAStalledConnectionAllocatesStaysWithinItsBoundForEveryKindOfRequest)
{
    // What every connection costs whatever its client does (its state, its queue, its address).
    constexpr qint64 kConnectionItself = 8 * 1024;
    constexpr int kConnections = 4;
    const struct {
        const char* name;
        const char* from;
        QByteArray target;
    } doors[] = {
        {"the page's script", "127.0.0.2", "/web/follow.js"},
        {"a file the page does not have", "127.0.0.2", "/web/missing.js"},
        {"the routes, past the device's allowance", "127.0.0.2", "/api/v1/config/realtime"},
        // Requests wait for the routes' replies, each behind the one before.
        {"the routes, for this computer", "127.0.0.1", "/api/v1/no-such-route"},
    };
    const struct {
        const char* name;
        // The rest of the request after the target: the end of the request line, the head and
        // the body.
        std::function<QByteArray()> rest;
    } shapes[] = {
        {"a short request", [] { return QByteArray(" HTTP/1.1\r\nHost: x\r\n\r\n"); }},
        {"a long query in the target",
            [] {
                QByteArray query = "?q=" + QByteArray(2000, 'q');
                for (int i = 0; i < 80; ++i)
                    query += "&" + QByteArray::number(i);
                return query + " HTTP/1.1\r\n\r\n";
            }},
        {"many short header lines",
            [] {
                QByteArray head = " HTTP/1.1\r\n";
                for (int i = 0; i < 90; ++i)
                    head += "X-" + QByteArray::number(i) + ": v\r\n";
                return head + "\r\n";
            }},
        {"a long header line",
            [] { return " HTTP/1.1\r\nX-Padding: " + QByteArray(6000, 'p') + "\r\n\r\n"; }},
        {"a body",
            [] { return " HTTP/1.1\r\nContent-Length: 3000\r\n\r\n" + QByteArray(3000, 'b'); }},
        {"a body in chunks of a byte",
            [] {
                QByteArray chunked = " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
                for (int i = 0; i < 500; ++i)
                    chunked += "1\r\nb\r\n";
                return chunked + "0\r\n\r\n";
            }},
    };
    for (const auto& door : doors) {
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::string(door.name) + ", " + shape.name);
            HeldService service;
            const QByteArray one = (QByteArray(shape.name).contains("body") ? "POST " : "GET ")
                + door.target + shape.rest();
            QByteArray requests;
            while (requests.size() < 256 * 1024)
                requests += one;
            QCoreApplication::processEvents();
            const qint64 before = heapInUse();
            {
                std::vector<std::unique_ptr<StallingClient>> clients;
                for (int i = 0; i < kConnections; ++i)
                    clients.push_back(std::make_unique<StallingClient>(
                        door.from, service.fixture.localService().port(), requests));
                const QDeadlineTimer hang(kHangMs);
                while (
                    service.budget().waitingOnClients.load() < kConnections && !hang.hasExpired()) {
                    for (const auto& client : clients)
                        client->push();
                    QCoreApplication::processEvents();
                }
                ASSERT_EQ(service.budget().waitingOnClients.load(), kConnections)
                    << "not every connection stopped reading";
                // However long they go on sending, the service takes nothing more from them.
                for (int turn = 0; turn < 20; ++turn) {
                    for (const auto& client : clients)
                        client->push();
                    QCoreApplication::processEvents();
                }
                const qint64 perConnection = (heapInUse() - before) / kConnections;
                EXPECT_LE(perConnection, kBound + kPastTheBound + kConnectionItself);
                EXPECT_LE(service.budget().peakHeldBytes.load(), kBound + kPastTheBound);
            }
        }
    }
}

namespace {

// The send buffers the system keeps for this process's accepted connections on `port` from
// devices (any peer but 127.0.0.1), as getsockopt tells them.
std::vector<int> deviceSendBuffers(quint16 port)
{
    std::vector<int> buffers;
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local {};
        sockaddr_in peer {};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0
            || local.sin_family != AF_INET || ntohs(local.sin_port) != port)
            continue;
        length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0
            || peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK))
            continue;
        int bytes = 0;
        length = sizeof bytes;
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, &length) == 0)
            buffers.push_back(bytes);
    }
    return buffers;
}

} // namespace

// What the network's connections hold together is what each may hold, counted whole (the
// connection itself, its replies' buffer and its room, the requests behind them, its parser's
// buffer), and no more: a crowd of addresses pipelining the page's script and reading nothing
// holds at most their number times the bound, the system keeps no more than its cap for each in
// its send buffer, and all of it is given back as they go.
TEST(UnreadReplies, TheNetworksConnectionsHoldAtMostTheirBoundEachAndGiveItAllBack)
{
    constexpr int kAddresses = 4;
    constexpr int kPerAddress = 4;
    HeldService service;
    const quint16 port = service.fixture.localService().port();
    QByteArray requests;
    while (requests.size() < 256 * 1024)
        requests += "GET /web/follow.js HTTP/1.1\r\nHost: x\r\n\r\n";
    {
        std::vector<std::unique_ptr<StallingClient>> clients;
        std::vector<QByteArray> addresses;
        for (int a = 0; a < kAddresses; ++a)
            addresses.push_back("127.0.0." + QByteArray::number(20 + a));
        for (const QByteArray& address : addresses) {
            for (int i = 0; i < kPerAddress; ++i)
                clients.push_back(
                    std::make_unique<StallingClient>(address.constData(), port, requests));
        }
        const int connections = int(clients.size());
        const QDeadlineTimer hang(kHangMs);
        while (service.budget().waitingOnClients.load() < connections && !hang.hasExpired()) {
            for (const auto& client : clients)
                client->push();
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(service.budget().waitingOnClients.load(), connections);
        for (int turn = 0; turn < 20; ++turn) {
            for (const auto& client : clients)
                client->push();
            QCoreApplication::processEvents();
        }
        // The page's files are answered here: none of their replies takes a connection past it.
        EXPECT_LE(service.budget().peakHeldBytes.load(), kBound);
        EXPECT_LE(service.budget().peakNetworkHeldBytes.load(), connections * kBound);
        EXPECT_GT(service.budget().networkHeldBytes.load(), connections * kBound / 2)
            << "what they hold is counted";
        const std::vector<int> buffers = deviceSendBuffers(port);
        EXPECT_EQ(int(buffers.size()), connections);
        // The system keeps twice what it is asked for, its bookkeeping included.
        const int cap = 2 * service::HttpLimits {}.networkSendBufferBytes;
        for (const int bytes : buffers)
            EXPECT_LE(bytes, cap);
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return service.budget().networkHeldBytes.load() == 0
                && service.budget().heldBytes.load() == 0;
        },
        kHangMs));
}
