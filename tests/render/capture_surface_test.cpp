/*
 * Drives a CaptureSurface through the app's providers and checks when it rebuilds, what it then
 * shows and which frames come out. A change made through the controller or a provider makes the
 * surface hand a callback to the fixture, which keeps it until drawFrame runs it; only then does
 * the surface build and ask for a capture. The capture service has a clock of its own, also moved
 * by hand, so the last test must first draw the surface and then the clock's frame. Most tests
 * count builds and requests from a baseline taken at the end of the fixture's constructor.
 */
#include "core/services/network_image_loader.h"
#include "core/services/render_capture/render_capture_service.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/notes/providers/note_text_slots.h"
#include "features/songs/providers/live_song_provider.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/stage/render/word_entry_view.h"
#include "features/stage/services/capture_surface.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/verse_chapter_source.h"
#include "render_test_support.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

using render_test::ManualScheduler;

namespace {

// Two chapters of numbered verses in one bundled version.
class ScriptedChapters final : public VerseChapterSource {
public:
    QCoro::Task<QList<BibleVersion>> versions() override
    {
        BibleVersion kjv;
        kjv.id = 1;
        kjv.name = "King James Version";
        kjv.abbreviation = "KJV";
        kjv.source = BibleVersionSource::bundled;
        co_return QList<BibleVersion> {kjv};
    }
    // Matches the abbreviation of the one version listed above.
    std::optional<QString> selectedVersion() override { return QString("KJV"); }
    QCoro::Task<void> selectVersion(QString) override { co_return; }
    // Answers any book and chapter with verses 1 to 20, so the verse numbers used by the tests
    // must stay in that range. The text names its book and chapter, which makes John 3 and John 4
    // differ.
    QCoro::Task<QMap<int, QString>> fetchChapter(QString book, int chapter, BibleVersion) override
    {
        QMap<int, QString> verses;
        for (int v = 1; v <= 20; ++v)
            verses.insert(v, QString("%1 %2:%3 text").arg(book).arg(chapter).arg(v));
        co_return verses;
    }
};

// A word with 24 long senses, enough to spread over at least two canvas pages, as the paging test
// requires.
WordEntry longWord()
{
    WordEntry entry;
    entry.word = "light";
    entry.source = "Dictionary";
    WordMeaning noun;
    noun.partOfSpeech = "noun";
    for (int i = 0; i < 24; ++i)
        noun.definitions.append(WordDefinition {
            QString("sense %1 of the word, the natural agent that stimulates sight and makes "
                    "things visible")
                .arg(i + 1),
            {}});
    entry.meanings = {noun};
    return entry;
}

// Holds the container, the surface and both hand-driven clocks. Once the constructor is done, John
// 3 is loaded, the first builds are over and the counters are at their baseline, so a test sees
// only the effects of its own changes.
class CaptureSurfaceTest : public testing::Test {
protected:
    CaptureSurfaceTest()
    {
        auto clockOwned = std::make_unique<ManualScheduler>();
        // The plain pointer is taken before ownership moves on; it is how the tests drive the
        // clock once the service owns it.
        clock = clockOwned.get();
        // A lambda that held the unique_ptr itself could not be copied, as a std::function
        // requires. Sharing a pointer to it keeps the lambda copyable.
        auto owned = std::make_shared<std::unique_ptr<ManualScheduler>>(std::move(clockOwned));
        // The scheduler is moved out when this runs, so it can supply only one service; a second
        // run would find the pointer empty.
        container.overrideWith(renderCaptureServiceProvider,
            [owned](Ref&) { return std::make_unique<RenderCaptureService>(std::move(*owned)); });
        container.overrideWith(
            verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
                return std::make_unique<ScriptedChapters>();
            });
        // Created after the overrides, so that whatever it reads from the container is already the
        // test's version. Its callback only stores the work, which leaves the moment of each build
        // to drawFrame.
        surface = std::make_unique<CaptureSurface>(
            container, [this](std::function<void()> run) { frames.push_back(std::move(run)); });
        drawFrame();
        // Loads the chapter to its end, so that sendToLive has verses to find. The frame after it
        // uses up any build this causes.
        runTask(controller().loadChapter("John", 3));
        drawFrame();
        // Read last, so the builds made during setup do not count in newBuilds and newRequests.
        builds = surface->buildCount();
        requests = surface->captureRequests();
    }

    // Builds whatever changed since the last frame.
    void drawFrame()
    {
        // The list is emptied before its callbacks run. A callback that asks for another frame
        // then adds to the new list, which waits for the next drawFrame and does not disturb this
        // loop.
        auto pending = std::exchange(frames, {});
        for (auto& run : pending)
            run();
    }

    VersesController& controller() { return container.read(versesControllerProvider); }
    DisplaySettingsNotifier& display() { return container.read(displaySettingsNotifierProvider); }
    int newBuilds() const { return surface->buildCount() - builds; }

    // A one-section song selected and its only chunk live.
    void putLiveSong(const QString& text)
    {
        container.read(selectedSongDetailProvider)
            .set(SongDetail {{.id = 1, .title = QStringLiteral("Hymn")}, {{.text = text}}});
        // The 1 is the id of the song set just above, and 0 is the index of its only chunk; the
        // two have to agree for the text to go live.
        container.read(liveSongChunkProvider).set(SongChunkRef {1, 0});
    }
    int newRequests() const { return surface->captureRequests() - requests; }

    // Members are destroyed in reverse order, so the surface goes first, while the container and
    // the frame list it refers to still exist. Keep these two declared before it.
    ProviderContainer container;
    // Not owned here: valid only while the capture service that took the scheduler is alive.
    ManualScheduler* clock = nullptr;
    std::vector<std::function<void()>> frames;
    std::unique_ptr<CaptureSurface> surface;
    int builds = 0;
    int requests = 0;
};

TEST_F(CaptureSurfaceTest, StartsWithOneBuildAndItsCaptureRequest)
{
    // A second surface beside the fixture's own, because that one has already made its first
    // build. Its counters are read directly, as newBuilds looks only at the fixture's surface.
    CaptureSurface fresh(
        container, [this](std::function<void()> run) { frames.push_back(std::move(run)); });
    // Constructing a surface only schedules the first build.
    EXPECT_EQ(fresh.buildCount(), 0);
    drawFrame();
    EXPECT_EQ(fresh.buildCount(), 1);
    EXPECT_EQ(fresh.captureRequests(), 1);
    EXPECT_EQ(fresh.boundaryKey(), "capture-ndi");
    EXPECT_FALSE(fresh.input().framed);
    EXPECT_TRUE(fresh.input().transparentOverVideo);
    EXPECT_FALSE(fresh.input().showPlaceholder);
}

TEST_F(CaptureSurfaceTest, SendingAVerseLiveRebuildsOnceWithOneCaptureRequest)
{
    controller().sendToLive(16);
    EXPECT_EQ(newBuilds(), 0); // on the next frame
    drawFrame();
    EXPECT_EQ(newBuilds(), 1);
    EXPECT_EQ(newRequests(), 1);
    ASSERT_TRUE(surface->input().verse.has_value());
    EXPECT_EQ(surface->input().verse->verse, 16);
    // A further frame without a change adds nothing, so a build does not schedule another one.
    drawFrame();
    EXPECT_EQ(newBuilds(), 1);
}

// Everything here changes the controller's state but not the picture this surface draws. That
// includes the video sent live, which must cause neither a build nor a capture request.
TEST_F(CaptureSurfaceTest, PreviewDeckAndChapterChangesDoNotRebuild)
{
    controller().sendToPreview(3);
    controller().addToDeck(4);
    runTask(controller().loadChapter("John", 4));
    controller().scrollToVerse(5);
    controller().sendVideoToLive("/videos/clip.mp4");
    drawFrame();
    EXPECT_EQ(newBuilds(), 0);
    EXPECT_EQ(newRequests(), 0);
}

// The four changes fall between two frames and are drawn together, with one capture request for
// the result.
TEST_F(CaptureSurfaceTest, SeveralChangesBeforeAFrameMakeOneBuild)
{
    controller().sendToLive(1);
    controller().sendToLive(2);
    container.read(liveNoteTextProvider).set(std::nullopt);
    controller().setLiveBg(LiveBg::white);
    drawFrame();
    EXPECT_EQ(newBuilds(), 1);
    EXPECT_EQ(newRequests(), 1);
}

TEST_F(CaptureSurfaceTest, WordPageIsClampedToItsCanvasPages)
{
    const WordEntry word = longWord();
    const int pages = WordEntryView::pageCount(word, CanvasTextContext {});
    // With a single page both ends of the clamp would be page 0 and the test would prove nothing.
    ASSERT_GE(pages, 2);
    // Pages count from 0, so with two pages this asks for page 9 and has to end up on page 1; the
    // -3 further down has to become 0.
    controller().sendWordToLive(word, 7 + pages);
    drawFrame();
    ASSERT_TRUE(surface->input().word.has_value());
    EXPECT_EQ(surface->input().wordPage, pages - 1);
    controller().setLiveWordPage(-3);
    drawFrame();
    EXPECT_EQ(surface->input().wordPage, 0);
}

TEST_F(CaptureSurfaceTest, PlainScreensHideTheContentAndLiveBringsItBack)
{
    controller().sendToLive(16);
    controller().setLiveBg(LiveBg::black);
    drawFrame();
    // Comparing with an optional makes a missing colour a failed check instead of a read from an
    // empty value.
    EXPECT_EQ(surface->input().backgroundColor, std::optional<QRgb>(0xFF000000));
    EXPECT_FALSE(surface->input().verse.has_value());

    controller().setLiveBg(LiveBg::white);
    drawFrame();
    EXPECT_EQ(surface->input().backgroundColor, std::optional<QRgb>(0xFFFFFFFF));

    // The verse is not sent again: the plain screens only hid it, so going back to live must be
    // enough to show it.
    controller().setLiveBg(LiveBg::live);
    drawFrame();
    EXPECT_FALSE(surface->input().backgroundColor.has_value());
    ASSERT_TRUE(surface->input().verse.has_value());

    // Puts a song live beside the verse, so that clear is seen to hide both. Unlike black and
    // white, clear sets no background colour.
    putLiveSong(QStringLiteral("la la"));
    controller().setLiveBg(LiveBg::clear);
    drawFrame();
    EXPECT_FALSE(surface->input().backgroundColor.has_value());
    EXPECT_FALSE(surface->input().verse.has_value());
    EXPECT_FALSE(surface->input().song.has_value());
}

TEST_F(CaptureSurfaceTest, SongNoteAndDisplaySettingsChangesRebuild)
{
    putLiveSong(QStringLiteral("Holy, holy, holy"));
    drawFrame();
    // The counts in this test add up from the baseline: one for the song, two with the note, three
    // with the settings.
    EXPECT_EQ(newBuilds(), 1);
    EXPECT_EQ(surface->input().song->text, "Holy, holy, holy");

    container.read(liveNoteTextProvider)
        .set(NoteDisplay {"A note", {}, NoteVerticalAlign::top, NoteHorizontalAlign::left});
    drawFrame();
    EXPECT_EQ(newBuilds(), 2);

    // Starts from the current settings, so the verse colour is the only difference when the whole
    // set is applied.
    DisplaySettings settings = display().state();
    settings.verse.color = 0xFFFF0000;
    display().applyRemote(settings);
    drawFrame();
    EXPECT_EQ(newBuilds(), 3);
    EXPECT_EQ(newRequests(), 3);
    EXPECT_EQ(surface->settings().verse.color, 0xFFFF0000u);
}

TEST_F(CaptureSurfaceTest, ImageArrivingRebuildsOnlyWhenTheSurfaceShowsIt)
{
    controller().sendLibraryImageToLive("http://127.0.0.1:9/bg.jpg");
    drawFrame();
    EXPECT_EQ(newBuilds(), 1);
    NetworkImageLoader& images = container.read(networkImageLoaderProvider);
    // The loader's signal is sent by hand, so no picture has to be fetched. This name is not the
    // one on the surface and must not cause a build.
    emit images.imageFinished("http://127.0.0.1:9/other.jpg", true);
    drawFrame();
    EXPECT_EQ(newBuilds(), 1);
    emit images.imageFinished("http://127.0.0.1:9/bg.jpg", true);
    drawFrame();
    // One build for sending the image live and one for its arrival.
    EXPECT_EQ(newBuilds(), 2);
}

TEST_F(CaptureSurfaceTest, CapturedFramesShowTheLivePicture)
{
    RenderCaptureService& service = container.read(renderCaptureServiceProvider);
    std::vector<CapturedFrame> captured;
    // The callback writes to captured by reference; the vector is declared first and so outlives
    // the subscription.
    auto subscription
        = service.subscribe("ndi", [&](const CapturedFrame& f) { captured.push_back(f); });
    // This is the capture clock's frame, not the fixture's drawFrame: it delivers a picture of the
    // surface as last built.
    clock->drawFrame();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].width, 1920);
    EXPECT_EQ(captured[0].height, 1080);
    // Reads one pixel from rows stored without padding, 4 bytes each in the order blue, green,
    // red, alpha, hence the reversed indices. Pixel (960, 540) starts at byte (540 × 1920 + 960) ×
    // 4 = 4151040.
    auto pixel = [](const CapturedFrame& f, int x, int y) {
        const auto* p
            = reinterpret_cast<const uchar*>(f.bgra.constData()) + (qsizetype(y) * f.width + x) * 4;
        return QColor(p[2], p[1], p[0], p[3]);
    };
    EXPECT_EQ(pixel(captured[0], 960, 540), QColor(0, 0, 0, 255)); // the settings' black
    EXPECT_EQ(pixel(captured[0], 3, 3).alpha(), 0); // outside the rounded frame

    controller().setLiveBg(LiveBg::white);
    // The order counts: the surface is rebuilt first, then time moves on, then the clock's frame
    // captures the new picture.
    drawFrame();
    clock->advanceMs(100);
    clock->drawFrame();
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(pixel(captured[1], 960, 540), QColor(255, 255, 255, 255));

    // A video background is played by the outputs under a transparent picture.
    controller().setLiveBg(LiveBg::live);
    DisplaySettings settings = display().state();
    settings.bgMode = BackgroundMode::video;
    settings.bgVideoPath = "/videos/loop.mp4";
    display().applyRemote(settings);
    drawFrame();
    clock->advanceMs(100);
    clock->drawFrame();
    ASSERT_EQ(captured.size(), 3u);
    // No verse, song or note was sent live in this test, so the centre shows the background alone
    // and has to be fully transparent.
    EXPECT_EQ(pixel(captured[2], 960, 540).alpha(), 0);
}

} // namespace
