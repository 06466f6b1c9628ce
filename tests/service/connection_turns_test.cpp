// A crowd that sends requests faster than they are answered keeps nobody waiting long: while
// strangers' connections each hold hundreds of pipelined requests, a new phone posting the right
// code or QR secret, and a paired phone asking on the connection it holds, are answered after a
// turn or two of each stranger, not after everything the strangers sent; the strangers still get
// every reply, in order. Devices bind 127.0.0.2 and up (support/device_sources.h). Time is a fake
// clock, so the connections are served on this thread and only when the test lets the event
// loop run: every byte is in the sockets before the service looks, and what was answered before
// the phone is counted in replies, whatever the machine's speed.

#include "fixtures/loopback_connection.h"
#include "service/api/api_router.h"
#include "service/follow/device_pairing.h"
#include "service/local_service.h"
#include "support/device_sources.h"
#include "support/fake_clock.h"
#include "support/local_service_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kStrangers = 16;
constexpr int kRequestsEach = 500;
// Ends a test that would hang; no verdict waits for it.
constexpr int kHangMs = 60000;

// A client on a raw socket that sends and reads only when told to, so that nothing but the
// test's own calls lets the service run.
struct RawClient {
    int fd = -1;
    QByteArray received;

    RawClient(const QString& from, quint16 port)
    {
        fd = connectFromLoopback(
            from.toLatin1().constData(), "127.0.0.1", port, {.nonBlocking = true});
        EXPECT_GE(fd, 0);
    }
    ~RawClient() { ::close(fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // All of it lands in the service's socket at once: far less than the system buffers.
    void send(const QByteArray& bytes)
    {
        const ssize_t sent = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        EXPECT_EQ(sent, bytes.size());
    }
    void take()
    {
        char buffer[64 * 1024];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            received.append(buffer, n);
    }
    // The statuses of the replies received whole, in order.
    QList<int> statuses() const
    {
        QList<int> found;
        qsizetype at = 0;
        for (;;) {
            const qsizetype headEnd = received.indexOf("\r\n\r\n", at);
            if (headEnd < 0)
                return found;
            const QByteArray head = received.mid(at, headEnd - at).toLower();
            const qsizetype length = head.indexOf("content-length:");
            const qint64 bodyBytes = length < 0
                ? 0
                : head.mid(length + 15, head.indexOf('\r', length) - length - 15)
                      .trimmed()
                      .toLongLong();
            if (received.size() < headEnd + 4 + bodyBytes)
                return found;
            found.append(received.mid(at + 9, 3).toInt());
            at = headEnd + 4 + bodyBytes;
        }
    }
    QJsonObject lastBody() const
    {
        return QJsonDocument::fromJson(received.mid(received.lastIndexOf("\r\n\r\n") + 4)).object();
    }
};

bool spinUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer hang(kHangMs);
    while (!done()) {
        if (hang.hasExpired())
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

QByteArray pairPost(const QJsonObject& entry)
{
    const QByteArray body = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    return "POST /api/v1/follow/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
           "application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

TEST(ConnectionTurns, APhoneIsAnsweredAfterATurnOfEachStrangerNotAfterAllTheySent)
{
    enum class Phone { newWithCode, newWithSecret, pairedOnItsConnection };
    const struct {
        const char* name;
        Phone phone;
        int status;
    } cases[] = {
        {"a new phone posting the right code", Phone::newWithCode, 201},
        {"a new phone posting the QR code's secret", Phone::newWithSecret, 201},
        {"a paired phone asking on the connection it holds", Phone::pairedOnItsConnection, 200},
    };
    // Every tenth request asks for a file the page has, so that the order of the replies shows.
    const QByteArray missing = "GET /web/missing.css HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray present = "GET /web/follow.css HTTP/1.1\r\nHost: x\r\n\r\n";
    QByteArray pipelined;
    QList<int> expected;
    for (int i = 0; i < kRequestsEach; ++i) {
        pipelined += i % 10 == 9 ? present : missing;
        expected.append(i % 10 == 9 ? 200 : 404);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        service::LocalServiceOptions options;
        options.timerClock = &clock;
        options.connectionSourceOf = deviceSourceOf;
        LocalServiceFixture fixture(std::move(options));
        service::LocalService& local = fixture.localService();
        const quint16 port = local.port();
        const service::DevicePairing::IssuedCode issued = local.pairing().issue(fixture.user().id);

        std::unique_ptr<RawClient> phone;
        QByteArray ask;
        if (c.phone == Phone::pairedOnItsConnection) {
            phone = std::make_unique<RawClient>(QStringLiteral("127.0.0.200"), port);
            phone->send(pairPost(QJsonObject {{"code", issued.code}, {"device_name", "Pew 1"}}));
            ASSERT_TRUE(spinUntil([&] {
                phone->take();
                return !phone->statuses().isEmpty();
            }));
            ASSERT_EQ(phone->statuses(), QList<int> {201});
            ask = "GET /api/v1/config/realtime HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
                  "Bearer "
                + phone->lastBody().value(u"token").toString().toUtf8() + "\r\n\r\n";
        } else {
            ask = pairPost(c.phone == Phone::newWithCode
                    ? QJsonObject {{"code", issued.code}, {"device_name", "Pew 2"}}
                    : QJsonObject {{"secret", issued.linkSecret}, {"device_name", "Pew 2"}});
        }
        const int answeredBeforeAsking = phone ? int(phone->statuses().size()) : 0;

        std::vector<std::unique_ptr<RawClient>> strangers;
        for (int i = 0; i < kStrangers; ++i)
            strangers.push_back(
                std::make_unique<RawClient>(QStringLiteral("127.0.0.%1").arg(10 + i), port));
        const int open = kStrangers + (phone ? 1 : 0);
        ASSERT_TRUE(spinUntil([&] { return local.openConnections() == open; }));
        for (auto& stranger : strangers)
            stranger->send(pipelined);
        // The phone asks once everything the strangers sent is waiting for the service.
        if (!phone)
            phone = std::make_unique<RawClient>(QStringLiteral("127.0.0.201"), port);
        phone->send(ask);

        // The strangers' files are answered without the routes: the routes hear only of the
        // phone's request, once its reply is on its way, and what the strangers got by then is
        // counted there.
        int mostAnsweredFirst = -1;
        local.router().setHandledObserver([&](const service::HandledRequest&) {
            if (mostAnsweredFirst >= 0)
                return;
            mostAnsweredFirst = 0;
            for (auto& stranger : strangers) {
                stranger->take();
                mostAnsweredFirst = std::max(mostAnsweredFirst, int(stranger->statuses().size()));
            }
        });
        ASSERT_TRUE(spinUntil([&] {
            phone->take();
            return int(phone->statuses().size()) > answeredBeforeAsking;
        }));
        EXPECT_EQ(phone->statuses().last(), c.status);
        EXPECT_GE(mostAnsweredFirst, 0) << "the routes never heard of the phone's request";
        EXPECT_LE(mostAnsweredFirst, kRequestsEach / 10)
            << "a stranger had " << mostAnsweredFirst << " of its " << kRequestsEach
            << " requests answered before the phone";

        // Nothing of the strangers' was lost or answered out of order on the way.
        ASSERT_TRUE(spinUntil([&] {
            for (auto& stranger : strangers)
                stranger->take();
            return std::all_of(strangers.begin(), strangers.end(),
                [](const auto& stranger) { return stranger->statuses().size() >= kRequestsEach; });
        }));
        for (const auto& stranger : strangers)
            EXPECT_TRUE(stranger->statuses() == expected);
    }
}
