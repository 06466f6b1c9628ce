/*
 * Checks the holder of the current session and its usage figures: what it shows, what it keeps in
 * QSettings and what it restores at a relaunch. Session data comes in through hydrateFromStart and
 * leaves through applyEndedUsage or clearLocal; between the two, updates of the user's record are
 * held off. An end that could not be delivered is kept apart as a pending id and reason. The last
 * test carries such an end through a second container to the service, as the next run of the
 * program would.
 */
#include "core/async/clock.h"
#include "core/modules/feature_registry.h"
#include "core/services/api_client_provider.h"
#include "features/auth/providers/user_bound_providers.h"
#include "features/transcription/data/session_repository.h"
#include "features/transcription/providers/session_usage_notifier.h"
#include "service/store/service_store.h"
#include "support/fake_clock_provider.h"
#include "support/session_usage_fixture.h"
#include "support/task_runner.h"

#include <QSettings>

namespace {

constexpr qint64 kNowMs = 1'750'000'000'000;

// The state with no session: id, start and the ended-elsewhere flag keep their defaults. Comparing
// a whole state with it therefore also checks that those are cleared.
SessionUsageState usage(qint64 used, qint64 limit)
{
    SessionUsageState state;
    state.sessionStartUsedSeconds = used;
    state.sessionLimitSeconds = limit;
    return state;
}

} // namespace

// The holder over the real sign-in, on the preference store a relaunch finds again.
class SessionUsageNotifierTest : public SessionUsageFixture { };

TEST_F(SessionUsageNotifierTest, ASessionStartedIsRememberedAcrossALaunchAndUserUpdatesWait)
{
    ASSERT_TRUE(signIn());
    const QDateTime started = QDateTime::fromMSecsSinceEpoch(kNowMs, Qt::UTC);
    // The limit comes before the seconds used, here 1800 and 600, and applyEndedUsage takes its
    // two figures in the same order. Both are plain numbers, so a swap would compile.
    runTask(notifier().hydrateFromStart(1800, "s-1", started, 600));
    EXPECT_EQ(sessionUsage().sessionId, "s-1");
    EXPECT_EQ(sessionUsage().sessionStartedAt, started);

    // While the session is recorded the user's record does not move the figures.
    auth().replaceUser(withFigures(900, 3600));
    EXPECT_EQ(sessionUsage().sessionStartUsedSeconds, 600);
    EXPECT_EQ(sessionUsage().sessionLimitSeconds, 1800);

    // A launch: the stored session first, then the signed-in user's figures over it.
    relaunch();
    EXPECT_EQ(sessionUsage().sessionId, "s-1");
    EXPECT_EQ(sessionUsage().sessionStartedAt, started);
    EXPECT_EQ(sessionUsage().sessionStartUsedSeconds, 900);
    EXPECT_EQ(sessionUsage().sessionLimitSeconds, 3600);

    runTask(notifier().applyEndedUsage(3600, 1000));
    EXPECT_EQ(sessionUsage(), usage(1000, 3600));
    // With the session ended, the user's record moves the figures again: used goes from 1000 to
    // 1100. The same kind of update was ignored above while s-1 was recorded.
    auth().replaceUser(withFigures(1100, 3600));
    EXPECT_EQ(sessionUsage(), usage(1100, 3600));
    relaunch();
    EXPECT_FALSE(sessionUsage().sessionId.has_value());
}

TEST_F(SessionUsageNotifierTest, StoredValuesThatAreNotOursReadAsAbsent)
{
    QSettings prefs;
    // Written before the state is first read, so the holder picks these values up without a
    // relaunch. The second half changes them after that read and has to relaunch.
    prefs.setValue(SessionUsageNotifier::kSessionIdKey, "s-9");
    prefs.setValue(SessionUsageNotifier::kStartedAtKey, "not a time");
    prefs.setValue(SessionUsageNotifier::kUsedAtStartKey, "lots");
    prefs.setValue(SessionUsageNotifier::kLimitKey, "1800");
    EXPECT_EQ(sessionUsage().sessionId, "s-9");
    EXPECT_FALSE(sessionUsage().sessionStartedAt.has_value());
    EXPECT_EQ(sessionUsage().sessionStartUsedSeconds, 0);
    EXPECT_EQ(sessionUsage().sessionLimitSeconds, 1800);
    // Without a start no elapsed time is taken off.
    EXPECT_EQ(sessionUsage().liveRemainingSeconds(kNowMs), 1800);

    // A list is not taken for a session id. With the id unusable the start is expected to be
    // absent too, although its text has the form of a time.
    prefs.setValue(SessionUsageNotifier::kSessionIdKey, QStringList {"s-1", "s-2"});
    prefs.setValue(SessionUsageNotifier::kStartedAtKey, "2025-06-10T12:00:00.000");
    relaunch();
    EXPECT_FALSE(sessionUsage().sessionId.has_value());
    EXPECT_FALSE(sessionUsage().sessionStartedAt.has_value());
}

TEST_F(SessionUsageNotifierTest, KickedElsewhereUntilAcknowledged)
{
    runTask(notifier().hydrateFromStart(1800, "s-1", QDateTime::currentDateTimeUtc(), 0));
    // The argument marks the session as ended elsewhere. The session is dropped, but its limit of
    // 1800 stays on show.
    runTask(notifier().clearLocal(true));
    EXPECT_TRUE(sessionUsage().sessionEndedElsewhere);
    EXPECT_FALSE(sessionUsage().sessionId.has_value());
    EXPECT_EQ(sessionUsage().sessionLimitSeconds, 1800);
    notifier().acknowledgeKick();
    EXPECT_FALSE(sessionUsage().sessionEndedElsewhere);
    runTask(notifier().clearLocal(true));
    // Clearing without the argument also takes back a mark that was never acknowledged.
    runTask(notifier().clearLocal());
    EXPECT_FALSE(sessionUsage().sessionEndedElsewhere);
    relaunch();
    EXPECT_FALSE(sessionUsage().sessionId.has_value());
}

TEST_F(SessionUsageNotifierTest, APendingEndNeedsBothKeys)
{
    runTask(notifier().queuePendingEnd("manual", "s-1"));
    // There is room for one pending end: the second replaces the first. The call takes the reason
    // before the id, while PendingSessionEnd lists the id first.
    runTask(notifier().queuePendingEnd("quota_exhausted", "s-2"));
    EXPECT_EQ(runTask(notifier().readPendingEnd()),
        (PendingSessionEnd {.id = "s-2", .reason = "quota_exhausted"}));
    QSettings().remove(SessionUsageNotifier::kPendingEndReasonKey);
    EXPECT_EQ(runTask(notifier().readPendingEnd()), std::nullopt);
    // Half a pair already reads as absent, so the store itself is checked to see that the leftover
    // id key is gone as well.
    runTask(notifier().clearPendingEnd());
    EXPECT_FALSE(QSettings().contains(SessionUsageNotifier::kPendingEndIdKey));
}

// The controller's steps around a failed end: queued by one run of the program, sent by the
// next one, built on the same preference store.
TEST_F(SessionUsageNotifierTest, AnEndQueuedByOneRunIsSentByTheNext)
{
    ASSERT_TRUE(signIn());
    const StartedSession session = runTask(SessionRepository(api()).start("Orlinde · macOS"));
    runTask(notifier().hydrateFromStart(session.usage.monthlySecondsLimit, session.id,
        session.startedAt, session.usage.monthlySecondsUsed));
    // The end failed three times: queued, and the session forgotten locally.
    runTask(notifier().queuePendingEnd("manual", session.id));
    // Forgetting the session leaves the queued end alone; the next run finds it below. The id has
    // to be queued as well as held in the session, or nothing would be left to end it by.
    runTask(notifier().clearLocal());

    // The next run: nobody signed in yet, the keyring empty, the same preference store.
    ProviderContainer next;
    next.overrideWith(secureStoreProvider, [](Ref& ref) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
    });
    next.overrideWith(googleSignInProvider,
        [](Ref&) -> std::unique_ptr<GoogleSignIn> { return std::make_unique<FakeGoogleSignIn>(); });
    next.overrideWith(errorReportingProvider, [](Ref&) {
        return ErrorReporting {.report = [](auto&&...) {}, .setToken = [](auto&&) {}};
    });
    // The new client points at the same service as the first run, because the session to be ended
    // exists there. Its token is set by hand, as nobody signs in.
    next.overrideWith(
        apiClientProvider, [this](Ref&) { return std::make_unique<ApiClient>(serviceBaseUrl); });
    next.read(apiClientProvider).setToken(token());
    SessionUsageNotifier& restarted = next.read(sessionUsageProvider);
    EXPECT_FALSE(restarted.state().sessionId.has_value());
    const auto pending = runTask(restarted.readPendingEnd());
    ASSERT_TRUE(pending.has_value());
    const SessionUsage ended = runTask(
        SessionRepository(next.read(apiClientProvider)).end(pending->reason, pending->id));
    runTask(restarted.applyEndedUsage(ended.monthlySecondsLimit, ended.monthlySecondsUsed));
    // Cleared after the service has answered. If it were cleared before the end was sent, a
    // failure would lose the end for good.
    runTask(restarted.clearPendingEnd());
    EXPECT_EQ(runTask(restarted.readPendingEnd()), std::nullopt);

    // Read from the service's own table, to prove that the reason queued by the first run reached
    // the session's row.
    auto row = localService().store().database().statement(
        QStringLiteral("SELECT end_reason FROM transcription_sessions WHERE id = ?"), session.id);
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.columnText(0), "manual");
}
