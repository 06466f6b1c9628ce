/*
 * Covers three pieces of state kept in a ProviderContainer: the stream that passes transcript
 * chunks from a sink to its listeners, the scripture detection switch and the transcription timer.
 * Chunks are delivered through the event loop, so the tests have to let it run before they look.
 * The timer keeps its start in QSettings, and a relaunch is played by building a new container on
 * the same store.
 */
#include "core/time/iso8601.h"
#include "features/transcription/providers/scripture_detection_enabled.h"
#include "features/transcription/providers/transcript_stream.h"
#include "features/transcription/providers/transcription_timer.h"
#include "support/fake_clock_provider.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

// For checks that nothing arrives, where there is no condition to wait for. The later passes pick
// up events that were posted while the first one ran. Where a chunk is expected, the tests use
// waitUntil instead.
void drainEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST(TranscriptStream, DeliversOnALaterTurnInOrderWithoutReplay)
{
    ProviderContainer container;
    TranscriptSink& sink = container.read(transcriptSinkProvider);
    TranscriptStream& stream = container.read(transcriptStreamProvider);

    // Nobody listens: the final line is gone for good.
    sink.add({"lost before anyone listened"});
    QStringList heard;
    TranscriptSubscription subscription
        = stream.listen([&heard](const TranscriptChunk& chunk) { heard.append(chunk.text); });
    drainEvents();
    EXPECT_TRUE(heard.isEmpty());

    sink.add({"In the"});
    sink.add({"In the beginning"});
    EXPECT_TRUE(heard.isEmpty()) << "delivered inside add";
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (QStringList {"In the", "In the beginning"}));

    // A listener added after an add does not get that chunk; one cancelled before delivery
    // does not either.
    sink.add({"was the Word"});
    QStringList late;
    TranscriptSubscription lateSubscription
        = stream.listen([&late](const TranscriptChunk& chunk) { late.append(chunk.text); });
    // The chunk is still on its way at this point, so cancelling has to stop a delivery already
    // under way: heard stays at 2.
    subscription.cancel();
    drainEvents();
    EXPECT_TRUE(late.isEmpty());
    EXPECT_EQ(heard.size(), 2);

    // Shows that the late listener was active all along and had missed just the chunk added before
    // it.
    sink.add({"and the Word"});
    ASSERT_TRUE(waitUntil([&] { return late.size() == 1; }));
    EXPECT_EQ(late.front(), "and the Word");
}

TEST(TranscriptStream, ScriptureDetectionIsOnUntilTurnedOff)
{
    ProviderContainer container;
    ScriptureDetectionEnabled& enabled = container.read(scriptureDetectionEnabledProvider);
    EXPECT_TRUE(enabled.state());
    enabled.set(false);
    EXPECT_FALSE(container.read(scriptureDetectionEnabledProvider).state());
}

class TranscriptionTimerTest : public ::testing::Test {
protected:
    TranscriptionTimerTest()
    {
        // Removed before launch, or the timer could restore a start left by an earlier test.
        QSettings().remove(TranscriptionTimer::kStartedAtKey);
        launch();
    }
    ~TranscriptionTimerTest() override { QSettings().remove(TranscriptionTimer::kStartedAtKey); }

    // A fresh container on the same preference store: the program launched again.
    void launch()
    {
        container = std::make_unique<ProviderContainer>();
        clock = &useFakeClock(*container);
    }
    TranscriptionTimer& timer() { return container->read(transcriptionTimerProvider); }
    QVariant stored() const { return QSettings().value(TranscriptionTimer::kStartedAtKey); }

    std::unique_ptr<ProviderContainer> container;
    FakeClock* clock = nullptr;
};

TEST_F(TranscriptionTimerTest, AStartSurvivesQuitAndLaunchUntilStopped)
{
    EXPECT_FALSE(timer().state().has_value());
    timer().start(); // the state changes at once, before anything is awaited
    const QDateTime startedAt = QDateTime::fromMSecsSinceEpoch(FakeClock::kStartWallMs);
    EXPECT_EQ(timer().state(), startedAt);
    EXPECT_EQ(stored().toString(), iso8601::toLocalText(startedAt));

    launch();
    // One minute passes before the restored start is read, so a timer that took the current time
    // instead of the stored one would fail the check.
    clock->advance(60'000);
    EXPECT_EQ(timer().state(), startedAt);

    timer().stop();
    EXPECT_FALSE(timer().state().has_value());
    EXPECT_FALSE(stored().isValid());
    launch();
    EXPECT_FALSE(timer().state().has_value());
}

TEST_F(TranscriptionTimerTest, RemoteStartsAreMarkedAndOwnStoreWinsAtRehydrate)
{
    // Gets one entry per stateChanged signal, holding the value of applyingRemote() during the
    // signal. The mark is true only while a remote start is being applied and is down again once
    // setRemoteStart returns.
    std::vector<bool> applyingRemoteAtChange;
    QObject::connect(&timer(), &TranscriptionTimer::stateChanged,
        [&] { applyingRemoteAtChange.push_back(timer().applyingRemote()); });

    const QDateTime remote = QDateTime(QDate(2025, 6, 10), QTime(9, 30), Qt::UTC);
    timer().setRemoteStart(remote);
    timer().setRemoteStart(remote); // the same value: nothing happens
    EXPECT_EQ(applyingRemoteAtChange, std::vector<bool> {true});
    EXPECT_FALSE(timer().applyingRemote());
    EXPECT_FALSE(stored().isValid());

    // Shown again, the following device follows its own store, which holds nothing.
    timer().rehydrate();
    EXPECT_FALSE(timer().state().has_value());
    EXPECT_EQ(applyingRemoteAtChange, (std::vector<bool> {true, false}));

    QSettings().setValue(TranscriptionTimer::kStartedAtKey, "2025-06-10T10:00:00.000");
    timer().rehydrate();
    // The stored text names no time zone, so the expected value comes from the same parser and
    // holds in whatever zone the test runs.
    EXPECT_EQ(timer().state(), iso8601::parse(QStringLiteral("2025-06-10T10:00:00.000")));
}

TEST_F(TranscriptionTimerTest, StoredTextThatIsNotATimeIsIgnored)
{
    QSettings().setValue(TranscriptionTimer::kStartedAtKey, "yesterday");
    launch();
    EXPECT_FALSE(timer().state().has_value());
    timer().start();
    const auto started = timer().state();
    // Unreadable text differs from an empty store: rehydrate keeps the running start here, whereas
    // a missing key clears it, as the test above shows.
    QSettings().setValue(TranscriptionTimer::kStartedAtKey, "yesterday");
    timer().rehydrate();
    EXPECT_EQ(timer().state(), started);
}
