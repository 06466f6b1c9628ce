/*
 * Checks the figures the service gives administrators about its event log, at three levels. The
 * first tests call the pure functions for percentiles, bucket widths and groups on events made in
 * memory. The route tests write rows straight into the log's table and ask a running local service
 * over HTTP, with its clock fixed so that windows and bucket starts are known exactly. The last
 * tests hold the figures kept between requests against a fresh read of the same table after each
 * kind of change, and limit how many rows the copy may read or hold.
 */
#include "service/admin/event_aggregates.h"
#include "service/admin/event_stats.h"
#include "service/store/service_store.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

namespace {

namespace stats = service::event_stats;

// The expected bucket times and windows below are worked out from this instant. It is a whole
// hour, so the ranges measured back from it start on round times.
const QDateTime kNow = QDateTime::fromString("2026-03-01T12:00:00.000Z", Qt::ISODateWithMs);

// Makes an event without a provider. The time may stay 0 because the grouped figures are not split
// by time.
service::StatEvent event(const QString& name, std::optional<qint64> durationMs,
    std::optional<QString> status = QStringLiteral("success"), qint64 atMs = 0)
{
    service::StatEvent e;
    e.atMs = atMs;
    e.category = QStringLiteral("external_call");
    e.name = name;
    e.durationMs = durationMs;
    e.status = status;
    return e;
}

TEST(EventStatsFigures, NearestRankPercentiles)
{
    // The rank is the percentage of the count, rounded up and counted from 1. Four values at 50
    // give rank 2, five give 2.5 and so rank 3, and three at 95 give 2.85 and so the last. No
    // values give no percentile rather than 0.
    struct Case {
        std::vector<qint64> values;
        int p;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        {{}, 50, std::nullopt},
        {{7}, 95, 7},
        {{1, 2, 3, 4}, 50, 2},
        {{1, 2, 3, 4, 5}, 50, 3},
        // rank ceil(0.95 × 20) = 19
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 95, 19},
        {{10, 20, 30}, 95, 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(event_range::percentile(c.values, c.p), c.expected)
            << c.values.size() << " " << c.p;
}

TEST(EventStatsFigures, EveryRangeCodeHasAtMostAbout120Buckets)
{
    for (const char* code : {"10m", "30m", "1h", "3h", "6h", "24h", "1w", "1m"}) {
        // Read without a check because each code in the list is a known one; an unknown code such
        // as "2h" gives no value, as tested below.
        const qint64 span = *event_range::rangeSeconds(code);
        const qint64 width = event_range::bucketSeconds(span);
        // The upper bound limits the size of a chart, the lower one keeps a range from being drawn
        // too coarsely. For 10 minutes the width is 5 s, and 600 / 5 is exactly 120.
        EXPECT_LE(span / width, 120) << code;
        EXPECT_GE(span / width, 60) << code;
    }
    EXPECT_EQ(event_range::bucketSeconds(600), 5);
    EXPECT_EQ(event_range::bucketSeconds(3600), 30);
    // Zero is a real answer here: "all" is a valid code without a fixed length, and callers have
    // to tell it from the missing value of an unknown code.
    EXPECT_EQ(event_range::rangeSeconds("all"), 0);
    EXPECT_FALSE(event_range::rangeSeconds("2h"));
    // A log older than any round width still gets about 120 buckets.
    EXPECT_LE(qint64(10) * 365 * 86400 / event_range::bucketSeconds(qint64(10) * 365 * 86400), 120);
}

TEST(EventStatsFigures, GroupsCountAverageAndCountUnderTheThresholdsExactly)
{
    std::vector<service::StatEvent> events;
    // 1000 is not under 1000; 499 is under 500.
    for (qint64 d : {499, 500, 999, 1000, 2999, 3000, 8000, 9000})
        events.push_back(event("gemini.detect_scripture", d));
    // This event, the one without a status and the one with a provider each form a group of their
    // own, because status and provider are part of what makes a group. With the eight successes
    // that gives four groups.
    events.push_back(event("gemini.detect_scripture", 4000, QStringLiteral("timeout")));
    events.push_back(event("gemini.detect_scripture", std::nullopt, std::nullopt));
    auto providerEvent = event("gemini.detect_scripture", 10);
    providerEvent.provider = QStringLiteral("local");
    events.push_back(providerEvent);

    const QJsonArray groups = stats::stats(events);
    ASSERT_EQ(groups.size(), 4);
    // The group with the most events comes first, which makes this the one with eight.
    const QJsonObject main = groups[0].toObject();
    EXPECT_EQ(main["status"].toString(), "success");
    EXPECT_TRUE(main["provider"].isNull());
    EXPECT_EQ(main["count"].toInteger(), 8);
    // (499 + 500 + 999 + 1000 + 2999 + 3000 + 8000 + 9000) / 8 = 3249.625
    EXPECT_EQ(main["avg_ms"].toInteger(), 3250);
    // Of eight values the median has rank 4, which is 1000, and no mean of the two middle values
    // is taken. For p95 the rank is 7.6 rounded up to 8, so it is the largest value.
    EXPECT_EQ(main["p50_ms"].toInteger(), 1000);
    EXPECT_EQ(main["p95_ms"].toInteger(), 9000);
    // Each threshold counts all durations below it, so the counts add up from one to the next.
    // Under 5000 there are six, and under 8000 still six, since 8000 itself is not under it.
    const QJsonObject under = main["under_ms"].toObject();
    EXPECT_EQ(under["500"].toInteger(), 1);
    EXPECT_EQ(under["1000"].toInteger(), 3);
    EXPECT_EQ(under["2000"].toInteger(), 4);
    EXPECT_EQ(under["3000"].toInteger(), 5);
    EXPECT_EQ(under["5000"].toInteger(), 6);
    EXPECT_EQ(under["8000"].toInteger(), 6);

    // A group without durations has no figures but still counts.
    for (const QJsonValue& value : groups) {
        const QJsonObject group = value.toObject();
        if (group["status"].isNull()) {
            EXPECT_EQ(group["count"].toInteger(), 1);
            EXPECT_TRUE(group["avg_ms"].isNull());
            EXPECT_TRUE(group["p95_ms"].isNull());
        }
    }
}

TEST(EventStatsFigures, DurationsPast32BitsStayExact)
{
    // This is 1099511627776, and the sum behind the average is twice that. A 32-bit step anywhere
    // on the way would change the result.
    const qint64 huge = qint64(1) << 40;
    const QJsonObject group = stats::stats({event("x.y", huge), event("x.y", huge)})[0].toObject();
    EXPECT_EQ(group["avg_ms"].toInteger(), huge);
    EXPECT_EQ(group["p95_ms"].toInteger(), huge);
}

// The service with its clock fixed at kNow and the log filled by hand.
class EventStatsRoutesTest : public ::testing::Test {
protected:
    // Static because the constructor calls it to build the fixture, before the members of this
    // class exist.
    static service::LocalServiceOptions fixedClock()
    {
        service::LocalServiceOptions options;
        options.clock = [] { return kNow; };
        return options;
    }

    // Makes the fixture's own user an administrator directly in the table and adds Ruth as an
    // ordinary account. From then on fixture.token() opens the admin routes and ruthToken does
    // not.
    EventStatsRoutesTest()
        : fixture(fixedClock())
    {
        db().execute(
            QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), fixture.user().id);
        ruth = store().createAccount({.firstName = "Ruth",
            .lastName = "Moab",
            .email = "ruth@example.org",
            .avatar = std::nullopt,
            .isAdmin = false});
        ruthToken = store().issueToken(ruth.id).plainText;
    }

    service::ServiceStore& store() { return fixture.localService().store(); }
    // This is the service's own database, so a row written here counts in the next request.
    SqlConnection& db() { return store().database(); }

    // An event `secondsAgo` before now.
    void seed(qint64 secondsAgo, const QString& category, const QString& name,
        std::optional<qint64> durationMs, std::optional<QString> status,
        std::optional<qint64> userId = {}, const QString& metadata = QStringLiteral("{}"))
    {
        // The same text goes into both time columns, so no figure can depend on which of the two a
        // query reads. It is UTC with milliseconds, the form the replies use too.
        const QString at = kNow.addSecs(-secondsAgo).toUTC().toString(Qt::ISODateWithMs);
        db().execute(QStringLiteral("INSERT INTO client_events (user_id, client_created_at, "
                                    "category, name, duration_ms, status, metadata, received_at) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            userId, at, category, name, durationMs, status, metadata, at);
    }

    HttpResult get(const QString& path, const QString& token)
    {
        return runTask(sendHttp(network, "GET", fixture.url(path), {}, jsonHeaders(token)));
    }
    // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. After a wrong
    // status the test goes on with whatever JSON came back.
    QJsonObject ok(const QString& path)
    {
        const HttpResult result = get(path, fixture.token());
        EXPECT_EQ(result.status, 200) << path.toStdString() << result.body.constData();
        return result.json();
    }

    // Gives an empty object when no series has the name; its bucket list is then empty and the
    // totals checked by the caller come out as 0.
    static QJsonObject seriesNamed(const QJsonObject& reply, const QString& name)
    {
        for (const QJsonValue& value : reply["series"].toArray()) {
            if (value.toObject()["name"].toString() == name)
                return value.toObject();
        }
        return {};
    }

    // The constructor body needs the fixture to create Ruth, so it is built first. The network
    // manager comes last and is destroyed before the service it talks to.
    LocalServiceFixture fixture;
    service::UserRecord ruth;
    QString ruthToken;
    QNetworkAccessManager network;
};

TEST_F(EventStatsRoutesTest, AnswerOnlyAdministratorsAndRefuseBadQueries)
{
    // The queries are valid ones, so the status depends on the token alone: 401 without one, 403
    // for Ruth and 200 for the administrator.
    const QString paths[] = {"/api/v1/admin/events/stats",
        "/api/v1/admin/events/timeseries?range=1h", "/api/v1/admin/events/detect-latency?range=1h"};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(get(path, QString()).status, 401);
        EXPECT_EQ(get(path, ruthToken).status, 403);
        EXPECT_EQ(get(path, fixture.token()).status, 200);
    }
    // A parameter that is there but empty is refused, although leaving out from altogether is
    // allowed and means the whole log. Range codes are matched by case, and a user id must be a
    // number as a whole, so text after the digits is refused too.
    const QString refused[] = {
        "/api/v1/admin/events/stats?from=yesterday",
        "/api/v1/admin/events/stats?from=",
        "/api/v1/admin/events/timeseries?range=2h",
        "/api/v1/admin/events/timeseries",
        "/api/v1/admin/events/timeseries?range=1h&user_id=abc",
        "/api/v1/admin/events/timeseries?range=1h&user_id=1%20OR%201",
        "/api/v1/admin/events/detect-latency?range=",
        "/api/v1/admin/events/detect-latency?range=1H",
    };
    for (const QString& path : refused) {
        const HttpResult result = get(path, fixture.token());
        EXPECT_EQ(result.status, 422) << path.toStdString();
        EXPECT_FALSE(result.json()["errors"].toObject().isEmpty()) << path.toStdString();
    }
}

TEST_F(EventStatsRoutesTest, StatsCoverTheWindowFromTheGivenStart)
{
    // With the start at 11:00 the row of 7200 s ago, at 10:00, falls outside. The successes left
    // are 800, 1200 and 2500: the median has rank 2, p95 rank 3, and the average is 4500 / 3 =
    // 1500.
    seed(30, "external_call", "gemini.detect_scripture", 800, "success");
    seed(60, "external_call", "gemini.detect_scripture", 1200, "success");
    seed(90, "external_call", "gemini.detect_scripture", 2500, "success");
    seed(120, "external_call", "gemini.detect_scripture", 9000, "timeout");
    seed(7200, "external_call", "gemini.detect_scripture", 100, "success");

    // Requests to the service are logged as well, so the reply can hold other groups; only those
    // of the detection are compared.
    const auto detectGroups = [](const QJsonObject& reply) {
        QList<QJsonObject> groups;
        for (const QJsonValue& value : reply["stats"].toArray()) {
            if (value.toObject()["name"].toString() == "gemini.detect_scripture")
                groups.append(value.toObject());
        }
        return groups;
    };
    const auto hour
        = detectGroups(ok("/api/v1/admin/events/stats?from=2026-03-01T11%3A00%3A00.000Z"));
    ASSERT_EQ(hour.size(), 2);
    EXPECT_EQ(hour[0]["count"].toInteger(), 3);
    EXPECT_EQ(hour[0]["p50_ms"].toInteger(), 1200);
    EXPECT_EQ(hour[0]["p95_ms"].toInteger(), 2500);
    EXPECT_EQ(hour[0]["avg_ms"].toInteger(), 1500);
    EXPECT_EQ(hour[0]["under_ms"].toObject()["1000"].toInteger(), 1);
    EXPECT_EQ(hour[1]["status"].toString(), "timeout");

    // Without a start the fourth success, 100 ms, counts too. The median of 100, 800, 1200 and
    // 2500 has rank 2 and drops to 800.
    const auto all = detectGroups(ok("/api/v1/admin/events/stats"));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0]["count"].toInteger(), 4);
    EXPECT_EQ(all[0]["p50_ms"].toInteger(), 800);
}

TEST_F(EventStatsRoutesTest, TimeseriesBucketsEveryRangeWithAndWithoutAUser)
{
    // Ruth: two calls 5 min ago (one failed), one 2 days ago; everyone else: one 20 min ago.
    seed(300, "api_call", "roundtrip.detect-gemini", 400, "success", ruth.id);
    seed(300, "api_call", "roundtrip.detect-gemini", 900, "error", ruth.id);
    seed(2 * 86400, "api_call", "roundtrip.detect-gemini", 300, "success", ruth.id);
    // Belongs to no user, so it counts in the chart of everyone and never in Ruth's.
    seed(1200, "api_call", "roundtrip.detect-gemini", 600, "success");
    // Lies exactly at the start of the 10 minute range, 11:50:00, and is expected in it, so the
    // start of a range is included.
    seed(600, "deploy", "ship_prod_web", std::nullopt, std::nullopt);

    struct Case {
        QString range;
        qint64 total;
        qint64 ruthTotal;
    };
    // The 10 minute range holds only the two calls of 5 minutes ago. From 30 minutes on the one of
    // 20 minutes ago joins, and from one week on the one of 2 days ago.
    const Case cases[] = {
        {"10m", 2, 2},
        {"30m", 3, 2},
        {"1h", 3, 2},
        {"3h", 3, 2},
        {"6h", 3, 2},
        {"24h", 3, 2},
        {"1w", 4, 3},
        {"1m", 4, 3},
        {"all", 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.toStdString());
        for (const bool forRuth : {false, true}) {
            QString path = "/api/v1/admin/events/timeseries?range=" + c.range;
            if (forRuth)
                path += "&user_id=" + QString::number(ruth.id);
            const QJsonObject reply = ok(path);
            EXPECT_EQ(reply["range"].toString(), c.range);
            const qint64 bucketSeconds = reply["bucket_seconds"].toInteger();
            // Has to stop the test, as the width is used as a divisor below.
            ASSERT_GT(bucketSeconds, 0);
            EXPECT_EQ(reply["to"].toString(), "2026-03-01T12:00:00.000Z");
            const QJsonObject series = seriesNamed(reply, "roundtrip.detect-gemini");
            const QJsonArray buckets = series["buckets"].toArray();
            // Buckets start at multiples of the width, not at the start of the range, so the limit
            // leaves some room above 120 for the ones cut off at the ends.
            EXPECT_LE(buckets.size(), 122);
            qint64 total = 0, failed = 0;
            qint64 previous = 0;
            for (const QJsonValue& value : buckets) {
                const QJsonObject bucket = value.toObject();
                const qint64 t = QDateTime::fromString(bucket["t"].toString(), Qt::ISODateWithMs)
                                     .toMSecsSinceEpoch();
                // Counted from the epoch, each start is a multiple of the width.
                EXPECT_EQ(t % (bucketSeconds * 1000), 0);
                // Zero marks that no bucket has been seen yet. From the second on, each starts one
                // width after the last, so times without events must come as buckets with a count
                // of 0 and not as gaps.
                if (previous != 0) {
                    EXPECT_EQ(t - previous, bucketSeconds * 1000);
                }
                previous = t;
                total += bucket["count"].toInteger();
                failed += bucket["fail_count"].toInteger();
            }
            EXPECT_EQ(total, forRuth ? c.ruthTotal : c.total);
            // The one failed call is Ruth's and lies within the shortest range, so it counts once
            // in every chart, with or without the user.
            EXPECT_EQ(failed, 1);
            // Deploys mark every user's charts, in any range that holds them.
            EXPECT_EQ(reply["deploy_markers"].toArray().size(), 1);
            EXPECT_EQ(reply["deploy_markers"][0]["kind"].toString(), "ship_prod_web");
        }
    }

    // The bucket holding the two calls of 5 min ago: a failure and the success's p95.
    const QJsonObject tenMinutes = ok("/api/v1/admin/events/timeseries?range=10m");
    ASSERT_EQ(tenMinutes["bucket_seconds"].toInteger(), 5);
    for (const QJsonValue& value :
        seriesNamed(tenMinutes, "roundtrip.detect-gemini")["buckets"].toArray()) {
        const QJsonObject bucket = value.toObject();
        // 11:55:00 is a multiple of 5 s, so the calls of 300 s ago fall into the bucket that
        // starts right there.
        if (bucket["t"].toString() == "2026-03-01T11:55:00.000Z") {
            EXPECT_EQ(bucket["count"].toInteger(), 2);
            EXPECT_EQ(bucket["fail_count"].toInteger(), 1);
            // The failed call took 900 ms and is left out; with it the figure would be 900.
            EXPECT_EQ(bucket["p95_ms"].toInteger(), 400);
        } else {
            EXPECT_EQ(bucket["count"].toInteger(), 0);
            EXPECT_TRUE(bucket["p95_ms"].isNull());
        }
    }
}

TEST_F(EventStatsRoutesTest, DetectLatencyCountsOutcomesAndTakesPercentilesOfSuccesses)
{
    // Results are found unless a test passes other metadata, so only the row with a result count
    // of 0 adds to the empty ones.
    const auto detect = [&](qint64 ago, std::optional<qint64> ms, const QString& status,
                            const QString& metadata = QStringLiteral("{\"result_count\": 2}")) {
        seed(ago, "external_call", "gemini.detect_scripture", ms, status, {}, metadata);
    };
    detect(100, 300, "success");
    detect(100, 500, "success", "{\"result_count\": 0}");
    detect(100, 700, "success");
    detect(100, 8000, "timeout");
    detect(200, 1000, "error");
    // Metadata that cannot be read must not fail the request: the row counts as a success and its
    // duration is used, but it is not counted as empty.
    detect(400, 2000, "success", "not json");
    // The older name counts as the same call.
    seed(4000, "external_call", "gemini_detect_scripture", 50, "success");

    const QJsonObject hour = ok("/api/v1/admin/events/detect-latency?range=1h");
    const QJsonObject kpis = hour["kpis"].toObject();
    // The six are the rows of the last 400 s. The older name was seeded 4000 s ago, just outside
    // the hour of 3600 s.
    EXPECT_EQ(kpis["total"].toInteger(), 6);
    EXPECT_EQ(kpis["success"].toInteger(), 4);
    EXPECT_EQ(kpis["timeout"].toInteger(), 1);
    EXPECT_EQ(kpis["error"].toInteger(), 1);
    EXPECT_EQ(kpis["empty"].toInteger(), 1);
    const QJsonArray buckets = hour["buckets"].toArray();
    // An hour has buckets of 30 s. Here only buckets with a success are listed, unlike in the time
    // series: the error at 11:56:40 gives none.
    ASSERT_EQ(buckets.size(), 2);
    EXPECT_EQ(buckets[0]["t"].toString(), "2026-03-01T11:53:00.000Z");
    EXPECT_EQ(buckets[0]["p50_ms"].toInteger(), 2000);
    EXPECT_EQ(buckets[1]["t"].toString(), "2026-03-01T11:58:00.000Z");
    // The calls of 100 s ago, at 11:58:20, fall into this bucket. Of the successes 300, 500 and
    // 700 the median is 500 and p95 the last; the timeout of 8000 ms takes no part.
    EXPECT_EQ(buckets[1]["p50_ms"].toInteger(), 500);
    EXPECT_EQ(buckets[1]["p95_ms"].toInteger(), 700);

    const QJsonObject all = ok("/api/v1/admin/events/detect-latency?range=all");
    EXPECT_EQ(all["kpis"]["total"].toInteger(), 7);
    // With no fixed length the range starts at the oldest detection, the one of 4000 s ago under
    // the older name.
    EXPECT_EQ(all["from"].toString(), "2026-03-01T10:53:20.000Z");

    const QJsonObject none = ok("/api/v1/admin/events/detect-latency?range=10m");
    EXPECT_EQ(none["kpis"]["total"].toInteger(), 6);
}

// However many names the log holds, each reply lists the busiest (and those the panels look up)
// and sums the rest into one row or series, counting every event.
TEST_F(EventStatsRoutesTest, EveryReplyListsTheBusiestNamesAndSumsTheRest)
{
    const QString other = QString::fromLatin1(stats::kOtherName);
    constexpr int kNames = 400;
    constexpr int kDeploys = 600;
    {
        // Writes about a thousand rows in one transaction, which is much faster than committing
        // each. The commit at the end of the block is needed, because the rows would be rolled
        // back without it.
        SqlTransaction transaction(db());
        for (int i = 0; i < kNames; ++i)
            seed(60, QStringLiteral("api_call"), QStringLiteral("name.%1").arg(i), 10 + i,
                QStringLiteral("success"));
        // The busiest, and a detection that is not.
        for (int i = 0; i < 5; ++i)
            seed(120, QStringLiteral("api_call"), QStringLiteral("busiest"), 7, std::nullopt);
        // There is just one detection against five events of the busiest name, and still it must
        // come first in each reply below, so its place is not owed to its count.
        seed(30, QStringLiteral("external_call"), QStringLiteral("gemini.detect_scripture"), 900,
            QStringLiteral("success"));
        // The higher the number, the newer the deploy: release.0 is 3000 s old and release.599 is
        // 2401 s old. All lie within the ranges asked for.
        for (int i = 0; i < kDeploys; ++i)
            seed(3000 - i, QStringLiteral("deploy"), QStringLiteral("release.%1").arg(i),
                std::nullopt, std::nullopt);
        transaction.commit();
    }
    // The requests are logged too, each after its reply.
    const QString all = QStringLiteral("SELECT COUNT(*) FROM client_events");
    const QString notDeploys = all + QStringLiteral(" WHERE category <> 'deploy'");

    struct Route {
        const char* path;
        const char* list;
        // The limit of the reply plus one, for the row or series that sums up the rest.
        qsizetype most;
        // Deploy events are groups of the statistics but markers of the series.
        QString counted;
    };
    // Each of these windows reaches back past the oldest seeded row, so the counts in a reply can
    // be compared with the whole table.
    const Route routes[] = {
        {"/api/v1/admin/events/stats", "stats", stats::kMaxStatRows + 1, all},
        {"/api/v1/admin/events/stats?from=2026-03-01T00:00:00.000Z", "stats",
            stats::kMaxStatRows + 1, all},
        {"/api/v1/admin/events/timeseries?range=24h", "series", stats::kMaxSeries + 1, notDeploys},
        {"/api/v1/admin/events/timeseries?range=all", "series", stats::kMaxSeries + 1, notDeploys},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.path);
        // Counted again for every route and before its request, since the requests before have
        // added events of their own.
        const qint64 logged = db().queryValue(route.counted).toLongLong();
        const HttpResult result = get(QString::fromLatin1(route.path), fixture.token());
        ASSERT_EQ(result.status, 200);
        EXPECT_LT(result.body.size(), 1024 * 1024);
        const QJsonArray listed = result.json()[QLatin1String(route.list)].toArray();
        EXPECT_EQ(listed.size(), route.most);
        qint64 counted = 0;
        QStringList names;
        for (const QJsonValue& value : listed) {
            names.append(value["name"].toString());
            // A series carries its counts in its buckets, a row of the statistics has a single
            // one. Either way the sum must come to the number of logged events, which shows that
            // none is lost when names are put together.
            if (value["buckets"].isArray()) {
                for (const QJsonValue& bucket : value["buckets"].toArray())
                    counted += bucket["count"].toInteger();
            } else {
                counted += value["count"].toInteger();
            }
        }
        EXPECT_EQ(counted, logged);
        EXPECT_EQ(names.first(), QStringLiteral("gemini.detect_scripture"));
        EXPECT_EQ(names.at(1), QStringLiteral("busiest"));
        EXPECT_EQ(names.last(), other);
        // A second entry under this name would mean that the rest was summed in parts.
        EXPECT_EQ(names.count(other), 1);
    }
    // The newest deploy markers, as many as a chart has room for.
    const QJsonArray markers
        = ok("/api/v1/admin/events/timeseries?range=24h")["deploy_markers"].toArray();
    ASSERT_EQ(markers.size(), stats::kMaxDeployMarkers);
    // The markers run from old to new, so the last is the newest deploy. Of the 600 it is the
    // oldest that are left out.
    EXPECT_EQ(markers.last()["kind"].toString(), QStringLiteral("release.%1").arg(kDeploys - 1));
    EXPECT_LT(QJsonDocument(ok("/api/v1/admin/events/detect-latency?range=all")).toJson().size(),
        64 * 1024);
}

TEST_F(EventStatsRoutesTest, ADetectionPassIsLoggedAsALocalExternalCall)
{
    // With an empty text the pass succeeds and finds nothing, so it counts both as a success and
    // as empty.
    const HttpResult result
        = runTask(sendHttp(network, "POST", fixture.url("/api/v1/detect-gemini"),
            QJsonDocument(QJsonObject {{"text", ""}}).toJson(), jsonHeaders(fixture.token())));
    ASSERT_EQ(result.status, 200) << result.body.constData();
    const QJsonObject latency = ok("/api/v1/admin/events/detect-latency?range=10m");
    EXPECT_EQ(latency["kpis"]["total"].toInteger(), 1);
    EXPECT_EQ(latency["kpis"]["success"].toInteger(), 1);
    EXPECT_EQ(latency["kpis"]["empty"].toInteger(), 1);

    auto row = db().statement(
        QStringLiteral("SELECT category, provider, status, metadata, user_id FROM client_events "
                       "WHERE name = 'gemini.detect_scripture'"));
    // Has to stop the test, since the columns can only be read once there is a row.
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.columnText(0), "external_call");
    EXPECT_EQ(row.columnText(1), "local");
    EXPECT_EQ(row.columnText(2), "success");
    // The default of -1 makes a missing result count fail here; a default of 0 would pass for the
    // expected value.
    EXPECT_EQ(QJsonDocument::fromJson(row.columnText(3).toUtf8())["result_count"].toInteger(-1), 0);
    EXPECT_EQ(row.columnInt64(4), fixture.user().id);
}

} // namespace

// The log trims in batches, so between trims the table holds a few records older than the
// newest it keeps; the figures count only those the log keeps, as its listing shows.
TEST(EventStatsKeep, FiguresCountOnlyTheRecordsTheLogKeeps)
{
    service::LocalServiceOptions options;
    options.clock = [] { return kNow; };
    // One less than the rows inserted below. They go straight into the table, past the log's own
    // trimming, so the extra row is still there when the request is answered.
    options.telemetry.storedEvents = 20;
    LocalServiceFixture fixture(options);
    SqlConnection& db = fixture.localService().store().database();
    db.execute(QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), fixture.user().id);
    const QString at = kNow.addSecs(-60).toUTC().toString(Qt::ISODateWithMs);
    for (int i = 1; i <= 21; ++i)
        db.execute(QStringLiteral("INSERT INTO client_events (client_created_at, category, name, "
                                  "duration_ms, status, metadata, received_at) "
                                  "VALUES (?, 'external_call', 'song.search', ?, 'success', "
                                  "'{}', ?)"),
            at, qint64(i * 10), at);

    QNetworkAccessManager network;
    const HttpResult result = runTask(sendHttp(network, "GET",
        fixture.url("/api/v1/admin/events/stats"), {}, jsonHeaders(fixture.token())));
    ASSERT_EQ(result.status, 200);
    // Stays empty when the group is missing, and the count below then fails.
    QJsonObject group;
    for (const QJsonValue& value : result.json()["stats"].toArray())
        if (value.toObject()["name"].toString() == "song.search")
            group = value.toObject();
    EXPECT_EQ(group["count"].toInteger(), 20); // the oldest, 10 ms, is past the limit
    // The rows kept run from 20 to 210 ms, which average 2300 / 20 = 115. With the oldest counted
    // it would be 2310 / 21 = 110.
    EXPECT_EQ(group["avg_ms"].toInteger(), 115);
}

namespace {

// The statistics in one order whatever the order of groups of equal size.
QJsonArray byGroupKey(QJsonArray groups)
{
    QList<QJsonValue> values(groups.begin(), groups.end());
    // Uses the fields that tell groups apart and leaves out the figures, so two lists that differ
    // only in a figure still line up. As JSON, a missing provider also stays distinct from an
    // empty one.
    const auto key = [](const QJsonValue& value) {
        const QJsonObject group = value.toObject();
        return QJsonDocument(
            QJsonObject {{"c", group["category"]}, {"n", group["name"]}, {"p", group["provider"]},
                {"m", group["model"]}, {"s", group["status"]}})
            .toJson(QJsonDocument::Compact);
    };
    std::stable_sort(values.begin(), values.end(),
        [&](const QJsonValue& a, const QJsonValue& b) { return key(a) < key(b); });
    return QJsonArray::fromVariantList(QVariantList(values.begin(), values.end()));
}

} // namespace

// The figures kept between requests equal those of a whole read of the table after every kind
// of change the log sees: rows added, rows past the limit hidden, rows trimmed, all rows gone,
// rows rolled back; also when the copy was first read whole ahead of any request, and when it
// follows the rows as they are inserted.
TEST(EventAggregatesKept, EqualAWholeReadOfTheLogAfterEveryChange)
{
    // Small enough that a few hundred rows go past it, which makes hidden and trimmed rows part of
    // the test.
    constexpr qint64 keep = 300;
    service::LocalServiceOptions options;
    options.clock = [] { return kNow; };
    LocalServiceFixture fixture(options);
    SqlConnection& db = fixture.localService().store().database();
    // Clears whatever the fixture may have logged, so the first comparison really is of an empty
    // log.
    db.execute(QStringLiteral("DELETE FROM client_events"));
    const qint64 userId = fixture.user().id;
    const qint64 nowMs = kNow.toMSecsSinceEpoch();

    // Both names of the detection are here, as the latency figures have to count them together.
    const char* const names[]
        = {"gemini.detect_scripture", "gemini_detect_scripture", "roundtrip.define", "song.search"};
    // Success stands twice so that about half of the rows with a status have it; the percentiles
    // need enough of them.
    const char* const statuses[] = {"success", "success", "timeout", "error"};
    // A fixed seed, so that a failure can be repeated by running the test again.
    quint32 random = 11;
    // The shift drops the lowest bits, which repeat after a few steps in a generator of this kind.
    // What is left is a 24-bit number, larger than any of the divisors used below.
    const auto next = [&random] { return (random = random * 1103515245u + 12345u) >> 8; };
    const auto add = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const int name = int(next() % 4);
            const bool deploy = next() % 40 == 0;
            // Up to 40 days back, so some rows are older than the 30 days of "1m" and only "all"
            // holds them. The times are drawn at random and do not follow the ids, so the oldest
            // row by id need not be the oldest by time.
            const qint64 agoMs = qint64(next() % (40 * 86400)) * 1000;
            const QString at = QDateTime::fromMSecsSinceEpoch(nowMs - agoMs, Qt::UTC)
                                   .toString(Qt::ISODateWithMs);
            // A multiple of 7 is stored as no duration, so groups with some durations missing are
            // covered too.
            const quint32 duration = next() % 5000;
            db.execute(QStringLiteral("INSERT INTO client_events (user_id, client_created_at, "
                                      "category, name, duration_ms, status, metadata, "
                                      "received_at, provider) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                next() % 2 ? std::optional<qint64>(userId) : std::nullopt, at,
                QString::fromLatin1(deploy ? "deploy" : "external_call"),
                QString::fromLatin1(deploy ? "ship_prod_backend" : names[name]),
                duration % 7 ? std::optional<qint64>(duration) : std::nullopt,
                next() % 9 ? std::optional<QString>(QString::fromLatin1(statuses[next() % 4]))
                           : std::nullopt,
                QStringLiteral("{\"result_count\": %1}").arg(next() % 3), at,
                name < 2 ? std::optional<QString>(QStringLiteral("local")) : std::nullopt);
        }
    };

    // Neither follows the connection nor is read ahead: it meets the changes to the table only
    // when a comparison asks it for figures.
    service::EventAggregates kept(keep);
    // Read whole when the log already holds rows past the limit, as at the service's start.
    service::EventAggregates warmed(keep);
    bool warmedYet = false;
    // Follows the connection before the first row is added, so it can take each row from the
    // insert itself. It is shared because follow() is handed the copy while the test goes on using
    // it.
    const auto followed = std::make_shared<service::EventAggregates>(keep);
    service::EventAggregates::follow(followed, db);
    // Asks one copy for all three kinds of figures and works out the same from a read of the table
    // with the same limits. The parameter hides the outer copy of the same name.
    const auto compareOne = [&](service::EventAggregates& kept, const char* when) {
        SCOPED_TRACE(when);
        for (const std::optional<qint64> fromMs :
            {std::optional<qint64>(), std::optional<qint64>(nowMs - 7 * 86400'000LL)}) {
            stats::Selection selection;
            selection.keep = keep;
            selection.fromMs = fromMs;
            // Makes the read that serves as the measure go through the whole table.
            selection.fullScan = true;
            // Both sides are sorted first, because groups with equal counts may come in either
            // order.
            EXPECT_EQ(byGroupKey(kept.stats(db, fromMs)),
                byGroupKey(stats::stats(stats::readGroups(db, selection))));
        }
        for (const char* range : {"24h", "1m", "all"}) {
            const qint64 span = *event_range::rangeSeconds(QString::fromLatin1(range));
            // "all" has a span of 0 and starts at the oldest event instead, but never after now.
            // An empty log starts at now.
            const qint64 fromMs = span > 0 ? nowMs - span * 1000
                                           : std::min(stats::oldestMs(db).value_or(nowMs), nowMs);
            // With an empty log the start equals now and the length would be 0, so at least one
            // second is passed on.
            const qint64 bucketMs
                = event_range::bucketSeconds(std::max<qint64>(1, (nowMs - fromMs) / 1000)) * 1000;
            for (const std::optional<qint64> user :
                {std::optional<qint64>(), std::optional(userId)}) {
                stats::Selection selection;
                selection.keep = keep;
                selection.fromMs = fromMs;
                selection.userId = user;
                selection.fullScan = true;
                // Carries no user id even when the series are for one user, since deploys are
                // marked on every chart.
                stats::Selection deploys;
                deploys.keep = keep;
                deploys.fromMs = fromMs;
                deploys.category = QStringLiteral("deploy");
                EXPECT_EQ(kept.timeseries(db, user, range, fromMs, nowMs, bucketMs),
                    stats::timeseries(stats::readCells(db, selection, fromMs, nowMs, bucketMs),
                        stats::read(db, deploys), range, fromMs, nowMs, bucketMs))
                    << range << (user ? " for one user" : "");
            }
            stats::Selection detect;
            detect.keep = keep;
            detect.fromMs = fromMs;
            // Both names have to be read here, or the measure would miss the rows under the older
            // one.
            detect.names = {QString::fromLatin1(event_range::kDetectEvent),
                QString::fromLatin1(event_range::kLegacyDetectEvent)};
            EXPECT_EQ(kept.detectLatency(db, range, fromMs, nowMs, bucketMs),
                stats::detectLatency(stats::read(db, detect), range, fromMs, nowMs, bucketMs))
                << range;
        }
    };
    const auto compare = [&](const char* when) {
        compareOne(kept, when);
        // Before it is warmed, this copy must be left alone: a comparison would make it read the
        // table while that is still small, and the case it stands for would be lost.
        if (warmedYet)
            compareOne(warmed, when);
        compareOne(*followed, when);
    };

    compare("empty");
    add(200);
    compare("first rows");
    // Followed from the start, the copy read none of them.
    EXPECT_EQ(followed->rowsRead(), 0);
    add(250); // past the limit: the oldest are hidden until a trim
    // The log now holds 450 rows, so this first read has to leave out the oldest 150.
    warmed.warm(db);
    warmedYet = true;
    compare("rows past the limit");
    // Keeps the newest rows by id: with 450 as the highest id, all below 151 go and 300 stay. None
    // of these was still counted, so the figures must not change.
    db.execute(QStringLiteral("DELETE FROM client_events WHERE id < "
                              "(SELECT MAX(id) FROM client_events) - ? + 1"),
        keep);
    compare("after a trim");
    // Nothing is compared between the insert and the trim, so a copy that only looks when asked
    // meets both changes at once.
    add(40);
    db.execute(QStringLiteral("DELETE FROM client_events WHERE id < "
                              "(SELECT MAX(id) FROM client_events) - ? + 1"),
        keep);
    compare("rows added and trimmed between two requests");
    db.execute(QStringLiteral("DELETE FROM client_events"));
    compare("all gone");
    add(30);
    compare("new rows after all were gone");

    // Taken before the rollback, to show later that the following copy got over it without reading
    // the table again.
    const qint64 readBefore = followed->rowsRead();
    {
        SqlTransaction transaction(db);
        // These rows are seen by the copy as they are inserted and must be taken back when the
        // transaction ends without a commit. The five added next get the same ids, so an id alone
        // does not prove that a row is already counted.
        add(20);
    } // rolled back
    add(5);
    compare("rows rolled back, then others with their ids");
    EXPECT_EQ(followed->rowsRead(), readBefore);
    {
        // A statement that fails halfway undoes its own rows without a word; the transaction
        // goes on and commits, and the next rows take the undone rows' ids.
        SqlTransaction transaction(db);
        add(3);
        // The first row of the statement is fine and the second fails on its missing time, which
        // undoes the first as well. The three rows added before stay and are committed.
        EXPECT_THROW(db.execute(QStringLiteral(
                         "INSERT INTO client_events (client_created_at, category, name, "
                         "received_at) VALUES ('x', 'api_call', 'song.search', 'x'), "
                         "(NULL, 'api_call', 'song.search', 'x')")),
            SqlError);
        transaction.commit();
    }
    // The number of rows read is not checked this time, as the copy may read the table again. The
    // six rows after that show that it goes on following.
    add(4);
    compare("rows a failed statement undid, then others with their ids");
    add(6);
    compare("rows after the copy was read again");

    // Rows deleted out of turn, as the log holds what callers without an account keep to their
    // share: the copy that follows the log's connection stops counting them at once.
    add(80);
    db.execute(QStringLiteral("DELETE FROM client_events WHERE id % 3 = 0 AND id > "
                              "(SELECT MAX(id) FROM client_events) - 120"));
    // From here on only the copy that follows the connection is compared.
    compareOne(*followed, "rows deleted out of turn");
    add(10);
    db.execute(QStringLiteral("DELETE FROM client_events WHERE id < "
                              "(SELECT MAX(id) FROM client_events) - ? + 1"),
        keep);
    compareOne(*followed, "rows added and trimmed after rows deleted out of turn");

    // Far more deleted out of turn than are left, some of groups no other row is of: the copy
    // gives back what they took and still counts as a whole read does.
    for (int round = 0; round < 8; ++round) {
        // Each round adds 300 rows, 100 of them in groups of a single row with a name never used
        // again. The delete then takes seven of every eight.
        add(200);
        for (int i = 0; i < 100; ++i)
            db.execute(QStringLiteral("INSERT INTO client_events (client_created_at, category, "
                                      "name, metadata, received_at) VALUES (?, 'c', ?, '{}', ?)"),
                kNow.toString(Qt::ISODateWithMs), QStringLiteral("churn.%1.%2").arg(round).arg(i),
                kNow.toString(Qt::ISODateWithMs));
        db.execute(QStringLiteral("DELETE FROM client_events WHERE id % 8 != 0 AND id > "
                                  "(SELECT MAX(id) FROM client_events) - 300"));
    }
    compareOne(*followed, "many rows and groups deleted out of turn");
    // The loop has put in 2400 rows and 800 new groups. Both bounds lie well below that, so a copy
    // that kept what was deleted would fail here even if its figures were right.
    EXPECT_LT(followed->held().rows, 1024 + 300);
    EXPECT_LT(followed->held().groups, 2 * 64 + 8);
}

// A copy read ahead at the service's start takes on the rows it followed while it read, of
// groups it had not seen yet as well as of those it had.
TEST(EventAggregatesKept, ACopyReadAheadTakesOnTheRowsFollowedMeanwhile)
{
    service::LocalServiceOptions options;
    options.clock = [] { return kNow; };
    LocalServiceFixture fixture(options);
    SqlConnection& db = fixture.localService().store().database();
    db.execute(QStringLiteral("DELETE FROM client_events"));
    const QString at = kNow.addSecs(-60).toUTC().toString(Qt::ISODateWithMs);
    const auto insert = [&](const char* name, qint64 durationMs) {
        db.execute(QStringLiteral("INSERT INTO client_events (client_created_at, category, name, "
                                  "duration_ms, status, metadata, received_at) "
                                  "VALUES (?, 'external_call', ?, ?, 'success', '{}', ?)"),
            at, QString::fromLatin1(name), durationMs, at);
    };
    insert("song.search", 10);
    insert("roundtrip.define", 20);
    // Two rows are in the table before the copy follows it and two more come before it is read.
    // The limit of 1000 is far above that, so no row is hidden.
    const auto followed = std::make_shared<service::EventAggregates>(1000);
    service::EventAggregates::follow(followed, db);
    insert("gemini.detect_scripture", 30);
    insert("song.search", 40);
    // Reads the whole table, which already holds the two rows the copy was told of. Each of them
    // must still count only once.
    followed->warm(db);
    insert("roundtrip.define", 50);
    // Two rows from before, two followed ahead of the read and one after it. A result of 7 would
    // mean that the middle two were counted twice.
    EXPECT_EQ(followed->held().counted, 5);

    stats::Selection selection;
    selection.keep = 1000;
    selection.fullScan = true;
    // Taken after the read ahead, which reads rows itself, so that only the request below is
    // measured.
    const qint64 readBefore = followed->rowsRead();
    EXPECT_EQ(byGroupKey(followed->stats(db, std::nullopt)),
        byGroupKey(stats::stats(stats::readGroups(db, selection))));
    // The rows followed while it read joined it: the request read none.
    EXPECT_EQ(followed->rowsRead(), readBefore);
}
