// The follow display page with a verse, a Strong's page and a song chunk; the live display page
// waiting with its hint, with a verse and with a song chunk in the lower third.

#include "features/follow/pages/follow_display_page.h"
#include "features/follow/pages/live_display_page.h"
#include "features/follow/providers/follower_live_providers.h"
#include "features/follow/services/live_broadcast_channel.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"
#include "tour.h"

namespace {

// The using line makes deliver callable from the scenes, so a payload reaches the page with no
// sender behind it.
class TourChannel : public LiveBroadcastChannel {
public:
    using LiveBroadcastChannel::deliver;
};

// One verse for both displays; the empty verseEnd marks it as a single verse and not a range.
const VerseRef kVerse {.book = "John",
    .chapter = 3,
    .verse = 16,
    .verseEnd = {},
    .text = "For God so loved the world, that he gave his only begotten Son, that whosoever "
            "believeth in him should not perish, but have everlasting life.",
    .version = "KJV"};

QWidget* followWith(TourStage& stage, const RemoteLiveState& live)
{
    // The state is applied before the page is built, so the page finds it there from the start.
    stage.container.read(versesControllerProvider).applyRemoteLiveState(live);
    return stage.buildPage(AppPage::followDisplay);
}

QWidget* liveDisplayWith(TourStage& stage, std::optional<LiveBroadcastPayload> payload)
{
    auto* channel = new TourChannel;
    auto* page = new LiveDisplayPage(stage.container, nullptr, channel);
    // The page becomes the channel's parent, so deleting the page deletes the channel with it.
    channel->setParent(page);
    // Delivered once the page holds the channel. Without a payload nothing is sent, and that is
    // the waiting scene.
    if (payload)
        channel->deliver(*payload);
    return page;
}

StagedStrongs agape()
{
    StrongsEntry entry;
    entry.id = "G26";
    entry.lemma = "ἀγάπη";
    entry.transliteration = "agapē";
    entry.pronunciation = "ag-ah'-pay";
    entry.partsOfSpeech = "Noun, Feminine";
    entry.definition = "love, i.e. affection or benevolence; specially (plural) a love-feast";
    entry.kjvUsage = "(feast of) charity(-ably), dear, love.";
    // The tag's number repeats the entry's id; change both together.
    return {.entry = entry,
        .tag = {.strongsId = "G26", .verseRef = "John 3:16", .englishWord = "loved"}};
}

RemoteLiveState liveState(std::optional<VerseRef> verse, LiveBg bg = LiveBg::live)
{
    // Passing no verse gives a live state with nothing on it, to which a scene can add a word or a
    // Strong's entry.
    RemoteLiveState live;
    live.verse = std::move(verse);
    live.liveBg = bg;
    return live;
}

const bool registeredFollow = addTourScenes({
    {"follow-display", "song",
        [](TourStage& stage) {
            // The song has a holder of its own beside the live state, which is why the state
            // applied next carries no verse.
            stage.container.read(followerLiveSongProvider)
                .set(LiveSong {"Amazing grace! how sweet the sound\nThat saved a wretch like me!",
                    "Amazing Grace", "middle"});
            return followWith(stage, liveState(std::nullopt));
        }},
    {"follow-display", "verse",
        [](TourStage& stage) { return followWith(stage, liveState(kVerse)); }},
    {"follow-display", "strongs-page-2",
        [](TourStage& stage) {
            RemoteLiveState live = liveState(std::nullopt);
            live.word = WordEntry {"love", std::nullopt, {}, "wn"};
            // Pages count from zero, so 1 is the second page of the scene's name. The word and the
            // Strong's entry each keep their own page number.
            live.wordPage = 1;
            live.strongs = agape();
            live.strongsPage = 1;
            return followWith(stage, live);
        }},
    {"live-display", "waiting",
        [](TourStage& stage) { return liveDisplayWith(stage, std::nullopt); }},
    {"live-display", "verse",
        [](TourStage& stage) {
            LiveBroadcastPayload payload;
            // The broadcast has its own verse type, so the shared verse is copied field by field.
            payload.verse = LiveVerse {.book = kVerse.book,
                .chapter = kVerse.chapter,
                .verse = kVerse.verse,
                .text = kVerse.text,
                .version = kVerse.version};
            return liveDisplayWith(stage, payload);
        }},
    {"live-display", "song-lower-thirds",
        [](TourStage& stage) {
            LiveBroadcastPayload payload;
            // The same words as in the follow display's song; the last field differs, lowerThirds
            // here and middle there.
            payload.song
                = LiveSong {"Amazing grace! how sweet the sound\nThat saved a wretch like me!",
                    "Amazing Grace", "lowerThirds"};
            return liveDisplayWith(stage, payload);
        }},
});

} // namespace
