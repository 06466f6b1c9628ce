/*
 * Checks the deck, an ordered list of verses, words and Strong's entries kept for later
 * presentation. Items are added in the form they have at that moment and are addressed by
 * position. Presenting one fills both preview and live; a verse is read again from its chapter
 * first, so its text and version can differ from what was stored. Removing and clearing act on the
 * list alone.
 */
#include "staging_fixture.h"
#include "support/task_runner.h"

namespace {

class DeckTest : public StagingTest { };

} // namespace

TEST_F(DeckTest, AddsEveryKindInOrderWithoutDuplicateCheck)
{
    // addToDeck takes only a verse number and finds the text in the loaded chapter, so a chapter
    // must be there first.
    loadJohn3();
    controller().addToDeck(16);
    controller().addToDeck(16);
    controller().addWordToDeck(sampleWord("grace"));
    controller().addStrongsToDeck(sampleStrongs("G26"), sampleTag("G26"), 2);
    // A reference brings its own text and version, so it can join the deck although Romans 8 is
    // not loaded.
    const VerseRef detected {"Romans", 8, 28, std::nullopt, "stored text", QStringLiteral("NIV")};
    controller().addRefToDeck(detected);

    const QList<DeckItem>& deck = state().deck;
    ASSERT_EQ(deck.size(), 5);
    EXPECT_EQ(deck[0], deck[1]);
    EXPECT_EQ(std::get<DeckVerse>(deck[0]).ref,
        (VerseRef {"John", 3, 16, std::nullopt, "John 3:16 text", QStringLiteral("KJV")}));
    EXPECT_EQ(std::get<DeckWord>(deck[2]).entry.word, QStringLiteral("grace"));
    EXPECT_EQ(std::get<DeckStrongs>(deck[3]).page, 2);
    EXPECT_EQ(std::get<DeckVerse>(deck[4]).ref, detected);

    // Removal goes by position: only the first of the two equal verses leaves, and the other moves
    // up to 0.
    controller().removeFromDeck(0);
    EXPECT_EQ(state().deck.size(), 4);
    EXPECT_TRUE(std::holds_alternative<DeckVerse>(state().deck[0]));
    EXPECT_TRUE(std::holds_alternative<DeckWord>(state().deck[1]));
}

TEST_F(DeckTest, AddToDeckNeedsTheVerseInTheLoadedChapter)
{
    controller().addToDeck(1);
    loadJohn3();
    // John 3 has 36 verses here, so 37 is the first number without a match. The earlier call fails
    // for want of a chapter.
    controller().addToDeck(37);
    EXPECT_TRUE(state().deck.isEmpty());
}

TEST_F(DeckTest, PositionsOutsideTheDeckChangeNothing)
{
    loadJohn3();
    controller().addToDeck(1);
    const auto before = everything();
    // The deck holds one item at position 0, so 1 is the first position past its end.
    for (int position : {-1, 1, 99}) {
        controller().removeFromDeck(position);
        runTask(controller().presentFromDeck(position));
    }
    EXPECT_EQ(everything(), before);
}

TEST_F(DeckTest, PresentingAVerseReadsItsChapterInTheReadingVersionOfThatMoment)
{
    const BibleVersion niv = bibleVersion("NIV", BibleVersionSource::easyworship, 2);
    source().versionList.append(niv);
    source().chapters.insert(
        VersesController::cacheKey("John", 3, niv), chapterText("John", 3, 36));
    controller().addRefToDeck(VerseRef {"John", 3, 16, 18, "stored", QStringLiteral("KJV")});
    // Moves away from John 3, so presenting has to load the chapter again.
    runTask(controller().loadChapter("Genesis", 1));
    source().selected = QStringLiteral("NIV");

    runTask(controller().presentFromDeck(0));
    EXPECT_EQ(state().loadedVersion, QStringLiteral("NIV"));
    EXPECT_EQ(state().selectedVerse, 16);
    ASSERT_TRUE(controller().previewVerse());
    EXPECT_EQ(controller().previewVerse(), controller().liveVerse());
    EXPECT_EQ(controller().liveVerse()->displayRef(), QStringLiteral("John 3:16-18 (NIV)"));
    // The text of a range is put together from the chapter, one line per verse with its number in
    // front. The word "stored" from the deck item is not used.
    EXPECT_TRUE(
        controller().liveVerse()->text.startsWith(QStringLiteral("16 John 3:16 text\n17 ")));
    EXPECT_EQ(state().deck.size(), 1); // presenting leaves the item on the deck
}

TEST_F(DeckTest, PresentingWordsAndStrongsEntries)
{
    controller().addWordToDeck(sampleWord("grace"));
    controller().addStrongsToDeck(sampleStrongs("G26"), sampleTag("G26"), 2);
    // A page left over from earlier, so that the 0 below can only come from presenting the word.
    controller().setPreviewWordPage(4);

    runTask(controller().presentFromDeck(0));
    EXPECT_EQ(controller().liveWord()->word, QStringLiteral("grace"));
    EXPECT_EQ(controller().previewWordPage(), 0);
    EXPECT_EQ(controller().liveWordPage(), 0);

    runTask(controller().presentFromDeck(1));
    EXPECT_EQ(controller().liveStrongs()->entry.id, QStringLiteral("G26"));
    EXPECT_EQ(controller().previewStrongs(), controller().liveStrongs());
    // A Strong's entry keeps the page it was added with, 2, and both slots open there.
    EXPECT_EQ(controller().previewStrongsPage(), 2);
    EXPECT_EQ(controller().liveStrongsPage(), 2);
}

TEST_F(DeckTest, ClearingTouchesNoSlot)
{
    controller().clearDeck();
    EXPECT_EQ(state(), VersesState());

    loadJohn3();
    controller().sendToPreview(2);
    controller().sendToLive(3);
    controller().addToDeck(2);
    const auto before = everything();
    controller().clearDeck();
    EXPECT_TRUE(state().deck.isEmpty());
    // Puts the old deck back into the new state. If the result equals the old state, clearing
    // changed no other field.
    EXPECT_EQ(state().copyWith({.deck = before.first.deck}), before.first);
    EXPECT_EQ(container.read(stageControllerProvider).state(), before.second);
}
