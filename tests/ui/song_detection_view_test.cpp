/*
 * Drives the song detection view from transcript text to cards, clicks and tooltip, with the song
 * library and the matching service replaced by fakes. The fixture installs the fakes, chooses song
 * mode and creates the detection controller. After that, sing() puts text into the transcript
 * sink, the controller looks for a match, and the view shows the resulting list. "strong line"
 * gives a library match, "anything" gives a guess without a library song, and other text gives
 * nothing. Tests may sing before they build the view, because the matches live in the controller's
 * state.
 */
#include "core/providers/bottom_tabs_provider.h"
#include "core/services/api_client_provider.h"
#include "features/songs/data/songs_repository.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/songs_providers.h"
#include "features/songs/services/gemini_song_matcher.h"
#include "features/transcription/providers/detection_mode_notifier.h"
#include "features/transcription/providers/songs_detection_controller.h"
#include "features/transcription/providers/transcript_stream.h"
#include "features/transcription/widgets/song_detection_view.h"
#include "support/fake_clock_provider.h"
#include "ui_test_support.h"

#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

// The mode is remembered between runs: set it whatever the last test left.
void useSongMode(ProviderContainer& container)
{
    // The mode can only be toggled, so it is read first: a blind toggle would leave song mode if
    // the last run had ended in it.
    DetectionModeNotifier& mode = container.read(detectionModeProvider);
    if (mode.state() != DetectionMode::song)
        mode.toggle();
}

// A library of one song whose line "strong line" matches at once.
class OneSongLibrary : public SongsRepository {
public:
    // The limit argument is ignored, since there is at most one match to return.
    QCoro::Task<QList<SongLyricMatch>> lyricMatchesWithScore(QString text, int) override
    {
        if (text != QLatin1String("strong line"))
            co_return QList<SongLyricMatch> {};
        Song song;
        song.id = 3;
        song.title = QStringLiteral("Holy, Holy, Holy");
        song.author = QStringLiteral("Reginald Heber");
        co_return QList<SongLyricMatch> {{song, {}, QStringLiteral("Lord God Almighty"), -12}};
    }
    QCoro::Task<int> count() override { co_return 1; }
};

// The service guesses a song for "anything" and misses everything else.
class GuessingMatcher : public GeminiSongMatcher {
public:
    using GeminiSongMatcher::GeminiSongMatcher;
    QCoro::Task<SongMatchReply> identify(QString transcript) override
    {
        if (transcript != QLatin1String("anything"))
            co_return SongMatchReply {};
        // No library song, only a title and a score. The tooltip test passes the same 0.4 to
        // badgeRect to find the badge, so the two must change together.
        co_return SongMatchReply {std::nullopt, 0.4, QStringLiteral("Unknown Hymn")};
    }
};

class SongDetectionViewTest : public testing::Test {
protected:
    SongDetectionViewTest()
    {
        // The overrides must be in place before the controller is read below, or it could be built
        // on the real repository and matcher.
        container.overrideWith(
            songsRepositoryProvider, [](Ref&) -> std::unique_ptr<SongsRepository> {
                return std::make_unique<OneSongLibrary>();
            });
        container.overrideWith(
            geminiSongMatcherProvider, [](Ref& ref) -> std::unique_ptr<GeminiSongMatcher> {
                return std::make_unique<GuessingMatcher>(ref.read(apiClientProvider));
            });
        useSongMode(container);
        container.read(bottomTabsProvider).setActive(BottomTab::context);
        // Reading the provider creates the controller. This has to happen before the first sing(),
        // or the text would arrive with nobody listening.
        container.read(songsDetectionControllerProvider); // listening from now on
    }

    void sing(const QString& text)
    {
        // Moves the fake clock on before the text, so that successive lines are 6000 apart without
        // real waiting.
        clock.advance(6000);
        container.read(transcriptSinkProvider).add({text});
        // The match goes through coroutines and queued events, which may take several turns of the
        // event loop; one pass might stop half-way.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    QPoint cardCentre(SongDetectionView& view, int row)
    {
        return view.listView()->visualRect(view.listView()->model()->index(row, 0)).center();
    }

    ProviderContainer container;
    // Declared after the container because its initialiser uses it. Members are set up before the
    // constructor body, so the fake clock is already there when the body first reads providers.
    FakeClock& clock = useFakeClock(container);
};

TEST_F(SongDetectionViewTest, TheStatusLineFollowsListeningAndTheCycle)
{
    SongDetectionView view(container, false, false);
    EXPECT_EQ(view.statusText(), "Tap Start to begin detecting.");
    view.setListening(true);
    EXPECT_EQ(view.statusText(), "Listening for songs…");
    sing("weak words"); // a service miss keeps the cycle going
    EXPECT_EQ(view.statusText(), "Listening for songs… analysing");
    EXPECT_EQ(view.findChild<QLabel*>("songDetectionStatus")->text(), view.statusText());
}

TEST_F(SongDetectionViewTest, TappingALibraryCardOpensTheSongAndAGuessDoesNothing)
{
    // The newer match is listed first: singing the guess first puts it in row 1 and the library
    // song in row 0.
    sing("anything"); // the guess, below
    sing("strong line"); // the library match, on top
    SongDetectionView view(container, true, true);
    view.resize(380, 400);
    view.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(view.listView()->model()->rowCount(), 2);

    // The guess is clicked first, while no song is selected and the context tab is still active.
    // After the library card has set both, a guess that wrongly acted would be harder to notice.
    clickAt(view.listView()->viewport(), cardCentre(view, 1));
    EXPECT_FALSE(container.read(selectedSongIdProvider).state());
    EXPECT_EQ(container.read(bottomTabsProvider).state(), BottomTab::context);

    clickAt(view.listView()->viewport(), cardCentre(view, 0));
    EXPECT_EQ(container.read(selectedSongIdProvider).state(), 3);
    EXPECT_EQ(container.read(bottomTabsProvider).state(), BottomTab::songs);

    // The dismiss button removes only its card.
    const QRect first = view.listView()->visualRect(view.listView()->model()->index(0, 0));
    // Rows were numbered before the click: row 0 is the library song, so the guess must be the one
    // left.
    clickAt(view.listView()->viewport(), SongMatchCardDelegate::dismissRect(first, 1.0).center());
    ASSERT_EQ(container.read(songsDetectionControllerProvider).state().matches.size(), 1);
    EXPECT_EQ(container.read(songsDetectionControllerProvider).state().matches.first().song.title,
        "Unknown Hymn");
}

TEST_F(SongDetectionViewTest, TheBadgeSaysItIsTheShareOfAHymnLineHeard)
{
    sing("anything");
    SongDetectionView view(container, false, true);
    view.resize(380, 400);
    view.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(view.listView()->model()->rowCount(), 1);
    const QRect card = view.listView()->visualRect(view.listView()->model()->index(0, 0));
    const QPoint badge = SongMatchCardDelegate::badgeRect(card, 1.0, 0.4).center();
    // visualRect and badgeRect work in viewport coordinates, so the event goes to the viewport
    // with that point as its local position and the mapped one as its global position.
    QHelpEvent help(QEvent::ToolTip, badge, view.listView()->viewport()->mapToGlobal(badge));
    QCoreApplication::sendEvent(view.listView()->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), "How much of a line of the built-in hymn was heard, word for word");
    // The tooltip is shared by the whole application, so it is hidden before other tests run.
    QToolTip::hideText();
}

} // namespace
