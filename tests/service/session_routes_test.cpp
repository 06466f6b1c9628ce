/*
 * Exercises the session, transcript, metrics and speech key routes of a local service over HTTP,
 * with a clock that moves only when a test moves it. A fixture runs the service and holds two
 * tokens for one account, so a test can act as two devices by choosing which token it sends.
 * Requests go through small helpers that return the reply, while usage, period start and row
 * counts are set or read straight in the service's store. Tests usually start a session, advance
 * the clock, then check the status, the metered seconds and the recorded end reason.
 */
#include "service/api/stt_keys.h"
#include "service/store/service_store.h"
#include "service/stt/local_stt_server.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/service_time.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>

namespace {

// The lambda holds its own share of the time object and reads `now` on each call, so a later
// change to it reaches a service that is already running.
service::LocalServiceOptions withClock(const std::shared_ptr<ServiceTime>& time)
{
    service::LocalServiceOptions options;
    options.clock = [time] { return time->now; };
    return options;
}

class SessionRoutesTest : public ::testing::Test {
protected:
    // The order of the members matters here: `time` must exist before the fixture takes its clock,
    // and the fixture before `store()` can issue the second token. Moving the declarations would
    // change the order of initialisation, whatever this list says.
    SessionRoutesTest()
        : time(std::make_shared<ServiceTime>())
        , fixture(withClock(time))
        , otherDevice(store().issueToken(fixture.user().id).plainText)
    { }

    service::ServiceStore& store() { return fixture.localService().store(); }

    // An empty token stands for the fixture's own, so these helpers cannot send a request with a
    // blank token.
    HttpResult post(const QString& path, const QJsonObject& body, QString token = {})
    {
        if (token.isEmpty())
            token = fixture.token();
        return runTask(sendHttp(network, "POST", fixture.url(path),
            QJsonDocument(body).toJson(QJsonDocument::Compact), jsonHeaders(token)));
    }
    HttpResult get(const QString& path, QString token = {})
    {
        if (token.isEmpty())
            token = fixture.token();
        return runTask(sendHttp(network, "GET", fixture.url(path), {}, jsonHeaders(token)));
    }
    HttpResult start(const QString& token = {}, bool force = false)
    {
        // Both devices send the same label, so what tells them apart in these tests is the token
        // and not the name.
        QJsonObject body {{"device_label", "Orlinde · macOS"}};
        // The member is left out altogether unless a takeover is asked for, so a plain start also
        // covers a body without it.
        if (force)
            body.insert("force_takeover", true);
        return post("/api/v1/sessions", body, token);
    }
    HttpResult end(const QString& id, const QString& reason = "manual", const QString& token = {})
    {
        return post("/api/v1/sessions/" + id + "/end", {{"reason", reason}}, token);
    }
    // A reply with no session gives an empty string rather than a failure, so check the status
    // before relying on the id.
    static QString idOf(const HttpResult& result)
    {
        return result.json()["session"].toObject()["id"].toString();
    }
    // Asks the user route instead of the table, so it checks the figure a client would see. A
    // reply without the member reads as 0.
    qint64 usedSeconds()
    {
        return get("/api/v1/user").json()["user"].toObject()["monthly_seconds_used"].toInteger();
    }
    // Writes both columns directly, which lets a test begin near or at the limit without running
    // up the seconds.
    void setUsage(qint64 used, qint64 limit)
    {
        store().database().execute(QStringLiteral("UPDATE users SET monthly_seconds_used = ?, "
                                                  "monthly_seconds_limit = ? WHERE id = ?"),
            used, limit, fixture.user().id);
    }
    void advance(qint64 ms) { time->now = time->now.addMSecs(ms); }

    std::shared_ptr<ServiceTime> time;
    LocalServiceFixture fixture;
    // A second token for the same user as `fixture.token()`: another device on the account, not
    // another account.
    QString otherDevice;
    QNetworkAccessManager network;
};

// `index` is both the client's index and the sequence order, so two chunks built with different
// indexes count as different ones, and the same index sent again is a repeat.
QJsonObject chunk(qint64 index, const QString& content)
{
    return QJsonObject {{"client_idx", index}, {"content", content}, {"start_time", 1.5},
        {"end_time", 2.25}, {"sequence_order", index},
        {"detections",
            QJsonArray {QJsonObject {{"book", "John"}, {"chapter", 3}, {"verse_start", 16},
                {"confidence", 0.9}, {"verified", true}}}}};
}

QJsonObject metric()
{
    return QJsonObject {{"text_window", "for god so loved"}, {"matches", QJsonArray {}},
        {"transcript_seen_at_ms", 1}, {"detect_requested_at_ms", 2}, {"detect_responded_at_ms", 3}};
}

} // namespace

TEST_F(SessionRoutesTest, StartsAndEndsASessionMeteringWholeSecondsOnce)
{
    setUsage(100, 1800);
    const HttpResult started = start();
    ASSERT_EQ(started.status, 201) << started.body.constData();
    const QJsonObject session = started.json()["session"].toObject();
    EXPECT_FALSE(session["id"].toString().isEmpty());
    EXPECT_EQ(session["started_at"].toString(), "2025-06-10T12:00:00.000Z");
    const QJsonObject usage = started.json()["usage"].toObject();
    EXPECT_EQ(usage["monthly_seconds_used"].toInteger(), 100);
    EXPECT_EQ(usage["monthly_seconds_limit"].toInteger(), 1800);

    // 90.7 s counts as 90 whole seconds, so the usage goes from 100 to 190 and the remaining 0.7 s
    // is dropped.
    advance(90'700);
    const HttpResult ended = end(session["id"].toString());
    ASSERT_EQ(ended.status, 200) << ended.body.constData();
    EXPECT_EQ(ended.json()["usage"].toObject()["monthly_seconds_used"].toInteger(), 190);
    EXPECT_EQ(usedSeconds(), 190);

    // A retry after a lost reply succeeds with the same figures and meters nothing more.
    advance(60'000);
    // The retry gives another reason on purpose: the reply must still say "manual", because the
    // first end settles both the reason and the seconds.
    const HttpResult again = end(session["id"].toString(), "quota_exhausted");
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["usage"].toObject()["monthly_seconds_used"].toInteger(), 190);
    EXPECT_EQ(again.json()["session"].toObject()["end_reason"].toString(), "manual");
}

TEST_F(SessionRoutesTest, AnotherDevicesSessionConflictsUntilItIsTakenOver)
{
    const HttpResult first = start(otherDevice);
    ASSERT_EQ(first.status, 201);
    advance(30'000);

    const HttpResult refused = start();
    ASSERT_EQ(refused.status, 409);
    EXPECT_FALSE(refused.json()["message"].toString().isEmpty());
    const QJsonObject conflicting = refused.json()["conflicting_session"].toObject();
    EXPECT_EQ(conflicting["device_label"].toString(), "Orlinde · macOS");
    EXPECT_EQ(conflicting["started_at"].toString(), "2025-06-10T12:00:00.000Z");

    const HttpResult taken = start({}, true);
    ASSERT_EQ(taken.status, 201) << taken.body.constData();
    EXPECT_NE(idOf(taken), idOf(first));
    // Taking over closes the first session at that moment and meters its 30 s to the account both
    // devices share.
    EXPECT_EQ(usedSeconds(), 30);

    // The device that lost its session ends it as it always does: already over, still fine.
    const HttpResult kicked = end(idOf(first), "kicked", otherDevice);
    ASSERT_EQ(kicked.status, 200);
    EXPECT_EQ(kicked.json()["session"].toObject()["end_reason"].toString(), "kicked");
}

TEST_F(SessionRoutesTest, StaleSessionsOfThisDeviceOrASignedOutOneAreClosedFirst)
{
    const HttpResult before = start();
    ASSERT_EQ(before.status, 201);
    advance(5'000);
    // The program quit mid-session and starts again: the old session is closed, not a conflict.
    const HttpResult resumed = start();
    ASSERT_EQ(resumed.status, 201) << resumed.body.constData();
    // This end asks for "manual" but gets "stale" back, which shows that the second start had
    // already closed the session. The clock has not moved since, so the usage is the 5 s it ran.
    EXPECT_EQ(end(idOf(before)).json()["session"].toObject()["end_reason"].toString(), "stale");
    EXPECT_EQ(usedSeconds(), 5);

    // The other device signs out without ending its session.
    ASSERT_EQ(end(idOf(resumed)).status, 200);
    ASSERT_EQ(start(otherDevice).status, 201);
    // The logout drops the token while its session is still open. The start that follows is not
    // forced, so its 201 shows that such a session no longer conflicts.
    ASSERT_EQ(post("/api/v1/auth/logout", {}, otherDevice).status, 200);
    EXPECT_EQ(start().status, 201);
}

TEST_F(SessionRoutesTest, AUsedUpQuotaRefusesTheStart)
{
    // Usage equal to the limit is already used up: 1800 of 1800 is refused, not only 1801.
    setUsage(1800, 1800);
    const HttpResult refused = start();
    EXPECT_EQ(refused.status, 429);
    EXPECT_FALSE(refused.json()["message"].toString().isEmpty());

    // A new month starts the count again.
    store().database().execute(
        QStringLiteral("UPDATE users SET current_period_start = ? WHERE id = ?"),
        QStringLiteral("2025-05-01T00:00:00.000Z"), fixture.user().id);
    // The clock stands at 10 June 2025, more than a month after the period start just written, so
    // the start resets the usage from 1800 to 0 and then passes the quota check.
    const HttpResult started = start();
    ASSERT_EQ(started.status, 201);
    EXPECT_EQ(started.json()["usage"].toObject()["monthly_seconds_used"].toInteger(), 0);
}

// A session the recogniser cannot transcribe is refused before it opens: it would only count the
// month's hours while nothing is heard. The console shows the message.
TEST_F(SessionRoutesTest, ASessionIsRefusedWhileTheRecogniserCannotRun)
{
    const struct {
        const char* name;
        service::LocalSttOptions options;
        const char* says;
    } cases[] = {
        {"built without one", {.engine = service::SttEngine::none}, "no speech recogniser"},
        {"model missing",
            {.engine = service::SttEngine::pocketSphinx, .modelDir = "/nonexistent/model"},
            "/nonexistent/model"},
    };
    // A usage other than zero lets the check after the loop catch a refused start that either adds
    // seconds or resets the count.
    setUsage(100, 1800);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.localService().stt().setOptions(c.options);
        const HttpResult refused = start();
        EXPECT_EQ(refused.status, 503) << refused.body.constData();
        EXPECT_TRUE(refused.json()["message"].toString().contains(c.says))
            << refused.body.constData();
        // The refusal must come before the insert, so the table stays empty through both cases; no
        // session has been opened earlier in this test.
        auto opened = store().database().statement(
            QStringLiteral("SELECT COUNT(*) FROM transcription_sessions"));
        ASSERT_TRUE(opened.step());
        EXPECT_EQ(opened.columnInt64(0), 0);
    }
    EXPECT_EQ(usedSeconds(), 100);

    // Same account and same usage with an engine that can run: the start now succeeds, so the
    // refusals came from the recogniser alone.
    fixture.localService().stt().setOptions({.engine = service::SttEngine::scripted});
    EXPECT_EQ(start().status, 201);
}

TEST_F(SessionRoutesTest, EndRefusesBadReasonsAndSessionsThatAreNotTheCallers)
{
    const QString id = idOf(start());
    const HttpResult badReason = end(id, "bored");
    EXPECT_EQ(badReason.status, 422);
    EXPECT_TRUE(badReason.json()["errors"].toObject().contains("reason"));
    EXPECT_EQ(end("no-such-session").status, 404);

    service::NewAccount stranger;
    stranger.email = QStringLiteral("stranger@orlinde.local");
    const qint64 strangerId = store().createAccount(stranger).id;
    const QString strangerToken = store().issueToken(strangerId).plainText;
    // A session of another account answers 404, just as an unknown id does, so the reply does not
    // reveal that the id exists.
    EXPECT_EQ(end(id, "manual", strangerToken).status, 404);
    EXPECT_EQ(post("/api/v1/sessions/" + id + "/transcript-batch", {{"chunks", QJsonArray {}}},
                  strangerToken)
                  .status,
        404);
}

TEST_F(SessionRoutesTest, TranscriptBatchesAreStoredOncePerChunk)
{
    const QString id = idOf(start());
    const QString path = "/api/v1/sessions/" + id + "/transcript-batch";
    const QJsonObject batch {
        {"chunks", QJsonArray {chunk(0, "In the beginning"), chunk(1, "was")}}};
    const HttpResult first = post(path, batch);
    ASSERT_EQ(first.status, 200) << first.body.constData();
    EXPECT_EQ(first.json()["stored"].toInt(), 2);
    // The same batch again, as after a reply that never arrived.
    EXPECT_EQ(post(path, batch).json()["stored"].toInt(), 0);
    // The reply's count alone would not show duplicates, so the rows are counted too.
    // `MIN(content)` picks the text that sorts first, "In the beginning" before "was", to check
    // that the content was kept.
    auto rows = store().database().statement(
        QStringLiteral("SELECT COUNT(*), MIN(content) FROM transcript_chunks WHERE session_id = ?"),
        id);
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.columnInt64(0), 2);
    EXPECT_EQ(rows.columnText(1), "In the beginning");
}

TEST_F(SessionRoutesTest, BatchesAreValidatedAndCapped)
{
    const QString id = idOf(start());
    const QString transcript = "/api/v1/sessions/" + id + "/transcript-batch";
    const QString metrics = "/api/v1/sessions/" + id + "/detect-metrics-batch";

    QJsonObject noContent = chunk(1, "x");
    noContent.remove("content");
    // Built with client index 2 but sent as the only chunk, so its error is expected under
    // `chunks.0`: the path in an error key counts positions in the array from 0, not client
    // indexes.
    QJsonObject badDetection = chunk(2, "x");
    badDetection["detections"] = QJsonArray {QJsonObject {{"book", "John"}, {"chapter", 1.5}}};
    QJsonObject badMetric = metric();
    badMetric["detect_requested_at_ms"] = "soon";
    const struct {
        const char* name;
        QString path;
        QJsonObject body;
        QString badMember;
    } cases[] = {
        {"no chunks", transcript, {}, "chunks"},
        {"a chunk without content", transcript, {{"chunks", QJsonArray {chunk(0, "a"), noContent}}},
            "chunks.1.content"},
        {"a detection with a fractional chapter", transcript,
            {{"chunks", QJsonArray {badDetection}}}, "chunks.0.detections.0.chapter"},
        {"a metric with a text stamp", metrics, {{"metrics", QJsonArray {metric(), badMetric}}},
            "metrics.1.detect_requested_at_ms"},
    };
    // Only the presence of the named key is checked, so a body may raise other errors as well
    // without failing its case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult result = post(c.path, c.body);
        EXPECT_EQ(result.status, 422);
        EXPECT_TRUE(result.json()["errors"].toObject().contains(c.badMember))
            << result.body.constData();
    }

    QJsonArray manyChunks;
    for (int i = 0; i < 5001; ++i)
        manyChunks.append(chunk(i, "a"));
    EXPECT_EQ(post(transcript, {{"chunks", manyChunks}}).status, 413);
    QJsonArray manyMetrics;
    for (int i = 0; i < 1001; ++i)
        manyMetrics.append(metric());
    EXPECT_EQ(post(metrics, {{"metrics", manyMetrics}}).status, 413);
    // Dropping one of the 1001 metrics leaves 1000, which is accepted, so the cap itself is still
    // allowed and only more than that gives 413.
    manyMetrics.removeLast();
    EXPECT_EQ(post(metrics, {{"metrics", manyMetrics}}).status, 200);
}

TEST_F(SessionRoutesTest, SpeechKeysLookLikeJwtsAndExpireInMinutes)
{
    const HttpResult result = get("/api/v1/config/stt-key");
    ASSERT_EQ(result.status, 200);
    const QString key = result.json()["key"].toString();
    // A JWT is three base64url parts joined by two dots, and "ey" is how an encoded JSON object
    // that opens with `{"` begins.
    EXPECT_TRUE(key.startsWith("ey"));
    EXPECT_EQ(key.count('.'), 2);
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9._~-]+$").match(key).hasMatch())
        << key.toStdString();
    EXPECT_NE(get("/api/v1/config/stt-key").json()["key"].toString(), key);
    // The model named is the recogniser that hears the stream, not a hosted one.
    EXPECT_EQ(result.json()["model"].toString(), fixture.localService().stt().engineName());

    // A second key has been issued by now, and the first still names its owner: a new key does not
    // cancel an earlier one.
    EXPECT_EQ(service::sttKeyOwner(store(), key), fixture.user().id);
    EXPECT_EQ(service::sttKeyOwner(store(), key + "x"), std::nullopt);
    // Moves the clock 660,000 ms, or 11 minutes, past the issue of the key; the same key that had
    // an owner a moment ago now has none.
    advance(11 * 60 * 1000);
    EXPECT_EQ(service::sttKeyOwner(store(), key), std::nullopt);
}
