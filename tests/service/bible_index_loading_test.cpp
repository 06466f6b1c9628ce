// The full-text index is made ready on a worker: a search waits for it, everything else is served.

#include "service/passage/bible_index_loader.h"
#include "service/sword/sword_library.h"
#include "support/fake_clock.h"
#include "support/file_modes.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <atomic>
#include <memory>

namespace {

// Building the index takes seconds, far more on a busy machine; only a fault runs this out.
constexpr int kTimeoutMs = 90000;

// Holds the index load back on its worker until the test opens it (or gives up).
struct IndexGate {
    QSemaphore opened;
    std::atomic<bool> reached = false;

    std::function<void()> hook()
    {
        return [this] {
            reached = true;
            opened.acquire();
        };
    }
};

QByteArray rawRequest(
    const char* method, const char* path, const QString& token, const QByteArray& body = {})
{
    return QByteArray(method) + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        + "Authorization: Bearer " + token.toLatin1() + "\r\n"
        + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
}

} // namespace

class BibleIndexLoading : public ::testing::Test {
protected:
    // Starts the service with the gate closed; false when there is no King James text.
    bool start(bool atStart)
    {
        service::LocalServiceOptions options;
        options.prepareBibleIndexAtStart = atStart;
        options.bibleIndexGate = gate.hook();
        options.timerClock = &clock;
        fixture = std::make_unique<LocalServiceFixture>(std::move(options));
        return fixture->localService().sword().module(QStringLiteral("engKJV2006eb")).has_value();
    }

    HttpResult send(const QByteArray& method, const QString& path, const QByteArray& body = {})
    {
        return runTask(
            sendHttp(network, method, fixture->url(path), body, jsonHeaders(fixture->token())));
    }

    void TearDown() override
    {
        gate.opened.release();
        fixture.reset();
    }

    IndexGate gate;
    FakeClock clock; // connection time-outs
    std::unique_ptr<LocalServiceFixture> fixture;
    QNetworkAccessManager network;
};

TEST_F(BibleIndexLoading, TheIndexIsLoadedAtStartWithoutHoldingUpTheService)
{
    ScopedUmask usual;
    if (!start(true))
        GTEST_SKIP() << "sword-text-kjv is not installed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached.load(); }, kTimeoutMs))
        << "no request asked for it";
    EXPECT_EQ(send("GET", "/api/v1/user").status, 200);
    EXPECT_FALSE(fixture->localService().bibleIndex().isLoaded());

    gate.opened.release();
    const HttpResult search = send("POST", "/api/v1/passage/lookup-fts", R"({"q":"shepherd"})");
    EXPECT_EQ(search.status, 200);
    EXPECT_FALSE(search.json().value("matches").toArray().isEmpty());
    EXPECT_TRUE(fixture->localService().bibleIndex().isLoaded());

    // Kept in the cache folder, for the service's user alone.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    EXPECT_EQ(fileMode(cache), 0700);
    const QStringList indexes = QDir(cache).entryList({QStringLiteral("kjv-index-*")});
    ASSERT_EQ(indexes.size(), 1) << indexes.join(' ').toStdString();
    EXPECT_EQ(fileMode(cache + '/' + indexes.first()), 0600);
}

TEST_F(BibleIndexLoading, ASearchWaitsForTheIndexWhileOtherRequestsAreServed)
{
    if (!start(false))
        GTEST_SKIP() << "sword-text-kjv is not installed";
    QTcpSocket raw;
    QByteArray received;
    QObject::connect(&raw, &QTcpSocket::readyRead, &raw, [&] { received += raw.readAll(); });
    raw.connectToHost(QHostAddress::LocalHost, fixture->localService().port());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return raw.state() == QAbstractSocket::ConnectedState; }, kTimeoutMs));

    // The search is being handled once it has started the load: it waits at the gate.
    raw.write(rawRequest("POST", "/api/v1/passage/lookup", fixture->token(),
        R"({"q":"for god so loved the world"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached.load(); }, kTimeoutMs));
    // A request behind it on its kept-alive connection waits its turn...
    raw.write(rawRequest("GET", "/api/v1/user", fixture->token()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return raw.bytesToWrite() == 0; }, kTimeoutMs));

    // ...while other clients are served at once, and other searches wait too.
    EXPECT_EQ(send("GET", "/api/v1/user").status, 200);
    QNetworkRequest searchRequest(fixture->url("/api/v1/passage/lookup-fts"));
    searchRequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    searchRequest.setRawHeader("Authorization", "Bearer " + fixture->token().toLatin1());
    std::unique_ptr<QNetworkReply> search(
        network.post(searchRequest, QByteArray(R"({"q":"shepherd"})")));
    EXPECT_EQ(send("GET", "/api/v1/user").status, 200);
    EXPECT_TRUE(received.isEmpty()) << received.left(200).constData();
    EXPECT_FALSE(search->isFinished());
    // However long the index takes, a connection waiting for its reply is not idle.
    clock.advance(service::HttpLimits {}.requestHeadTimeout * 3);
    QCoreApplication::processEvents();

    gate.opened.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->isFinished(); }, kTimeoutMs));
    EXPECT_EQ(search->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count("HTTP/1.1 200") == 2; }, kTimeoutMs))
        << received.left(300).constData();
    const qsizetype passageReply = received.indexOf("\"John\"");
    const qsizetype userReply = received.indexOf("\"user\"");
    EXPECT_GE(passageReply, 0) << "John 3:16 is found";
    EXPECT_GT(userReply, passageReply) << "the replies keep the order of their requests";
}
