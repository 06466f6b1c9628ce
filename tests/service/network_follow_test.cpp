// Listening on the church's network by choice: with the setting off only loopback listens;
// with it on, the HTTP API, the follow page and the realtime endpoint also listen on the listen
// address (here 127.0.0.2, standing in for a network address), and the speech port never does.

#include "service/follow/network_follow.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// The addresses sockets of this process listen on with `port`, read from the kernel's tables.
QSet<QString> listeningAddresses(quint16 port)
{
    // Rows are picked by state and port alone. A table that cannot be opened is skipped, so
    // without either of them the set is empty and comparisons with loopback fail.
    QSet<QString> found;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The first line holds the column titles.
        file.readLine();
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 4 || fields[3] != "0A") // LISTEN
                continue;
            const QList<QByteArray> local = fields[1].split(':');
            if (local.size() != 2 || local[1].toUInt(nullptr, 16) != port)
                continue;
            const QByteArray hex = local[0];
            // Eight hex digits are an IPv4 address. On a little-endian host 0200007F is read as
            // 0x0200007F, and the swap makes it 0x7F000002, which is 127.0.0.2.
            if (hex.size() == 8) {
                const quint32 raw = hex.toUInt(nullptr, 16); // in the host's byte order
                found.insert(QHostAddress(qFromBigEndian(qToLittleEndian(raw))).toString());
            } else {
                // IPv6 addresses stay in raw hex behind a prefix. They never equal an expected
                // IPv4 address, so an unexpected IPv6 listener makes the set comparisons fail.
                found.insert(QStringLiteral("ipv6:") + QString::fromLatin1(hex));
            }
        }
    }
    return found;
}

// Runs a service whose fixture user is made administrator directly in the database, as changing
// the network setting is refused with 403 to other accounts. An HTTP client goes with it, so each
// test can send requests to any address.
struct NetworkService {
    explicit NetworkService(QString databasePath = {})
        : fixture(optionsWith(std::move(databasePath)))
    {
        // The program's account administers the service.
        fixture.localService().store().database().execute(
            QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), fixture.user().id);
    }

    // Static because the constructor calls it before any member exists, and because the restart
    // test opens the same database without a NetworkService.
    static service::LocalServiceOptions optionsWith(QString databasePath)
    {
        service::LocalServiceOptions options;
        options.databasePath = std::move(databasePath);
        return options;
    }

    HttpResult send(
        QByteArray method, const QUrl& url, const QByteArray& body = {}, HttpHeaders headers = {})
    {
        // Empty headers stand for the administrator's token. To send a request without the token,
        // a caller must pass at least one header, as the sign-in test does with Accept.
        if (headers.isEmpty())
            headers = jsonHeaders(fixture.token());
        return runTask(sendHttp(network, std::move(method), url, body, std::move(headers)));
    }

    HttpResult setNetwork(const QByteArray& body)
    {
        return send("PUT", fixture.url("/api/v1/follow/network"), body);
    }

    quint16 httpPort() { return fixture.localService().port(); }
    quint16 realtimePort() { return fixture.localService().realtime().port(); }
    quint16 sttPort() { return fixture.localService().stt().port(); }

    // Declared before the network manager, so the service is built first and is still there when
    // the manager is destroyed.
    LocalServiceFixture fixture;
    QNetworkAccessManager network;
};

} // namespace

TEST(NetworkFollow, OffByDefaultOnlyLoopbackListens)
{
    NetworkService service;
    for (const quint16 port : {service.httpPort(), service.realtimePort(), service.sttPort()})
        EXPECT_EQ(listeningAddresses(port), QSet<QString> {"127.0.0.1"}) << port;
    EXPECT_FALSE(service.fixture.localService().networkFollowSettings().enabled);
    const HttpResult reached
        = service.send("GET", QUrl(QString("http://127.0.0.2:%1/web/").arg(service.httpPort())));
    EXPECT_EQ(reached.status, 0) << "nothing answers on another address";
}

TEST(NetworkFollow, OnWithAListenAddressServesThePageApiAndRealtimeThereButNotSpeech)
{
    NetworkService service;
    const HttpResult on = service.setNetwork(R"({"enabled":true,"listen_address":"127.0.0.2"})");
    ASSERT_EQ(on.status, 200) << on.body.toStdString();
    EXPECT_EQ(on.json()["follow_urls"].toArray().first().toString(),
        QString("http://127.0.0.2:%1/web/#/follow/pair").arg(service.httpPort()));

    // Both listeners share one port number, so a single lookup by port finds the two addresses.
    EXPECT_EQ(listeningAddresses(service.httpPort()), QSet<QString>({"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(
        listeningAddresses(service.realtimePort()), QSet<QString>({"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(listeningAddresses(service.sttPort()), QSet<QString> {"127.0.0.1"});

    const QString remote = QString("http://127.0.0.2:%1").arg(service.httpPort());
    EXPECT_EQ(service.send("GET", QUrl(remote + "/web/")).status, 200);
    // The realtime address names the host the client came by, on either address.
    EXPECT_EQ(
        service.send("GET", QUrl(remote + "/api/v1/config/realtime")).json()["host"], "127.0.0.2");
    EXPECT_EQ(service.send("GET", service.fixture.url("/api/v1/config/realtime")).json()["host"],
        "127.0.0.1");
    // A host header naming something else gets the address the request came in on.
    for (const QByteArray host : {QByteArray("evil.example.org"), QByteArray("127.0.0.3:80"),
             QByteArray("[::2]"), QByteArray("")}) {
        SCOPED_TRACE(host.toStdString());
        HttpHeaders named = jsonHeaders(service.fixture.token());
        named.append({QByteArray("Host"), host});
        EXPECT_EQ(
            service.send("GET", QUrl(remote + "/api/v1/config/realtime"), {}, named).json()["host"],
            "127.0.0.2");
        EXPECT_EQ(service.send("GET", service.fixture.url("/api/v1/config/realtime"), {}, named)
                      .json()["host"],
            "127.0.0.1");
    }
    // The follow page's own origin on that address may post; another site may not.
    HttpHeaders sameSite = jsonHeaders(service.fixture.token());
    sameSite.append({QByteArray("Origin"), remote.toUtf8()});
    // The pairing code is unusable in both posts. A 422 shows that the request got past the origin
    // check to the code itself, while the 403 below stops it earlier; only the Origin header
    // differs.
    EXPECT_EQ(
        service.send("POST", QUrl(remote + "/api/v1/follow/pair"), R"({"code":"1"})", sameSite)
            .status,
        422);
    HttpHeaders otherSite = jsonHeaders(service.fixture.token());
    otherSite.append({QByteArray("Origin"), QByteArray("http://example.org")});
    EXPECT_EQ(
        service.send("POST", QUrl(remote + "/api/v1/follow/pair"), R"({"code":"1"})", otherSite)
            .status,
        403);

    const HttpResult off = service.setNetwork(R"({"enabled":false,"listen_address":"127.0.0.2"})");
    ASSERT_EQ(off.status, 200) << off.body.toStdString();
    // The closed listeners go once the loop turns and deletes them.
    const QSet<QString> loopbackOnly {"127.0.0.1"};
    // Qt holds back objects given to deleteLater until control is back in a suitable event loop,
    // so the condition delivers those deletions itself before each look at the kernel's tables.
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return listeningAddresses(service.httpPort()) == loopbackOnly
            && listeningAddresses(service.realtimePort()) == loopbackOnly;
    }));
    // After a timeout the wait reports only false; these two print the addresses that were still
    // listening.
    EXPECT_EQ(listeningAddresses(service.httpPort()), QSet<QString> {"127.0.0.1"});
    EXPECT_EQ(listeningAddresses(service.realtimePort()), QSet<QString> {"127.0.0.1"});
}

TEST(NetworkFollow, SignInRedirectsGoOnlyToLoopbackClientsAndTheServicesOwnPages)
{
    NetworkService service;
    ASSERT_EQ(service.setNetwork(R"({"enabled":true,"listen_address":"127.0.0.2"})").status, 200);
    // Asks for the sign-in page with the given redirect and returns only the status. The other
    // parameters stay the same, so the rows differ by the redirect alone.
    const auto authorize = [&](const QString& redirect) {
        QUrlQuery query;
        query.addQueryItem("response_type", "code");
        query.addQueryItem("client_id", "orlinde-web");
        // Encoded beforehand so that characters with a meaning in a query cannot split the
        // redirect address.
        query.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
        query.addQueryItem("state", "s1");
        // An S256 challenge is a SHA-256 hash in base64url without padding: 256 bits at 6 per
        // character take 43 characters.
        query.addQueryItem("code_challenge", QString(43, QChar('a')));
        query.addQueryItem("code_challenge_method", "S256");
        QUrl url(QString("http://127.0.0.2:%1/oauth/authorize").arg(service.httpPort()));
        url.setQuery(query);
        return service.send("GET", url, {}, {{"Accept", "text/html"}}).status;
    };
    const quint16 port = service.httpPort();
    const struct {
        QString redirect;
        bool taken;
    } cases[] = {
        {QString("http://127.0.0.2:%1/web/").arg(port), true},
        {"http://127.0.0.1:4567/callback", true},
        {QString("http://127.0.0.2:%1/web/").arg(port + 1), false},
        {QString("http://127.0.0.2:%1/api/v1/user").arg(port), false},
        {QString("http://127.0.0.3:%1/web/").arg(port), false},
        {QString("https://127.0.0.2:%1/web/").arg(port), false},
        {QString("http://user@127.0.0.2:%1/web/").arg(port), false},
        {QString("http://example.org:%1/web/").arg(port), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.redirect.toStdString());
        const int status = authorize(row.redirect);
        if (row.taken)
            EXPECT_EQ(status, 200);
        else
            EXPECT_EQ(status, 400);
    }
    // Turning the setting off needs no listen address in the body.
    ASSERT_EQ(service.setNetwork(R"({"enabled":false})").status, 200);
    QUrlQuery query;
    // The same redirect that the first row had accepted, with the port unchanged.
    const QString ownPage = QString("http://127.0.0.2:%1/web/").arg(port);
    query.addQueryItem("response_type", "code");
    query.addQueryItem("client_id", "orlinde-web");
    query.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(ownPage)));
    query.addQueryItem("code_challenge", QString(43, QChar('a')));
    query.addQueryItem("code_challenge_method", "S256");
    QUrl url = service.fixture.url("/oauth/authorize");
    url.setQuery(query);
    EXPECT_EQ(service.send("GET", url, {}, {{"Accept", "text/html"}}).status, 400)
        << "no longer an address the service listens on";
}

TEST(NetworkFollow, TheSettingIsKeptForTheNextStartAndOnlyAdministratorsChangeIt)
{
    // Declared outside the inner block so that the database file outlives the first service and is
    // there for the second.
    QTemporaryDir folder;
    const QString database = folder.filePath("service.db");
    {
        // The block ends this service before the next one starts on the same file, so the setting
        // can only come from what was stored.
        NetworkService service(database);
        const auto other = service.fixture.localService().store().createAccount(
            {.firstName = "O", .lastName = "Ther", .email = "other@example.org"});
        // This account is not made administrator. Its body below is the one the administrator
        // later sends with success, so the 403 is about the account and not the values.
        const QString otherToken
            = service.fixture.localService().store().issueToken(other.id).plainText;
        EXPECT_EQ(
            service
                .send("PUT", service.fixture.url("/api/v1/follow/network"),
                    R"({"enabled":true,"listen_address":"127.0.0.2"})", jsonHeaders(otherToken))
                .status,
            403);
        EXPECT_EQ(service
                      .send("GET", service.fixture.url("/api/v1/follow/network"), {},
                          jsonHeaders(otherToken))
                      .status,
            403)
            << "the machine's addresses are the administrators' business";
        // Not an address at all, a multicast address, one from a range reserved for documentation,
        // and a string where a boolean belongs.
        const struct {
            const char* body;
        } unusable[] = {{R"({"enabled":true,"listen_address":"not an address"})"},
            {R"({"enabled":true,"listen_address":"224.0.0.1"})"},
            {R"({"enabled":true,"listen_address":"192.0.2.1"})"}, // not this machine's
            {R"({"enabled":"yes"})"}};
        for (const auto& row : unusable) {
            SCOPED_TRACE(row.body);
            EXPECT_EQ(service.setNetwork(row.body).status, 422);
            // A refused change must leave the listeners as they were, not just answer with an
            // error.
            EXPECT_EQ(listeningAddresses(service.httpPort()), QSet<QString> {"127.0.0.1"});
        }
        // The last change before the restart, and the only one accepted, so it is what the next
        // service must find.
        EXPECT_EQ(
            service.setNetwork(R"({"enabled":true,"listen_address":"127.0.0.2"})").status, 200);
    }
    service::LocalService restarted(NetworkService::optionsWith(database));
    // Only loopback is asked for here, with a port picked by the system. The second address in the
    // check below must therefore come from the stored setting.
    ASSERT_TRUE(restarted.listen(QHostAddress::LocalHost, 0).ok());
    EXPECT_EQ(listeningAddresses(restarted.port()), QSet<QString>({"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(restarted.networkFollowSettings().listenAddress, "127.0.0.2");
}
