// The operator turns network follow off and on, and moves it between addresses, hundreds of times
// while devices' requests of every kind are on their way through it: pipelined, waiting for a
// route (a look-up held back until the Bible index loads), strangers' deferred work, pairing
// posts, realtime handshakes and sign-ins being checked. The service stays up, every byte a
// device receives is a whole reply or the start of one (nothing reaches a connection that is not
// its own), and once the setting is back a paired phone follows again. The connections are served
// by I/O threads of their own, as in the real service. Devices bind 127.0.0.10 and up
// (support/device_sources.h) and reach the service on 127.0.0.2-4, standing in for network
// addresses.

#include "service/follow/device_pairing.h"
#include "service/http/connection_budget.h"
#include "service/realtime/realtime_server.h"
#include "support/device_sources.h"
#include "support/local_service_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kToggles = 300;
// Ends a wait that only a fault would run out.
constexpr int kHangMs = 20000;
const char* const kAddresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};

enum class Kind { phone, stranger, lookup, pairing, realtime, signIn };

// One device's connection, opened anew whenever it ends, to wherever the service listens then.
struct Wire {
    Kind kind;
    QByteArray from;
    int fd = -1;
    QByteArray out;
    qsizetype sent = 0;
    QByteArray in;
    bool sentOnce = false;
};

struct ToggleService {
    ToggleService()
        : fixture(options(gate))
    {
        service().store().database().execute(
            QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), fixture.user().id);
        fixture.setPassword(fixture.user().id);
    }

    static service::LocalServiceOptions options(QSemaphore& gate)
    {
        service::LocalServiceOptions options;
        options.connectionSourceOf = deviceSourceOf;
        options.http.ioThreads = 2;
        options.passwordHashCost = {.opsLimit = 1, .memLimitBytes = 8192};
        options.bibleIndexGate = [&gate] { gate.acquire(); };
        return options;
    }

    service::LocalService& service() { return fixture.localService(); }

    QSemaphore gate;
    LocalServiceFixture fixture;
};

// Whether `received` is whole replies, perhaps followed by the start of one: anything else would
// be bytes meant for another connection, or garbage.
bool onlyReplies(const QByteArray& received)
{
    qsizetype at = 0;
    while (at < received.size()) {
        const QByteArray rest = received.mid(at, 9);
        if (!QByteArray("HTTP/1.1 ").startsWith(rest))
            return false;
        const qsizetype headEnd = received.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            return true;
        qint64 length = 0;
        for (const QByteArray& line : received.mid(at, headEnd - at).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        at = headEnd + 4 + length;
    }
    return true;
}

// One request from `from` to `to`, on a connection of its own: everything that came back.
QByteArray exchangeOn(const char* from, const char* to, quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(
        &socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
    socket.bind(QHostAddress(QString::fromLatin1(from)));
    socket.connectToHost(QHostAddress(QString::fromLatin1(to)), port);
    socket.write(request);
    QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, kHangMs);
    return received;
}

} // namespace

TEST(NetworkFollowToggle, TurningItOffOnAndMovingItWhileRequestsAreOnTheirWayNeverCrashes)
{
    ToggleService crowd;
    service::LocalService& service = crowd.service();
    const quint16 port = service.port();
    const quint16 realtimePort = service.realtime().port();
    ASSERT_TRUE(
        service.applyNetworkFollow({.enabled = true, .listenAddress = "127.0.0.2"}).isEmpty());
    // A phone paired before it all, whose token follows.
    const QString code = service.pairing().issue(crowd.fixture.user().id).code;
    QByteArray phoneToken;
    {
        const QByteArray body = R"({"code":")" + code.toUtf8() + R"("})";
        const QByteArray paired = exchangeOn("127.0.0.9", "127.0.0.2", port,
            "POST /api/v1/follow/pair HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            "Content-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        const qsizetype at = paired.indexOf("\"token\":\"");
        ASSERT_GE(at, 0) << paired.constData();
        phoneToken = paired.mid(at + 9, paired.indexOf('"', at + 9) - at - 9);
    }
    const QByteArray operatorToken = crowd.fixture.token().toUtf8();

    // What each kind of device sends on a fresh connection, and again as its replies come.
    const auto script = [&](Kind kind) -> QByteArray {
        switch (kind) {
        case Kind::phone: {
            QByteArray eight;
            for (int i = 0; i < 8; ++i)
                eight += QByteArray(i % 2 ? "GET /api/v1/user" : "GET /api/v1/config/realtime")
                    + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + phoneToken + "\r\n\r\n";
            return eight;
        }
        case Kind::stranger:
            return "GET /api/v1/notes HTTP/1.1\r\nHost: x\r\n\r\nGET /web/follow.js "
                   "HTTP/1.1\r\nHost: x\r\n\r\nGET /api/v1/notes HTTP/1.1\r\nHost: x\r\n\r\n";
        case Kind::lookup: {
            const QByteArray body = R"({"query":"John 3:16"})";
            return "POST /api/v1/passage/lookup HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                + operatorToken + "\r\nContent-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        }
        case Kind::pairing: {
            QByteArray posts;
            for (const char* path : {"/api/v1/follow/pair", "/api/v1/follow/pair/"}) {
                const QByteArray body = R"({"code":"12a"})";
                posts += QByteArray("POST ") + path
                    + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: "
                    + QByteArray::number(body.size()) + "\r\n\r\n" + body;
            }
            return posts;
        }
        case Kind::realtime:
            return "GET /app/" + service.realtime().appKey().toUtf8()
                + "?protocol=7 HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: "
                  "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: orlinde-follow, "
                  "orlinde-token."
                + phoneToken + "\r\n\r\n";
        case Kind::signIn: {
            // A password being checked: the ticket is not one the page gave, so it is refused
            // once the check is through or before, either way a route this request awaits.
            const QByteArray form = "ticket=t&email=local%40orlinde.local&password=a+password";
            return "POST /oauth/authorize HTTP/1.1\r\nHost: x\r\nContent-Type: "
                   "application/x-www-form-urlencoded\r\nContent-Length: "
                + QByteArray::number(form.size()) + "\r\n\r\n" + form;
        }
        }
        return {};
    };

    std::vector<Wire> wires;
    const Kind kinds[]
        = {Kind::phone, Kind::stranger, Kind::lookup, Kind::pairing, Kind::realtime, Kind::signIn};
    int next = 10;
    for (const Kind kind : kinds) {
        for (int i = 0; i < 3; ++i)
            wires.push_back(Wire {.kind = kind, .from = QByteArray::number(next++)});
    }
    QString listening = "127.0.0.2";
    int garbled = 0;
    int replies = 0;
    const auto closeWire = [&](Wire& wire) {
        if (wire.kind != Kind::realtime && !onlyReplies(wire.in))
            ++garbled;
        replies += int(wire.in.count("HTTP/1.1 "));
        ::close(wire.fd);
        wire.fd = -1;
    };
    const auto pump = [&] {
        for (Wire& wire : wires) {
            if (wire.fd < 0 && !listening.isEmpty()) {
                wire.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_in local {};
                local.sin_family = AF_INET;
                ::inet_pton(AF_INET, "127.0.0." + wire.from, &local.sin_addr);
                sockaddr_in remote {};
                remote.sin_family = AF_INET;
                remote.sin_port = htons(wire.kind == Kind::realtime ? realtimePort : port);
                ::inet_pton(AF_INET, listening.toLatin1().constData(), &remote.sin_addr);
                ::bind(wire.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
                if (::connect(wire.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0
                    && errno != EINPROGRESS) {
                    ::close(wire.fd);
                    wire.fd = -1;
                    continue;
                }
                wire.out = script(wire.kind);
                wire.sent = 0;
                wire.in.clear();
                wire.sentOnce = false;
            }
            if (wire.fd < 0)
                continue;
            // More of the same as replies come, so that requests are always on their way.
            if (wire.sent == wire.out.size() && wire.kind != Kind::realtime
                && wire.in.count("HTTP/1.1 ") * 2 >= wire.out.count("HTTP/1.1\r\n")
                && wire.out.size() < 64 * 1024)
                wire.out += script(wire.kind);
            if (wire.sent < wire.out.size()) {
                const ssize_t n = ::send(wire.fd, wire.out.constData() + wire.sent,
                    size_t(wire.out.size() - wire.sent), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    wire.sent += n;
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) {
                    closeWire(wire);
                    continue;
                }
            }
            char buffer[16 * 1024];
            for (;;) {
                const ssize_t n = ::recv(wire.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    wire.in.append(buffer, n);
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN))
                    closeWire(wire);
                break;
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    };

    for (int toggle = 0; toggle < kToggles; ++toggle) {
        // Off, then on at an address, then moved to another: each is a setting the operator
        // makes while the devices' requests are on their way.
        service::NetworkFollowSettings wanted;
        switch (toggle % 3) {
        case 0:
            wanted = {.enabled = false, .listenAddress = listening};
            break;
        default:
            wanted = {.enabled = true, .listenAddress = kAddresses[(toggle / 3 + toggle) % 3]};
            break;
        }
        const QString error = service.applyNetworkFollow(wanted);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        listening = wanted.enabled ? wanted.listenAddress : QString();
        // The index loads halfway: the look-ups awaiting it then answer, some of them to
        // connections that went meanwhile.
        if (toggle == kToggles / 2)
            crowd.gate.release(1000);
        const int pumps = 2 + toggle % 5;
        for (int i = 0; i < pumps; ++i)
            pump();
    }
    crowd.gate.release(1000);
    for (Wire& wire : wires) {
        if (wire.fd >= 0)
            closeWire(wire);
    }
    EXPECT_EQ(garbled, 0) << "a device received bytes that were not its replies";
    EXPECT_GT(replies, 0);

    // The setting comes back and the paired phone follows again; the operator is served.
    ASSERT_TRUE(
        service.applyNetworkFollow({.enabled = true, .listenAddress = "127.0.0.2"}).isEmpty());
    const QByteArray followed = exchangeOn("127.0.0.9", "127.0.0.2", port,
        "GET /api/v1/config/realtime HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Authorization: Bearer "
            + phoneToken + "\r\n\r\n");
    EXPECT_TRUE(followed.startsWith("HTTP/1.1 200")) << followed.left(200).constData();
    EXPECT_TRUE(exchangeOn("127.0.0.1", "127.0.0.1", port,
        "GET /api/v1/user HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer "
            + operatorToken + "\r\n\r\n")
                    .startsWith("HTTP/1.1 200"));
    // Everything the devices' connections held was given back as they went.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return service.connectionBudget()->networkHeldBytes.load() == 0; }, kHangMs));
}
