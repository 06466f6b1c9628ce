// The in-window player and its transport bars on the real libmpv, driven with QTest.
#include "features/media/services/in_window_player.h"
#include "features/media/widgets/icon_tap_button.h"
#include "features/media/widgets/media_video_player.h"
#include "features/media/widgets/projector_transport_bar.h"
#include "features/media/widgets/seek_slider.h"
#include "features/media/widgets/transport_row.h"
#include "features/media/widgets/video_transport_bar.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <QLabel>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The longest a single wait on the player may take before the test fails.
constexpr int kPlaybackBoundMs = 15000;

class MediaVideoPlayerTest : public ::testing::Test {
protected:
    // A 320 × 180 test pattern of `seconds`, made once per test.
    QString clip(int seconds = 4)
    {
        // The length is part of the name, so clips of different lengths can lie side by side in
        // the folder.
        const QString path = dir.filePath(QStringLiteral("pattern-%1.mp4").arg(seconds));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
            {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                QStringLiteral("testsrc=size=320x180:rate=25:duration=%1").arg(seconds), "-pix_fmt",
                "yuv420p", path});
        // If ffmpeg does not start or finish within a minute the first half is false and the exit
        // code is not looked at. The path is returned even then, and the test goes on with a
        // failure recorded.
        EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
        return path;
    }

    std::unique_ptr<MediaVideoPlayer> makePlayer(const QString& path, bool loop = true)
    {
        // The callback writes to the fixture's list, so the player must not outlive the fixture.
        // Tests hold it in a local variable, which is gone before the fixture is.
        auto player = std::make_unique<MediaVideoPlayer>(MediaVideoPlayer::Params {
            .path = path,
            .muted = true,
            .loop = loop,
            .onReady = [this](InWindowPlayer* ready) { readied << ready; },
        });
        player->resize(320, 180);
        player->show();
        return player;
    }

    // The track is shorter than the widget by one halo radius at each end. With a radius of 10 and
    // a width of 220, a fraction of 0.75 gives 10 + 200 × 0.75 = 160. The result is cut to a whole
    // pixel, so tests ask the slider for the value at that pixel and do not work it out from the
    // fraction.
    static QPoint sliderPoint(SeekSlider* slider, double fraction)
    {
        const double left = SeekSlider::kHaloRadius;
        const double width = slider->width() - 2 * SeekSlider::kHaloRadius;
        return QPoint(int(left + width * fraction), slider->height() / 2);
    }

    QTemporaryDir dir;
    // Gets one entry for each call of onReady, so its size tells how often a player was reported
    // ready.
    QList<InWindowPlayer*> readied;
};

TEST_F(MediaVideoPlayerTest, AFileThatCannotBeOpenedShowsUnavailableAndItsBarStaysDisabled)
{
    LogCapture log;
    const QString missing = dir.filePath(QStringLiteral("gone.mp4"));
    auto player = makePlayer(missing);
    VideoTransportBar bar({.dark = true});
    bar.resize(480, 32);
    bar.show();
    ASSERT_TRUE(waitUntil([&] { return player->hasFailed(); }, kPlaybackBoundMs));
    QCoreApplication::processEvents(); // what the player queued beside its failure
    EXPECT_TRUE(readied.isEmpty());
    // Exactly one line: the failure must be neither silent nor logged twice.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("MediaVideoPlayer init failed: ")).size(), 1);

    // Black with the text in the middle.
    const QImage shown = player->grab().toImage();
    EXPECT_EQ(shown.pixelColor(4, 4), QColor(Qt::black));
    bool light = false;
    // Looks along row 90, halfway down the 180, and through columns 100 to 219 around the centre
    // at 160. One pixel brighter than 80 is enough, so the test depends on neither the font nor
    // the wording.
    for (int x = 100; x < 220 && !light; ++x)
        light = qGray(shown.pixel(x, 90)) > 80;
    EXPECT_TRUE(light) << "no text drawn across the middle";

    // Nothing was ready, so the console never hands the bar a player.
    EXPECT_FALSE(bar.row()->playButton()->isActionable());
    EXPECT_FALSE(bar.row()->slider()->isDraggable());
}

TEST_F(MediaVideoPlayerTest, LoopAndMuteApplyWithoutReopeningAndANewPathReusesThePlayer)
{
    auto widget = makePlayer(clip());
    ASSERT_TRUE(waitUntil([&] { return !readied.isEmpty(); }, kPlaybackBoundMs));
    InWindowPlayer* player = widget->player();
    EXPECT_EQ(readied, QList<InWindowPlayer*> {player});
    int opened = 0;
    // Connected after the player is ready, so the first opening is not counted and any count means
    // that the file was loaded again.
    QObject::connect(player, &InWindowPlayer::loaded, [&] { ++opened; });
    ASSERT_TRUE(waitUntil([&] { return player->positionMs() > 200; }, kPlaybackBoundMs));

    const qint64 before = player->positionMs();
    widget->setLoop(false);
    widget->setMuted(false);
    // The position must go on from where it was, which shows that playback survived both changes.
    ASSERT_TRUE(waitUntil([&] { return player->positionMs() > before + 200; }, kPlaybackBoundMs));
    EXPECT_EQ(opened, 0) << "the file was opened again";
    EXPECT_FALSE(widget->hasFailed());
    // The failed state is black away from its text, so a coloured pixel in the centre means that a
    // video frame is drawn.
    EXPECT_FALSE(widget->grab().toImage().pixelColor(160, 90) == QColor(Qt::black));

    // A path that cannot be opened tests two things at once: the player object stays the same, and
    // the widget can still go from playing to failed.
    widget->setPath(dir.filePath(QStringLiteral("gone.mp4")));
    EXPECT_EQ(widget->player(), player);
    ASSERT_TRUE(waitUntil([&] { return widget->hasFailed(); }, kPlaybackBoundMs));
    EXPECT_EQ(readied.size(), 1) << "onReady is called once";
}

TEST_F(MediaVideoPlayerTest, ADragIgnoresPositionReportsAndSeeksOnRelease)
{
    auto widget = makePlayer(clip());
    ASSERT_TRUE(waitUntil([&] { return !readied.isEmpty(); }, kPlaybackBoundMs));
    QList<qint64> seeks;
    VideoTransportBar bar({.onSeek = [&](qint64 ms) { seeks << ms; }});
    bar.resize(480, 32);
    bar.show();
    bar.setPlayer(widget->player());
    // The duration is not there at once when the bar gets its player, and until it is known the
    // slider cannot be dragged.
    ASSERT_TRUE(waitUntil([&] { return bar.durationMs() > 0; }, kPlaybackBoundMs));
    EXPECT_EQ(bar.durationMs(), 4000);
    EXPECT_TRUE(bar.row()->playButton()->isActionable());

    SeekSlider* slider = bar.row()->slider();
    const QPoint at = sliderPoint(slider, 0.75);
    // About 3000 for the 4000 ms clip, but taken from the slider because the point was cut to a
    // whole pixel.
    const qint64 target = slider->valueAt(at.x());
    QTest::mousePress(slider, Qt::LeftButton, {}, at);
    ASSERT_TRUE(bar.isDragging());
    // Playback goes on underneath; the thumb and the position text stay where dragged.
    const qint64 heard = widget->player()->positionMs();
    // Waits for the player itself to move on, so that position reports have had time to reach the
    // bar. Without this the two checks below would prove nothing.
    ASSERT_TRUE(
        waitUntil([&] { return widget->player()->positionMs() > heard + 100; }, kPlaybackBoundMs));
    EXPECT_EQ(slider->value(), target);
    EXPECT_EQ(bar.row()->positionLabel()->text(), TransportRow::formatClock(target));

    QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
    EXPECT_FALSE(bar.isDragging());
    // One entry only: the press must not seek, and the release must do so once.
    EXPECT_EQ(seeks, QList<qint64> {target});
    ASSERT_TRUE(waitUntil(
        [&] {
            const qint64 now = widget->player()->positionMs();
            // A range and not one value, because playback goes on after the seek. For a target of
            // 3000 it runs from 2900 up to 4000.
            return now >= target - 100 && now < target + 1000;
        },
        kPlaybackBoundMs))
        << "the player did not move to " << target;
}

TEST_F(MediaVideoPlayerTest, BeforeTheDurationIsKnownTheSliderRestsAtZero)
{
    InWindowPlayer idle; // nothing opened: no duration yet
    VideoTransportBar bar({});
    bar.resize(480, 32);
    bar.show();
    bar.setPlayer(&idle);
    SeekSlider* slider = bar.row()->slider();
    // With no duration a press in the middle stands for no time, so it must neither start a drag
    // nor move the thumb.
    QTest::mousePress(slider, Qt::LeftButton, {}, sliderPoint(slider, 0.5));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, sliderPoint(slider, 0.5));
    EXPECT_FALSE(bar.isDragging());
    EXPECT_FALSE(slider->isDraggable());
    EXPECT_EQ(slider->value(), 0);
    // One and not zero, so the slider's range is never empty even when there is no duration.
    EXPECT_EQ(slider->maximum(), 1);
    EXPECT_EQ(bar.row()->durationLabel()->text(), QStringLiteral("0:00"));
    EXPECT_EQ(bar.row()->positionLabel()->text(), QStringLiteral("0:00"));
}

TEST_F(MediaVideoPlayerTest, TheProjectorBarShowsReportsAndSeeksToTheReleasedValue)
{
    QList<qint64> seeks;
    int playPresses = 0;
    // Starts 30 seconds past the end on purpose, to show that the given position is limited to the
    // duration.
    ProjectorTransportBar bar({.positionMs = 90000,
        .durationMs = 60000,
        .playing = true,
        .onPlayPause = [&] { ++playPresses; },
        .onSeek = [&](qint64 ms) { seeks << ms; }});
    bar.resize(480, 32);
    bar.show();
    EXPECT_EQ(bar.shownMs(), 60000) << "a position past the end is held at the end";
    EXPECT_EQ(bar.row()->durationLabel()->text(), QStringLiteral("1:00"));

    SeekSlider* slider = bar.row()->slider();
    const QPoint at = sliderPoint(slider, 0.25);
    QTest::mousePress(slider, Qt::LeftButton, {}, at);
    // A report in the middle of a drag is kept but not shown; the bar goes on showing the dragged
    // value, near 15000, a quarter of the minute.
    bar.setPosition(1000, 60000, true);
    EXPECT_EQ(bar.shownMs(), slider->valueAt(at.x()));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
    EXPECT_EQ(seeks, QList<qint64> {slider->valueAt(at.x())});
    // The bar does not take the seek as done: it falls back to the reported 1000 and waits for a
    // report to move it.
    EXPECT_EQ(bar.shownMs(), 1000) << "the last report until the next one";
    QTest::mouseClick(bar.row()->playButton(), Qt::LeftButton);
    EXPECT_EQ(playPresses, 1);

    // A report without a duration takes away the ability to drag, though the same slider could be
    // dragged a moment before.
    bar.setPosition(0, 0, false);
    QTest::mousePress(slider, Qt::LeftButton, {}, at);
    EXPECT_FALSE(bar.isDragging());
    EXPECT_EQ(bar.shownMs(), 0);
}

} // namespace
