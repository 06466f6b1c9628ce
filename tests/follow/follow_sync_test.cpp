/*
 * Runs several devices of one user against a realtime service inside the test process and checks
 * what passes between them. On the sending side a publisher turns changes in a device's providers
 * into channel events; on the receiving side a subscriber asks for the state and applies what
 * arrives. Each device has its own fake clock, which paces its batching, while the network is real
 * and is waited for. To show that something was not sent, a test passes a marker between two
 * devices first, so that earlier events have had their chance to arrive.
 */
#include "core/providers/font_scale.h"
#include "core/providers/theme_mode_notifier.h"
#include "features/auth/providers/auth_notifier.h"
#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "features/follow/models/follow_events.h"
#include "features/follow/providers/follower_live_providers.h"
#include "features/follow/services/follow_publisher.h"
#include "features/follow/services/follow_subscriber.h"
#include "features/presenter/providers/presenter_layout.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/studio/providers/studio_layout.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/providers/transcription_timer.h"
#include "features/verses/providers/verses_controller.h"
#include "follow_device.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"
#include "support/local_service_fixture.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// The transcription holder with a way to append what the speech pipeline would have.
class ScriptedTranscription : public TranscriptionController {
public:
    using TranscriptionController::TranscriptionController;
    void put(QStringList lines, QList<QJsonObject> detections)
    {
        TranscriptionState next = state();
        // The times are sized from the stored list, because the argument has been moved from by
        // then. They are empty values that only keep both lists the same length. One setState at
        // the end makes lines and detections change together.
        next.transcriptLines = std::move(lines);
        next.transcriptLineTimes = QList<QDateTime>(next.transcriptLines.size());
        next.detections = detection::fromJsonList(detections);
        setState(std::move(next));
    }
};

WordEntry word(const QString& text)
{
    return WordEntry {.word = text, .phonetic = {}, .meanings = {}, .source = "wn"};
}

StrongsEntry strongs(const QString& id)
{
    StrongsEntry entry;
    entry.id = id;
    entry.lemma = "l";
    entry.definition = "d";
    return entry;
}

service::LocalServiceOptions quietService(FakeClock& clock)
{
    service::LocalServiceOptions options;
    // The service runs on a fake clock that no test advances, and the timeout is an hour, so
    // connections are not dropped for being idle while a test moves the devices' clocks.
    options.realtimeActivityTimeout = std::chrono::seconds(3600);
    options.realtimeClock = &clock;
    return options;
}

struct FollowSyncTest : ::testing::Test {
    // Declared before the fixture because the service options hold its address: it has to be built
    // first and destroyed last.
    FakeClock serviceClock;
    LocalServiceFixture fixture {quietService(serviceClock)};
    // Relayed client events, by the sender's socket id.
    QHash<QString, QStringList> relayed;

    FollowSyncTest()
    {
        QObject::connect(&fixture.localService().realtime(),
            &service::RealtimeServer::clientEventRelayed,
            [this](const QString& sender, const QString&, const QString& event) {
                // Markers are the tests' own traffic. Counting them would make a device look as if
                // it had sent something whenever passMarker ran.
                if (event != QLatin1String(kMarkerEvent))
                    relayed[sender].append(event);
            });
    }

    // A signed-in device with its own token, its preferences publisher on a confirmed channel.
    std::unique_ptr<FollowDevice> device(bool scriptedTranscription = false)
    {
        // Every device gets its own token for the same user, which is why they meet on one channel
        // yet have separate sockets.
        const QString token
            = fixture.localService().store().issueToken(fixture.user().id).plainText;
        auto d = std::make_unique<FollowDevice>(fixture.baseUrl(), token);
        // The override goes in before sign-in, ahead of whatever might read the controller.
        if (scriptedTranscription)
            d->container.overrideWith(transcriptionControllerProvider,
                [](Ref& ref) { return std::make_unique<ScriptedTranscription>(ref); });
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. A
        // failed sign-in is reported and the test goes on with the device.
        EXPECT_TRUE(d->signIn());
        EXPECT_TRUE(d->startPrefsPublisher());
        return d;
    }

    QStringList sentBy(FollowDevice& d, const QString& event)
    {
        // Looks up by the device's current socket id, so events sent over an earlier connection
        // are not found. The filter matches part of a name, so a longer event name containing this
        // one would count too.
        return relayed.value(d.client()->socketId()).filter(event);
    }

    // Starts the device's follow subscriber and waits for its requests.
    static std::shared_ptr<FollowSubscriber> follow(FollowDevice& d)
    {
        auto subscriber = d.container.read(followSubscriberProvider);
        // The provider gives null for a signed-out device, so the pointer is tested before it is
        // used.
        EXPECT_TRUE(waitUntil([&] { return subscriber && subscriber->hasRequested(); }));
        return subscriber;
    }
};

} // namespace

TEST_F(FollowSyncTest, ABurstOfLiveChangesGoesOutOnceWithTheLastAndARequestIsAnsweredAtOnce)
{
    auto presenter = device();
    auto watcher = device();
    ChannelLog seen(watcher->client()->subscribe(watcher->channel()));
    FollowPublisher publisher(presenter->container);
    runTask(publisher.start());
    VersesController& verses = presenter->container.read(versesControllerProvider);

    // Changes fall at 0, 20 and 40 ms, and the clock then stops at 99 and at 100. The event is due
    // at 100, counted from the first change; a timer restarted by each change would not fire
    // before 140.
    runTask(verses.presentRef("Genesis", 1, 1));
    presenter->clock.advance(20);
    verses.sendWordToLive(word("grace"));
    presenter->clock.advance(20);
    verses.sendStrongsToLive(strongs("G5485"),
        SelectedStrongsTag {.strongsId = "G5485", .verseRef = {}, .englishWord = {}}, 1);
    presenter->clock.advance(59);
    ASSERT_TRUE(passMarker(*presenter, *watcher));
    EXPECT_TRUE(seen.named(FollowEvents::kLiveState).isEmpty()) << "not before 100 ms";
    presenter->clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return !seen.named(FollowEvents::kLiveState).isEmpty(); }));
    // The marker gives a second, unwanted event time to arrive before the events are counted.
    ASSERT_TRUE(passMarker(*presenter, *watcher));
    // Only the final state goes out. The verse is null because the word and then the Strong's
    // entry took its place while the batch was waiting.
    QList<QJsonValue> states = seen.named(FollowEvents::kLiveState);
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0]["strongs"]["tag"]["strongsId"], "G5485");
    EXPECT_EQ(states[0]["strongsPage"], 1);
    EXPECT_TRUE(states[0]["verse"].isNull());

    // A follower's request while a change waits: one answer now, one when the timer fires.
    verses.setLiveStrongsPage(2);
    watcher->client()->emitEvent(watcher->channel(), FollowEvents::kRequestState, {});
    ASSERT_TRUE(waitUntil([&] { return seen.named(FollowEvents::kLiveState).size() == 2; }));
    // An answer brings the session timer along with the live state. Its start is null as no
    // session is running.
    EXPECT_EQ(seen.named(FollowEvents::kSessionTimer).size(), 1);
    EXPECT_EQ(seen.named(FollowEvents::kSessionTimer)[0]["startedAt"], QJsonValue::Null);
    // The answer did not cancel the waiting change: its own event still follows when the 100 ms
    // are over.
    presenter->clock.advance(100);
    ASSERT_TRUE(waitUntil([&] { return seen.named(FollowEvents::kLiveState).size() == 3; }));
    EXPECT_EQ(seen.named(FollowEvents::kLiveState)[2]["strongsPage"], 2);

    // A second of changes, one every millisecond: at most one event per 100 ms.
    const qsizetype before = sentBy(*presenter, FollowEvents::kLiveState).size();
    // Page 10 is set at 0 ms and goes out at 100; the next change starts a new wait, which ends at
    // 200, and so on. A thousand changes thus make ten events.
    for (int ms = 0; ms < 1000; ++ms) {
        verses.setLiveStrongsPage(10 + ms);
        presenter->clock.advance(1);
    }
    // Lets out a change that may still be waiting, which is why eleven events are accepted as well
    // as ten. The last page set is 10 + 999 = 1009, and it must not be lost.
    presenter->clock.advance(100);
    ASSERT_TRUE(passMarker(*presenter, *watcher));
    const qsizetype burst = sentBy(*presenter, FollowEvents::kLiveState).size() - before;
    EXPECT_GE(burst, 10);
    EXPECT_LE(burst, 11);
    EXPECT_EQ(seen.named(FollowEvents::kLiveState).last()["strongsPage"], 1009);

    // A new library image replaces the old one.
    verses.sendLibraryImageToLive("https://img/one.jpg");
    // Without this step both images would fall into one batch and the first would never be sent.
    presenter->clock.advance(100);
    verses.sendLibraryImageToLive("https://img/two.jpg");
    presenter->clock.advance(100);
    ASSERT_TRUE(waitUntil([&] {
        return seen.named(FollowEvents::kLiveState).last()["liveLibraryImage"]
            == "https://img/two.jpg";
    }));
}

TEST_F(FollowSyncTest, RequestsForTheStateAreAnsweredAtMostOnceAnIntervalWhoeverAsks)
{
    auto presenter = device();
    auto first = device();
    auto second = device();
    ChannelLog seen(first->client()->subscribe(first->channel()));
    FollowPublisher publisher(presenter->container);
    runTask(publisher.start());
    const auto answers = [&] { return seen.named(FollowEvents::kLiveState).size(); };

    // Two followers asking again and again: one answer at once...
    for (int i = 0; i < 5; ++i) {
        // Ten requests in all, from two sockets, so a limit kept for each follower would give two
        // answers here instead of one.
        first->client()->emitEvent(first->channel(), FollowEvents::kRequestState, {});
        second->client()->emitEvent(second->channel(), FollowEvents::kRequestState, {});
    }
    // The first two markers show that both followers' requests have reached the presenter, the
    // third that its answers have come back. Only then does the count mean anything.
    ASSERT_TRUE(passMarker(*first, *presenter));
    ASSERT_TRUE(passMarker(*second, *presenter));
    ASSERT_TRUE(passMarker(*presenter, *first));
    EXPECT_EQ(answers(), 1);
    EXPECT_EQ(seen.named(FollowEvents::kSessionTimer).size(), 1);

    // ...and one more for all the others once the interval is over, and nothing after it.
    const qint64 intervalMs = FollowPublisher::kStateAnswerInterval.count();
    // One millisecond short of the interval the waiting requests are still held back.
    presenter->clock.advance(intervalMs - 1);
    ASSERT_TRUE(passMarker(*presenter, *first));
    EXPECT_EQ(answers(), 1);
    presenter->clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return answers() == 2; }));
    // Ten more intervals bring nothing, since the second answer served all the requests that were
    // waiting. The timer does not go on repeating the state.
    presenter->clock.advance(10 * intervalMs);
    ASSERT_TRUE(passMarker(*presenter, *first));
    EXPECT_EQ(answers(), 2);
    EXPECT_EQ(seen.named(FollowEvents::kSessionTimer).size(), 2);

    // A request long after the last answer is answered at once.
    second->client()->emitEvent(second->channel(), FollowEvents::kRequestState, {});
    ASSERT_TRUE(waitUntil([&] { return answers() == 3; }));
}

TEST_F(FollowSyncTest, LinesDetectionsTimerKickAndRecutSongChunksAreSent)
{
    auto presenter = device(true);
    auto watcher = device();
    ChannelLog seen(watcher->client()->subscribe(watcher->channel()));
    FollowPublisher publisher(presenter->container);
    runTask(publisher.start());
    // The cast is valid only because device(true) put a ScriptedTranscription behind this
    // provider.
    auto& transcription = static_cast<ScriptedTranscription&>(
        presenter->container.read(transcriptionControllerProvider));
    // The controller's start-up work makes the timer follow this device's own store, which
    // replaces a remote start (and publishes that): let it finish before the remote start.
    ASSERT_TRUE(waitUntil([&] { return transcription.kjvVersionId().has_value(); }, 60000));

    transcription.put({"one"}, {});
    // The list grows from one line to four in a single change, so three line events are due, in
    // order, and "one" is not sent again.
    transcription.put({"one", "two", "three", "four"}, {QJsonObject {{"book", "John"}}});
    transcription.put({"one", "two", "three", "four"},
        {QJsonObject {{"book", "John"}, {"chapter", 3}}}); // merged: not longer
    // The new detection stands at the front of the longer list, so it is Acts that must be sent,
    // and not John a second time.
    transcription.put({"one", "two", "three", "four"},
        {QJsonObject {{"book", "Acts"}}, QJsonObject {{"book", "John"}}});
    const QDateTime start(QDate(2026, 12, 13), QTime(9, 30), Qt::LocalTime);
    presenter->container.read(transcriptionTimerProvider).setRemoteStart(start); // a remote value
    // John and Acts make two events; the merged change before them makes none. The marker that
    // follows leaves time for a wrong extra one to show up.
    ASSERT_TRUE(waitUntil([&] { return seen.named(FollowEvents::kDetection).size() == 2; }));
    ASSERT_TRUE(passMarker(*presenter, *watcher));
    QStringList lines;
    for (const QJsonValue& data : seen.named(FollowEvents::kTranscriptLine))
        lines.append(data["line"].toString());
    EXPECT_EQ(lines, (QStringList {"one", "two", "three", "four"}));
    EXPECT_EQ(seen.named(FollowEvents::kDetection)[1]["detection"]["book"], "Acts");
    EXPECT_TRUE(seen.named(FollowEvents::kSessionTimer).isEmpty()) << "a remote start is not sent";

    // A start made on this device is published, unlike the remote one above.
    runTask(presenter->container.read(transcriptionTimerProvider).start());
    ASSERT_TRUE(waitUntil([&] { return seen.named(FollowEvents::kSessionTimer).size() == 1; }));
    EXPECT_TRUE(seen.named(FollowEvents::kSessionTimer)[0]["startedAt"].isString());

    // A live chunk is cut again when the chunk size changes; past the last chunk, no song.
    SongDetail detail;
    detail.song.id = 5;
    detail.song.title = "Grace";
    detail.sections.append(SongSection {});
    // Four lines at two a chunk give "a b" and "c d". Ordinals count from 0, so ordinal 1 is the
    // second chunk.
    detail.sections.last().text = "a\nb\nc\nd";
    presenter->container.read(selectedSongDetailProvider).set(detail);
    presenter->container.read(liveSongChunkProvider).set(SongChunkRef {.songId = 5, .ordinal = 1});
    presenter->clock.advance(100);
    ASSERT_TRUE(waitUntil([&] { return !seen.named(FollowEvents::kLiveState).isEmpty(); }));
    EXPECT_EQ(seen.named(FollowEvents::kLiveState).last()["song"]["text"], "c\nd");
    // At one line a chunk, ordinal 1 now means "b". The live reference keeps its ordinal and does
    // not follow the text it used to show.
    presenter->container.read(songsPanelLayoutProvider).setChunkLines(1);
    presenter->clock.advance(100);
    ASSERT_TRUE(waitUntil([&] { return seen.named(FollowEvents::kLiveState).size() == 2; }));
    EXPECT_EQ(seen.named(FollowEvents::kLiveState).last()["song"]["text"], "b");
    // All four lines fit in one chunk, so ordinal 1 no longer exists and the song member is left
    // out of the event altogether.
    presenter->container.read(songsPanelLayoutProvider).setChunkLines(4);
    presenter->clock.advance(100);
    ASSERT_TRUE(waitUntil([&] { return seen.named(FollowEvents::kLiveState).size() == 3; }));
    EXPECT_FALSE(seen.named(FollowEvents::kLiveState).last().toObject().contains("song"));

    // Another device took the session over.
    LogCapture log;
    // The capture is already open when the event is sent, so the line cannot slip by before it.
    watcher->client()->emitEvent(watcher->channel(), FollowEvents::kSessionKicked, {});
    EXPECT_TRUE(waitUntil(
        [&] { return !log.linesStartingWith("Session kicked from another device").isEmpty(); }));
}

TEST_F(FollowSyncTest, TheFollowerMirrorsLiveStateAndPreferencesWithoutEchoOrSaving)
{
    auto presenter = device();
    auto follower = device();
    FollowPublisher presenterPublisher(presenter->container);
    runTask(presenterPublisher.start());
    // Live before the follower opened: it arrives as the answer to the follower's request.
    runTask(presenter->container.read(versesControllerProvider).presentRef("Genesis", 1, 2));
    // The change goes out and passes by before the follower subscribes, so the verse can reach it
    // only as an answer to its request.
    presenter->clock.advance(100);
    ASSERT_TRUE(passMarker(*presenter, *follower));

    // Both devices run both sides.
    FollowPublisher followerPublisher(follower->container);
    // With a publisher on the follower too, applying a remote change could send it back out. The
    // echo check further down depends on this.
    runTask(followerPublisher.start());
    auto followerSide = follow(*follower);
    auto presenterSide = follow(*presenter);
    const VersesController& mirrored = follower->container.read(versesControllerProvider);
    ASSERT_TRUE(waitUntil([&] { return mirrored.liveVerse().has_value(); }));
    EXPECT_EQ(mirrored.liveVerse()->verse, 2);
    EXPECT_EQ(mirrored.liveVerse()->text, "And the earth");
    // What the follower heard has arrived, and what it sent on hearing it has been relayed.
    ASSERT_TRUE(passMarker(*presenter, *follower));
    ASSERT_TRUE(passMarker(*follower, *presenter));
    // The follower's own request and its answers to others are already in this list. Taken any
    // earlier, the baseline would miss them and the later comparison would fail.
    const QStringList followerBefore = relayed.value(follower->client()->socketId());

    // A live change and every preference on the presenter.
    presenter->container.read(versesControllerProvider).sendWordToLive(word("mercy"), 2);
    presenter->container.read(themeModeNotifierProvider).set(ThemeMode::light);
    presenter->container.read(fontScaleProvider).apply(1.2);
    presenter->container.read(presenterLayoutProvider).setColFlex({4, 3, 2, 1});
    presenter->container.read(studioLayoutProvider)
        .set(StudioLayoutState {.split = 0.4, .qaSplit = 0.6});
    DisplaySettings settings = presenter->container.read(displaySettingsNotifierProvider).state();
    settings.bgColor = 0xFF123456;
    // The colour is the last preference changed, so the wait below looks for it, together with the
    // live word, before the others are read.
    presenter->container.read(displaySettingsNotifierProvider).update(settings);
    presenter->clock.advance(100);
    ASSERT_TRUE(waitUntil([&] {
        return mirrored.liveWord()
            && follower->container.read(displaySettingsNotifierProvider).state().bgColor
            == 0xFF123456;
    }));
    EXPECT_EQ(mirrored.liveWordPage(), 2);
    // The word took the verse's place on the presenter, and the mirror drops its verse as well.
    EXPECT_FALSE(mirrored.liveVerse());
    EXPECT_EQ(follower->container.read(themeModeNotifierProvider).state(), ThemeMode::light);
    EXPECT_DOUBLE_EQ(follower->container.read(fontScaleProvider).state(), 1.2);
    EXPECT_EQ(follower->container.read(presenterLayoutProvider).state().colFlex,
        (std::array<int, 4> {4, 3, 2, 1}));
    EXPECT_DOUBLE_EQ(follower->container.read(studioLayoutProvider).state().split, 0.4);

    // Nothing came back from the follower, and it has nothing to save.
    ASSERT_TRUE(passMarker(*presenter, *follower));
    ASSERT_TRUE(passMarker(*follower, *presenter));
    // An equal list means the service relayed nothing from the follower, neither live state nor
    // preferences, while it applied all of these changes.
    EXPECT_EQ(relayed.value(follower->client()->socketId()), followerBefore);
    // Settings that came from another device are applied without being queued for saving here.
    EXPECT_FALSE(follower->container.read(displaySettingsWriterProvider).hasPendingSave());

    // After sign-out the follower applies nothing more.
    runTask(follower->container.read(authNotifierProvider).signOut());
    // The provider lets go of its subscriber on sign-out. The pointer held since follow() keeps
    // the object alive, so it can still be asked whether it was disposed.
    EXPECT_EQ(follower->container.read(followSubscriberProvider), nullptr);
    EXPECT_TRUE(followerSide->isDisposed());
    // A device that comes in now hears the change in the same relay the follower would.
    auto witness = device();
    presenter->container.read(versesControllerProvider).sendWordToLive(word("peace"));
    presenter->clock.advance(100);
    // The signed-out follower can no longer confirm a marker, so the witness stands in for it.
    ASSERT_TRUE(passMarker(*presenter, *witness));
    // The controller is read afresh from the container. Not only is "peace" absent, the earlier
    // "mercy" is gone too.
    EXPECT_FALSE(follower->container.read(versesControllerProvider).liveWord());
}

TEST_F(FollowSyncTest, UnreadableEventsLeaveWhatTheyCannotReadAlone)
{
    auto presenter = device();
    auto follower = device();
    follow(*follower);
    const QString channel = presenter->channel();
    // The follower's handlers run before this log's, so an event the log has seen is applied; a
    // fixed pause would be too short on a busy machine.
    ChannelLog delivered(follower->client()->subscribe(follower->channel()));
    auto send = [&](const char* event, const char* json) {
        const auto before = delivered.events.size();
        // Emitting through the client goes around the publisher, so members of the wrong type can
        // be sent. The texts themselves are valid JSON; text that did not parse would turn into an
        // empty object.
        presenter->client()->emitEvent(channel, event, QJsonDocument::fromJson(json).object());
        // Waiting for each event keeps the steps apart. A failed ASSERT ends only this lambda, and
        // the test goes on.
        ASSERT_TRUE(waitUntil([&] { return delivered.events.size() > before; }));
    };
    auto& verses = follower->container.read(versesControllerProvider);
    auto& song = follower->container.read(followerLiveSongProvider);

    send(FollowEvents::kLiveState,
        R"({"verse":{"book":"Ruth","chapter":1,"verse":16,"text":"Whither"},"song":{"text":"Amazing"}})");
    ASSERT_TRUE(verses.liveVerse());
    ASSERT_TRUE(song.state());
    // A broken tag: nothing applies.
    send(FollowEvents::kLiveState,
        R"({"word":{"word":"x"},"strongs":{"entry":{"id":"G1"},"tag":{}}})");
    // The word in that event was readable but was refused along with the tag. It had no song
    // either, and the song is still there in the next step, so a refused state does not clear it.
    EXPECT_EQ(verses.liveVerse()->book, "Ruth");
    EXPECT_FALSE(verses.liveWord());
    // A broken song: the verses state applies, the song stays.
    send(FollowEvents::kLiveState, R"({"wordPage":2,"word":{"word":"grace"},"song":{"text":1}})");
    // A number where the song's text should be spoils the song alone, and the word and its page
    // are applied.
    EXPECT_EQ(verses.liveWord()->word, "grace");
    EXPECT_EQ(verses.liveWordPage(), 2);
    EXPECT_EQ(song.state()->text, "Amazing");
    // No song member clears it.
    send(FollowEvents::kLiveState, R"({"liveBg":"sepia"})");
    EXPECT_FALSE(song.state());
    // An unknown background name reads as live.
    EXPECT_EQ(verses.liveBg(), LiveBg::live);

    // Preferences: up to a bad font scale; a refused layout is skipped; bad settings only log.
    auto& theme = follower->container.read(themeModeNotifierProvider);
    // Starts from dark, so that light below can only have come from the event.
    theme.applyRemote(ThemeMode::dark);
    send(FollowEvents::kUserPrefs,
        R"({"theme":"light","fontScale":"big","panels":{"colFlex":[1,1,1,1],"colSplit":[0.5,0.5,0.5,0.5]}})");
    // The theme is applied before the font scale is read, and the bad scale stops everything after
    // it. The panels were of the right length, four entries, and are still not applied.
    EXPECT_EQ(theme.state(), ThemeMode::light);
    EXPECT_EQ(follower->container.read(presenterLayoutProvider).state(), PresenterLayoutState {});
    LogCapture log;
    send(FollowEvents::kUserPrefs,
        R"({"fontScale":1.1,"panels":{"colFlex":[1,1,1],"colSplit":[0.5,0.5,0.5]},"studio":{"split":0.5,"qaSplit":0.5},"verses":{"verse":{"size":"huge"}}})");
    EXPECT_DOUBLE_EQ(follower->container.read(fontScaleProvider).state(), 1.1);
    // Three entries where the layout has four: the panels are refused, but unlike the bad font
    // scale this does not stop the studio split that follows.
    EXPECT_EQ(follower->container.read(presenterLayoutProvider).state(), PresenterLayoutState {});
    EXPECT_DOUBLE_EQ(follower->container.read(studioLayoutProvider).state().split, 0.5);
    // Exactly one line: the capture was opened after the first preferences event, so only the bad
    // verse size is counted.
    EXPECT_EQ(log.linesStartingWith("Remote verses parse failed: ").size(), 1);

    send(FollowEvents::kTranscriptLine, R"({"line":"grace and peace"})");
    send(FollowEvents::kTranscriptLine, R"({"line":""})");
    send(FollowEvents::kDetection, R"({"detection":{"book":"John"}})");
    send(FollowEvents::kSessionTimer, R"({"startedAt":"2026-12-13T09:30:00.000"})");
    const TranscriptionState& t = follower->container.read(transcriptionControllerProvider).state();
    // The empty line was received but not added.
    EXPECT_EQ(t.transcriptLines, QStringList {"grace and peace"});
    EXPECT_EQ(t.detections.size(), 1);
    // The time was sent without a zone and is read as local time.
    EXPECT_EQ(follower->container.read(transcriptionTimerProvider).state(),
        QDateTime(QDate(2026, 12, 13), QTime(9, 30), Qt::LocalTime));
    // None of the unreadable events above may surface as an error report; if one does, its text is
    // printed.
    EXPECT_TRUE(follower->reports.isEmpty()) << follower->reports.join('\n').toStdString();
}
