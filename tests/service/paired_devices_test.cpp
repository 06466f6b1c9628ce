// Phones and tablets paired by a code: what a code lets in, how codes end, and what a paired
// device's token may do. Real HTTP on loopback; a second device binds 127.0.0.2.

#include "service/follow/device_pairing.h"
#include "service/store/service_store.h"
#include "support/fake_clock.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Gives each test a service of its own on a FakeClock and three ways in: send() over ordinary
// HTTP, enterCode() from a chosen loopback address, and pairFrom() straight into the router with a
// claimed peer address.
struct PairingService {
    PairingService()
        : fixture(optionsWith(clock))
    { }

    static service::LocalServiceOptions optionsWith(FakeClock& clock)
    {
        service::LocalServiceOptions options;
        options.timerClock = &clock;
        return options;
    }

    HttpResult send(
        QByteArray method, const QString& path, const QString& token, const QByteArray& body = {})
    {
        return runTask(
            sendHttp(network, std::move(method), fixture.url(path), body, jsonHeaders(token)));
    }

    // Each call also ends the code the user had before. EXPECT is used since ASSERT needs a
    // function that returns void; a reply without a code gives an empty string.
    QString newCode()
    {
        const HttpResult issued = send("POST", "/api/v1/follow/pairing-codes", fixture.token());
        EXPECT_EQ(issued.status, 201) << issued.body.toStdString();
        return issued.json()["code"].toString();
    }

    // A code entered on a device at `source` (one of loopback's addresses): the status and body.
    HttpResult enterCode(const QString& code, const QString& source = "127.0.0.1")
    {
        const QByteArray body
            = QJsonDocument(QJsonObject {{"code", code}, {"device_name", "Pew 3"}})
                  .toJson(QJsonDocument::Compact);
        // QNetworkAccessManager offers no choice of local address, so any other source needs a
        // socket that is bound before it connects.
        if (source == "127.0.0.1")
            return send("POST", "/api/v1/follow/pair", {}, body);
        QTcpSocket socket;
        if (!socket.bind(QHostAddress(source)))
            return {};
        socket.connectToHost(QHostAddress::LocalHost, fixture.localService().port());
        // Written before the connection stands: QTcpSocket keeps the bytes and sends them once
        // connected. The wait below takes the closed socket as the end of the reply, so
        // Connection: close is needed.
        socket.write("POST /api/v1/follow/pair HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Type: application/json\r\nConnection: close\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray reply;
        QTest::qWaitFor(
            [&] {
                // Read before the state is checked, so the last bytes are taken in the same pass
                // that sees the socket closed.
                reply += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
        HttpResult result;
        // HTTP/1.1 201 Created splits into words, the second being the status. With no reply there
        // is one empty word and the status is 0. Headers are not kept on this path, so a test that
        // reads Retry-After has to use the default source.
        const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
        result.status = statusLine.size() >= 2 ? statusLine.at(1).toInt() : 0;
        result.body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
        return result;
    }

    QString pairedToken()
    {
        const HttpResult paired = enterCode(newCode());
        EXPECT_EQ(paired.status, 201) << paired.body.toStdString();
        return paired.json()["token"].toString();
    }

    // A pairing request handed to the service's router as if it came from `address` on the
    // network; no traffic is sent.
    HttpResult pairFrom(const QString& address, const QJsonObject& body)
    {
        // Built by hand because the HTTP layer that would fill it in is skipped. That way the peer
        // address, which the pairing limits go by, can be one no loopback socket could have.
        service::ApiRequest request;
        request.method = service::HttpMethod::Post;
        request.methodText = "POST";
        request.path = "/api/v1/follow/pair";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        request.peerAddress = address;
        const service::ApiResponse response
            = fixture.localService().router().dispatch(std::move(request));
        HttpResult result;
        result.status = int(response.status);
        result.body = response.body;
        return result;
    }

    // Must stay above the fixture: members are built in this order and destroyed in reverse, and
    // the service's options point to the clock.
    FakeClock clock;
    LocalServiceFixture fixture;
    QNetworkAccessManager network;
};

// Gives another six-digit code, wrapping at a million and keeping leading zeros: 999999 with step
// 1 becomes 000000, and 000041 becomes 000042. A step that is a multiple of a million would give
// back the right code.
QString wrongCode(const QString& code, int step)
{
    return QString("%1").arg((code.toInt() + step) % 1000000, 6, 10, QChar('0'));
}

} // namespace

// Follows one code from issue to use: the pairing reply carries a channel and a token, and the
// token is then looked up in the store and tried on a route.
TEST(PairedDevices, ACodePairsOnceAndTheTokenFollowsTheUsersChannel)
{
    PairingService service;
    const QString code = service.newCode();
    EXPECT_TRUE(QRegularExpression("^\\d{6}$").match(code).hasMatch()) << code.toStdString();

    const HttpResult paired = service.enterCode(code);
    ASSERT_EQ(paired.status, 201) << paired.body.toStdString();
    EXPECT_EQ(paired.json()["channel"].toString(),
        QString("private-user.%1.session").arg(service.fixture.user().id));
    const QString token = paired.json()["token"].toString();
    const auto owner = service.fixture.localService().store().findToken(token);
    ASSERT_TRUE(owner.has_value());
    EXPECT_TRUE(owner->followOnly);
    EXPECT_FALSE(
        service.fixture.localService().store().findToken(service.fixture.token())->followOnly);

    const HttpResult config = service.send("GET", "/api/v1/config/realtime", token);
    EXPECT_EQ(config.status, 200) << config.body.toStdString();

    EXPECT_EQ(service.enterCode(code).status, 422) << "a code pairs one device";
}

// Each row prepares the service in its own way and returns what the device then enters. All must
// end in 422, so the status does not tell a stale code from a wrong one.
TEST(PairedDevices, ExpiredGuessedAndWithdrawnCodesFail)
{
    const struct {
        const char* name;
        std::function<QString(PairingService&)> codeToEnter;
    } cases[] = {
        {"expired",
            [](PairingService& service) {
                const QString code = service.newCode();
                // Exactly the lifetime and no more: a code is already dead at the instant its
                // lifetime is reached.
                service.clock.advance(service::DevicePairing::codeLifetimeMs);
                return code;
            }},
        {"guessed",
            [](PairingService& service) {
                const QString code = service.newCode();
                return QString("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QChar('0'));
            }},
        {"withdrawn",
            [](PairingService& service) {
                const QString code = service.newCode();
                // The request names no code; it ends the one the caller's account has open.
                EXPECT_EQ(
                    service.send("DELETE", "/api/v1/follow/pairing-codes", service.fixture.token())
                        .status,
                    204);
                return code;
            }},
        {"replaced by a newer one",
            [](PairingService& service) {
                const QString code = service.newCode();
                QString newer;
                // Codes can repeat by chance. Were the newer one equal to the first, entering the
                // first would pair and the row would fail, so codes are drawn until they differ.
                do
                    newer = service.newCode();
                while (newer == code);
                return code;
            }},
        {"not six digits", [](PairingService&) { return QString("12345"); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A new service per row, so no open code or counted entry carries over.
        PairingService service;
        const HttpResult result = service.enterCode(row.codeToEnter(service));
        EXPECT_EQ(result.status, 422) << result.body.toStdString();
        EXPECT_FALSE(result.json().contains("token"));
    }
}

TEST(PairedDevices, NoEntryFromLoopbackEndsACodeAndAllOfLoopbackIsRateLimitedAsOne)
{
    PairingService service;
    const QString code = service.newCode();
    // Entries that are not codes count for nothing, however many.
    for (const QString& junk : {"x", "", "12345", "1234567", "abcdef"}) {
        // Five strings three times each make 15 entries. If they counted, the wrong codes below
        // would meet 429 before their number was up.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(service.enterCode(junk).status, 422);
    }
    // Wrong codes from loopback addresses in turn are one source: its share of the code, then
    // its few tries a minute.
    int wrong = 0;
    for (; wrong < service::DevicePairing::attemptsPerAddressPerMinute; ++wrong)
        EXPECT_EQ(service
                      .enterCode(QString("%1").arg(
                                     (code.toInt() + 1 + wrong) % 1000000, 6, 10, QChar('0')),
                          QString("127.0.0.%1").arg(10 + wrong))
                      .status,
            422);
    // The right code, from an address that sent none of the wrong ones, is refused all the same:
    // the limit covers loopback as a whole and applies before a code can pair.
    const HttpResult limited = service.enterCode(code);
    EXPECT_EQ(limited.status, 429) << limited.body.toStdString();
    EXPECT_FALSE(limited.header("Retry-After").isEmpty());

    // The code still works for a device of its own.
    EXPECT_TRUE(service.fixture.localService().pairing().hasCode(service.fixture.user().id));
    // Asks the pairing object directly, with an address outside loopback. This uses the code up,
    // which is why a new one is issued below.
    EXPECT_EQ(service.fixture.localService().pairing().redeem(code, "192.0.2.5").outcome,
        service::DevicePairing::Outcome::paired);
    service.clock.advance(60 * 1000);
    EXPECT_EQ(service.enterCode(service.newCode(), "127.0.0.20").status, 201)
        << "a minute later loopback may again";
}

TEST(PairedDevices, TheQrCodePairsAPhoneWhileMachinesOnTheNetworkGuess)
{
    const struct {
        const char* name;
        int hostileAddresses;
        // Gives the address of guesser i. The IPv6 row writes i in hex, so guesser 3 is
        // 2001:db8:0:3::1 and shares its /64 with the phone at 2001:db8:0:3::77.
        std::function<QString(int)> hostile;
        QString phone;
    } cases[] = {
        {"4 IPv4 addresses", 4, [](int i) { return QString("192.0.2.%1").arg(10 + i); },
            "198.51.100.7"},
        {"8 IPv4 addresses", 8, [](int i) { return QString("192.0.2.%1").arg(10 + i); },
            "198.51.100.7"},
        {"16 IPv4 addresses", 16, [](int i) { return QString("192.0.2.%1").arg(10 + i); },
            "198.51.100.7"},
        {"16 /64 networks, the phone in one of them", 16,
            [](int i) { return QString("2001:db8:0:%1::1").arg(i, 0, 16); }, "2001:db8:0:3::77"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        PairingService service;
        const HttpResult issued
            = service.send("POST", "/api/v1/follow/pairing-codes", service.fixture.token());
        ASSERT_EQ(issued.status, 201);
        const QString code = issued.json()["code"].toString();
        const QString pairUrl = issued.json()["pair_url"].toString();
        // Takes what follows the marker. Without the marker, section() gives an empty string and
        // the length check stops the row.
        const QString secret = pairUrl.section("#/follow/pair/", 1);
        ASSERT_EQ(secret.size(), service::DevicePairing::linkSecretLength) << pairUrl.toStdString();
        EXPECT_TRUE(pairUrl.startsWith(issued.json()["follow_url"].toString() + "/"))
            << "the secret rides in the fragment of the follow address";

        // Every hostile address guesses as fast as it may, and tries links of its own.
        for (int i = 0; i < row.hostileAddresses; ++i) {
            for (int g = 0; g < service::DevicePairing::attemptsPerAddressPerMinute; ++g) {
                // Guesser 0 starts at step 1, guesser 1 at step 17, guesser 2 at step 33, so their
                // ranges stay apart while each makes at most 16 tries. Replies are not checked
                // here; what counts is the state the guessing leaves behind.
                service.pairFrom(row.hostile(i), {{"code", wrongCode(code, 1 + i * 16 + g)}});
                // A made-up secret of 32 equal letters, first A, then B. Wrong secrets must not
                // end the link.
                service.pairFrom(row.hostile(i), {{"secret", QString(32, QChar('A' + g))}});
            }
        }
        const HttpResult status
            = service.send("GET", "/api/v1/follow/pairing-codes", service.fixture.token());
        // The pairing and its six digits end separately: guessing has closed the digits, while the
        // link's secret stays usable.
        EXPECT_TRUE(status.json()["active"].toBool());
        EXPECT_FALSE(status.json()["code_active"].toBool())
            << "four sources' shares reach the six digits' bound";

        // In the last row the phone shares a /64 that has used up its tries for codes, and the
        // secret must still work from there.
        const HttpResult paired = service.pairFrom(row.phone, {{"secret", secret}});
        ASSERT_EQ(paired.status, 201) << paired.body.toStdString();
        EXPECT_EQ(paired.json()["channel"].toString(),
            QString("private-user.%1.session").arg(service.fixture.user().id));
        EXPECT_EQ(service.pairFrom(row.phone, {{"secret", secret}}).status, 422)
            << "a pairing pairs one device";
        // (A phone on a guessing /64 is also past its network's tries a minute for codes.)
        EXPECT_NE(service.pairFrom(row.phone, {{"code", code}}).status, 201);
    }

    // The link ends with its pairing, like the code.
    PairingService service;
    const HttpResult issued
        = service.send("POST", "/api/v1/follow/pairing-codes", service.fixture.token());
    const QString secret = issued.json()["pair_url"].toString().section("#/follow/pair/", 1);
    service.clock.advance(service::DevicePairing::codeLifetimeMs);
    EXPECT_EQ(service.pairFrom("198.51.100.7", {{"secret", secret}}).status, 422);
    EXPECT_FALSE(service.send("GET", "/api/v1/follow/pairing-codes", service.fixture.token())
                     .json()["active"]
                     .toBool());
}

TEST(PairedDevices, APairedTokenIsRefusedEverywhereButFollowing)
{
    PairingService service;
    const QString token = service.pairedToken();
    ASSERT_FALSE(token.isEmpty());
    // The test creates no note, yet expects 403 rather than 404 for /notes/1, so the token is
    // turned away before the note is looked up. Pairing codes and window links are listed too: a
    // paired device cannot let further devices in.
    const struct {
        const char* method;
        const char* path;
        QByteArray body;
    } refused[] = {
        {"GET", "/api/v1/user", {}},
        {"PUT", "/api/v1/user/display-settings", "{}"},
        {"GET", "/api/v1/notes", {}},
        {"POST", "/api/v1/notes", R"({"title":"x","content":"y"})"},
        {"DELETE", "/api/v1/notes/1", {}},
        {"GET", "/api/v1/studio/transcripts", {}},
        {"POST", "/api/v1/sessions", R"({"name":"x"})"},
        {"POST", "/api/v1/sessions/1/transcript-batch", "{}"},
        {"GET", "/api/v1/config/stt-key", {}},
        {"GET", "/api/v1/admin/users", {}},
        {"PATCH", "/api/v1/admin/users/1", R"({"is_blocked":true})"},
        {"GET", "/api/v1/admin/events", {}},
        {"POST", "/api/v1/follow/pairing-codes", {}},
        {"POST", "/api/v1/follow/window-links", {}},
        {"GET", "/api/v1/follow/devices", {}},
        {"DELETE", "/api/v1/follow/devices/1", {}},
        {"PUT", "/api/v1/follow/network", R"({"enabled":true})"},
        {"POST", "/api/v1/auth/logout", {}},
        {"POST", "/api/v1/image-collections", R"({"name":"x"})"},
    };
    for (const auto& route : refused) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        const HttpResult result = service.send(route.method, route.path, token, route.body);
        EXPECT_EQ(result.status, 403) << result.body.toStdString();
    }
    // Only its own user's session channel, never the administrators' feed.
    const HttpResult adminFeed = service.send("POST", "/api/v1/broadcasting/auth", token,
        R"({"socket_id":"1.1","channel_name":"private-admin.events"})");
    EXPECT_EQ(adminFeed.status, 403);
}

TEST(PairedDevices, TheUserListsAndRevokesPairedDevices)
{
    PairingService service;
    const QString token = service.pairedToken();
    const HttpResult listed
        = service.send("GET", "/api/v1/follow/devices", service.fixture.token());
    ASSERT_EQ(listed.status, 200);
    const QJsonArray devices = listed.json()["data"].toArray();
    ASSERT_EQ(devices.size(), 1) << "the program's own token is no paired device";
    EXPECT_EQ(devices[0]["name"].toString(), "Pew 3");
    const QString id = QString::number(devices[0]["id"].toInteger());

    // Another account cannot revoke it.
    const auto other = service.fixture.localService().store().createAccount(
        {.firstName = "O", .lastName = "Ther", .email = "other@example.org"});
    const QString otherToken
        = service.fixture.localService().store().issueToken(other.id).plainText;
    // 404 rather than 403, so the reply does not confirm to the other account that the id is in
    // use.
    EXPECT_EQ(service.send("DELETE", "/api/v1/follow/devices/" + id, otherToken).status, 404);
    // Nor is the program's own token revoked through here.
    const QString ownId = QString::number(
        service.fixture.localService().store().findToken(service.fixture.token())->tokenId);
    EXPECT_EQ(
        service.send("DELETE", "/api/v1/follow/devices/" + ownId, service.fixture.token()).status,
        404);

    EXPECT_EQ(
        service.send("DELETE", "/api/v1/follow/devices/" + id, service.fixture.token()).status,
        204);
    // A revoked token is no longer known, hence 401; a live paired token on a forbidden route gets
    // 403.
    EXPECT_EQ(service.send("GET", "/api/v1/config/realtime", token).status, 401);
    EXPECT_TRUE(service.send("GET", "/api/v1/follow/devices", service.fixture.token())
                    .json()["data"]
                    .toArray()
                    .isEmpty());
}

TEST(PairedDevices, AWindowLinkPairsOnceAndADevicePairingAnewEndsOnlyItsOwnOldPairing)
{
    PairingService service;
    const QString program = service.fixture.token();
    // Returns a finished request body holding a new link's secret, so each call gives one more
    // pairing to spend.
    const auto windowLink = [&] {
        const HttpResult issued = service.send("POST", "/api/v1/follow/window-links", program);
        EXPECT_EQ(issued.status, 201) << issued.body.toStdString();
        EXPECT_LE(issued.json()["expires_in"].toInt(), 120);
        return QJsonDocument(QJsonObject {{"secret", issued.json()["secret"].toString()}})
            .toJson(QJsonDocument::Compact);
    };
    // Issued first and entered at the very end, to show that the three window links issued and
    // used in between leave it alone.
    const QString code = service.newCode();

    // Taken once, by a window that holds nothing yet; the dialog's code still works after it.
    const QByteArray link = windowLink();
    const HttpResult first = service.send("POST", "/api/v1/follow/pair", {}, link);
    ASSERT_EQ(first.status, 201) << first.body.toStdString();
    EXPECT_EQ(service.send("POST", "/api/v1/follow/pair", {}, link).status, 422);
    const QString held = first.json()["token"].toString();
    EXPECT_EQ(service.send("GET", "/api/v1/config/realtime", held).status, 200);

    // Pairing anew with the token it holds ends that token; the device is listed once.
    const HttpResult again = service.send("POST", "/api/v1/follow/pair", held, windowLink());
    ASSERT_EQ(again.status, 201) << again.body.toStdString();
    EXPECT_EQ(service.send("GET", "/api/v1/config/realtime", held).status, 401);
    const HttpResult listed = service.send("GET", "/api/v1/follow/devices", program);
    const QJsonArray devices = listed.json()["data"].toArray();
    ASSERT_EQ(devices.size(), 1);
    // The request named no device, so this name comes from the service.
    EXPECT_EQ(devices[0]["name"].toString(), "Browser window on this computer");

    // A session's token sent along is no pairing to end: the program stays signed in.
    EXPECT_EQ(service.send("POST", "/api/v1/follow/pair", program, windowLink()).status, 201);
    EXPECT_EQ(service.send("GET", "/api/v1/user", program).status, 200);
    EXPECT_EQ(service.enterCode(code).status, 201);
}
