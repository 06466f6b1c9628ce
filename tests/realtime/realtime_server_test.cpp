/*
 * Exercises a local service's realtime endpoint over real WebSocket connections and its HTTP
 * routes, including who may subscribe, what is relayed to whom, and when a connection is refused,
 * pinged or closed. A test opens a socket, takes its socket id to the auth route with a bearer
 * token, and sends the returned signature in a subscribe frame. Time limits run on a fake clock
 * that moves only when a test advances it, while network traffic is real and asynchronous. Tests
 * therefore wait for a frame or a round trip before they advance the clock or assert that nothing
 * arrived.
 */
#include "raw_socket.h"
#include "service/realtime/realtime_credentials.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"
#include "support/fake_clock.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

// The time limits are short round values that tests repeat as literal milliseconds: advance(1000)
// reaches the activity timeout, advance(500) the pong wait and advance(300) the close grace.
// Changing one here means changing those calls too. Only the clock's address is stored, so the
// clock has to outlive the service built from these options.
service::LocalServiceOptions optionsWith(FakeClock& clock, int connectionsPerUser = 250,
    int maxConnections = service::HttpLimits {}.maxConnections)
{
    service::LocalServiceOptions options;
    options.realtimeConnectionsPerUser = connectionsPerUser;
    options.http.maxConnections = maxConnections;
    options.realtimeActivityTimeout = std::chrono::seconds(1);
    options.realtimePongWait = std::chrono::milliseconds(500);
    options.realtimeCloseGrace = std::chrono::milliseconds(300);
    options.realtimeClock = &clock;
    return options;
}

// The limits are template parameters because the service is built in a member initializer, before
// a test body could choose them. Each alias below therefore gets a service with its own limits.
template<int ConnectionsPerUser, int MaxConnections> struct RealtimeFixture : ::testing::Test {
    // Must stay declared before the fixture: members are built in this order and destroyed in
    // reverse, so the clock exists before the service takes its address and goes only after the
    // service has gone.
    FakeClock clock;
    LocalServiceFixture fixture {optionsWith(clock, ConnectionsPerUser, MaxConnections)};
    QNetworkAccessManager network;

    service::RealtimeServer& server() { return fixture.localService().realtime(); }
    QString sessionChannel() const
    {
        return QStringLiteral("private-user.%1.session").arg(fixture.user().id);
    }

    QUrl socketUrl(const QString& key, const QString& protocol = QStringLiteral("7"))
    {
        QUrl url(QStringLiteral("ws://127.0.0.1:%1/app/%2")
                     .arg(fixture.localService().realtime().port())
                     .arg(key));
        // A null protocol leaves out the whole query, which is how a client that names no protocol
        // is played. An empty but non-null string would still send "protocol=".
        if (!protocol.isNull())
            url.setQuery(QStringLiteral("protocol=%1&client=test&version=1.0").arg(protocol));
        return url;
    }
    std::unique_ptr<RawSocket> open()
    {
        auto socket = std::make_unique<RawSocket>(socketUrl(server().appKey()));
        // This has to be an EXPECT, since ASSERT returns without a value and cannot be used in a
        // function that returns one. A socket that failed to connect is thus still handed back,
        // and the test goes on with the failure recorded.
        EXPECT_TRUE(socket->waitConnected());
        return socket;
    }

    HttpResult authorize(const QString& token, const QJsonObject& body)
    {
        return runTask(sendHttp(network, "POST", fixture.url("/api/v1/broadcasting/auth"),
            QJsonDocument(body).toJson(), jsonHeaders(token)));
    }
    // As the protocol's stock browser client posts it: a form of the body's texts.
    HttpResult authorizeWithForm(const QString& token, const QJsonObject& body,
        const QByteArray& type = "application/x-www-form-urlencoded")
    {
        QByteArrayList fields;
        // Names and values are percent-encoded separately, so a '&' or '=' inside one cannot split
        // the field. A value that is not a string becomes empty through toString(), so a number in
        // the body would not arrive as its digits.
        for (auto it = body.begin(); it != body.end(); ++it)
            fields.append(QUrl::toPercentEncoding(it.key()) + '='
                + QUrl::toPercentEncoding(it.value().toString()));
        HttpHeaders headers = jsonHeaders(token);
        // Replaces the content type by position, which relies on it being the first entry
        // jsonHeaders returns. The other headers, such as the token's, stay as they were.
        headers[0].second = type;
        return runTask(sendHttp(
            network, "POST", fixture.url("/api/v1/broadcasting/auth"), fields.join('&'), headers));
    }
    // Subscribes through the auth route, as the program does; returns the server's answer.
    QJsonObject subscribe(RawSocket& socket, const QString& channel)
    {
        // The signature is requested for this socket's id and this channel together, so it can't
        // be reused for another socket or another channel.
        const HttpResult auth = authorize(
            fixture.token(), {{"socket_id", socket.socketId()}, {"channel_name", channel}});
        EXPECT_EQ(auth.status, 200) << auth.body.toStdString();
        return subscribeWith(socket, channel, auth.json().value("auth").toString());
    }
    // Sends the subscribe frame with whatever signature it is given, so tests can pass a bad one.
    // It returns the first success or error frame received for the channel, or an empty object if
    // none comes in time, in which case the caller's comparison of "event" fails. When a
    // connection is expected to close instead of answering, tests send the frame themselves and
    // wait for the close.
    QJsonObject subscribeWith(RawSocket& socket, const QString& channel, const QString& auth)
    {
        socket.sendJson({{"event", "pusher:subscribe"},
            {"data", QJsonObject {{"auth", auth}, {"channel", channel}}}});
        QJsonObject answer;
        waitUntil([&] {
            for (const QJsonObject& frame : socket.frames()) {
                const QString event = frame.value("event").toString();
                if (frame.value("channel").toString() == channel
                    && (event == "pusher_internal:subscription_succeeded"
                        || event == "pusher_internal:subscription_error")) {
                    answer = frame;
                    return true;
                }
            }
            return false;
        });
        return answer;
    }
    // Frames in flight have arrived: a round trip through each socket in turn, the sender's
    // first, comes back behind whatever the server did with what was sent before it.
    static void settle(std::initializer_list<RawSocket*> sockets)
    {
        for (RawSocket* socket : sockets)
            EXPECT_TRUE(socket->roundTrip());
    }
};

using RealtimeServerTest = RealtimeFixture<250, service::HttpLimits {}.maxConnections>;
// Eight connections a user.
using RealtimeDeviceShareTest = RealtimeFixture<8, service::HttpLimits {}.maxConnections>;
// Three connections a user; 20 connections for the service, of which realtime takes half.
using RealtimeLimitsTest = RealtimeFixture<3, 20>;

} // namespace

TEST_F(RealtimeLimitsTest, AUsersConnectionsPastItsShareAndConnectionsPastTheBudgetAreRefused)
{
    // Taken before any socket is opened, because the service's count may already include
    // connections that are not realtime ones. The check below asks for at least three more, as the
    // auth requests in the loop may hold HTTP connections open as well.
    const int before = fixture.localService().openConnections();
    std::vector<std::unique_ptr<RawSocket>> mine;
    for (int i = 0; i < 3; ++i) {
        mine.push_back(open());
        ASSERT_EQ(subscribe(*mine.back(), sessionChannel()).value("event"),
            "pusher_internal:subscription_succeeded");
    }
    EXPECT_GE(fixture.localService().openConnections(), before + 3)
        << "realtime connections count against the service's budget";

    // A fourth connection of the same user is closed when it would become theirs.
    auto fourth = open();
    // The route still signs for the fourth socket: the share of three is not applied when the
    // signature is issued but when the subscription arrives.
    const HttpResult auth = authorize(
        fixture.token(), {{"socket_id", fourth->socketId()}, {"channel_name", sessionChannel()}});
    ASSERT_EQ(auth.status, 200);
    fourth->sendJson({{"event", "pusher:subscribe"},
        {"data",
            QJsonObject {
                {"auth", auth.json().value("auth").toString()}, {"channel", sessionChannel()}}}});
    ASSERT_TRUE(fourth->waitClosed());
    EXPECT_EQ(fourth->closeCode(), 4004);
    EXPECT_EQ(server().subscriberCount(sessionChannel()), 3);
    // Passes the 300 ms close grace, after which a closed connection is dropped from the count
    // even if its peer has not finished closing.
    clock.advance(300);
    EXPECT_TRUE(waitUntil([&] { return server().connectionCount() == 3; }));

    // Another user still has their share, up to the endpoint's half of the budget; past it a
    // connection is refused at once, before its handshake.
    std::vector<std::unique_ptr<RawSocket>> others;
    // Opens seven more, from 3 up to 10, which is half of the 20 connections the service may have.
    // None of them subscribes, so none belongs to a user and the share of three does not stop
    // them.
    for (int i = server().connectionCount(); i < 10; ++i)
        others.push_back(open());
    // Built directly instead of through open(), which would record a failure when the connection
    // is not made.
    RawSocket refused(socketUrl(server().appKey()));
    EXPECT_FALSE(refused.waitConnected());
    EXPECT_EQ(server().connectionCount(), 10);

    // A connection that goes gives its place back.
    const int counted = fixture.localService().openConnections();
    // Destroying the socket disconnects it, but the server learns of that later. The wait for the
    // count to drop has to come before the next open(), which could otherwise still be refused as
    // the eleventh connection.
    others.pop_back();
    EXPECT_TRUE(waitUntil([&] { return fixture.localService().openConnections() == counted - 1; }));
    EXPECT_TRUE(open()->isOpen());
}

TEST_F(RealtimeServerTest, HandshakeGivesEachConnectionItsOwnSocketIdAndTheActivityTimeout)
{
    auto first = open();
    auto second = open();
    const QJsonObject handshake = first->waitFor("pusher:connection_established");
    ASSERT_TRUE(handshake.value("data").isString()) << "data travels as a JSON text";
    // The one second set as the activity timeout in optionsWith, sent to the client in seconds.
    EXPECT_EQ(RawSocket::dataOf(handshake).value("activity_timeout").toInt(), 1);

    // Digits, a point, digits: the same shape the auth route insists on, where "12" and "1.2a" are
    // answered with 422.
    static const QRegularExpression format("^\\d+\\.\\d+$");
    EXPECT_TRUE(format.match(first->socketId()).hasMatch()) << first->socketId().toStdString();
    EXPECT_TRUE(format.match(second->socketId()).hasMatch());
    EXPECT_NE(first->socketId(), second->socketId());
}

TEST_F(RealtimeServerTest, AnUnknownKeyOrAnotherProtocolIsRefusedAndClosed)
{
    struct Case {
        const char* name;
        QString key;
        QString protocol;
        int code;
    };
    // The last row's null protocol makes socketUrl drop the query, and a missing version is
    // refused with the same code as a wrong one.
    const Case cases[] = {
        {"unknown key", "not-the-key", "7", 4001},
        {"protocol 6", server().appKey(), "6", 4007},
        {"no protocol", server().appKey(), QString(), 4007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocket socket(socketUrl(c.key, c.protocol));
        // The refusal comes twice with the same code: first in the data of an error frame, then as
        // the WebSocket close code. The connection_established frame must not precede it, or the
        // client would take itself for connected.
        const QJsonObject error = socket.waitFor("pusher:error");
        EXPECT_EQ(RawSocket::dataOf(error).value("code").toInt(), c.code);
        EXPECT_TRUE(socket.waitClosed());
        EXPECT_EQ(socket.closeCode(), c.code);
        EXPECT_TRUE(socket.framesWithEvent("pusher:connection_established").isEmpty());
    }
}

TEST_F(RealtimeServerTest, ClientEventsGoAsSentToTheChannelsOtherSubscribersOnly)
{
    auto sender = open();
    auto receiver = open();
    auto outsider = open();
    ASSERT_EQ(subscribe(*sender, sessionChannel()).value("event"),
        "pusher_internal:subscription_succeeded");
    ASSERT_EQ(subscribe(*receiver, sessionChannel()).value("event"),
        "pusher_internal:subscription_succeeded");
    EXPECT_EQ(server().subscriberCount(sessionChannel()), 2);

    // Written as text with "b" before "a" on purpose. QJsonObject keeps its keys sorted, so a
    // server that parsed the event and wrote it out again would send "a" first, and the exact
    // comparison below would fail.
    const QString sent
        = QStringLiteral(R"({"event":"client-live","channel":"%1","data":{"b":1,"a":[true]}})")
              .arg(sessionChannel());
    sender->sendText(sent);
    receiver->waitFor("client-live");
    settle({sender.get(), receiver.get(), outsider.get()});
    // Comparing the filtered list with a list of one checks two things at once: the event arrived
    // exactly once, and its text is unchanged.
    EXPECT_EQ(receiver->texts().filter("client-live"), QStringList {sent});
    EXPECT_TRUE(sender->framesWithEvent("client-live").isEmpty()) << "never back to the sender";
    EXPECT_TRUE(outsider->framesWithEvent("client-live").isEmpty());

    // A name without "client-", an unsubscribed channel and a frame that is no JSON are refused
    // with an error frame; nothing is relayed and the connection stays.
    const qsizetype errorsBefore = sender->framesWithEvent("pusher:error").size();
    sender->sendJson({{"event", "live"}, {"channel", sessionChannel()}, {"data", QJsonObject {}}});
    sender->sendJson({{"event", "client-live"}, {"channel", "private-user.999.session"},
        {"data", QJsonObject {}}});
    sender->sendText("this is not json");
    // The server answers this ping after the three frames before it, so once the pong is in, their
    // errors are in too and can be counted.
    sender->sendJson({{"event", "pusher:ping"}, {"data", "{}"}});
    sender->waitFor("pusher:pong");
    settle({sender.get(), receiver.get()});
    EXPECT_EQ(sender->framesWithEvent("pusher:error").size(), errorsBefore + 3);
    EXPECT_TRUE(sender->isOpen());
    // The filter matches any text containing "live", so it would catch the refused "live" event as
    // well as a second "client-live". The one match is the event relayed at the start.
    EXPECT_EQ(receiver->texts().filter("live").size(), 1);

    // The service's own events reach every subscriber.
    server().broadcast(sessionChannel(), "session.kicked", {{"reason", "elsewhere"}});
    EXPECT_EQ(RawSocket::dataOf(receiver->waitFor("session.kicked")).value("reason"), "elsewhere");
    EXPECT_EQ(RawSocket::dataOf(sender->waitFor("session.kicked")).value("reason"), "elsewhere");

    // Unsubscribed, the receiver hears no more.
    receiver->sendJson(
        {{"event", "pusher:unsubscribe"}, {"data", QJsonObject {{"channel", sessionChannel()}}}});
    // The test awaits no answer to the unsubscribe frame, so it watches the server's count
    // instead. The check that follows reports the actual count if the wait runs out.
    waitUntil([&] { return server().subscriberCount(sessionChannel()) == 1; });
    EXPECT_EQ(server().subscriberCount(sessionChannel()), 1);
}

TEST_F(RealtimeServerTest, AForgedOrBorrowedSignatureGetsTheSubscriptionErrorAndRelaysNothing)
{
    auto member = open();
    auto intruder = open();
    ASSERT_EQ(subscribe(*member, sessionChannel()).value("event"),
        "pusher_internal:subscription_succeeded");
    // The member's own signature is bound to the member's socket id.
    const QString borrowed = server().signature(member->socketId(), sessionChannel());
    // Has the form of a real signature, the key, a colon and 64 hex characters as for a SHA-256
    // digest, so its shape gives no reason to refuse it.
    const QString forged = server().appKey() + ":" + QString(64, QLatin1Char('0'));

    for (const QString& auth : {forged, borrowed, QString()}) {
        SCOPED_TRACE(auth.toStdString());
        const QJsonObject answer = subscribeWith(*intruder, sessionChannel(), auth);
        EXPECT_EQ(answer.value("event"), "pusher_internal:subscription_error");
    }
    EXPECT_TRUE(intruder->isOpen()) << "the connection is kept";
    EXPECT_EQ(server().subscriberCount(sessionChannel()), 1);

    // Having no subscription, the intruder may not send to the channel either. Its error frame
    // shows the server has dealt with the event, and the member's round trip then leaves time for
    // a wrongly relayed copy to show up.
    intruder->sendJson({{"event", "client-live"}, {"channel", sessionChannel()},
        {"data", QJsonObject {{"x", 1}}}});
    intruder->waitFor("pusher:error");
    settle({intruder.get(), member.get()});
    EXPECT_TRUE(member->framesWithEvent("client-live").isEmpty());
}

TEST_F(RealtimeServerTest, ASilentConnectionIsPingedAndClosedWith4201WhenNoPongComes)
{
    auto silent = open();
    auto answering = open();
    // Only this socket is told to answer pings; the other keeps the default and stays silent, so
    // the two differ in nothing else.
    answering->setAnswersPings(true);
    silent->socketId();
    answering->socketId();

    // Exactly the activity timeout. Both connections have been quiet for that long, so both are
    // pinged.
    clock.advance(1000);
    silent->waitFor("pusher:ping");
    answering->waitFor("pusher:ping");
    settle({answering.get()}); // the pong travels
    // Exactly the pong wait. The answering socket's pong must have reached the server before this
    // step, or it would be closed along with the silent one.
    clock.advance(500);
    EXPECT_TRUE(silent->waitClosed());
    EXPECT_EQ(silent->closeCode(), 4201);
    settle({answering.get()});
    EXPECT_TRUE(answering->isOpen());
    EXPECT_EQ(server().connectionCount(), 1);
}

TEST_F(RealtimeServerTest, TheAuthRouteSignsOnlyTheCallersOwnChannels)
{
    service::NewAccount adminAccount;
    adminAccount.email = "admin@orlinde.local";
    adminAccount.isAdmin = true;
    const service::UserRecord admin = fixture.localService().store().createAccount(adminAccount);
    const QString adminToken = fixture.localService().store().issueToken(admin.id).plainText;

    const QString own = sessionChannel();
    const QString adminOwn = QStringLiteral("private-user.%1.session").arg(admin.id);
    struct Case {
        const char* name;
        QString token;
        QJsonObject body;
        int status;
    };
    // The statuses separate the reasons: 401 for a missing or unknown token, 422 for a missing or
    // malformed field, 403 for a channel the caller may not have. In the row without the prefix,
    // mid(8) cuts the eight characters of "private-", so "private-user.5.session" becomes
    // "user.5.session". No socket is opened in this test, so the route also signs a well-formed id
    // that belongs to no connection.
    const Case cases[] = {
        {"no token", QString(), {{"socket_id", "1.2"}, {"channel_name", own}}, 401},
        {"unknown token", "nope", {{"socket_id", "1.2"}, {"channel_name", own}}, 401},
        {"no socket id", fixture.token(), {{"channel_name", own}}, 422},
        {"no channel", fixture.token(), {{"socket_id", "1.2"}}, 422},
        {"socket id as a number", fixture.token(), {{"socket_id", 1.2}, {"channel_name", own}},
            422},
        {"socket id without a point", fixture.token(), {{"socket_id", "12"}, {"channel_name", own}},
            422},
        {"socket id with letters", fixture.token(), {{"socket_id", "1.2a"}, {"channel_name", own}},
            422},
        {"another user's channel", fixture.token(),
            {{"socket_id", "1.2"}, {"channel_name", adminOwn}}, 403},
        {"admin feed for a user", fixture.token(),
            {{"socket_id", "1.2"}, {"channel_name", "private-admin.events"}}, 403},
        {"own channel without private-", fixture.token(),
            {{"socket_id", "1.2"}, {"channel_name", own.mid(8)}}, 403},
        {"own channel", fixture.token(), {{"socket_id", "1.2"}, {"channel_name", own}}, 200},
        {"admin feed for an admin", adminToken,
            {{"socket_id", "1.2"}, {"channel_name", "private-admin.events"}}, 200},
    };
    // Each row runs once as JSON and once as a form, and both must give the same status. The row
    // with a numeric socket id is left out for forms, which cannot carry the difference between a
    // number and its text.
    for (const bool asForm : {false, true}) {
        for (const Case& c : cases) {
            // A form has nothing but texts.
            if (asForm && !c.body.value("socket_id").isString() && c.body.contains("socket_id"))
                continue;
            SCOPED_TRACE(std::string(c.name) + (asForm ? " (form)" : " (JSON)"));
            const HttpResult result
                = asForm ? authorizeWithForm(c.token, c.body) : authorize(c.token, c.body);
            EXPECT_EQ(result.status, c.status) << result.body.toStdString();
            // The accepted rows all use socket id "1.2", so the expected signature can be computed
            // from the row's channel alone.
            if (c.status == 200) {
                EXPECT_EQ(result.json().value("auth").toString(),
                    server().signature("1.2", c.body.value("channel_name").toString()));
            }
        }
    }
    // A repeated field counts once, and other encodings stay refused.
    const HttpResult repeated
        = runTask(sendHttp(network, "POST", fixture.url("/api/v1/broadcasting/auth"),
            "socket_id=1.2&channel_name=" + QUrl::toPercentEncoding(own)
                + "&channel_name=private-admin.events",
            {{"Content-Type", "application/x-www-form-urlencoded"},
                {"Authorization", "Bearer " + fixture.token().toUtf8()}}));
    ASSERT_EQ(repeated.status, 200) << repeated.body.toStdString();
    // The first value of a repeated field is the one that counts: the user's own channel is both
    // checked and signed, and the admin feed named second is ignored. Checking one and signing the
    // other would give the user a signature for the admin feed.
    EXPECT_EQ(repeated.json().value("auth").toString(), server().signature("1.2", own));
    // The fields and token are ones the route accepts as a form, so the content type alone causes
    // the 415.
    EXPECT_EQ(authorizeWithForm(
                  fixture.token(), {{"socket_id", "1.2"}, {"channel_name", own}}, "text/plain")
                  .status,
        415);
}

TEST_F(RealtimeServerTest, AConnectionIsItsFirstSignedSubscribersAndNobodyElseGetsItsSignatures)
{
    // Carol, an administrator on the administration feed; the fixture's user knows her socket id.
    service::NewAccount carolAccount;
    carolAccount.email = "carol@orlinde.local";
    carolAccount.isAdmin = true;
    const service::UserRecord carol = fixture.localService().store().createAccount(carolAccount);
    const QString carolToken = fixture.localService().store().issueToken(carol.id).plainText;
    const QString adminFeed = QStringLiteral("private-admin.events");
    const QString carolsChannel = QStringLiteral("private-user.%1.session").arg(carol.id);
    auto carols = open();
    const QString socketId = carols->socketId();

    // Asked before her first subscription, another user's signature decides nothing.
    EXPECT_EQ(
        authorize(fixture.token(), {{"socket_id", socketId}, {"channel_name", sessionChannel()}})
            .status,
        200);
    const HttpResult own
        = authorize(carolToken, {{"socket_id", socketId}, {"channel_name", adminFeed}});
    ASSERT_EQ(own.status, 200);
    // This subscription settles whose connection it is. The signature the other user obtained a
    // moment ago was never used on the socket, so it gives that user no claim.
    ASSERT_EQ(subscribeWith(*carols, adminFeed, own.json().value("auth").toString()).value("event"),
        "pusher_internal:subscription_succeeded");

    // Hers now: nobody else gets a signature for it, whatever the channel; she still does.
    EXPECT_EQ(
        authorize(fixture.token(), {{"socket_id", socketId}, {"channel_name", sessionChannel()}})
            .status,
        403);
    EXPECT_EQ(
        authorize(carolToken, {{"socket_id", socketId}, {"channel_name", carolsChannel}}).status,
        200);

    // Her demotion ends her connection, and the feed reaches her no more.
    EXPECT_EQ(server().closeUserConnections(fixture.user().id), 0);
    // The return value is the number of connections closed. The zero just before it shows that the
    // fixture's user, who had also asked for a signature for this socket, does not own it.
    EXPECT_EQ(server().closeUserConnections(carol.id), 1);
    EXPECT_TRUE(carols->waitClosed());
    EXPECT_EQ(carols->closeCode(), 4009);
    EXPECT_EQ(server().subscriberCount(adminFeed), 0);
}

TEST_F(RealtimeServerTest, ASubscriberThatStopsReadingIsClosedWith4100AndCutWhenItStaysStuck)
{
    auto sender = open();
    auto healthy = open();
    auto slow = open(); // reads again once it has been closed
    auto hung = open(); // never does
    // Everyone subscribes while still reading, since subscribe() waits for an answer that a paused
    // socket could not take in. That makes four subscribers, and the loop below waits for two to
    // be dropped.
    for (RawSocket* socket : {sender.get(), healthy.get(), slow.get(), hung.get()}) {
        ASSERT_EQ(subscribe(*socket, sessionChannel()).value("event"),
            "pusher_internal:subscription_succeeded");
    }
    slow->setReading(false);
    hung->setReading(false);

    // Large client events, each waited for by the reader that keeps up, until the stuck ones are
    // dropped from the channel: far more than the system's socket buffers and the queue cap.
    const QString event
        = QStringLiteral(R"({"event":"client-big","channel":"%1","data":{"pad":"%2"}})")
              .arg(sessionChannel(), QString(200 * 1024, QLatin1Char('x')));
    // The loop normally ends once the server has given up on both stuck readers, leaving the
    // sender and the healthy one. The limit of 200 events of 200 KiB each, about 39 MiB, keeps it
    // from running on if they are never dropped.
    int sent = 0;
    while (server().subscriberCount(sessionChannel()) > 2 && sent < 200) {
        sender->sendText(event);
        ++sent;
        // Waiting for the healthy reader after each event keeps its own queue short, so only the
        // two paused sockets build up a backlog.
        ASSERT_TRUE(
            waitUntil([&] { return healthy->texts().filter("client-big").size() == sent; }));
    }
    EXPECT_EQ(server().subscriberCount(sessionChannel()), 2) << "after " << sent << " events";

    // The slow one reads what was queued before the close, then the close.
    slow->setReading(true);
    ASSERT_TRUE(slow->waitClosed());
    EXPECT_EQ(slow->closeCode(), 4100);
    EXPECT_FALSE(slow->texts().filter("client-big").isEmpty());

    // The hung one holds its socket until the grace runs out; then it is cut.
    EXPECT_EQ(server().connectionCount(), 3);
    // Reaches the 300 ms close grace. Until now the hung socket still counted, with the sender and
    // the healthy one, as the third connection; afterwards only those two remain.
    clock.advance(300);
    EXPECT_TRUE(waitUntil([&] { return server().connectionCount() == 2; }));
    EXPECT_TRUE(sender->isOpen());
    EXPECT_TRUE(healthy->isOpen());
    // A last small event shows the channel still relays after two of its subscribers were removed.
    sender->sendJson({{"event", "client-small"}, {"channel", sessionChannel()},
        {"data", QJsonObject {{"x", 1}}}});
    EXPECT_FALSE(healthy->waitFor("client-small").isEmpty());
}

TEST_F(RealtimeServerTest, ConfigurationNamesTheEndpointButNeverTheSecret)
{
    const HttpResult refused = runTask(
        sendHttp(network, "GET", fixture.url("/api/v1/config/realtime"), {}, jsonHeaders()));
    EXPECT_EQ(refused.status, 401);

    const HttpResult config = runTask(sendHttp(
        network, "GET", fixture.url("/api/v1/config/realtime"), {}, jsonHeaders(fixture.token())));
    ASSERT_EQ(config.status, 200);
    // The whole object is compared, so a field added to the answer fails here too, not only a
    // leaked secret.
    EXPECT_EQ(config.json(),
        (QJsonObject {{"key", server().appKey()}, {"host", "127.0.0.1"},
            {"port", int(server().port())}, {"scheme", "http"}}));
    // Loading from the service's own store gives back the credentials already kept there instead
    // of making new ones, so this is the secret to look for in the raw body.
    const auto credentials
        = service::RealtimeCredentials::loadOrCreate(fixture.localService().store());
    EXPECT_FALSE(config.body.contains(credentials.secret.toUtf8()));
}

TEST(RealtimeCredentials, AreMadeOnceAndKeptAcrossRestarts)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("service.db");
    service::RealtimeCredentials first;
    {
        // The inner scope destroys this store before the same path is opened again, so the second
        // load reads what was written to the file and not anything the first store held in memory.
        service::ServiceStore store(path);
        first = service::RealtimeCredentials::loadOrCreate(store);
        EXPECT_EQ(service::RealtimeCredentials::loadOrCreate(store).secret, first.secret);
    }
    service::ServiceStore reopened(path);
    const auto second = service::RealtimeCredentials::loadOrCreate(reopened);
    EXPECT_EQ(second.key, first.key);
    EXPECT_EQ(second.secret, first.secret);
    EXPECT_GE(first.secret.size(), 64);

    service::ServiceStore other(QString {});
    // A different store makes its own secret, so the value is neither a constant nor shared
    // between services.
    EXPECT_NE(service::RealtimeCredentials::loadOrCreate(other).secret, first.secret);
    // The signature of a known pair, so the format stays what clients compute.
    const service::RealtimeCredentials known {.key = "key", .secret = "secret"};
    // The expected value is built here independently: an HMAC-SHA256 of socket id, colon and
    // channel, keyed with the secret, written in hex behind the key and a colon. The hash call
    // takes the message first and the secret second.
    EXPECT_EQ(service::realtimeSignature(known, "1.2", "private-a"),
        "key:"
            + QMessageAuthenticationCode::hash(
                "1.2:private-a", "secret", QCryptographicHash::Sha256)
                  .toHex());
}

TEST_F(RealtimeDeviceShareTest, APairedDeviceSubscribesItsOwnShareAndNeverItsOwners)
{
    // Pairing takes two steps: the owner's token obtains a code, then the device redeems it
    // without any token and receives one of its own. The device token acts for the owner's channel
    // but is counted separately.
    const HttpResult issued = runTask(sendHttp(network, "POST",
        fixture.url("/api/v1/follow/pairing-codes"), {}, jsonHeaders(fixture.token())));
    ASSERT_EQ(issued.status, 201) << issued.body.toStdString();
    const HttpResult paired = runTask(sendHttp(network, "POST", fixture.url("/api/v1/follow/pair"),
        QJsonDocument(
            QJsonObject {{"code", issued.json()["code"].toString()}, {"device_name", "Pew 3"}})
            .toJson(),
        jsonHeaders()));
    ASSERT_EQ(paired.status, 201) << paired.body.toStdString();
    const QString deviceToken = paired.json()["token"].toString();
    // Read from the option's default, which optionsWith leaves alone, so the test follows if that
    // default changes.
    const int share = service::RealtimeOptions {}.maxConnectionsPerDevice;

    // Past its own share, a device's connection is closed when it would subscribe.
    std::vector<std::unique_ptr<RawSocket>> device;
    const auto signedForDevice = [&](RawSocket& socket) {
        const HttpResult auth = authorize(
            deviceToken, {{"socket_id", socket.socketId()}, {"channel_name", sessionChannel()}});
        EXPECT_EQ(auth.status, 200) << auth.body.toStdString();
        return auth.json().value("auth").toString();
    };
    for (int i = 0; i < share; ++i) {
        device.push_back(open());
        EXPECT_EQ(subscribeWith(*device.back(), sessionChannel(), signedForDevice(*device.back()))
                      .value("event"),
            "pusher_internal:subscription_succeeded")
            << i;
    }
    // The signature is still granted, as with a user's surplus connection; it is the subscribe
    // frame that gets this one closed with 4004.
    auto over = open();
    over->sendJson({{"event", "pusher:subscribe"},
        {"data", QJsonObject {{"auth", signedForDevice(*over)}, {"channel", sessionChannel()}}}});
    ASSERT_TRUE(over->waitClosed());
    EXPECT_EQ(over->closeCode(), 4004);

    // The owner's program still has every connection of its own.
    std::vector<std::unique_ptr<RawSocket>> mine;
    // Eight is the full share of a user in this fixture. The device's connections are still open,
    // so if they counted against the owner, the last of these subscriptions would be refused.
    for (int i = 0; i < 8; ++i) {
        mine.push_back(open());
        EXPECT_EQ(subscribe(*mine.back(), sessionChannel()).value("event"),
            "pusher_internal:subscription_succeeded")
            << i;
    }
}

// A paired device asks for the state as fast as it can, then sends the largest frames as fast as
// it can: ten requests a second reach the channel, and the flood of bytes ends its connection.
// The owner's own program is held to neither.
TEST_F(RealtimeDeviceShareTest, APairedDevicesEventsAndBytesAreHeldToItsAllowance)
{
    const HttpResult issued = runTask(sendHttp(network, "POST",
        fixture.url("/api/v1/follow/pairing-codes"), {}, jsonHeaders(fixture.token())));
    ASSERT_EQ(issued.status, 201) << issued.body.toStdString();
    const HttpResult paired = runTask(sendHttp(network, "POST", fixture.url("/api/v1/follow/pair"),
        QJsonDocument(
            QJsonObject {{"code", issued.json()["code"].toString()}, {"device_name", "Pew 3"}})
            .toJson(),
        jsonHeaders()));
    ASSERT_EQ(paired.status, 201) << paired.body.toStdString();
    auto owner = open();
    ASSERT_EQ(subscribe(*owner, sessionChannel()).value("event"),
        "pusher_internal:subscription_succeeded");
    auto device = open();
    const HttpResult auth = authorize(paired.json()["token"].toString(),
        {{"socket_id", device->socketId()}, {"channel_name", sessionChannel()}});
    ASSERT_EQ(subscribeWith(*device, sessionChannel(), auth.json().value("auth").toString())
                  .value("event"),
        "pusher_internal:subscription_succeeded");

    const QJsonObject request {
        {"event", "client-request-state"}, {"channel", sessionChannel()}, {"data", "{}"}};
    const auto requestsHeard
        = [&] { return owner->framesWithEvent("client-request-state").size(); };
    // Counts only errors with code 4301, so an error of another kind is not taken for the rate
    // limit.
    const auto rateErrors = [&] {
        qsizetype count = 0;
        for (const QJsonObject& frame : device->framesWithEvent("pusher:error"))
            count += RawSocket::dataOf(frame).value("code").toInt() == 4301 ? 1 : 0;
        return count;
    };
    // The clock stands still, so all 100 requests fall within one second: ten reach the owner, 90
    // are dropped, and a single error tells the device.
    for (int i = 0; i < 100; ++i)
        device->sendJson(request);
    settle({device.get(), owner.get()});
    EXPECT_EQ(requestsHeard(), service::RealtimeServer::kClientEventsPerSecond);
    EXPECT_EQ(rateErrors(), 1) << "told once, not once for each";
    // Starts a new second, and another ten get through, making 20 in total. It is also the
    // activity timeout, but the clock is not moved again, so the pong wait cannot run out for
    // these sockets, which answer no pings.
    clock.advance(1000);
    for (int i = 0; i < 100; ++i)
        device->sendJson(request);
    settle({device.get(), owner.get()});
    EXPECT_EQ(requestsHeard(), 2 * service::RealtimeServer::kClientEventsPerSecond);
    EXPECT_TRUE(device->isOpen());

    // The owner's program sends what its presenter does.
    for (int i = 0; i < 30; ++i)
        owner->sendJson({{"event", "client-live-state"}, {"channel", sessionChannel()},
            {"data", QJsonObject {{"n", i}}}});
    // The owner comes first as the sender now. Its 30 events, three times what a device may send,
    // went out without the clock moving, and the next check expects every one to arrive.
    settle({owner.get(), device.get()});
    EXPECT_EQ(device->framesWithEvent("client-live-state").size(), 30);

    const QString largest
        = QString(R"({"event":"client-request-state","channel":"%1","data":"%2"})")
              .arg(sessionChannel(), QString(200 * 1024, 'x'));
    // At most four frames of a little over 200 KiB, some 800 KiB in all and again without the
    // clock moving. The loop stops early once the socket is seen to be closed.
    for (int i = 0; i < 4 && device->isOpen(); ++i)
        device->sendText(largest);
    EXPECT_TRUE(device->waitClosed());
    // The owner's connection still answers, so the flood cost only the device its place.
    EXPECT_TRUE(owner->roundTrip());
}
