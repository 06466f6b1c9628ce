/*
 * Checks that the operator's monitors show the same as the outputs. Two monitor views and a
 * capture surface read one provider container; the tests change it through the verses controller
 * or a provider and compare the display inputs that result. The surface takes its changes in
 * scheduled frames, which the fixture queues and runs by hand, so a frame has to be drawn before
 * its input is read.
 */
#include "features/notes/providers/note_text_slots.h"
#include "features/songs/providers/live_song_provider.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/stage/render/word_entry_view.h"
#include "features/stage/services/capture_surface.h"
#include "features/stage/widgets/display_screen_view.h"
#include "features/verses/providers/verses_controller.h"

#include <gtest/gtest.h>

namespace {

WordEntry longWord()
{
    WordEntry entry;
    entry.word = "light";
    entry.source = "Dictionary";
    WordMeaning noun;
    noun.partOfSpeech = "noun";
    // Enough senses to spill over onto a second page, which the page tests below need.
    for (int i = 0; i < 24; ++i)
        noun.definitions.append(WordDefinition {
            QString("sense %1 of the word, the natural agent that makes things visible").arg(i + 1),
            {}});
    entry.meanings = {noun};
    return entry;
}

StagedStrongs strongs()
{
    StagedStrongs staged;
    staged.entry.id = "G26";
    staged.entry.lemma = "agape";
    staged.entry.definition = "love";
    staged.tag.strongsId = "G26";
    return staged;
}

// The input without what tells the screens apart: the frame and the placeholder.
DisplayScreenInput content(DisplayScreenInput input)
{
    // The input is taken by value, so blanking these fields leaves the caller's copy intact for
    // the separate checks on them.
    input.placeholder.clear();
    input.showPlaceholder = false;
    input.framed = false;
    input.transparentOverVideo = false;
    return input;
}

class DisplayScreenViewTest : public testing::Test {
protected:
    void drawFrame()
    {
        // The queue is emptied before its callbacks run, so one that schedules another frame adds
        // to a fresh list instead of the one being looped over; that frame waits for the next
        // call.
        auto pending = std::exchange(frames, {});
        for (auto& run : pending)
            run();
    }

    VersesController& controller() { return container.read(versesControllerProvider); }

    // The order of these members matters. The surface and both views are built on the container,
    // and the surface's scheduler pushes into the frame list, so both must be constructed before
    // them and destroyed after them.
    ProviderContainer container;
    std::vector<std::function<void()>> frames;
    CaptureSurface surface {
        container, [this](std::function<void()> run) { frames.push_back(std::move(run)); }};
    DisplayScreenView live {container, ScreenRole::liveMonitor};
    DisplayScreenView preview {container, ScreenRole::previewMonitor};
};

} // namespace

TEST_F(DisplayScreenViewTest, TheLiveMonitorShowsWhatTheOutputsShow)
{
    const WordEntry word = longWord();
    const int pages = WordEntryView::pageCount(word, CanvasTextContext {});
    // With a single page, the first and last would be the same and the out-of-range steps would
    // prove nothing.
    ASSERT_GE(pages, 2);
    struct Step {
        const char* name;
        std::function<void()> apply;
    };
    // The steps run in order on one container and nothing is reset in between, so each starts from
    // the state the earlier ones left. Page numbers are sent past both ends on purpose: the
    // monitor and the outputs must settle on the same page.
    const Step steps[] = {
        {"nothing live", [] {}},
        {"a word past its last page", [&] { controller().sendWordToLive(word, pages + 5); }},
        {"a page before the first", [&] { controller().setLiveWordPage(-2); }},
        {"a white screen", [&] { controller().setLiveBg(LiveBg::white); }},
        {"a black screen", [&] { controller().setLiveBg(LiveBg::black); }},
        {"live again", [&] { controller().setLiveBg(LiveBg::live); }},
        {"a Strong's entry and a word from another device",
            [&] {
                // Sets a verse, a word and a Strong's entry together, so both sides must also
                // agree on which of them to show.
                RemoteLiveState received;
                received.verse = VerseRef();
                received.verse->book = "John";
                received.verse->chapter = 3;
                received.verse->verse = 16;
                received.word = word;
                received.wordPage = 1;
                received.strongs = strongs();
                received.strongsPage = 9;
                controller().applyRemoteLiveState(received);
            }},
        {"a song",
            [&] {
                // The song and its live chunk sit in separate providers; the 3 in the chunk
                // reference matches the song's id.
                container.read(selectedSongDetailProvider)
                    .set(SongDetail {{.id = 3, .title = "Hymn"}, {{.text = "la"}}});
                container.read(liveSongChunkProvider).set(SongChunkRef {3, 0});
            }},
        {"a note",
            [&] {
                container.read(liveNoteTextProvider)
                    .set(NoteDisplay {"n", {}, NoteVerticalAlign::top, NoteHorizontalAlign::left});
            }},
        {"a library image",
            [&] { controller().sendLibraryImageToLive("http://127.0.0.1:9/a.png"); }},
        {"cleared to the background", [&] { controller().setLiveBg(LiveBg::clear); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply();
        drawFrame();
        EXPECT_EQ(content(live.input()), content(surface.input()));
        // These are the fields the comparison left out, so they are checked here against what a
        // monitor must have.
        EXPECT_TRUE(live.input().framed);
        EXPECT_FALSE(live.input().transparentOverVideo);
        EXPECT_EQ(live.input().placeholder, "Nothing live yet");
        // The placeholder follows the background mode alone, not whether something is live: it
        // stays allowed with a word on screen and is off for white, black and clear.
        EXPECT_EQ(live.input().showPlaceholder, controller().liveBg() == LiveBg::live);
    }
}

TEST_F(DisplayScreenViewTest, ThePreviewMonitorShowsThePreviewSideOnly)
{
    const WordEntry word = longWord();
    const int pages = WordEntryView::pageCount(word, CanvasTextContext {});
    controller().sendWordToPreview(word, pages + 3);
    // Changes the live side only; the preview's background colour must stay unset.
    controller().setLiveBg(LiveBg::black);
    container.read(previewNoteTextProvider)
        .set(NoteDisplay {"n", {}, NoteVerticalAlign::top, NoteHorizontalAlign::left});

    const DisplayScreenInput& input = preview.input();
    ASSERT_TRUE(input.word.has_value());
    // Pages count from zero, so a request beyond the end lands on pages − 1.
    EXPECT_EQ(input.wordPage, pages - 1);
    EXPECT_FALSE(input.backgroundColor.has_value());
    EXPECT_TRUE(input.note.has_value());
    EXPECT_EQ(input.placeholder, "Select a verse, word, or song to preview");
    EXPECT_TRUE(input.showPlaceholder);
    EXPECT_TRUE(input.framed);

    // The same word sent live reaches the outputs as the preview showed it.
    controller().setLiveBg(LiveBg::live);
    // The same out-of-range page as in the preview, so both paths must limit it alike to end on
    // equal pages.
    controller().sendWordToLive(word, pages + 3);
    drawFrame();
    EXPECT_EQ(surface.input().word, input.word);
    EXPECT_EQ(surface.input().wordPage, input.wordPage);
}
