// The live video mirror: which of its three modes it is in, what its transport sends in each,
// and what it keeps across a new live video.

#include "features/casting/providers/casting_notifier.h"
#include "features/casting/providers/casting_providers.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/casting/services/casting_service.h"
#include "features/follow/services/live_display_window.h"
#include "features/media/widgets/icon_tap_button.h"
#include "features/media/widgets/media_video_player.h"
#include "features/media/widgets/projector_transport_bar.h"
#include "features/media/widgets/seek_slider.h"
#include "features/media/widgets/transport_row.h"
#include "features/media/widgets/video_transport_bar.h"
#include "features/ndi/providers/ndi_notifier.h"
#include "features/ndi/providers/ndi_providers.h"
#include "features/ndi/services/ndi_feeder_port.h"
#include "features/presenter/widgets/live_video_mirror.h"
#include "platform/channels/channel_messenger.h"
#include "platform/channels/method_channel.h"
#include "platform/state/ref.h"
#include "presenter_test_fixture.h"
#include "support/browser_page_opened.h"
#include "support/task_runner.h"

#include <QCoroTask>
#include <QTest>

namespace {

// The NDI controller with a hand on its state, as the feeder would move it.
class SettableNdi : public NdiNotifier {
public:
    using NdiNotifier::NdiNotifier;
    void setFeedActive(bool active) { setState(state().copyWith({.videoFeedActive = active})); }
};

class RecordingFeeder final : public NdiFeederPort {
public:
    bool running() const override { return false; }
    QCoro::Task<bool> start(
        QString, bool, int, std::shared_ptr<void>, std::optional<QByteArray>) override
    {
        co_return false;
    }
    void load(const QString&, bool, int) override { }
    void updateText(const QByteArray&) override { }
    void setPaused(bool paused) override { calls << QStringLiteral("pause %1").arg(paused); }
    void setLoop(bool loop) override { calls << QStringLiteral("loop %1").arg(loop); }
    void seek(int positionMs, bool) override { calls << QStringLiteral("seek %1").arg(positionMs); }
    void setMuted(bool muted) override { calls << QStringLiteral("mute %1").arg(muted); }
    QCoro::Task<void> stop() override { co_return; }
    void setCallbacks(ErrorCallback, PositionCallback) override { }
    QStringList calls;
};

class LiveVideoMirrorTest : public PresenterTest {
protected:
    LiveVideoMirrorTest()
    {
        host.setHandler(QStringLiteral("orlinde.casting"), ChannelSide::host,
            [this](MethodCall call) -> QCoro::Task<QVariant> {
                if (call.method == QLatin1String("getDisplays"))
                    co_return QVariantList {};
                calls << call.method + QLatin1Char(' ')
                        + call.arguments.toMap()
                              .value("muted", call.arguments.toMap().value("loop"))
                              .toString();
                co_return QVariant(true);
            });
        setCastingMessenger(&host);
        container.overrideWith(liveDisplayOpenerProvider,
            [](Ref&) -> LiveDisplayOpener { return [] { return browserPageOpened(); }; });
        container.overrideWith(
            ndiVideoFeederProvider, [this](Ref&) -> std::unique_ptr<NdiFeederPort> {
                auto made = std::make_unique<RecordingFeeder>();
                feeder = made.get();
                return made;
            });
        container.overrideWith(
            ndiNotifierProvider, [](Ref& ref) { return std::make_unique<SettableNdi>(ref); });
        mirror
            = std::make_unique<LiveVideoMirror>(container, QStringLiteral("/nowhere/a.mp4"), true);
        mirror->resize(640, 420);
        mirror->show();
        QCoreApplication::processEvents();
    }
    ~LiveVideoMirrorTest() override
    {
        mirror.reset();
        container.invalidate(castingProvider);
        container.invalidate(castWindowManagerProvider);
        container.invalidate(castingServiceProvider);
        QCoreApplication::processEvents();
        setCastingMessenger(nullptr);
    }

    void castDisplay(bool on)
    {
        CastingNotifier& casting = container.read(castingProvider);
        runTask(casting.toggleDisplay(DisplayInfo {.id = "2", .name = "Projector"}));
        EXPECT_EQ(casting.state().activeDisplayIds.contains("2"), on);
        QCoreApplication::processEvents();
    }
    SettableNdi& ndi() { return static_cast<SettableNdi&>(container.read(ndiNotifierProvider)); }
    void click(IconTapButton* button)
    {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCoreApplication::processEvents();
    }
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    ChannelMessenger host;
    QStringList calls;
    RecordingFeeder* feeder = nullptr;
    std::unique_ptr<LiveVideoMirror> mirror;
};

TEST_F(LiveVideoMirrorTest, TheModeFollowsTheDisplaysAndNdiAndProjectorWins)
{
    EXPECT_EQ(mirror->mode(), LiveVideoMirror::Mode::local);
    EXPECT_TRUE(mirror->localVideo());
    ndi().setFeedActive(true);
    EXPECT_EQ(mirror->mode(), LiveVideoMirror::Mode::ndi);
    EXPECT_EQ(mirror->cardText(), QStringLiteral("Playing on NDI feed"));
    EXPECT_FALSE(mirror->localVideo()); // the local player is dropped
    castDisplay(true);
    EXPECT_EQ(mirror->mode(), LiveVideoMirror::Mode::projector);
    EXPECT_EQ(mirror->cardText(), QStringLiteral("Playing on projector"));
    castDisplay(false);
    ndi().setFeedActive(false);
    EXPECT_EQ(mirror->mode(), LiveVideoMirror::Mode::local);
}

TEST_F(LiveVideoMirrorTest, TheFirstMutePressSendsWhatEachModeStartsFrom)
{
    castDisplay(true);
    calls.clear();
    click(mirror->projectorBar()->row()->muteButton());
    settle();
    // The outputs start with sound: the first press mutes them.
    EXPECT_EQ(calls, QStringList {"videoSetMuted true"});
    castDisplay(false);

    ndi().setFeedActive(true);
    click(mirror->projectorBar()->row()->muteButton());
    // The feed counts as muted from the start: the first press unmutes it.
    EXPECT_EQ(feeder->calls, QStringList {"mute 0"});
    EXPECT_FALSE(mirror->ndiMuted());
}

TEST_F(LiveVideoMirrorTest, LocalModeForwardsRepeatButNotMuteAndLoopSurvivesAModeChange)
{
    calls.clear();
    click(mirror->localBar()->row()->muteButton());
    EXPECT_FALSE(mirror->localMuted());
    click(mirror->localBar()->row()->loopButton());
    settle();
    EXPECT_FALSE(mirror->loop());
    EXPECT_EQ(feeder->calls, QStringList {"loop 0"}); // the controller passes loop to the feeder
    EXPECT_TRUE(calls.isEmpty()); // no display: nothing on the channel

    castDisplay(true);
    castDisplay(false);
    ASSERT_TRUE(mirror->localVideo());
    EXPECT_FALSE(mirror->localVideo()->params().loop); // the toggled loop carried over
    mirror->setPath(QStringLiteral("/nowhere/b.mp4"));
    EXPECT_FALSE(mirror->loop());
    EXPECT_FALSE(mirror->localMuted());
}

TEST_F(LiveVideoMirrorTest, TheProjectorBarFollowsReportsButNotWhileDragging)
{
    castDisplay(true);
    container.read(castVideoPositionProvider).set({3000, 10000, true});
    ProjectorTransportBar* bar = mirror->projectorBar();
    EXPECT_EQ(bar->shownMs(), 3000);
    SeekSlider* slider = bar->row()->slider();
    const int y = slider->height() / 2;
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, y));
    container.read(castVideoPositionProvider).set({4000, 10000, true});
    EXPECT_EQ(bar->shownMs(), slider->valueAt(slider->width() / 2));
    calls.clear();
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, y));
    settle();
    EXPECT_EQ(bar->shownMs(), 4000);
    EXPECT_EQ(
        feeder->calls.last(), QStringLiteral("seek %1").arg(slider->valueAt(slider->width() / 2)));
    EXPECT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls.first().startsWith("videoSeek"));
}

TEST(TransportRowTest, ClockTextsAreMinutesAndTwoDigitSeconds)
{
    struct Case {
        qint64 ms;
        const char* text;
    };
    for (const Case& row : {Case {0, "0:00"}, Case {7000, "0:07"}, Case {750000, "12:30"},
             Case {3725000, "62:05"}, Case {-5, "0:00"}})
        EXPECT_EQ(TransportRow::formatClock(row.ms), QLatin1String(row.text)) << row.ms;
}

} // namespace
