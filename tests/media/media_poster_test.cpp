// Posters and heights from the real libmpv, on clips made here with ffmpeg's lavfi sources.
#include "features/media/services/hidden_player.h"
#include "features/media/services/media_poster.h"
#include "media_test_files.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Upper limit in real milliseconds for work done by the player itself. The poster's own waits run
// on the FakeClock and pass only when a test advances it.
constexpr int kRealBoundMs = 15000;

// Fixture for two kinds of time: libmpv decodes in real time, while the timeouts and the settle of
// MediaPoster run on a fake clock. Tests therefore wait for the player first and then advance the
// clock.
class MediaPosterTest : public ::testing::Test {
protected:
    // The fixture does not create this folder, so a test that needs a file in it beforehand has to
    // make it.
    QString posters() const { return dir.filePath(QStringLiteral("posters")); }

    QString ffmpeg(const QString& name, const QStringList& arguments)
    {
        // The output path goes last, after the caller's arguments, as ffmpeg expects.
        const QString path = dir.filePath(name);
        QProcess process;
        process.start(QStringLiteral("ffmpeg"),
            QStringList {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments
                + QStringList {path});
        // An EXPECT, because gtest's ASSERT cannot be used in a function that returns a value. On
        // failure the message carries ffmpeg's own error output.
        EXPECT_TRUE(process.waitForFinished(60000) && process.exitCode() == 0)
            << process.readAllStandardError().toStdString();
        return path;
    }
    QString pattern(const QString& size = QStringLiteral("320x180"))
    {
        // The size is part of the file name, so clips of different sizes do not overwrite each
        // other. Each has 50 frames: 2 seconds at 25 per second.
        return ffmpeg(QStringLiteral("pattern-%1.mp4").arg(size),
            {"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=25:duration=2").arg(size),
                "-pix_fmt", "yuv420p"});
    }
    QString audioOnly()
    {
        return ffmpeg(QStringLiteral("tone.m4a"), {"-f", "lavfi", "-i", "sine=duration=2"});
    }
    QString unplayable()
    {
        // The extension promises a video but the content is a byte pattern, so opening it has to
        // fail in the player.
        const QString path = dir.filePath(QStringLiteral("broken.mp4"));
        media_test::writeFile(path, media_test::patternBytes(4096, 3));
        return path;
    }

    // Lets the real player work until the poster's wait is down to its settle (or the call is
    // over), then moves the clock past the settle.
    template<class T> T finishAfterSettle(StartedTask<T>& task)
    {
        // Tells the two waits apart by the time left on the nearest timer, which relies on the
        // wait for a picture being longer than kSettle. A call that fails early ends the loop
        // through done(), and the advance then does no harm.
        EXPECT_TRUE(waitUntil(
            [&] {
                return task.done()
                    || (clock.activeTimers() > 0
                        && clock.msUntilNextTimer() <= MediaPoster::kSettle.count());
            },
            kRealBoundMs));
        clock.advance(MediaPoster::kSettle);
        return task.result();
    }

    static bool noPlayerLeft()
    {
        // Polls because a player may be torn down shortly after its result is out.
        return waitUntil([] { return HiddenPlayer::liveCount() == 0; }, kRealBoundMs);
    }

    QTemporaryDir dir;
    FakeClock clock;
    // Built from clock and, through posters(), from dir, so both have to be declared before it.
    MediaPoster poster {clock, posters()};
};

TEST_F(MediaPosterTest, APosterShowsTheFrameAndASecondRunReplacesTheFile)
{
    const QString clip = pattern();
    const QString target = QDir(posters()).filePath(QStringLiteral("row-1.jpg"));
    QDir().mkpath(posters());
    // An older file under the target name must be replaced and must not make the call fail.
    media_test::writeFile(target, "an older poster");

    StartedTask<std::optional<QString>> first(poster.generate(clip, QStringLiteral("row-1")));
    EXPECT_EQ(finishAfterSettle(first), target);
    EXPECT_TRUE(noPlayerLeft());

    const QImage image(target, "JPEG");
    ASSERT_FALSE(image.isNull()) << "not a JPEG";
    EXPECT_EQ(image.size(), QSize(320, 180));
    QSet<QRgb> buckets;
    int dark = 0;
    // Samples a grid of 18 rows and 32 columns, 576 pixels in all, starting 5 pixels in from the
    // edge.
    for (int y = 5; y < 180; y += 10) {
        for (int x = 5; x < 320; x += 10) {
            const QRgb pixel = image.pixel(x, y);
            // Keeps the top two bits of each colour channel, so small JPEG differences do not
            // count as new colours: 0xff9a30 becomes 0xc08000.
            buckets.insert(pixel & 0xc0c0c0);
            dark += qGray(pixel) < 16;
        }
    }
    EXPECT_GE(buckets.size(), 6) << "the test pattern's colours are missing";
    // Fewer than 288 of the 576 samples may be nearly black, which rules out a poster taken before
    // the picture was there.
    EXPECT_LT(dark, 18 * 32 / 2) << "mostly black";
    EXPECT_TRUE(QDir(posters()).entryList(QDir::Files).contains(QStringLiteral("row-1.jpg")));

    // Ten bytes are no readable JPEG, so an image that loads afterwards proves that the second run
    // wrote the file again.
    QFile::resize(target, 10);
    StartedTask<std::optional<QString>> second(poster.generate(clip, QStringLiteral("row-1")));
    EXPECT_EQ(finishAfterSettle(second), target);
    EXPECT_FALSE(QImage(target, "JPEG").isNull());
    // Written through a temporary file: nothing else is left beside it.
    EXPECT_EQ(QDir(posters()).entryList(QDir::Files), QStringList {"row-1.jpg"});
    EXPECT_TRUE(noPlayerLeft());
}

TEST_F(MediaPosterTest, FilesWithoutAPictureGiveNoneAndLeaveNoPlayer)
{
    struct Case {
        const char* name;
        QString path;
        // True where the player opens the file without an error, so the call ends by the clock and
        // not by a failure.
        bool waitsOut; // plays, but never reports a picture
    };
    const Case cases[] = {
        {"unplayable bytes", unplayable(), false},
        {"missing file", dir.filePath(QStringLiteral("gone.mp4")), false},
        {"audio only", audioOnly(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Poster and height are asked for at the same time, so both calls have to cope with the
        // same bad file, each on its own.
        StartedTask<std::optional<QString>> made(poster.generate(c.path, QStringLiteral("x")));
        StartedTask<std::optional<int>> height(poster.probeHeight(c.path));
        if (c.waitsOut) {
            // Give the player real time to show it has no picture; only the clock ends the wait.
            EXPECT_FALSE(waitUntil([&] { return made.done() || height.done(); }, 1500));
            // Goes to one millisecond before the limit and lets pending events run: the height
            // must still be open. The next millisecond ends it, which pins the limit to exactly
            // kSizeWait.
            clock.advance(MediaPoster::kSizeWait - std::chrono::milliseconds(1));
            QCoreApplication::processEvents();
            EXPECT_FALSE(height.done());
            clock.advance(1);
            EXPECT_EQ(height.result(), std::nullopt);
            EXPECT_EQ(finishAfterSettle(made), std::nullopt);
        } else {
            // The clock is not advanced here, so these results come from the player's failure and
            // not from a timeout.
            EXPECT_EQ(height.result(), std::nullopt);
            EXPECT_EQ(made.result(), std::nullopt);
        }
        EXPECT_FALSE(QFile::exists(QDir(posters()).filePath(QStringLiteral("x.jpg"))));
        EXPECT_TRUE(noPlayerLeft());
    }
}

TEST_F(MediaPosterTest, ProbeHeightGivesATallClipsHeight)
{
    const QString tall = pattern(QStringLiteral("180x400"));
    StartedTask<std::optional<int>> height(poster.probeHeight(tall));
    // No clock advance is needed: unlike a poster, the height is given without a settle. A clip
    // taller than wide also shows that height and width are not swapped.
    EXPECT_EQ(height.result(), 400);
    EXPECT_TRUE(noPlayerLeft());
}

TEST_F(MediaPosterTest, APostersFolderThatCannotBeMadeGivesNoneAndALogLine)
{
    const QString clip = pattern();
    // A plain file stands where a parent folder is needed, so creating the posters folder below it
    // fails.
    media_test::writeFile(dir.filePath(QStringLiteral("a-file")), "x");
    LogCapture log;
    const MediaPoster blocked(clock, dir.filePath(QStringLiteral("a-file/posters")));
    EXPECT_EQ(runTask(blocked.generate(clip, QStringLiteral("row-1"))), std::nullopt);
    EXPECT_EQ(
        log.linesStartingWith(QStringLiteral("MediaPoster.generate failed for ") + clip).size(), 1);
    // An id that is not a plain file name never names a file either.
    EXPECT_EQ(runTask(poster.generate(clip, QStringLiteral("../escape"))), std::nullopt);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("escape.jpg"))));
    EXPECT_TRUE(noPlayerLeft());
}

} // namespace
