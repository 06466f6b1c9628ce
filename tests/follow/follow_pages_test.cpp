/*
 * Drives the two full-screen pages that mirror a presenter and judges them largely by the pixels
 * they draw. One page takes its picture from the verses controller, the follower's song and the
 * display settings in the fixture's container; the other takes payloads posted straight to a
 * broadcast channel. Timers run on a fake clock that moves when a test advances it, while window
 * and pointer events go through the real event loop and are waited for. One wake-lock counter
 * serves the whole process, so a page has to give up its hold before another test counts.
 */
#include "core/async/clock.h"
#include "core/config/app_router.h"
#include "core/services/follow_wakelock_provider.h"
#include "core/services/network_image_loader.h"
#include "core/services/wakelock_manager.h"
#include "features/auth/providers/auth_providers.h"
#include "features/auth/providers/router_redirect.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/follow/pages/follow_display_page.h"
#include "features/follow/pages/live_display_page.h"
#include "features/follow/providers/follower_live_providers.h"
#include "features/follow/render/follow_display_input.h"
#include "features/follow/services/live_broadcast_channel.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/ref.h"
#include "support/fake_clock_provider.h"
#include "support/wait_until.h"

#include <QDBusConnection>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A channel that carries what the test posts to it.
class TestChannel : public LiveBroadcastChannel {
public:
    using LiveBroadcastChannel::deliver;
    using LiveBroadcastChannel::LiveBroadcastChannel;
};

// A wake-lock switch with no bus: it only counts.
WakelockManager& quietWakelock()
{
    // The connection name is registered nowhere, so this connection is not attached to a bus. The
    // manager is static, which lets it outlive each test's container, and its count carries over
    // from one test to the next.
    static WakelockManager manager([] { return QDBusConnection(QStringLiteral("none")); });
    return manager;
}

QRgb centre(QWidget& widget)
{
    const QImage image = widget.grab().toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
}

// Whether any pixel of the picture differs from the given colour (text, a placeholder).
bool drawsSomethingOver(QWidget& widget, QRgb background)
{
    // RGB32 drops alpha, so only the colour parts are compared. Every second pixel in both
    // directions is sampled, which is enough for text but can miss a lone pixel at an odd
    // position.
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            if ((image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF))
                return true;
        }
    }
    // False says two things: nothing is drawn on top, and the background itself has the given
    // colour, since a page of another colour would already differ at the first sample.
    return false;
}

struct FollowPagesTest : ::testing::Test {
    // Declared before the container, which is only a reference into this object.
    GlobalFakeClock global;
    ProviderContainer& container = global.container;
    QTemporaryDir folder;

    FollowPagesTest()
    {
        // Both overrides are in place before a test body builds a page or reads a provider.
        container.overrideWith(wakelockManagerProvider, [](Ref&) { return &quietWakelock(); });
        container.overrideWith(secureStoreProvider, [](Ref& ref) -> std::unique_ptr<SecureStore> {
            return std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
        });
    }

    // A plain picture on disk, as a background address.
    QString picture(QRgb color)
    {
        // 64 by 36 has the same 16:9 shape as the 384 by 216 page that shows it, and a flat colour
        // survives scaling. PNG is lossless, so the exact colour comes back.
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(color);
        // The colour in hex names the file: 0xFFCC0000 gives ffcc0000.png. A second call with the
        // same colour writes the same file again.
        const QString path = folder.filePath(QString::number(color, 16) + ".png");
        image.save(path);
        return path;
    }
    void waitForImage(const QString& address)
    {
        NetworkImageLoader& images = container.read(networkImageLoaderProvider);
        // The returned image is dropped: the call asks for the address, and the wait below polls
        // its status. A failed ASSERT leaves only this helper, not the test that called it.
        images.image(address);
        ASSERT_TRUE(
            waitUntil([&] { return images.status(address) == NetworkImageLoader::Status::ready; }));
    }
    VersesController& verses() { return container.read(versesControllerProvider); }
};

StagedStrongs staged()
{
    StrongsEntry entry;
    entry.id = "G26";
    entry.lemma = "ἀγάπη";
    entry.definition = "love, affection, good will, benevolence";
    return {.entry = entry,
        .tag = {.strongsId = "G26", .verseRef = "John 3:16", .englishWord = "love"}};
}

} // namespace

TEST_F(FollowPagesTest, FollowDisplayShowsOnlyWhatTheBackgroundAllows)
{
    StageState state;
    // With nothing live, no song and no note, the placeholder is what is left to show.
    DisplayScreenInput in = FollowDisplay::input(state, std::nullopt, std::nullopt);
    EXPECT_TRUE(in.showPlaceholder);
    EXPECT_EQ(in.placeholder, "Waiting for the presenter to go live…");
    EXPECT_FALSE(in.framed);
    EXPECT_FALSE(in.transparentOverVideo) << "no video plays under the page";

    // Verse, word, Strong's entry and song are all set together, so the checks below show which
    // one wins rather than which one is present.
    state.live.verse = VerseRef {"John", 3, 16, std::nullopt, "For God", std::nullopt};
    state.live.word = WordEntry {"love", std::nullopt, {}, "wn"};
    state.live.wordPage = 3;
    state.live.strongs = staged();
    // A lexicon long enough for a third page, as the stored page asks for.
    state.live.strongs->entry.extendedDefinitionHtml
        = QStringLiteral("<p>love, affection, good will, benevolence</p>").repeated(60);
    state.live.strongsPage = 2;
    in = FollowDisplay::input(state, LiveSong {"x", std::nullopt, "middle"}, std::nullopt);
    EXPECT_FALSE(in.showPlaceholder);
    EXPECT_EQ(DisplayScreen::contentOf(in), DisplayScreen::Content::strongs);
    EXPECT_EQ(in.strongsPage, 2);
    EXPECT_EQ(in.wordPage, 0) << "the word page is ignored under a Strong's entry";

    struct Case {
        LiveBg bg;
        // Empty means the input carries no background colour of its own.
        std::optional<QRgb> override;
    };
    // The state stays full through all three cases and a note is added, so empty content comes
    // from the background alone. The placeholder stays away too: hidden content is not the same as
    // nothing live.
    for (const Case c : {Case {LiveBg::white, 0xFFFFFFFF}, Case {LiveBg::black, 0xFF000000},
             Case {LiveBg::clear, std::nullopt}}) {
        state.liveBg = c.bg;
        in = FollowDisplay::input(state, LiveSong {"x", std::nullopt, "middle"}, NoteDisplay {});
        EXPECT_EQ(in.backgroundColor, c.override);
        EXPECT_EQ(DisplayScreen::contentOf(in), DisplayScreen::Content::none);
        EXPECT_FALSE(in.showPlaceholder);
    }
}

TEST_F(FollowPagesTest, FollowDisplayPagePaintsTheMirroredStateAndLeavesWithEscape)
{
    // The guard sees a fixed signed-in user, so the location checks below do not depend on a real
    // session.
    container.overrideWith(routerProvider, [](Ref&) {
        return std::make_unique<AppRouter>(authRouteGuard([] {
            User user;
            user.id = "7";
            return AuthState::signedIn(user);
        }));
    });
    QWidget window;
    window.setWindowTitle("Orlinde");
    // The window owns the page and is a local, so both are gone before the fixture's container is.
    auto* page = new FollowDisplayPage(container, &window);
    page->resize(320, 180);
    window.resize(320, 180);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), "Orlinde LIVE");
    EXPECT_EQ(quietWakelock().count(), 1);
    // The way back shows on entry, leaves the picture after a while, and comes back when the
    // pointer moves.
    EXPECT_TRUE(page->backButton()->isVisible());
    global.clock.advance(FollowDisplayPage::kBackShownMs);
    EXPECT_FALSE(page->backButton()->isVisible());
    QTest::mouseMove(page, QPoint(100, 100));
    EXPECT_TRUE(waitUntil([&] { return page->backButton()->isVisible(); }));
    // The button has to be gone again before the pixel checks, or it could be what
    // drawsSomethingOver finds instead of the placeholder.
    global.clock.advance(FollowDisplayPage::kBackShownMs);
    EXPECT_FALSE(page->backButton()->isVisible());
    EXPECT_TRUE(page->input().showPlaceholder);
    const QRgb settingsColour = container.read(displaySettingsNotifierProvider).state().bgColor;
    EXPECT_EQ(centre(*page) & 0xFFFFFF, settingsColour & 0xFFFFFF);
    EXPECT_TRUE(drawsSomethingOver(*page, settingsColour)) << "the placeholder shows";

    RemoteLiveState white;
    white.verse
        = VerseRef {"John", 3, 16, std::nullopt, "For God so loved the world", std::nullopt};
    white.liveBg = LiveBg::white;
    verses().applyRemoteLiveState(white);
    EXPECT_EQ(centre(*page), 0xFFFFFFFFu);
    EXPECT_FALSE(drawsSomethingOver(*page, 0xFFFFFFFF)) << "plain white, no text";
    // The verse is kept in the copy, so the missing text is due to the black background.
    RemoteLiveState black = white;
    black.liveBg = LiveBg::black;
    verses().applyRemoteLiveState(black);
    EXPECT_FALSE(drawsSomethingOver(*page, 0xFF000000));

    // The song lives in its own provider, so the empty state applied next takes away the verse and
    // the black background but leaves the song to be shown.
    container.read(followerLiveSongProvider)
        .set(LiveSong {"Amazing grace", std::nullopt, "middle"});
    verses().applyRemoteLiveState(RemoteLiveState());
    EXPECT_EQ(DisplayScreen::contentOf(page->input()), DisplayScreen::Content::song);

    // Each way out starts from the display route, so arriving at the presenter is a real change
    // both times.
    container.read(routerProvider).go("/follow/display");
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_EQ(container.read(routerProvider).location(), "/presenter");
    container.read(routerProvider).go("/follow/display");
    // The button is hidden by now and must be brought back before it can be clicked. The point
    // differs from the earlier one, so the pointer really moves.
    QTest::mouseMove(page, QPoint(120, 90));
    ASSERT_TRUE(waitUntil([&] { return page->backButton()->isVisible(); }));
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    EXPECT_EQ(container.read(routerProvider).location(), "/presenter");

    // Hiding the window gives back the title and the wake lock, which also leaves the shared count
    // at 0 for the next test.
    window.hide();
    EXPECT_EQ(window.windowTitle(), "Orlinde");
    EXPECT_EQ(quietWakelock().count(), 0);
}

TEST_F(FollowPagesTest, LiveDisplayDrawsPayloadsByItsRules)
{
    auto* channel = new TestChannel;
    LiveDisplayPage page(container, nullptr, channel);
    // The channel is made before the page and handed over afterwards, so the page deletes it. The
    // test keeps the plain pointer for deliver and must not use it once the page is gone.
    channel->setParent(&page);
    page.resize(384, 216);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(page.cursor().shape(), Qt::BlankCursor);
    // The fake clock stands still in this test, so the hint would not time out and would spoil the
    // plain-colour checks.
    QTest::mouseClick(&page, Qt::LeftButton); // the hint goes
    const QImage corner = page.grab().toImage();
    EXPECT_EQ(corner.pixel(4, 4), 0xFF000000u);
    EXPECT_TRUE(drawsSomethingOver(page, 0xFF000000)) << "waiting for the presenter";

    const QString red = picture(0xFFCC0000);
    const QString blue = picture(0xFF0000CC);
    // Both pictures must be loaded first, because each grab below follows its payload directly,
    // with no wait.
    waitForImage(red);
    waitForImage(blue);
    DisplaySettings withImage;
    withImage.bgMode = BackgroundMode::image;
    withImage.bgImageUrl = red;
    // The same verse goes with the white, clear and library-image payloads, so a page without text
    // shows a rule at work and not a lack of content.
    const LiveVerse verse {.book = "John", .chapter = 3, .verse = 16, .text = "For God so loved"};

    LiveBroadcastPayload white;
    white.verse = verse;
    white.display.mode = "white";
    channel->deliver(white);
    EXPECT_FALSE(drawsSomethingOver(page, 0xFFFFFFFF)) << "plain white";

    LiveBroadcastPayload clear;
    clear.verse = verse;
    clear.display.mode = "clear";
    clear.displaySettings = withImage;
    channel->deliver(clear);
    EXPECT_FALSE(drawsSomethingOver(page, 0xFFCC0000)) << "the settings' image and no text";

    LiveBroadcastPayload image;
    image.verse = verse;
    image.libraryImage = blue;
    channel->deliver(image);
    EXPECT_FALSE(drawsSomethingOver(page, 0xFF0000CC)) << "the library image alone";
    EXPECT_EQ(page.state().settings, withImage) << "settings stay when a payload has none";

    LiveBroadcastPayload subscribe;
    subscribe.kind = LiveBroadcastPayload::kSubscribe;
    channel->deliver(subscribe);
    EXPECT_EQ(page.state().libraryImage, blue) << "a request changes nothing";

    LiveBroadcastPayload strongsOnly;
    strongsOnly.strongs = LiveStrongs::of(staged());
    strongsOnly.strongsPage = 0;
    channel->deliver(strongsOnly);
    EXPECT_TRUE(drawsSomethingOver(page, 0xFFCC0000));
    // Kept as the reference: adding a word and a word page must not change a single pixel of it.
    const QImage strongsPicture = page.grab().toImage();
    LiveBroadcastPayload both = strongsOnly;
    both.word = LiveWord {.word = "love", .phonetic = {}, .meanings = {}, .source = "wn"};
    both.wordPage = 1;
    channel->deliver(both);
    EXPECT_EQ(page.grab().toImage(), strongsPicture) << "the Strong's entry wins over the word";
}

TEST_F(FollowPagesTest, LiveDisplayHintGoesOnTapOrAfterFiveSeconds)
{
    {
        // This page is never shown, so the five seconds run from its construction. The block ends
        // it before the second page is built.
        LiveDisplayPage page(container);
        page.resize(384, 216);
        EXPECT_TRUE(page.state().hint);
        global.clock.advance(4999);
        EXPECT_TRUE(page.state().hint);
        global.clock.advance(1);
        EXPECT_FALSE(page.state().hint);
    }
    LiveDisplayPage page(container);
    page.resize(384, 216);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_TRUE(drawsSomethingOver(page, 0xFF000000));
    QTest::mouseClick(&page, Qt::LeftButton);
    EXPECT_FALSE(page.state().hint);
    // The time at which the hint would have ended passes after the tap, and the hint stays gone.
    global.clock.advance(5000);
    EXPECT_FALSE(page.state().hint);
    EXPECT_EQ(quietWakelock().count(), 1);
}
