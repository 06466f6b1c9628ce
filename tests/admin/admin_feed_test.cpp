/*
 * Drives the administrators' event feed end to end: HTTP requests go to an in-process service,
 * which logs them and broadcasts them on a private channel, and the feed collects the broadcasts
 * until its clock ticks. A test step runs in a fixed order: request(), settle(), clock.advance(),
 * then a look at the feed's state. Moving the clock before settle() could flush a buffer that the
 * events have not reached yet. The running total in requested ties the steps together, since
 * settle() compares it with the log.
 */
#include "auth_test_fixture.h"
#include "core/async/clock.h"
#include "core/services/realtime/realtime_client.h"
#include "features/admin/providers/admin_events_notifier.h"
#include "features/auth/providers/user_bound_providers.h"
#include "service/admin/event_log.h"
#include "service/identity/local_identity_provider.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"
#include "support/fake_clock_provider.h"
#include "support/http_test_client.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QNetworkAccessManager>

namespace {

constexpr auto kChannel = "private-admin.events";
// The test's own requests, told apart from the program's in the service's log.
constexpr auto kTestAgent = "admin-feed-test";

// The feed against the in-process service and its realtime endpoint, signed in as the
// fixture's account (an administrator unless a test says otherwise).
class AdminFeedTest : public AuthTest {
protected:
    AdminFeedTest()
    {
        container.overrideWith(userBoundHoldersProvider,
            [](Ref&) { return std::vector<UserBoundHolder> {userBound(realtimeClientProvider)}; });
    }

    // Writes the flag straight into the service's database. Tests that need an administrator call
    // it before signIn(); the ordinary user's test leaves it out.
    void makeAdmin(qint64 userId, bool admin = true)
    {
        localService().store().database().execute(
            QStringLiteral("UPDATE users SET is_admin = ? WHERE id = ?"), admin, userId);
    }
    bool signIn()
    {
        // With the token already in the store, restore() can sign in without a visit to the
        // provider's page.
        store().put(QString::fromLatin1(AuthService::kTokenKey), token());
        return restore() && state().isAuthenticated();
    }
    int subscribers() { return localService().realtime().subscriberCount(kChannel); }
    // Real requests, each logged and announced by the service.
    void request(int times)
    {
        HttpHeaders headers = jsonHeaders(requestToken);
        headers.append({QByteArray("User-Agent"), QByteArray(kTestAgent)});
        // A failed ASSERT_EQ returns from this helper alone: the calling test goes on, and
        // requested is not raised.
        for (int i = 0; i < times; ++i)
            ASSERT_EQ(
                runTask(sendHttp(network, "GET", url("/api/v1/user"), {}, headers)).status, 200);
        requested += times;
    }
    qint64 loggedRequests()
    {
        auto row = localService().store().database().statement(
            QStringLiteral("SELECT COUNT(*) FROM client_events WHERE user_agent = ?"),
            QString::fromLatin1(kTestAgent));
        row.step();
        return row.columnInt64(0);
    }
    // The announced events have reached the feed's buffer, without moving the clock: the service
    // logs (and announces) requests once it is idle, and a marker it sends after them comes in
    // behind them.
    void settle()
    {
        // The log is not emptied between steps, so the total is cumulative: the first test waits
        // for 3, then 63, 68 and 69 rows.
        ASSERT_TRUE(waitUntil([this] { return loggedRequests() == requested; }));
        // Without a subscriber there is no buffer to wait for, and going on would make the test
        // ask for the channel itself.
        if (subscribers() == 0)
            return; // announced to nobody
        const std::shared_ptr<ReverbClient> client
            = runTask(container.read(realtimeClientProvider).future());
        bool marked = false;
        // Ends the connection when settle() returns. The lambda holds a reference to the local
        // marked, so a later event must not reach it.
        QObject context;
        QObject::connect(client->subscribe(QString::fromLatin1(kChannel)),
            &RealtimeChannel::received, &context,
            [&marked](const RealtimeEvent& event) { marked = marked || event.event == "marker"; });
        localService().realtime().broadcast(QString::fromLatin1(kChannel), "marker", {});
        ASSERT_TRUE(waitUntil([&marked] { return marked; }));
    }

    FakeClock& clock = useFakeClock(container);
    QNetworkAccessManager network;
    // Its own token: signing out revokes the one the program signed in with.
    QString requestToken = localService().store().issueToken(user().id).plainText;
    qint64 requested = 0;
};

TEST_F(AdminFeedTest, SeedsThenMergesLiveEventsCappedAndPausesWhenTooFast)
{
    makeAdmin(user().id);
    // More in the log than the feed keeps.
    std::vector<service::LogEntry> old(250,
        service::LogEntry {.category = "api_call",
            .name = "roundtrip.old",
            .userId = std::nullopt,
            .sessionId = std::nullopt,
            .provider = std::nullopt,
            .model = std::nullopt,
            .durationMs = 1,
            .status = "success",
            .userAgent = std::nullopt,
            .metadata = {},
            .clientCreatedAt = {}});
    localService().events().append(old);
    ASSERT_TRUE(signIn());

    AdminEventsNotifier& feed = container.read(adminEventsProvider);
    // Both conditions matter: an event broadcast before the subscription stands would miss the
    // feed, and settle() would return early.
    ASSERT_TRUE(waitUntil([&] { return !feed.state().loading && subscribers() == 1; }));
    ASSERT_EQ(feed.state().events.size(), 200);
    const qint64 seedTop = feed.state().events.first().id;

    request(3);
    settle();
    EXPECT_EQ(feed.state().events.first().id, seedTop) << "merged before the flush tick";
    clock.advance(250);
    // The 200 seeded entries and 3 new ones make 203, so the three oldest have to go to keep the
    // cap.
    ASSERT_EQ(feed.state().events.size(), 200);
    EXPECT_GT(feed.state().events.first().id, seedTop);
    const AdminEvent& newest = feed.state().events.first();
    EXPECT_EQ(newest.name, "roundtrip.user");
    EXPECT_EQ(newest.userId, QString::number(user().id));
    EXPECT_EQ(newest.metadata.value("method").toString(), "GET");
    EXPECT_EQ(newest.metadata.value("status").toInt(), 200);
    EXPECT_TRUE(std::is_sorted(feed.state().events.begin(), feed.state().events.end(),
        [](const AdminEvent& a, const AdminEvent& b) { return a.id > b.id; }));
    // Together with the 250 ms above this completes one second, the span over which the three
    // events are counted.
    clock.advance(750);
    EXPECT_EQ(feed.state().eventsPerSecond, 3);
    EXPECT_FALSE(feed.state().paused);

    // 60 in one second pause the feed; what comes while paused is counted but never shown.
    request(60);
    settle();
    clock.advance(1000);
    EXPECT_EQ(feed.state().eventsPerSecond, 60);
    EXPECT_TRUE(feed.state().paused);
    const qint64 shownTop = feed.state().events.first().id;
    request(5);
    settle();
    clock.advance(1000);
    EXPECT_EQ(feed.state().eventsPerSecond, 5);
    EXPECT_TRUE(feed.state().paused);
    EXPECT_EQ(feed.state().events.first().id, shownTop);

    feed.resumeLive();
    request(1);
    settle();
    clock.advance(250);
    // The paused requests took at least five ids above shownTop, so a plain "greater than
    // shownTop" would also pass if one of those had slipped into the list. With shownTop at 1000,
    // an entry numbered 1001 to 1005 is not enough.
    EXPECT_GT(feed.state().events.first().id, shownTop + 5);
    EXPECT_FALSE(feed.state().paused);
}

// The account is not made an administrator, so the feed ends in an error instead of a list. The
// clock still moves a full second, long enough for both the 250 ms flush and the rate count to
// show anything that had come in.
TEST_F(AdminFeedTest, NothingIsSubscribedForAnOrdinaryUser)
{
    ASSERT_TRUE(signIn());
    AdminEventsNotifier& feed = container.read(adminEventsProvider);
    ASSERT_TRUE(waitUntil([&] { return !feed.state().loading; }));
    // The log itself is for administrators only.
    ASSERT_TRUE(feed.state().error);
    request(3);
    settle();
    clock.advance(1000);
    EXPECT_EQ(subscribers(), 0);
    EXPECT_TRUE(feed.state().events.isEmpty());
    EXPECT_EQ(feed.state().eventsPerSecond, 0);
}

TEST_F(AdminFeedTest, AnotherAdministratorsSignInSubscribesAgain)
{
    makeAdmin(user().id);
    ASSERT_TRUE(signIn());
    AdminEventsNotifier& feed = container.read(adminEventsProvider);
    ASSERT_TRUE(waitUntil([&] { return !feed.state().loading && subscribers() == 1; }));

    runTask(auth().signOut());
    // The count has to be seen at zero first; otherwise the later wait for one could be met by the
    // first administrator's subscription.
    ASSERT_TRUE(waitUntil([&] { return subscribers() == 0; }));

    const auto boaz = localService().store().createAccount({.firstName = "Boaz",
        .lastName = "",
        .email = "boaz@example.org",
        .avatar = std::nullopt,
        .isAdmin = true});
    // The token's times come from the system clock, not the fake one, and leave it valid for 600
    // seconds.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    google().account.email = boaz.email;
    google().account.idToken = localService().identityProvider().sign(
        QJsonObject {{"iss", service::LocalIdentityProvider::kIssuer},
            {"aud", service::LocalIdentityProvider::kServerClientId}, {"email", boaz.email},
            {"email_verified", true}, {"iat", now}, {"exp", now + 600}});
    runTask(auth().signInWithGoogle());
    ASSERT_TRUE(waitUntil([&] { return state().isAuthenticated(); }));
    EXPECT_TRUE(waitUntil([&] { return subscribers() == 1; }));

    const qint64 top = feed.state().events.isEmpty() ? 0 : feed.state().events.first().id;
    request(1);
    settle();
    clock.advance(250);
    ASSERT_FALSE(feed.state().events.isEmpty());
    EXPECT_GT(feed.state().events.first().id, top);
}

} // namespace
