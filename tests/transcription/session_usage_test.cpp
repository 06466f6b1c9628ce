/*
 * Checks how a user's monthly usage figures become remaining time, and how that time is shown in
 * the ring and its tooltip. The first two tests work on plain state values and a fixed "now", with
 * no provider or widget involved. The fixture tests go the whole way: replacing the signed-in user
 * changes the holder's state, and the ring is then read back through its colour, tooltip,
 * visibility and painted pixels. Another test pins the holder's place in the list of user-bound
 * holders.
 */
#include "core/modules/feature_registry.h"
#include "core/style/app_colors.h"
#include "features/auth/providers/user_bound_providers.h"
#include "features/transcription/models/usage_ring_figures.h"
#include "features/transcription/providers/session_usage_notifier.h"
#include "features/transcription/widgets/usage_ring_indicator.h"
#include "support/fake_clock_provider.h"
#include "support/session_usage_fixture.h"
#include "support/task_runner.h"

#include <QImage>
#include <QSettings>
#include <QtMath>

namespace {

// The fixed present for the state tests, in milliseconds since the epoch. Both the session starts
// and the calls under test use it, so the real clock cannot change a result.
constexpr qint64 kNowMs = 1'750'000'000'000;

// Leaves the session id and start unset, which makes it a state without a running session.
SessionUsageState usage(qint64 used, qint64 limit)
{
    SessionUsageState state;
    state.sessionStartUsedSeconds = used;
    state.sessionLimitSeconds = limit;
    return state;
}

// Sets both id and start, since a session counts as running only with the two together. A negative
// startedMsAgo puts the start in the future.
SessionUsageState running(qint64 used, qint64 limit, qint64 startedMsAgo)
{
    SessionUsageState state = usage(used, limit);
    state.sessionId = QStringLiteral("s-1");
    state.sessionStartedAt = QDateTime::fromMSecsSinceEpoch(kNowMs - startedMsAgo, Qt::UTC);
    return state;
}

} // namespace

TEST(SessionUsageState, LiveRemainingSeconds)
{
    SessionUsageState idOnly = usage(100, 1800);
    // Has an id but no start, so no elapsed time may be taken off: 1800 - 100 stays 1700.
    idOnly.sessionId = QStringLiteral("s-1");
    const struct {
        const char* name;
        SessionUsageState state;
        qint64 expected;
    } cases[] = {
        {"no session", usage(100, 1800), 1700},
        {"limit of 0", usage(0, 0), 0},
        {"negative limit", usage(-5, -1), 0},
        {"used over the limit", usage(2000, 1800), 0},
        {"running: whole seconds only", running(100, 1800, 10'999), 1690},
        {"running past the limit", running(100, 1800, 3'600'000), 0},
        {"100.9 s into a session", running(600, 1800, 100'900), 1100},
        {"a start in the future adds time", running(600, 1800, -50'000), 1250},
        {"a start far in the future stays capped",
            running(0, SessionUsageState::kMaxRemainingSeconds, -3'600'000),
            SessionUsageState::kMaxRemainingSeconds},
        {"an id without a start is no session", idOnly, 1700},
        {"huge limit", usage(0, qint64(1) << 40), SessionUsageState::kMaxRemainingSeconds},
        {"huge usage", usage(std::numeric_limits<qint64>::max(), 1800), 0},
    };
    // Elapsed time is cut to whole seconds before it is subtracted: 10'999 ms count as 10 s, so
    // 1800 - 100 - 10 gives 1690. The result is held between 0 and kMaxRemainingSeconds, also for
    // the largest qint64 as usage.
    for (const auto& c : cases)
        EXPECT_EQ(c.state.liveRemainingSeconds(kNowMs), c.expected) << c.name;
}

TEST(UsageRingFigures, FractionLevelAndTooltip)
{
    const struct {
        const char* name;
        SessionUsageState state;
        // The share of the limit still left, from 1.0 down to 0.0: 760 s of 1800 s in the second
        // row.
        double fraction;
        // The borders belong to the lower level: exactly 0.5 is amber and exactly 0.1 is red,
        // while 901 of 1800 s is still green.
        QRgb level;
        QString tooltip;
    } cases[] = {
        {"everything left", usage(0, 1800), 1.0, AppColors::green,
            "30m left this month\n(Used 0m of 30m)"},
        {"12m 40s left", usage(1800 - 760, 1800), 760.0 / 1800, AppColors::amber,
            "12m left this month\n(Used 17m of 30m)"},
        {"exactly half left is amber", usage(900, 1800), 0.5, AppColors::amber,
            "15m left this month\n(Used 15m of 30m)"},
        {"just over half is green", usage(899, 1800), 901.0 / 1800, AppColors::green,
            "15m left this month\n(Used 14m of 30m)"},
        {"90 s left is red", usage(1710, 1800), 0.05, AppColors::red,
            "1m left this month\n(Used 28m of 30m)"},
        {"exactly a tenth is red", usage(1620, 1800), 0.1, AppColors::red,
            "3m left this month\n(Used 27m of 30m)"},
        {"45 s left", usage(1755, 1800), 0.025, AppColors::red,
            "0m left this month\n(Used 29m of 30m)"},
        {"nothing left", usage(1800, 1800), 0.0, AppColors::red,
            "Monthly limit reached. It resets with the next period."},
        {"hours", usage(3900, 12 * 3600), (12 * 3600 - 3900) / 43200.0, AppColors::green,
            "10h 55m left this month\n(Used 1h 5m of 12h)"},
        {"a running session counts", running(0, 1800, 900'000), 0.5, AppColors::amber,
            "15m left this month\n(Used 15m of 30m)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(UsageRingFigures::fractionLeft(c.state, kNowMs), c.fraction);
        EXPECT_EQ(UsageRingFigures::levelColor(c.fraction), c.level);
        // Left and used time are each cut to whole minutes, so they need not add up to the limit:
        // 760 s left and 1040 s used read as 12m and 17m of 30m.
        EXPECT_EQ(UsageRingFigures::tooltip(c.state, kNowMs), c.tooltip);
    }
    // Only a limit above zero gives the ring something to show.
    EXPECT_FALSE(UsageRingFigures::isShown(usage(0, 0)));
    EXPECT_TRUE(UsageRingFigures::isShown(usage(0, 1)));
    // Negative time reads as zero, and a full hour drops its minutes, where 3900 s reads "1h 5m".
    EXPECT_EQ(UsageRingFigures::hoursMinutes(-30), QStringLiteral("0m"));
    EXPECT_EQ(UsageRingFigures::hoursMinutes(7200), QStringLiteral("2h"));
}

// The holder over the real sign-in: the signed-in user's figures, following the user.
class SessionUsageTest : public SessionUsageFixture {
protected:
    // The tests below do not read this member. Its initialiser matters: it calls useFakeClock on
    // the container before a test body runs.
    FakeClock& clock = useFakeClock(container);
};

TEST_F(SessionUsageTest, FollowsTheSignedInUsersFiguresAndStartsAfreshForTheNextUser)
{
    ASSERT_TRUE(signIn());
    const User& user = *state().user;
    // Right after sign-in the state must equal the user's own figures with no session set.
    EXPECT_EQ(sessionUsage(), usage(user.monthlySecondsUsed, user.monthlySecondsLimit));
    EXPECT_FALSE(sessionUsage().hasRunningSession());
    EXPECT_FALSE(sessionUsage().sessionEndedElsewhere);

    auth().replaceUser(withFigures(600, 1800));
    EXPECT_EQ(sessionUsage(), usage(600, 1800));
    // With no kick to acknowledge, this must leave the figures as they are.
    container.read(sessionUsageProvider).acknowledgeKick();
    EXPECT_EQ(sessionUsage(), usage(600, 1800));

    runTask(auth().signOut());
    ASSERT_FALSE(state().isAuthenticated());
    // Disposed with the other user-bound holders; read again, it has only the stored figures.
    EXPECT_EQ(sessionUsage(), usage(600, 1800));
}

TEST_F(SessionUsageTest, SignOutDisposesItBetweenTheTranscriptionAndTheVersesHolders)
{
    QStringList names;
    for (const UserBoundHolder& holder : container.read(userBoundHoldersProvider))
        names.append(holder.name);
    // indexOf gives -1 for a missing name, so presence is asserted first. The next check then also
    // fails if the verses holder is missing, because -1 cannot be greater than a valid index.
    const qsizetype at = names.indexOf(QStringLiteral("sessionUsageProvider"));
    ASSERT_GE(at, 0);
    EXPECT_LT(at, names.indexOf(QStringLiteral("versesControllerProvider")));
    const qsizetype transcription
        = names.indexOf(QStringLiteral("transcriptionControllerProvider"));
    // The transcription holder may be absent from the list; if it is there, it has to come
    // earlier.
    EXPECT_TRUE(transcription < 0 || transcription < at);
}

TEST_F(SessionUsageTest, TheRingShowsWhatIsLeftInItsLevelColourAndHidesWithoutALimit)
{
    ASSERT_TRUE(signIn());
    QWidget bar;
    bar.resize(200, 40);
    // The bar owns the ring as its parent and deletes it at the end of the test, while the
    // fixture's container still exists.
    auto* ring = new UsageRingIndicator(container, &bar);
    // A child widget counts as visible only once its parent is shown, so the visibility checks
    // depend on this.
    bar.show();

    // A pixel on the ring's circle at an angle clockwise from 3 o'clock.
    const auto ringPixel = [ring](double degrees) {
        // Grabs afresh on each call, so the pixel shows the figures set last.
        const QImage image = ring->grab().toImage();
        const double radius = UsageRingIndicator::kRingSize / 2.0 - 3;
        const double a = qDegreesToRadians(degrees);
        // Widget y grows downwards, which is why a growing angle runs clockwise: 0 is 3 o'clock
        // and -90 is 12 o'clock.
        const QPointF p
            = QRectF(ring->rect()).center() + QPointF(radius * std::cos(a), radius * std::sin(a));
        return image.pixel(p.toPoint());
    };

    const struct {
        const char* name;
        qint64 used;
        qint64 limit;
        QRgb level;
        // The used part opens clockwise from 12 o'clock. With a quarter used the gap runs from -90
        // to 0, so -45 is bare and 180 covered; with two thirds used it runs on to 150, leaving
        // -100 covered and 0 bare.
        double covered; // an angle the arc covers
        std::optional<double> bare; // an angle where only the track shows
    } cases[] = {
        {"everything left", 0, 1800, AppColors::green, -45, std::nullopt},
        {"a quarter used", 450, 1800, AppColors::green, 180, -45},
        {"two thirds used", 1200, 1800, AppColors::amber, -100, 0},
        {"used over the limit", 2000, 1800, AppColors::red, 0, -90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auth().replaceUser(withFigures(c.used, c.limit));
        ASSERT_TRUE(ring->isVisible());
        EXPECT_EQ(ring->levelColor(), c.level);
        // Over the limit there is no arc left to probe, so that row's covered angle is not read.
        if (c.used < c.limit) {
            // Setting the alpha bits to full limits the comparison to the colour itself.
            EXPECT_EQ(ringPixel(c.covered) | 0xFF000000, c.level);
        }
        if (c.bare) {
            EXPECT_NE(ringPixel(*c.bare) | 0xFF000000, c.level);
        }
    }
    auth().replaceUser(withFigures(0, 1800));
    EXPECT_EQ(ring->tooltipText(), QStringLiteral("30m left this month\n(Used 0m of 30m)"));

    // A limit of zero has to hide a ring that was visible just before.
    auth().replaceUser(withFigures(0, 0));
    EXPECT_FALSE(ring->isVisible());
}
