// A video of the local library on an output window, end to end: imported into the media
// folder, sent live (or chosen as the background), carried by the video intent and the casting
// controller over the channel to the executable's plug-in, and played by the real libmpv on
// the projector's window; as the background, under the live picture drawn over it.
#include "casting_test_support.h"
#include "features/casting/providers/casting_notifier.h"
#include "features/casting/providers/casting_providers.h"
#include "features/media/providers/media_library.h"
#include "features/media/providers/media_providers.h"
#include "features/media/services/media_folder.h"
#include "features/media/services/media_poster.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/verse_chapter_source.h"
#include "media_test_files.h"
#include "ndi/ndi_test_support.h"
#include "platform/state/ref.h"
#include "platform/time/clock.h"
#include "runner/casting_plugin.h"
#include "runner/display_registry.h"
#include "runner/fake_screen_source.h"
#include "runner/output_window.h"
#include "runner/video_views.h"
#include "support/fixed_chapter_source.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

using namespace casting_test;

namespace {

constexpr int kPlaybackBoundMs = 15000;

class LibraryVideoOutput : public ::testing::Test {
protected:
    LibraryVideoOutput()
        : screens(new FakeScreenSource)
        , registry(std::unique_ptr<ScreenSource>(screens))
        , plugin(CastingPlugin::registerWith(messenger, registry))
    {
        setCastingMessenger(&messenger);
        harness = std::make_unique<ndi_test::NdiHarness>();
        container().overrideWith(mediaFolderProvider, [this](Ref&) {
            MediaFolder::Environment environment;
            environment.readOverride = [] { return std::optional<QString>(); };
            environment.defaultFolder = [this] { return sandbox.folder(); };
            environment.createDirectories
                = [](const std::filesystem::path& path, std::error_code& error) {
                      std::filesystem::create_directories(path, error);
                  };
            return std::make_unique<MediaFolder>(environment);
        });
        // The import starts a poster run of its own; on the real clock it ends by itself
        // rather than waiting on a test clock that goes with the test.
        container().overrideWith(mediaPosterProvider, [this](Ref&) {
            return std::make_unique<MediaPoster>(
                systemClock(), sandbox.outside(QStringLiteral("posters")));
        });
    }
    // John 3:16 live, read from a chapter of our own.
    void sendVerseLive()
    {
        container().overrideWith(
            verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
                return std::make_unique<FixedChapterSource>(QMap<int, QString> {
                    {16, "For God so loved the world, that he gave his only begotten Son"}});
            });
        VersesController& verses = container().read(versesControllerProvider);
        runTask(verses.loadChapter("John", 3));
        verses.sendToLive(16);
        settle();
    }

    ~LibraryVideoOutput() override
    {
        harness.reset();
        setCastingMessenger(nullptr);
    }

    ProviderContainer& container() { return harness->container; }
    CastingNotifier& casting() { return container().read(castingProvider); }

    // A 4 s test pattern imported through the library; its absolute path in the folder.
    QString importClip()
    {
        const QString source = sandbox.outside(QStringLiteral("Welcome loop.mp4"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
            {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                "testsrc=size=320x180:rate=25:duration=4", "-pix_fmt", "yuv420p", source});
        EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
        const QList<ImportResult> results
            = runTask(container().read(mediaLibraryProvider).importFiles({source}));
        EXPECT_EQ(results.size(), 1);
        if (results.isEmpty() || !results.first().item)
            return {};
        return QDir(sandbox.folder()).absoluteFilePath(results.first().item->relPath);
    }

    void projectorOn()
    {
        casting().onDropdownOpen();
        settle();
        casting().onDropdownClose();
        for (const DisplayInfo& display : casting().state().displays) {
            if (display.id == QLatin1String("3"))
                runTask(casting().toggleDisplay(display));
        }
        settle();
        ASSERT_EQ(casting().state().activeDisplayIds, QStringList {"3"});
    }

    void settle()
    {
        for (int i = 0; i < 5; ++i)
            harness->settle();
    }

    bool waitForPictures()
    {
        return waitUntil(
            [&] {
                const VideoView* view = plugin->videoOf("3").video;
                return view && view->framesShown() >= 3;
            },
            kPlaybackBoundMs);
    }

    // Coarse colour buckets and the brightest channel over a grid of the window.
    struct Look {
        int buckets = 0;
        int brightest = 0;
    };
    Look lookAt(OutputWindow* window)
    {
        const QImage pixels = window->grab().toImage();
        QSet<QRgb> buckets;
        Look look;
        for (int y = 10; y < pixels.height(); y += 40) {
            for (int x = 10; x < pixels.width(); x += 40) {
                const QRgb pixel = pixels.pixel(x, y);
                buckets.insert(pixel & 0xc0c0c0);
                look.brightest
                    = std::max({look.brightest, qRed(pixel), qGreen(pixel), qBlue(pixel)});
            }
        }
        look.buckets = int(buckets.size());
        return look;
    }

    media_test::Sandbox sandbox;
    ChannelMessenger messenger;
    FakeScreenSource* screens;
    DisplayRegistry registry;
    std::shared_ptr<CastingPlugin> plugin;
    std::unique_ptr<ndi_test::NdiHarness> harness;
};

TEST_F(LibraryVideoOutput, AnImportedClipSentLiveReachesTheProjectorsPixels)
{
    const QString path = importClip();
    ASSERT_FALSE(path.isEmpty());
    projectorOn();
    container().read(versesControllerProvider).sendVideoToLive(path);
    harness->advance(500); // the first video waits for the window to settle
    ASSERT_TRUE(waitForPictures()) << "no picture from the player";

    const Look look = lookAt(plugin->windowFor("3"));
    EXPECT_GE(look.buckets, 6) << "the test pattern's colours are missing";
    EXPECT_GT(look.brightest, 200) << "a live video is not dimmed";

    // The window's position reports reach the controls: the clip's length and a moving time.
    const auto position = [&] { return container().read(castVideoPositionProvider).state(); };
    ASSERT_TRUE(waitUntil(
        [&] { return position().durationMs > 0 && position().positionMs > 0; }, kPlaybackBoundMs))
        << "position " << position().positionMs << " of " << position().durationMs;
    EXPECT_NEAR(double(position().durationMs), 4000, 100);
    EXPECT_TRUE(position().playing);
}

TEST_F(LibraryVideoOutput, AsTheBackgroundItPlaysDimmedUnderALiveVerse)
{
    const QString path = importClip();
    ASSERT_FALSE(path.isEmpty());
    harness->drawOutputPicture();
    projectorOn();
    harness->setBackgroundVideo(path, 60);
    harness->advance(500);
    ASSERT_TRUE(waitForPictures()) << "no picture from the player";

    // Dimmed by 60 %: nothing of the pattern is brighter than 40 % (and a little for scaling).
    constexpr int kDimmedMax = 255 * 40 / 100 + 12;
    OutputWindow* window = plugin->windowFor("3");
    const Look look = lookAt(window);
    EXPECT_GE(look.buckets, 3) << "the pattern does not show through";
    EXPECT_LE(look.brightest, kDimmedMax);
    EXPECT_GT(look.brightest, 40) << "all black";

    // A verse sent live is drawn at full strength over the dimmed video: white letters, and
    // around them the pattern, still dimmed.
    sendVerseLive();
    const auto letters = [&] {
        const QImage pixels = window->grab().toImage();
        int white = 0;
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x) {
                const QRgb pixel = pixels.pixel(x, y);
                white += std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 230;
            }
        }
        return white;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            harness->advance(100);
            return letters() > 200;
        },
        kPlaybackBoundMs))
        << "the verse is not over the video";
    const QImage pixels = window->grab().toImage();
    QSet<QRgb> buckets;
    int dimmed = 0;
    int sampled = 0;
    for (int y = 10; y < pixels.height(); y += 40) {
        for (int x = 10; x < pixels.width(); x += 40) {
            const QRgb pixel = pixels.pixel(x, y);
            ++sampled;
            if (std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) <= kDimmedMax) {
                ++dimmed;
                buckets.insert(pixel & 0xc0c0c0);
            }
        }
    }
    EXPECT_GE(buckets.size(), 3) << "the pattern does not show around the verse";
    EXPECT_GT(dimmed, sampled * 3 / 4) << "the video is no longer dimmed";
}

} // namespace
