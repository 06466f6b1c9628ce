/*
 * Drives a locally started service over real HTTP and websocket connections and checks its
 * administration routes: who may call them, what a PATCH may change, and what a block or demotion
 * does to tokens and open sockets. Tests share a fixture holding an administrator, an ordinary
 * user with her token, and one HTTP client. Most of them change state by PATCH, then read it back
 * through a listing, a refused request or a closed socket. Later tests compare the event log with
 * its announcements on the admin channel, check the system report, and check how event names are
 * derived.
 */
#include "raw_socket.h"
#include "service/admin/event_log.h"
#include "service/identity/local_identity_provider.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"
#include "service/stt/local_stt_server.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

namespace {

// The fixture's account is the administrator; "ruth" is an ordinary user.
class AdminServiceTest : public ::testing::Test {
protected:
    // Raises the fixture's account to administrator straight in the database, since the PATCH
    // route already needs an administrator to call it. Ruth is created afterwards, which makes her
    // the newer account: in listings she is users[0] and the administrator users[1].
    AdminServiceTest()
    {
        store().database().execute(
            QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), fixture.user().id);
        ruth = store().createAccount({.firstName = "Ruth",
            .lastName = "Moab",
            .email = "ruth@example.org",
            .avatar = std::nullopt,
            .isAdmin = false});
        ruthToken = store().issueToken(ruth.id).plainText;
    }

    service::ServiceStore& store() { return fixture.localService().store(); }
    service::RealtimeServer& realtime() { return fixture.localService().realtime(); }

    // The body is sent only when withBody is true; otherwise it is dropped and the payload stays
    // empty. That keeps "no body" apart from an empty object, which goes out as {}.
    HttpResult send(const QByteArray& method, const QString& path, const QString& token,
        const QJsonObject& body = {}, bool withBody = false)
    {
        return runTask(sendHttp(network, method, fixture.url(path),
            withBody ? QJsonDocument(body).toJson(QJsonDocument::Compact) : QByteArray(),
            jsonHeaders(token)));
    }
    // An empty token means the administrator's, so this helper cannot make an anonymous request;
    // use send for that.
    HttpResult patchUser(qint64 id, const QJsonObject& body, const QString& token = {})
    {
        return send("PATCH", QStringLiteral("/api/v1/admin/users/%1").arg(id),
            token.isEmpty() ? fixture.token() : token, body, true);
    }
    // Returns void because a fatal ASSERT needs it. A failure leaves only this helper, and the
    // calling test carries on.
    void block(qint64 id, bool blocked = true)
    {
        ASSERT_EQ(patchUser(id, {{"is_blocked", blocked}}).status, 200);
    }

    // Builds a signed identity token with the issuer and audience constants of the local provider,
    // issued now and expiring 600 seconds later. The email claim selects the account that signs
    // in.
    QString idTokenFor(const QString& email)
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        return fixture.localService().identityProvider().sign(QJsonObject {
            {"iss", service::LocalIdentityProvider::kIssuer},
            {"aud", service::LocalIdentityProvider::kServerClientId},
            {"email", email},
            {"email_verified", true},
            {"iat", now},
            {"exp", now + 600},
        });
    }

    // The order matters: the connection must be up before it has a socket id, the auth request
    // signs that id together with the channel, and the subscribe frame then carries the signature.
    // Checks are EXPECT rather than ASSERT because the function returns a value. The caller must
    // keep the returned pointer for as long as the socket should stay open.
    std::unique_ptr<RawSocket> subscribed(const QString& token, const QString& channel)
    {
        auto socket = std::make_unique<RawSocket>(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/app/%2?protocol=7&client=test&version=1.0")
                     .arg(realtime().port())
                     .arg(realtime().appKey())));
        EXPECT_TRUE(socket->waitConnected());
        const HttpResult auth = send("POST", "/api/v1/broadcasting/auth", token,
            {{"socket_id", socket->socketId()}, {"channel_name", channel}}, true);
        EXPECT_EQ(auth.status, 200) << auth.body.constData();
        socket->sendJson({{"event", "pusher:subscribe"},
            {"data",
                QJsonObject {{"auth", auth.json()["auth"].toString()}, {"channel", channel}}}});
        EXPECT_FALSE(socket->waitFor("pusher_internal:subscription_succeeded", channel).isEmpty());
        return socket;
    }

    // Declared first so that it is built before the other members and destroyed after them; the
    // network client is gone before the service it talks to.
    LocalServiceFixture fixture;
    service::UserRecord ruth;
    QString ruthToken;
    QNetworkAccessManager network;
};

TEST_F(AdminServiceTest, AdminRoutesAnswerOnlyAdministratorsThatAreNotBlocked)
{
    // A second administrator, blocked by the first.
    const auto boaz = store().createAccount({.firstName = "Boaz",
        .lastName = "",
        .email = "boaz@example.org",
        .avatar = std::nullopt,
        .isAdmin = true});
    // Issued before the block, so the 403 expected below comes from the account's standing and not
    // from a missing token.
    const QString boazToken = store().issueToken(boaz.id).plainText;
    block(boaz.id);

    struct Route {
        QByteArray method;
        QString path;
    };
    // The PATCH entry is sent with an empty object, which changes nothing, so the calls for one
    // caller cannot affect the result for the next.
    const Route routes[] = {
        {"GET", "/api/v1/admin/users"},
        {"PATCH", QStringLiteral("/api/v1/admin/users/%1").arg(ruth.id)},
        {"GET", "/api/v1/admin/system"},
        {"GET", "/api/v1/admin/events?limit=5"},
    };
    struct Caller {
        const char* name;
        QString token;
        int status;
    };
    // 401 means no caller was identified; 403 means the caller is known but not allowed. Being an
    // administrator does not outweigh being blocked.
    const Caller callers[] = {
        {"no token", QString(), 401},
        {"ordinary user", ruthToken, 403},
        {"blocked administrator", boazToken, 403},
        {"administrator", fixture.token(), 200},
    };
    for (const Route& route : routes) {
        for (const Caller& caller : callers) {
            SCOPED_TRACE(route.path.toStdString() + " / " + caller.name);
            const HttpResult result
                = send(route.method, route.path, caller.token, {}, route.method == "PATCH");
            EXPECT_EQ(result.status, caller.status) << result.body.constData();
            if (caller.status != 200)
                EXPECT_FALSE(result.json()["message"].toString().isEmpty());
        }
    }
}

TEST_F(AdminServiceTest, ListsEveryUserNewestFirstWithQuotasAndStanding)
{
    const HttpResult result = send("GET", "/api/v1/admin/users", fixture.token());
    ASSERT_EQ(result.status, 200);
    const QJsonArray users = result.json()["users"].toArray();
    ASSERT_EQ(users.size(), 2);
    const QJsonObject first = users[0].toObject();
    EXPECT_EQ(first["id"].toInteger(), ruth.id);
    EXPECT_EQ(first["email"].toString(), "ruth@example.org");
    // The default of true makes a missing member fail the check instead of passing as false.
    EXPECT_FALSE(first["is_blocked"].toBool(true));
    EXPECT_FALSE(first["is_admin"].toBool(true));
    // Quotas must arrive as JSON numbers; a null or a string would fail here.
    EXPECT_TRUE(first["monthly_seconds_limit"].isDouble());
    EXPECT_TRUE(first["image_storage_limit_bytes"].isDouble());
    EXPECT_TRUE(first["created_at"].isString());
    EXPECT_FALSE(first.contains("display_settings"));
    EXPECT_TRUE(users[1].toObject()["is_admin"].toBool());
}

TEST_F(AdminServiceTest, PatchChangesOnlyWhatItIsGivenAndRefusesBadMembers)
{
    const HttpResult changed
        = patchUser(ruth.id, {{"monthly_seconds_limit", 3600}, {"is_admin", true}});
    ASSERT_EQ(changed.status, 200) << changed.body.constData();
    const QJsonObject user = changed.json()["user"].toObject();
    EXPECT_EQ(user["monthly_seconds_limit"].toInteger(), 3600);
    EXPECT_TRUE(user["is_admin"].toBool());
    EXPECT_FALSE(user["is_blocked"].toBool(true));
    // Kept so the end of the test can show that the refused storage limits left no trace.
    const qint64 bytesBefore = user["image_storage_limit_bytes"].toInteger();

    // An empty object is a valid change of nothing, not an error.
    EXPECT_EQ(patchUser(ruth.id, {}).status, 200);

    struct Case {
        const char* name;
        QJsonObject body;
        QString field;
    };
    // Each body holds a single bad member, so the error must be filed under that member's name.
    // The value in the "past 2^53" case is 2^54: a whole number, so the fraction rule does not
    // catch it, but beyond the range where a double holds every integer exactly.
    const Case refused[] = {
        {"negative", {{"monthly_seconds_limit", -1}}, "monthly_seconds_limit"},
        {"fraction", {{"image_storage_limit_bytes", 1.5}}, "image_storage_limit_bytes"},
        {"past 2^53", {{"image_storage_limit_bytes", 18014398509481984.0}},
            "image_storage_limit_bytes"},
        {"text limit", {{"monthly_seconds_limit", "60"}}, "monthly_seconds_limit"},
        {"number flag", {{"is_blocked", 1}}, "is_blocked"},
        {"other member", {{"email", "x@example.org"}}, "email"},
        {"blocking oneself", {{"is_blocked", true}}, "is_blocked"},
        {"demoting oneself", {{"is_admin", false}}, "is_admin"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // The case name picks the target: names ending in "oneself" go to the administrator's own
        // account, the rest to Ruth. Renaming such a case would aim a perfectly valid change at
        // Ruth and the expected 422 would not come.
        const qint64 target = QString(c.name).endsWith("oneself") ? fixture.user().id : ruth.id;
        const HttpResult result = patchUser(target, c.body);
        EXPECT_EQ(result.status, 422) << result.body.constData();
        EXPECT_TRUE(result.json()["errors"].toObject().contains(c.field));
    }
    EXPECT_EQ(patchUser(999999, {{"is_blocked", true}}).status, 404);
    // Even an empty change needs an existing user, so the lookup is not skipped when there is
    // nothing to write.
    EXPECT_EQ(patchUser(0, {}).status, 404);

    // Nothing refused was kept, and the administrator is still one.
    const QJsonArray users
        = send("GET", "/api/v1/admin/users", fixture.token()).json()["users"].toArray();
    EXPECT_EQ(users[0].toObject()["image_storage_limit_bytes"].toInteger(), bytesBefore);
    EXPECT_EQ(users[0].toObject()["monthly_seconds_limit"].toInteger(), 3600);
    EXPECT_TRUE(users[1].toObject()["is_admin"].toBool());
    EXPECT_FALSE(users[1].toObject()["is_blocked"].toBool(true));
}

TEST_F(AdminServiceTest, ABlockBitesOnTheNextRequestWhileSigningInStillWorks)
{
    ASSERT_EQ(send("GET", "/api/v1/user", ruthToken).status, 200);
    block(ruth.id);
    const HttpResult refused = send("GET", "/api/v1/user", ruthToken);
    EXPECT_EQ(refused.status, 403);
    EXPECT_FALSE(refused.json()["message"].toString().isEmpty());

    // Signing in is sent without a bearer token and succeeds for a blocked account, but the token
    // it yields is refused like the old one.
    const HttpResult signedIn
        = send("POST", "/api/v1/auth/google", {}, {{"id_token", idTokenFor(ruth.email)}}, true);
    ASSERT_EQ(signedIn.status, 200) << signedIn.body.constData();
    const QString fresh = signedIn.json()["token"].toString();
    EXPECT_EQ(send("GET", "/api/v1/user", fresh).status, 403);

    // The same token works once the block is lifted: blocking suspends tokens and does not revoke
    // them.
    block(ruth.id, false);
    EXPECT_EQ(send("GET", "/api/v1/user", fresh).status, 200);
}

TEST_F(AdminServiceTest, BlockingOrDemotingClosesTheUsersSocketsAndTheReconnectIsRefused)
{
    // Ruth must be an administrator here, or her subscription to the admin feed would be refused
    // at the auth step.
    store().database().execute(
        QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), ruth.id);
    const auto feed = subscribed(ruthToken, "private-admin.events");
    const auto session
        = subscribed(ruthToken, QStringLiteral("private-user.%1.session").arg(ruth.id));
    // The control: another user's socket on the same channel, which must survive Ruth's demotion.
    const auto mine = subscribed(fixture.token(), "private-admin.events");

    ASSERT_EQ(patchUser(ruth.id, {{"is_admin", false}}).status, 200);
    EXPECT_TRUE(feed->waitClosed());
    EXPECT_TRUE(session->waitClosed());
    EXPECT_EQ(feed->closeCode(), 4009);
    // Checked after both of Ruth's sockets have closed, so the closing has already taken place
    // when this one is found open.
    EXPECT_TRUE(mine->isOpen());

    // Demoted: the session channel is still theirs, the feed no longer.
    RawSocket again(QUrl(QStringLiteral("ws://127.0.0.1:%1/app/%2?protocol=7")
                             .arg(realtime().port())
                             .arg(realtime().appKey())));
    // Connecting needs only the app key; the user is first identified by the auth request. This
    // socket is never subscribed and only lends its id to the two refused requests below.
    ASSERT_TRUE(again.waitConnected());
    EXPECT_EQ(send("POST", "/api/v1/broadcasting/auth", ruthToken,
                  {{"socket_id", again.socketId()}, {"channel_name", "private-admin.events"}}, true)
                  .status,
        403);
    // Succeeds with the old token, which shows that demotion closes sockets but leaves the token
    // valid.
    const auto sessionAgain
        = subscribed(ruthToken, QStringLiteral("private-user.%1.session").arg(ruth.id));

    block(ruth.id);
    EXPECT_TRUE(sessionAgain->waitClosed());
    // After the block even her own session channel is refused, unlike after the demotion.
    EXPECT_EQ(send("POST", "/api/v1/broadcasting/auth", ruthToken,
                  {{"socket_id", again.socketId()},
                      {"channel_name", QStringLiteral("private-user.%1.session").arg(ruth.id)}},
                  true)
                  .status,
        403);
}

TEST_F(AdminServiceTest, EveryRequestIsLoggedOnceAndAnnouncedOnTheAdminChannel)
{
    const auto feed = subscribed(fixture.token(), "private-admin.events");
    // Subscribing made requests of its own, so frames already received are counted and the wait
    // below asks for four more.
    const int announcedBefore = int(feed->framesWithEvent("event.logged").size());

    QList<QPair<QByteArray, QString>> requests = {
        {"GET", "/api/v1/user"},
        {"GET", "/api/v1/admin/users"},
        {"GET", "/api/v1/admin/events?limit=0"},
        {"GET", "/api/v1/user"},
    };
    // Parallel to requests and statuses by index: Ruth's own profile, Ruth on an admin route, the
    // administrator with a bad limit, and a call with no token.
    const QString tokens[] = {ruthToken, ruthToken, fixture.token(), QString()};
    const int statuses[] = {200, 403, 422, 401};
    for (int i = 0; i < requests.size(); ++i)
        ASSERT_EQ(send(requests[i].first, requests[i].second, tokens[i]).status, statuses[i]);

    ASSERT_TRUE(waitUntil(
        [&] { return feed->framesWithEvent("event.logged").size() >= announcedBefore + 4; }));
    // Taken before the listing request, whose own announcement would otherwise become the last
    // frame and shift the pairing below.
    const QList<QJsonObject> frames = feed->framesWithEvent("event.logged");
    const HttpResult listed = send("GET", "/api/v1/admin/events?limit=1000", fixture.token());
    ASSERT_EQ(listed.status, 200);
    const QJsonArray events = listed.json()["events"].toArray();
    // Newest first: the listing itself is logged only after its own reply.
    ASSERT_GE(events.size(), 4);

    struct Expected {
        QString name;
        QString status;
        QString userId;
    };
    // In reverse order of sending, to match the listing. A 401, 403 or 422 all count as
    // client_error.
    const Expected expected[] = {
        {"roundtrip.user", "client_error", QString()},
        {"roundtrip.admin.events", "client_error", QString::number(fixture.user().id)},
        {"roundtrip.admin.users", "client_error", QString::number(ruth.id)},
        {"roundtrip.user", "success", QString::number(ruth.id)},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject logged = events[i].toObject();
        // The listing runs newest first and the frames oldest first, so they are paired from
        // opposite ends: events[0] goes with the last frame and with requests[3], events[3] with
        // the fourth frame from the end and requests[0].
        const QJsonObject announced
            = RawSocket::dataOf(frames[frames.size() - 1 - i])["event"].toObject();
        EXPECT_EQ(logged, announced);
        EXPECT_EQ(logged["category"].toString(), "api_call");
        EXPECT_EQ(logged["name"].toString(), expected[i].name);
        EXPECT_EQ(logged["status"].toString(), expected[i].status);
        EXPECT_EQ(logged["user_id"].toString(), expected[i].userId);
        // A null also reads as an empty string above, so this separately requires a real null for
        // the call without a token.
        EXPECT_EQ(logged["user_id"].isNull(), expected[i].userId.isEmpty());
        EXPECT_GE(logged["duration_ms"].toInteger(-1), 0);
        const QJsonObject metadata = logged["metadata"].toObject();
        const int index = 3 - i;
        EXPECT_EQ(metadata["method"].toString(), QString::fromLatin1(requests[index].first));
        // The logged path leaves out the query: "/api/v1/admin/events?limit=0" is stored as
        // "/api/v1/admin/events".
        EXPECT_EQ(metadata["path"].toString(), requests[index].second.section('?', 0, 0));
        EXPECT_EQ(metadata["status"].toInt(), statuses[index]);
    }
    // Ids are unique: nothing was logged twice.
    QSet<qint64> ids;
    for (const QJsonValue& event : events)
        ids.insert(event.toObject()["id"].toInteger());
    EXPECT_EQ(ids.size(), events.size());
}

TEST_F(AdminServiceTest, TelemetryRecordsJoinTheLogButTheUploadItselfDoesNot)
{
    const HttpResult uploaded = send("POST", "/api/v1/client-events", ruthToken,
        {{"events",
            QJsonArray {QJsonObject {{"client_created_at", "2025-06-10T11:59:00.000Z"},
                {"category", "detection"}, {"name", "detect.ok"}, {"duration_ms", 120},
                {"status", "success"}, {"metadata", QJsonObject {{"words", 4}}}}}}},
        true);
    ASSERT_EQ(uploaded.status, 201) << uploaded.body.constData();
    const QJsonArray events
        = send("GET", "/api/v1/admin/events?limit=10", fixture.token()).json()["events"].toArray();
    for (const QJsonValue& event : events)
        EXPECT_NE(event.toObject()["name"].toString(), "roundtrip.client-events");
    // The loop above passes on an empty list, so this is what gives it weight, besides guarding
    // the read of the first event.
    ASSERT_FALSE(events.isEmpty());
    const QJsonObject record = events[0].toObject();
    EXPECT_EQ(record["name"].toString(), "detect.ok");
    // The uploaded record names no user; the id comes from the token that sent it.
    EXPECT_EQ(record["user_id"].toString(), QString::number(ruth.id));
    EXPECT_EQ(record["duration_ms"].toInteger(), 120);
    EXPECT_EQ(record["metadata"].toObject()["words"].toInt(), 4);
}

TEST_F(AdminServiceTest, SystemNamesTheLocalStandIns)
{
    const QJsonObject system = send("GET", "/api/v1/admin/system", fixture.token()).json();
    EXPECT_FALSE(system["detection"].toObject()["gemini_model"].toString().isEmpty());
    // Only the type is checked, so the test holds whether or not a key is loaded.
    EXPECT_TRUE(system["detection"].toObject()["gemini_key_loaded"].isBool());
    EXPECT_FALSE(system["transcription"].toObject()["deepgram_model"].toString().isEmpty());
    EXPECT_EQ(system["environment"].toObject()["app_env"].toString(), "local");
    EXPECT_EQ(system["environment"].toObject()["ssm_path"].toString(), "");
}

// The transcription member says which recogniser runs and whether it can, never more than that.
TEST_F(AdminServiceTest, SystemSaysWhichRecogniserRunsAndWhetherItCan)
{
    // The last case names a model directory that does not exist: the chosen engine is still
    // reported by name, but as not ready.
    const struct {
        service::LocalSttOptions options;
        const char* engine;
        bool ready;
    } cases[] = {
        {{.engine = service::SttEngine::scripted}, "scripted", true},
        {{.engine = service::SttEngine::none}, "none", false},
        {{.engine = service::SttEngine::pocketSphinx, .modelDir = "/nonexistent/model"},
            "pocketsphinx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        // Options are replaced on the running service, and the next report must reflect them
        // without a restart.
        fixture.localService().stt().setOptions(c.options);
        const QJsonObject transcription = send("GET", "/api/v1/admin/system", fixture.token())
                                              .json()["transcription"]
                                              .toObject();
        EXPECT_EQ(transcription["engine"].toString(), c.engine);
        // Compared as a JSON value because toBool would turn a missing member into false and let
        // the two cases that are not ready pass.
        EXPECT_EQ(transcription["deepgram_key_loaded"], QJsonValue(c.ready));
        // An error text is present exactly when the engine is not ready.
        EXPECT_EQ(transcription["engine_error"].toString().isEmpty(), c.ready);
        EXPECT_FALSE(transcription["deepgram_model"].toString().isEmpty());
    }
}

// Needs no running service, as the name is computed from the route pattern alone.
// "/api/v1/sessions/{id}/end" loses its prefix and the {id} segment, and the remaining segments
// are joined by dots after "roundtrip". Hyphens within a segment stay.
TEST(EventLogNames, NameIsThePatternWithoutParameters)
{
    EXPECT_EQ(
        service::EventLog::requestEventName("/api/v1/sessions/{id}/end"), "roundtrip.sessions.end");
    EXPECT_EQ(
        service::EventLog::requestEventName("/api/v1/admin/users/{id}"), "roundtrip.admin.users");
    EXPECT_EQ(service::EventLog::requestEventName("/api/v1/user/display-settings"),
        "roundtrip.user.display-settings");
}

} // namespace
