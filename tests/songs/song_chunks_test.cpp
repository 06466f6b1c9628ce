/*
 * Checks how lyric text is cut into chunks and how the song holders turn a chunk reference into
 * the text that is live. A reference is a song id and a zero-based ordinal that runs on across the
 * song's sections. The holder tests write to the selection, slot, layout and filter providers of
 * one container, then read what the dependent providers give. Song details arrive asynchronously,
 * so a test selects a song and waits for its detail before it relies on live text.
 */
#include "features/songs/providers/live_song_provider.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/songs/providers/songs_providers.h"
#include "features/songs/services/chunk_lyric_lines.h"
#include "songs_test_support.h"
#include "support/fake_clock_provider.h"
#include "support/task_runner.h"

#include <QHash>

namespace {

TEST(ChunkLyricLines, CutsTrimmedNonEmptyLinesIntoGroups)
{
    // A group size of 0 means one chunk holding the whole trimmed text, so blank text gives one
    // empty string there but an empty list at size 2. Only the grouped cases drop inner blank
    // lines.
    const struct {
        const char* name;
        const char* text;
        int lines;
        QStringList chunks;
    } cases[] = {
        {"blank text", " \n\t\r\n  ", 2, {}},
        {"blank text, no groups", " \n  ", 0, {""}},
        {"no groups keeps the trimmed text", "  a\n\nb  ", 0, {"a\n\nb"}},
        {"every line ending alike", "a\r\nb\rc\nd", 2, {"a\nb", "c\nd"}},
        {"trimmed, blanks not counted", "  a  \n\n \n b\n c ", 2, {"a\nb", "c"}},
        {"seven by three", "1\n2\n3\n4\n5\n6\n7", 3, {"1\n2\n3", "4\n5\n6", "7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chunkLyricLines(QString::fromUtf8(c.text), c.lines), c.chunks);
    }
}

TEST(SongChunkRef, EqualityAndHashFollowBothFields)
{
    const SongChunkRef a {4, 2};
    EXPECT_EQ(a, (SongChunkRef {4, 2}));
    EXPECT_EQ(qHash(a), qHash(SongChunkRef {4, 2}));
    EXPECT_EQ(std::hash<SongChunkRef>()(a), std::hash<SongChunkRef>()(SongChunkRef {4, 2}));
    EXPECT_NE(a, (SongChunkRef {4, 3}));
    EXPECT_NE(a, (SongChunkRef {5, 2}));
    // The fourth entry equals the first, so four entries leave three in the set.
    const QSet<SongChunkRef> set {a, {4, 3}, {5, 2}, {4, 2}};
    EXPECT_EQ(set.size(), 3);
}

// The holders against a real library in a temporary file.
class SongHoldersTest : public SongsDbTest {
protected:
    void SetUp() override
    {
        SongsDbTest::SetUp();
        useFakeClock(container);
        // Five lines per section do not divide evenly by 2 or 3, which shows that a chunk never
        // spans two sections: at two lines, "5" stands alone.
        first = addSong("Two sections", {"1\n2\n3\n4\n5", "6\n7\n8\n9\n10"});
        second = addSong("Other", {"x\ny"});
    }

    // Waits for the id to match and not just for a detail, since the previously selected song's
    // detail could still be there.
    void select(qint64 id)
    {
        container.read(selectedSongIdProvider).set(id);
        ASSERT_TRUE(waitUntil([&] {
            const auto& detail = container.read(selectedSongDetailProvider).state();
            return detail && detail->song.id == id;
        }));
    }
    std::optional<QString> liveText()
    {
        const std::optional<LiveSong>& song = container.read(liveSongProvider).state();
        return song ? std::optional(song->text) : std::nullopt;
    }
    SongChunkSlot& live() { return container.read(liveSongChunkProvider); }
    SongsPanelLayoutNotifier& layout() { return container.read(songsPanelLayoutProvider); }

    ProviderContainer container;
    qint64 first = 0;
    qint64 second = 0;
};

TEST_F(SongHoldersTest, TheLiveSongFollowsTheChunkSizeAndAlignment)
{
    select(first);
    live().set(SongChunkRef {first, 3}); // sections of 2+2+1 chunks: the second's first
    EXPECT_EQ(liveText(), "6\n7");
    EXPECT_EQ(container.read(liveSongProvider).state()->title, "Two sections");
    EXPECT_EQ(container.read(liveSongProvider).state()->alignment, "middle");

    // The slot is not set again: the same ordinal is looked up in the new cut, "1\n2\n3", "4\n5",
    // "6\n7\n8", "9\n10".
    layout().setChunkLines(3); // now 2+2 chunks: ordinal 3 is "9\n10"
    EXPECT_EQ(liveText(), "9\n10");
    layout().setChunkAlignment(SongChunkAlignment::lowerThirds);
    EXPECT_EQ(container.read(liveSongProvider).state()->alignment, "lowerThirds");

    live().set(SongChunkRef {first, 4}); // past the last chunk
    EXPECT_FALSE(liveText());
    // This chunk exists ("x\ny"), so only the selection keeps it from going live.
    live().set(SongChunkRef {second, 0}); // not the selected song
    EXPECT_FALSE(liveText());
    live().set(SongChunkRef {first, 0});
    EXPECT_EQ(liveText(), "1\n2\n3");
}

TEST_F(SongHoldersTest, AnotherSongEmptiesTheChunkSlotsAndTheSameSongKeepsThem)
{
    select(first);
    for (const auto* slot :
        {&selectedSongChunkProvider, &previewSongChunkProvider, &liveSongChunkProvider})
        container.read(*slot).set(SongChunkRef {first, 1});
    // Writing the id already selected must not count as a change of song.
    container.read(selectedSongIdProvider).set(first);
    EXPECT_EQ(live().state(), (SongChunkRef {first, 1}));
    EXPECT_EQ(liveText(), "3\n4");

    select(second);
    for (const auto* slot :
        {&selectedSongChunkProvider, &previewSongChunkProvider, &liveSongChunkProvider})
        EXPECT_FALSE(container.read(*slot).state());
    EXPECT_FALSE(liveText());

    container.read(selectedSongIdProvider).set(std::nullopt);
    EXPECT_FALSE(container.read(selectedSongDetailProvider).state());
}

TEST_F(SongHoldersTest, ASongThatIsNotThereLoadsAsNone)
{
    container.read(selectedSongIdProvider).set(first + 100);
    // Waits for loading to end, because select() waits for a detail that never comes for this id.
    ASSERT_TRUE(waitUntil([&] { return !container.read(selectedSongDetailProvider).isLoading(); }));
    EXPECT_FALSE(container.read(selectedSongDetailProvider).state());
}

TEST_F(SongHoldersTest, BrowseFollowsTheSourceFilter)
{
    addSong("Freeshow song", {"z"}, SongSource::freeshow);
    // Asks for the future anew on each call, so the second call sees the list made under the
    // changed filter.
    auto titlesNow = [&] { return titles(runTask(container.read(browseSongsProvider).future())); };
    EXPECT_EQ(titlesNow(), QStringList({"Freeshow song", "Other", "Two sections"}));
    container.read(selectedSongSourceFilterProvider).set(SongSource::freeshow);
    EXPECT_EQ(titlesNow(), QStringList({"Freeshow song"}));
}

} // namespace
