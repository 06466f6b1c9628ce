// The output windows' players on the real libmpv, with test videos made here and now.
#include "casting_channel_fixture.h"
#include "runner/video_views.h"
#include "support/wait_until.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

namespace {

// Playing a clip of 1 or 2 s takes real time; nothing waits longer than a generous bound.
constexpr int playbackBoundMs = 15000;

class OutputVideo : public CastingChannel {
protected:
    OutputVideo()
    {
        app.setMethodCallHandler([this](MethodCall call) -> QCoro::Task<QVariant> {
            received.append({call.method, call.arguments.toMap()});
            co_return QVariant {};
        });
    }

    struct Received {
        QString method;
        QVariantMap arguments;
    };

    // Runs ffmpeg on lavfi sources into `name` in the temporary folder.
    QString make(const QString& name, const QStringList& arguments)
    {
        const QString path = folder.filePath(name);
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg",
            QStringList {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments
                + QStringList {path});
        const bool finished = ffmpeg.waitForFinished(60000);
        EXPECT_TRUE(finished && ffmpeg.exitCode() == 0)
            << "ffmpeg (installed by scripts/setup) failed: "
            << ffmpeg.readAllStandardError().toStdString();
        return path;
    }

    // A 320 × 180 test pattern, H.264 in MP4.
    QString testPattern(int seconds)
    {
        return make(QStringLiteral("pattern-%1s.mp4").arg(seconds),
            {"-f", "lavfi", "-i",
                QStringLiteral("testsrc=size=320x180:rate=30:duration=%1").arg(seconds), "-c:v",
                "libx264", "-pix_fmt", "yuv420p"});
    }

    QVariant goLive(const QString& path, bool background = false, int dimPct = 0)
    {
        return call("videoGoLive",
            QVariantMap {{"displayId", "3"}, {"path", path}, {"background", background},
                {"dimPct", dimPct}});
    }

    QList<QVariantMap> positions() const
    {
        QList<QVariantMap> found;
        for (const Received& one : received) {
            if (one.method == u"videoPosition")
                found.append(one.arguments);
        }
        return found;
    }

    bool anyError() const
    {
        return std::any_of(received.begin(), received.end(),
            [](const Received& one) { return one.method == u"videoError"; });
    }

    // Waits until the video view has painted pictures from the player.
    bool waitForPictures(int count = 3)
    {
        return waitUntil(
            [&] {
                const VideoView* view = plugin->videoOf("3").video;
                return view && view->framesShown() >= quint64(count);
            },
            playbackBoundMs);
    }

    void stopAndWaitForTheDestroy()
    {
        const QPointer<VideoView> view = plugin->videoOf("3").video;
        call("videoStop", QVariantMap {{"displayId", "3"}});
        EXPECT_TRUE(waitUntil([&] { return view.isNull(); }, playbackBoundMs));
    }

    QTemporaryDir folder;
    QList<Received> received;
};

TEST_F(OutputVideo, ALiveVideoReachesTheWindowsPixels)
{
    OutputWindow* window = open("3"); // 1280 × 720
    ASSERT_EQ(goLive(testPattern(2)), QVariant(true));
    ASSERT_TRUE(waitForPictures()) << "no picture from the player";
    EXPECT_FALSE(anyError());

    // Rendered at the view's own size in pixels.
    EXPECT_EQ(plugin->videoOf("3").video->image().size(), QSize(1280, 720));
    const QImage pixels = window->grab().toImage();
    QSet<QRgb> colours;
    int dark = 0;
    for (int y = 10; y < 720; y += 40) {
        for (int x = 10; x < 1280; x += 40) {
            const QRgb pixel = pixels.pixel(x, y) & 0xffffff;
            // Coarse buckets, so that scaling and compression make no difference.
            colours.insert(pixel & 0xc0c0c0);
            dark += qGray(pixel) < 16;
        }
    }
    EXPECT_GE(colours.size(), 6) << "the test pattern's colours are missing";
    EXPECT_LT(dark, 18 * 32 / 2) << "mostly black";
    stopAndWaitForTheDestroy();
}

TEST_F(OutputVideo, ABackgroundVideoIsDimmedUnderThePushedFrame)
{
    OutputWindow* window = open("3");
    const QString white
        = QStringLiteral("av://lavfi:color=c=white:size=320x180:rate=30:duration=2");
    ASSERT_EQ(goLive(white, true, 50), QVariant(true));
    // A frame with a red block in its middle, transparent elsewhere.
    QImage frame(160, 90, QImage::Format_RGBA8888_Premultiplied);
    frame.fill(Qt::transparent);
    for (int y = 30; y < 60; ++y) {
        for (int x = 60; x < 100; ++x)
            frame.setPixel(x, y, qRgba(255, 0, 0, 255));
    }
    const QByteArray rgba(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes());
    call("pushCastFrame", frameArgs("3", rgba, 160, 90));
    ASSERT_TRUE(waitForPictures());

    const QImage pixels = window->grab().toImage();
    const QColor corner = pixels.pixelColor(100, 100);
    for (int channel : {corner.red(), corner.green(), corner.blue()})
        EXPECT_NEAR(channel, 128, 12) << "white under a 50 % dim";
    EXPECT_EQ(pixels.pixelColor(640, 360), QColor(255, 0, 0));
    // Nothing landed on the window's own picture.
    EXPECT_TRUE(window->frame().isNull());
    stopAndWaitForTheDestroy();
}

TEST_F(OutputVideo, ReportsRisingPositionsUntilStopped)
{
    open("3");
    goLive(testPattern(2));
    const auto risen = [&] {
        const QList<QVariantMap> reports = positions();
        for (qsizetype i = 1; i < reports.size(); ++i) {
            if (reports[i].value("playing").toBool()
                && reports[i].value("positionMs").toLongLong()
                    > reports[i - 1].value("positionMs").toLongLong()
                && reports[i - 1].value("positionMs").toLongLong() > 0)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(risen, playbackBoundMs));
    const QVariantMap last = positions().last();
    EXPECT_EQ(last.value("displayId"), QVariant("3"));
    EXPECT_NEAR(last.value("durationMs").toLongLong(), 2000, 100);
    EXPECT_EQ(last.value("positionMs").typeId(), QMetaType::LongLong);

    const qsizetype beforeStop = positions().size();
    stopAndWaitForTheDestroy();
    // The player is destroyed, so its pump was stopped before; what is still queued arrives.
    QCoreApplication::processEvents();
    EXPECT_LE(positions().size(), beforeStop + 1);
}

TEST_F(OutputVideo, AudioOnlyAndUnplayableFilesRaiseNothing)
{
    open("3");
    const QString audio = make("tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
    const QString text = folder.filePath("notes.mp4");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("This is not a video.\n");
    file.close();

    for (const QString& path : {audio, text}) {
        SCOPED_TRACE(path.toStdString());
        received.clear();
        ASSERT_EQ(goLive(path), QVariant(true));
        ASSERT_TRUE(waitUntil([&] { return positions().size() >= 2; }, playbackBoundMs));
        EXPECT_FALSE(anyError());
        stopAndWaitForTheDestroy();
    }
}

} // namespace
