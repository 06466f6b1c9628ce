/*
 * Checks which video should play, given the display settings and the live video sent through the
 * verses controller. The fixture builds a provider container, waits until authentication has
 * initialised and only then subscribes to the intent. Tests change settings or the live video,
 * then compare either the current intent or the list of changes heard.
 */
#include "core/async/clock.h"
#include "features/auth/providers/auth_notifier.h"
#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/media/providers/video_intent_provider.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/ref.h"
#include "support/fake_clock_provider.h"
#include "support/wait_until.h"

#include <QDebug>
#include <gtest/gtest.h>

// Readable failures: found by argument-dependent lookup, so at the type's (global) scope.
void PrintTo(const VideoIntent& intent, std::ostream* out)
{
    *out << intent.path.toStdString() << (intent.background ? " background " : " live ")
         << intent.dimPct;
}

namespace {

struct VideoIntentTest : ::testing::Test {
    // Members are destroyed in reverse order, so the subscription ends before the list its
    // callback appends to and before the container it came from.
    ProviderContainer container;
    QList<std::optional<VideoIntent>> heard;
    ProviderSubscription subscription;

    void SetUp() override
    {
        useFakeClock(container);
        container.overrideWith(secureStoreProvider, [](Ref& ref) -> std::unique_ptr<SecureStore> {
            return std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
        });
        AuthNotifier& auth = container.read(authNotifierProvider);
        // A timeout here leaves SetUp before the subscription is made, and GoogleTest then skips
        // the test body.
        ASSERT_TRUE(waitUntil([&] { return auth.state().initialized; }));
        subscription = container.listen(videoIntentProvider, nullptr,
            [this](const std::optional<VideoIntent>& intent) { heard.append(intent); });
    }

    std::optional<VideoIntent> intent() { return container.read(videoIntentProvider).state(); }
    VersesController& verses() { return container.read(versesControllerProvider); }
    // Edits a copy of the current settings and applies it whole, so fields the change does not
    // touch carry over from earlier calls in the same test.
    void changeSettings(const std::function<void(DisplaySettings&)>& change)
    {
        // Read afresh: a saved change replaces the user, which rebuilds the holder.
        DisplaySettings next = container.read(displaySettingsNotifierProvider).state();
        change(next);
        container.read(displaySettingsNotifierProvider).applyRemote(next);
    }
};

TEST_F(VideoIntentTest, ALiveVideoWinsOverTheBackgroundVideoUntilItIsCleared)
{
    EXPECT_EQ(intent(), std::nullopt);
    changeSettings([](DisplaySettings& s) {
        s.bgMode = BackgroundMode::video;
        s.bgVideoPath = "/media/bg.mp4";
        s.bgVideoDimPct = 35;
    });
    const VideoIntent background {"/media/bg.mp4", true, 35};
    EXPECT_EQ(intent(), background);

    verses().sendVideoToLive("/media/live.mp4");
    EXPECT_EQ(intent(), (VideoIntent {"/media/live.mp4", false, 0}));
    // Sending the same path again must not be heard: the four steps of this test leave three
    // entries in the list, background, live and background. The initial empty intent is not among
    // them either.
    verses().sendVideoToLive("/media/live.mp4");
    verses().clearLiveVideo();
    EXPECT_EQ(intent(), background);
    EXPECT_EQ(heard,
        (QList<std::optional<VideoIntent>> {
            background, VideoIntent {"/media/live.mp4", false, 0}, background}));
}

// Only the live video and the background triple matter to readers.
TEST_F(VideoIntentTest, OnlyAChangeOfTheIntentItselfIsHeard)
{
    changeSettings([](DisplaySettings& s) {
        s.bgMode = BackgroundMode::video;
        s.bgVideoPath = "/media/bg.mp4";
        s.bgVideoDimPct = 35;
    });
    // Drops the entry caused by setting up the background, so the checks below see only what
    // follows.
    heard.clear();
    changeSettings([](DisplaySettings& s) { s.verse.size += 4; });
    changeSettings([](DisplaySettings& s) { s.bgColor = 0xFFFF0000; });
    verses().setLiveBg(LiveBg::black);
    EXPECT_TRUE(heard.isEmpty());
    // The dim percentage is part of the intent, so going from 35 to 60 is heard exactly once, with
    // path and background flag unchanged.
    changeSettings([](DisplaySettings& s) { s.bgVideoDimPct = 60; });
    EXPECT_EQ(heard, (QList<std::optional<VideoIntent>> {VideoIntent {"/media/bg.mp4", true, 60}}));
}

TEST_F(VideoIntentTest, ABackgroundWithoutAVideoFileGivesNone)
{
    struct Case {
        const char* name;
        BackgroundMode mode;
        std::optional<QString> path;
    };
    // An empty path and an absent one both count as no file. The last row has a usable path, so
    // there the mode alone rules the video out.
    const Case cases[] = {
        {"video mode, empty path", BackgroundMode::video, QString()},
        {"video mode, no path", BackgroundMode::video, std::nullopt},
        {"image mode with a video path", BackgroundMode::image, QString("/media/bg.mp4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changeSettings([&](DisplaySettings& s) {
            s.bgMode = c.mode;
            s.bgVideoPath = c.path;
        });
        EXPECT_EQ(intent(), std::nullopt);
    }
}

} // namespace
