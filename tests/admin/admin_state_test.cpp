/*
 * Checks the client side of the admin pages: repositories that turn calls into HTTP requests, and
 * state holders that turn the replies into what a page shows. The fixture points the API client at
 * a scripted local server and puts a fake clock into the container. A test of a holder reads it
 * from the container, which starts its first load, and then compares the requests the server
 * recorded with the state the holder ends in. Replies arrive through the event loop, so a test has
 * to run a task or wait before it looks at the state.
 */
#include "core/async/clock.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "features/admin/data/admin_repository.h"
#include "features/admin/providers/admin_events_chart.h"
#include "features/admin/providers/admin_people.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock_provider.h"
#include "support/json_reply.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Builds a user as the service would send it. The two limits are fixed because the tests here only
// vary the name, the email and the two flags.
QJsonObject userRecord(const QString& id, const QString& first, const QString& last,
    const QString& email, bool blocked = false, bool admin = false)
{
    return {{"id", id}, {"first_name", first}, {"last_name", last}, {"email", email},
        {"is_blocked", blocked}, {"is_admin", admin}, {"monthly_seconds_limit", 90},
        {"image_storage_limit_bytes", 104857600}};
}

// Builds a reply with one series holding one bucket. A test that answers several requests gives
// each its own count, so the count found in the state tells which reply was applied.
QByteArray timeseries(const QString& range, int count = 1)
{
    return json({{"range", range}, {"bucket_seconds", 60}, {"to", "2025-06-10T12:00:00Z"},
        {"series",
            QJsonArray {QJsonObject {{"name", range},
                {"buckets",
                    QJsonArray {QJsonObject {
                        {"t", "2025-06-10T11:59:00Z"}, {"count", count}, {"fail_count", 0}}}}}}}});
}

// Has neither outcome counts nor buckets; the chart tests rely on the reader taking such a reply
// as valid.
QByteArray latency()
{
    return json({{"range", "1h"}, {"bucket_seconds", 60}, {"to", "2025-06-10T12:00:00Z"}});
}

// The holders over a scripted service, with a fake clock.
class AdminStateTest : public ::testing::Test {
protected:
    // The override has to be in place before a test first reads a provider that needs the client.
    // The members are already built when this body runs, so the server has its address by then.
    AdminStateTest()
    {
        container.overrideWith(apiClientProvider,
            [this](Ref&) { return std::make_unique<ApiClient>(server.baseUrl()); });
    }
    // Returns the paths with their query strings, in the order the server recorded them. The empty
    // default prefix matches every path.
    QList<QByteArray> paths(const QByteArray& prefix = {}) const
    {
        QList<QByteArray> seen;
        for (const auto& request : server.requests()) {
            if (request.path.startsWith(prefix))
                seen.append(request.path);
        }
        return seen;
    }

    // The order of these members matters: the clock is installed into the container, so it follows
    // it, and the container is destroyed before the server its clients talk to.
    ScriptedHttpServer server;
    ProviderContainer container;
    FakeClock& clock = useFakeClock(container);
};

TEST_F(AdminStateTest, RepositorySendsThePathsAndBodiesOfTheService)
{
    // An update needs a user in its reply or it throws, so PATCH gets one. The bare object for
    // everything else is enough for the statistics and the list, but not for the two chart reads.
    server.setScript([](const ScriptedHttpServer::Request& request) {
        if (request.method == "PATCH")
            return ScriptedHttpServer::reply(
                200, json({{"user", userRecord("7", "A", "B", "a@b")}}));
        return ScriptedHttpServer::reply(200, "{}");
    });
    ApiClient& api = container.read(apiClientProvider);
    AdminRepository people(api);
    AdminEventsRepository events(api);

    // The four updates go from all fields to none. An absent value must be left out of the body,
    // while false must be sent, since it is a change in its own right.
    runTask(people.updateUser("7", 60, 1048576, true, false));
    runTask(people.updateUser("7", std::nullopt, std::nullopt, std::nullopt, false));
    runTask(people.updateUser("7"));
    runTask(people.updateUser("a/b?c"));
    EXPECT_EQ(server.requests()[0].body,
        R"({"monthly_seconds_limit":60,"image_storage_limit_bytes":1048576,"is_blocked":true,"is_admin":false})");
    EXPECT_EQ(server.requests()[1].body, R"({"is_admin":false})");
    EXPECT_EQ(server.requests()[2].body, "{}");
    // The slash and the question mark are escaped, so the id stays one path segment instead of
    // starting a new segment or a query.
    EXPECT_EQ(server.requests()[3].path, "/api/v1/admin/users/a%2Fb%3Fc");

    // An empty reply is no time series: the reader refuses it.
    EXPECT_THROW(runTask(events.timeseries("1h", QStringLiteral("two words"))), AdminReadException);
    runTask(events.stats(std::nullopt));
    // Seven milliseconds must come out as .007, with the leading zeros kept.
    runTask(events.stats(QDateTime(QDate(2025, 6, 10), QTime(12, 0, 5, 7), Qt::UTC)));
    EXPECT_THROW(runTask(events.detectLatency("all")), AdminReadException);
    runTask(events.list());
    EXPECT_EQ(paths("/api/v1/admin/events"),
        (QList<QByteArray> {"/api/v1/admin/events/timeseries?range=1h&user_id=two+words",
            "/api/v1/admin/events/stats",
            "/api/v1/admin/events/stats?from=2025-06-10T12%3A00%3A05.007Z",
            "/api/v1/admin/events/detect-latency?range=all", "/api/v1/admin/events?limit=200"}));
}

TEST_F(AdminStateTest, UserListIsLenientButAMalformedUserFailsTheCall)
{
    ApiClient& api = container.read(apiClientProvider);
    AdminRepository people(api);
    // A list that is not an array counts as no users. In the next reply the number and the null
    // are skipped and the object is kept, although its id is a number, which leaves one user.
    server.answerAlways(ScriptedHttpServer::reply(200, R"({"users": "none"})"));
    EXPECT_TRUE(runTask(people.listUsers()).isEmpty());
    server.answerAlways(ScriptedHttpServer::reply(200, R"({"users": [1, {"id": 2}, null]})"));
    EXPECT_EQ(runTask(people.listUsers()).size(), 1);
    // Here the entry is an object but its email has the wrong type, and that fails the whole call
    // instead of dropping the one user.
    server.answerAlways(ScriptedHttpServer::reply(200, R"({"users": [{"email": []}]})"));
    EXPECT_THROW(runTask(people.listUsers()), AdminReadException);
    server.answerAlways(ScriptedHttpServer::reply(200, R"({"user": null})"));
    EXPECT_THROW(runTask(people.updateUser("1")), AdminReadException);
}

TEST_F(AdminStateTest, PeopleLoadsFiltersAndReplacesAnEditedUserInPlace)
{
    QJsonArray users {userRecord("1", "Naomi", "Bethlehem", "naomi@example.org"),
        userRecord("2", "Ruth", "Moab", "RUTH@example.org", true),
        userRecord("3", "Boaz", "", "boaz@example.org", false, true)};
    // The list reply never changes and still has Naomi unblocked, so a blocked Naomi later on can
    // only come from the reply to the PATCH.
    server.setScript([&](const ScriptedHttpServer::Request& request) {
        if (request.method == "PATCH")
            return ScriptedHttpServer::reply(200,
                json({{"user", userRecord("1", "Naomi", "Bethlehem", "naomi@example.org", true)}}));
        return ScriptedHttpServer::reply(200, json({{"users", users}}));
    });
    // Reading the provider starts the load. No reply can have been handled yet, so the state is
    // still loading on the next line.
    AdminPeople& people = container.read(adminPeopleProvider);
    EXPECT_TRUE(people.state().loading);
    ASSERT_TRUE(waitUntil([&] { return !people.state().loading; }));
    ASSERT_EQ(people.state().users.size(), 3);

    const auto ids = [&] {
        QStringList shown;
        for (const AdminUser& u : people.state().filtered())
            shown.append(u.id);
        return shown;
    };
    struct Case {
        const char* search;
        AdminFilter filter;
        QStringList shown;
    };
    // The search ignores case and outer blanks and runs across the full name: "mI bEtH" is found
    // in "Naomi Bethlehem". The letter "o" is in all three names, so the last case shows that
    // search and filter must both match, as Ruth is blocked.
    const Case cases[] = {
        {"   ", AdminFilter::all, {"1", "2", "3"}},
        {"mI bEtH", AdminFilter::all, {"1"}},
        {"ruth@", AdminFilter::all, {"2"}},
        {"", AdminFilter::blocked, {"2"}},
        {"", AdminFilter::active, {"1", "3"}},
        {"", AdminFilter::admins, {"3"}},
        {"o", AdminFilter::active, {"1", "3"}},
    };
    for (const Case& c : cases) {
        people.setSearch(c.search);
        people.setFilter(c.filter);
        EXPECT_EQ(ids(), c.shown) << c.search;
    }

    // Only the search is cleared. The filter is still the active one from the last case, which is
    // why Naomi leaves the shown list once she is blocked and only Boaz remains.
    people.setSearch("");
    runTask(people.updateUser("1", std::nullopt, std::nullopt, true));
    EXPECT_EQ(people.state().users[0].id, "1");
    EXPECT_TRUE(people.state().users[0].isBlocked);
    EXPECT_EQ(ids(), QStringList({"3"}));

    // A failed reload keeps the list beside the fixed message.
    server.answerAlways(ScriptedHttpServer::reply(500, R"({"message": "down"})"));
    // The task ends without throwing; the failure shows only in the state, and the server's own
    // "down" does not reach it.
    runTask(people.load());
    EXPECT_EQ(people.state().error, AdminPeople::kLoadError);
    EXPECT_EQ(people.state().users.size(), 3);
    EXPECT_FALSE(people.state().loading);
}

TEST_F(AdminStateTest, ChartFetchesTogetherPollsAndRestartsThePollOnARangeChange)
{
    // The reply names the range "x", which the chart never asks for, and its data is still taken.
    server.setScript([](const ScriptedHttpServer::Request& request) {
        if (request.path.contains("timeseries"))
            return ScriptedHttpServer::reply(200, timeseries("x"));
        return ScriptedHttpServer::reply(200, latency());
    });
    AdminEventsChartNotifier& chart = container.read(adminEventsChartProvider);
    ASSERT_TRUE(waitUntil([&] { return !chart.state().loading; }));
    EXPECT_TRUE(chart.state().data);
    // One fetch is two requests, one for the series and one for the latency. The counts below go
    // up in twos for that reason.
    EXPECT_EQ(server.requests().size(), 2);

    // The chart already shows "1h", so choosing it again sends nothing.
    runTask(chart.setRange("1h"));
    EXPECT_EQ(server.requests().size(), 2);

    // Half a poll period passes before the range changes. A poll that was not restarted would fire
    // 30 s after the change, within the 59 s stepped through below.
    clock.advance(30'000);
    runTask(chart.setRange("3h"));
    EXPECT_EQ(paths().mid(2),
        (QList<QByteArray> {"/api/v1/admin/events/timeseries?range=3h",
            "/api/v1/admin/events/detect-latency?range=3h"}));
    clock.advance(59'000);
    // Gives a poll that fired too early the chance to send its requests; without this the count
    // could be read before they arrive.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests().size(), 4);
    clock.advance(1'000);
    // The sixtieth second after the change sets off the poll. The test holds no task for it, so it
    // waits for the requests: four before and two new ones.
    ASSERT_TRUE(server.waitForRequests(6));

    runTask(chart.setUserId(QStringLiteral("7")));
    runTask(chart.setUserId(std::nullopt));
    // Only the series requests are looked at, so the positions from the end do not depend on the
    // latency requests sent beside them. Clearing the user drops user_id and keeps the range.
    const QList<QByteArray> series = paths("/api/v1/admin/events/timeseries");
    EXPECT_EQ(series[series.size() - 2], "/api/v1/admin/events/timeseries?range=3h&user_id=7");
    EXPECT_EQ(series.last(), "/api/v1/admin/events/timeseries?range=3h");

    chart.toggleSeriesVisible("detect");
    chart.toggleSeriesVisible("detect");
    EXPECT_TRUE(chart.state().hiddenSeries.isEmpty());
}

TEST_F(AdminStateTest, OneFailingRequestFailsTheFetchAndKeepsTheData)
{
    // The script holds this by reference, so flipping it changes the answer to the next latency
    // request.
    bool latencyFails = false;
    server.setScript([&](const ScriptedHttpServer::Request& request) {
        if (request.path.contains("timeseries"))
            return ScriptedHttpServer::reply(200, timeseries("1h", 5));
        if (latencyFails)
            return ScriptedHttpServer::reply(500, R"({"message": "latency down"})");
        return ScriptedHttpServer::reply(200, latency());
    });
    AdminEventsChartNotifier& chart = container.read(adminEventsChartProvider);
    ASSERT_TRUE(waitUntil([&] { return !chart.state().loading; }));
    const auto before = chart.state().data;

    latencyFails = true;
    // The series request succeeds and only the latency one fails. The good half must not be
    // applied alone, so the data stays that of the first fetch.
    runTask(chart.setRange("6h"));
    EXPECT_FALSE(chart.state().loading);
    ASSERT_TRUE(chart.state().error);
    EXPECT_TRUE(chart.state().error->contains("latency down"));
    EXPECT_EQ(chart.state().data, before);

    latencyFails = false;
    runTask(chart.fetch());
    EXPECT_FALSE(chart.state().error);
}

TEST_F(AdminStateTest, RepliesForAnotherRangeOrOlderThanOneAppliedAreDropped)
{
    // Every request waits until the test answers it.
    server.setScript(
        [](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::stall(); });
    AdminEventsChartNotifier& chart = container.read(adminEventsChartProvider);
    // Waiting for each pair before the next fetch starts fixes the order at the server: 1h first,
    // then 24h, then 24h again.
    ASSERT_TRUE(server.waitForRequests(2)); // the first fetch, for "1h"
    StartedTask<void> toDay(chart.setRange("24h"));
    ASSERT_TRUE(server.waitForRequests(4));
    StartedTask<void> refresh(chart.fetch());
    ASSERT_TRUE(server.waitForRequests(6));

    // The newest fetch answers first, then the older ones for the same range and for "1h".
    const auto at = [&](const QByteArray& path, bool newest) {
        qsizetype found = -1;
        for (qsizetype i = 0; i < server.requests().size(); ++i) {
            if (server.requests()[i].path == path && (newest || found < 0))
                found = i;
        }
        return found;
    };
    const QByteArray day = "/api/v1/admin/events/timeseries?range=24h";
    const QByteArray dayLatency = "/api/v1/admin/events/detect-latency?range=24h";
    // The counts mark the fetches: 3 for the newest, 1 for the older one of the same range and 9
    // for 1h. Only 3 may ever show.
    server.respond(at(day, true), 200, timeseries("24h", 3));
    server.respond(at(dayLatency, true), 200, latency());
    refresh.result();
    EXPECT_EQ(chart.state().data->series[0].buckets[0].count, 3);
    EXPECT_FALSE(chart.state().loading);

    server.respond(at(day, false), 200, timeseries("24h", 1));
    server.respond(at(dayLatency, false), 200, latency());
    toDay.result();
    server.respond(at("/api/v1/admin/events/timeseries?range=1h", false), 200, timeseries("1h", 9));
    server.respond(at("/api/v1/admin/events/detect-latency?range=1h", false), 200, latency());
    // No task is held for the first fetch, so the test waits until all six requests are answered
    // and then lets the chart handle the last replies before it looks.
    ASSERT_TRUE(waitUntil([&] { return server.answeredCount() == 6; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(chart.state().range, "24h");
    EXPECT_EQ(chart.state().data->series[0].buckets[0].count, 3);
}

TEST_F(AdminStateTest, StatsStartWhereTheRangeSays)
{
    const QDateTime now(QDate(2025, 6, 10), QTime(12, 0), Qt::UTC);
    // The "m" means minutes in "10m" but a month in "1m", which is 30 days or 2592000 s. A code
    // that is not known, such as "2d", falls back to 24 hours.
    EXPECT_EQ(adminEventsRangeToFrom("10m", now), now.addSecs(-600));
    EXPECT_EQ(adminEventsRangeToFrom("1m", now), now.addSecs(-2592000));
    EXPECT_EQ(adminEventsRangeToFrom("all", now), std::nullopt);
    EXPECT_EQ(adminEventsRangeToFrom("2d", now), now.addSecs(-86400));

    server.answerAlways(ScriptedHttpServer::reply(200, R"({"stats": []})"));
    {
        // The block ends the life of the only subscription. The range "all" has no start, so the
        // request carries no from parameter.
        auto subscription = container.listen(adminEventsStatsProvider("all"), nullptr, [] {});
        ASSERT_TRUE(server.waitForRequests(1));
    }
    EXPECT_EQ(server.requests()[0].path, "/api/v1/admin/events/stats");
    // Dropped with its last listener, it fetches again when watched anew.
    QCoreApplication::processEvents();
    auto again = container.listen(adminEventsStatsProvider("all"), nullptr, [] {});
    EXPECT_TRUE(server.waitForRequests(2));
}

} // namespace
