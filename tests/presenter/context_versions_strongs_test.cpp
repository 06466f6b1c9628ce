/*
 * Checks the two columns that change how a verse is shown: the list of Bible versions and the
 * Strong's word card. The version tests tap rows or call the column directly, then compare the
 * version recorded with the preview, the live verse and the loaded chapter. The Strong's tests
 * fill the fixture's tag and entry maps, select a word by click or through the provider, and
 * follow the card's faces. Between them, a plain test covers how tagged words are placed in a
 * verse and found again from a point.
 */
#include "context_tab_fixture.h"
#include "core/async/async.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/presenter/models/verse_list_model.h"
#include "features/presenter/providers/verse_context_prefs.h"
#include "features/presenter/widgets/bible_versions_column.h"
#include "features/presenter/widgets/context_panel.h"
#include "features/presenter/widgets/context_reader_column.h"
#include "features/presenter/widgets/strongs_column.h"
#include "features/verses/providers/strongs_providers.h"
#include "features/verses/render/tappable_verse_text.h"
#include "features/verses/widgets/strongs_card.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <gtest/gtest.h>

class ContextVersionsTest : public ContextTabTest {
protected:
    // Looks the row up afresh on each call, because the column's rows change with the list of
    // versions. The result is null for a version that is not listed, which tests use to check its
    // absence.
    BibleVersionRow* row(const QString& abbreviation)
    {
        for (BibleVersionRow* r : panel->versionsColumn()->rows()) {
            if (r->version().abbreviation == abbreviation)
                return r;
        }
        return nullptr;
    }
    // The version has to be listed, since the row found is clicked without a check.
    void tapRow(const QString& abbreviation)
    {
        QTest::mouseClick(row(abbreviation), Qt::LeftButton);
        settle();
    }
};

TEST_F(ContextVersionsTest, OneTwoAndThreeQuickTaps)
{
    openPanel();
    load("John", 3);
    // Gives the taps below a current verse to carry over into the other version.
    verses().sendToLive(16);
    settle();
    ASSERT_EQ(panel->versionsColumn()->body(), BibleVersionsColumn::Body::list);
    EXPECT_EQ(panel->versionsColumn()->activeAbbreviation(), "KJV");
    EXPECT_TRUE(row("KJV")->isActive());
    const QString tooltip = BibleVersionRow::tooltipFor(row("KJV")->version());
    EXPECT_TRUE(tooltip.startsWith(QString::fromUtf8("KJV \u2014 "))) << tooltip.toStdString();
    EXPECT_TRUE(
        tooltip.endsWith(QString::fromUtf8("\u00b7 built-in\nTap: send current verse to "
                                           "Preview\nDouble-tap: send current verse to Live")));

    // One tap acts 250 ms late: the verse is restaged in preview in the new version.
    tapRow("WEB");
    // Nothing has changed yet, as a second tap could still turn this one into a double tap.
    EXPECT_EQ(versesState().loadedVersion, "KJV");
    // 260 ms takes the wait just past its 250 ms, so the single tap now acts.
    advance(260);
    ASSERT_TRUE(waitFor([&] { return versesState().loadedVersion == "WEB"; }));
    settle();
    ASSERT_TRUE(verses().previewVerse());
    EXPECT_EQ(verses().previewVerse()->verse, 16);
    EXPECT_EQ(verses().previewVerse()->version, "WEB");
    // A single tap reaches only the preview; what is live keeps its old version.
    EXPECT_EQ(verses().liveVerse()->version, "KJV");
    EXPECT_TRUE(row("WEB")->isActive());

    // Two taps within the window: one double tap, live.
    tapRow("KJV");
    // 100 ms is well inside the 250 ms window, so the next tap completes a double tap.
    advance(100);
    tapRow("KJV");
    ASSERT_TRUE(waitFor([&] {
        return verses().liveVerse()->version == "KJV" && versesState().loadedVersion == "KJV";
    }));
    settle();
    EXPECT_EQ(verses().liveVerse()->verse, 16);
    // The double tap has used up the wait of the first one, so no single tap is left to fire later
    // and restage the preview.
    EXPECT_FALSE(row("KJV")->tapPending());

    // Three: the first two are the double tap, the third starts a new wait.
    tapRow("WEB");
    // No time passes between these two, so they form the pair and the live verse changes to WEB.
    tapRow("WEB");
    settle();
    ASSERT_TRUE(waitFor([&] { return verses().liveVerse()->version == "WEB"; }));
    settle();
    tapRow("WEB");
    EXPECT_TRUE(row("WEB")->tapPending());
}

// A refresh of the app's information or a change of the service's versions shows at once, not
// only after an import.
TEST_F(ContextVersionsTest, TheListFollowsEveryChangeOfTheVersions)
{
    openPanel();
    ASSERT_EQ(panel->versionsColumn()->body(), BibleVersionsColumn::Body::list);
    ASSERT_FALSE(row("ASV"));
    source().versionList.append(bibleVersion("ASV", BibleVersionSource::cloud, 9));
    // Changing the fake's list is silent by itself; the announcement is what makes the column read
    // it again. The same holds for the removal below.
    source().announceVersions();
    ASSERT_TRUE(waitFor([&] { return row("ASV") != nullptr; }));
    source().versionList.removeLast();
    source().announceVersions();
    EXPECT_TRUE(waitFor([&] { return row("ASV") == nullptr; }));
}

TEST_F(ContextVersionsTest, ARangeIsRestagedInTheNewVersionAndFailuresKeepTheSyncRow)
{
    openPanel();
    load("John", 3);
    verses().sendRangeToPreview(16, 18);
    settle();
    // Calls the work behind a tap directly, without its wait. The flag is false for preview only,
    // which is why the live verse stays empty below.
    launch(panel->versionsColumn()->switchAndRestage(QStringLiteral("WEB"), false));
    ASSERT_TRUE(waitFor([&] { return verses().previewVerse()->version == "WEB"; }));
    EXPECT_EQ(verses().previewVerse()->verse, 16);
    EXPECT_EQ(verses().previewVerse()->verseEnd, 18);
    EXPECT_FALSE(verses().liveVerse());

    // The error is set while no panel is open, so the new one meets it on opening. The source
    // belongs to the container and not to the panel, so it is still there to be changed.
    closePanel();
    source().versionsError = std::make_exception_ptr(std::runtime_error("offline"));
    openPanel();
    EXPECT_EQ(panel->versionsColumn()->body(), BibleVersionsColumn::Body::failed);
    EXPECT_EQ(panel->versionsColumn()->bodyText(), "Could not load\nversions");
    // A failed load leaves no version rows, but the sync row stays on screen next to the message.
    EXPECT_TRUE(panel->versionsColumn()->rows().isEmpty());
    EXPECT_TRUE(panel->versionsColumn()->syncRow()->isVisible());
}

// The reader has moved on to another chapter since the verse went live: the verse of the same
// number there is another verse, and the new version shows the one that was live.
TEST_F(ContextVersionsTest, TheVerseOnScreenIsRestagedWhereverTheReaderStands)
{
    openPanel();
    load("John", 3);
    verses().sendToLive(16);
    // Romans 8 has a verse 16 as well, so picking the live verse by its number in the loaded
    // chapter would put the wrong text on screen.
    load("Romans", 8);
    settle();
    launch(panel->versionsColumn()->switchAndRestage(QStringLiteral("WEB"), true));
    ASSERT_TRUE(waitFor([&] { return verses().liveVerse()->version == "WEB"; }));
    EXPECT_EQ(verses().liveVerse()->book, "John");
    EXPECT_EQ(verses().liveVerse()->chapter, 3);
    EXPECT_EQ(verses().liveVerse()->verse, 16);
    // The text tells which verse was really fetched: one from the reader's chapter would read
    // "Romans 8:16 text".
    EXPECT_EQ(verses().liveVerse()->text, "John 3:16 text");
    settle();
    // The reader stays in Romans 8 but takes on the new version too, so book and version are
    // checked separately.
    EXPECT_EQ(versesState().loadedBook, "Romans");
    EXPECT_EQ(versesState().loadedVersion, "WEB");
}

TEST(TappableVerseText, PlacesTagsOnFreeOccurrences)
{
    // The default number suits the cases where only the position of a word matters.
    const auto tag = [](const char* word, const char* id = "H1") {
        return VerseWordTag {QString::fromUtf8(word), QString::fromLatin1(id)};
    };
    // Spans are character offsets with the end left out: in "the cat and the dog" the two tags
    // take 0 to 3 and 12 to 15.
    struct Case {
        const char* name;
        const char* text;
        QList<VerseWordTag> tags;
        QList<std::pair<int, int>> spans;
    };
    // Tags are placed in their given order, each on the first stretch no earlier tag has taken. In
    // the second case "he" takes 5 to 7 inside the first "the", so the tag "the" cannot use 4 to 7
    // and goes on to 18 to 21.
    const Case cases[] = {
        {"repeated words take their turn", "the cat and the dog", {tag("the"), tag("the")},
            {{0, 3}, {12, 15}}},
        {"a tag inside a longer word", "and the earth and the sea", {tag("he"), tag("the")},
            {{5, 7}, {18, 21}}},
        {"letter case is ignored", "the LORD God", {tag("god"), tag(" Lord ")}, {{4, 8}, {9, 12}}},
        {"a word with no free place is dropped", "the end", {tag("end"), tag("end"), tag("")},
            {{4, 7}}},
        {"a tag without a number still takes its place", "a b", {tag("a", ""), tag("b")},
            {{0, 1}, {2, 3}}},
    };
    // The order of the spans is compared as well. In "the LORD God" the tag for "god" comes first,
    // yet the result lists 4 to 8 before 9 to 12, following the text and not the tags.
    for (const Case& c : cases) {
        const QList<TagPlacement> placed = placeVerseTags(QString::fromUtf8(c.text), c.tags);
        QList<std::pair<int, int>> spans;
        for (const TagPlacement& p : placed)
            spans.append({p.start, p.end});
        EXPECT_EQ(spans, c.spans) << c.name;
    }

    // Clicks give a new record with the verse reference and the word as tagged.
    TappableVerseText text({.book = "Genesis",
        .chapter = 1,
        .verse = 1,
        .text = "In the beginning [God] created",
        .style = {},
        .strongsOn = true,
        .tags = QList<VerseWordTag> {tag("God", "H430"), tag("the", "")}});
    // Word rectangles come from the layout, so it has to run before a point can be tested.
    text.layout(2000);
    ASSERT_TRUE(text.isTagged());
    // The square brackets around an added word are dropped from the text shown, so the tag for
    // "God" is matched against the bare word.
    EXPECT_EQ(text.plainText(), "In the beginning God created");
    // Placements are numbered by their place in the text: "the" is 0 and "God" is 1, although the
    // tags were given the other way round. A word can have several rectangles, and the first is
    // taken.
    const QRectF god = text.placementRects(1).value(0);
    const auto selected = text.tagAt(god.center());
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->strongsId, "H430");
    EXPECT_EQ(selected->verseRef, "Genesis 1:1");
    EXPECT_EQ(selected->englishWord, "God");
    // The word "the" was tagged without a number. It holds its place, but a click on it selects
    // nothing.
    EXPECT_FALSE(text.tagAt(text.placementRects(0).value(0).center()));

    // Strong's mode off, or no tags: the plain King James form.
    TappableVerseText plain({.text = "In [the] beginning",
        .strongsOn = false,
        .tags = QList<VerseWordTag> {tag("beginning")}});
    // The tag given here would fit the text, so it is the switched-off mode alone that leaves the
    // verse untagged.
    plain.layout(500);
    EXPECT_FALSE(plain.isTagged());
}

class ContextStrongsTest : public ContextTabTest {
protected:
    StrongsCard& card() { return *panel->strongsColumn()->card(); }
    void select(const QString& id, const QString& verse = QStringLiteral("John 3:16"))
    {
        // Sets the selection the card follows directly, without having to find and click a word in
        // the reader.
        container.read(selectedStrongsTagProvider)
            .select({.strongsId = id, .verseRef = verse, .englishWord = QStringLiteral("love")});
        settle();
    }
};

TEST_F(ContextStrongsTest, TheSwitchMovesBetweenHeadersAndTappedWordsSelect)
{
    // Tags are keyed by book and chapter, then by verse number. The tagged word is "text" because
    // the fake library's verse reads "John 3:16 text".
    tags.insert(QStringLiteral("John/3"),
        R"({"tags":{"16":[{"english_word":"text","strongs_id":"G25"}]}})");
    openPanel();
    load("John", 3);
    EXPECT_EQ(panel->strongsColumn(), nullptr);
    EXPECT_TRUE(panel->readerColumn()->toggle()->isVisible());
    // Turning the mode on creates the Strong's column and moves the switch into its header, so the
    // reader's own switch must disappear.
    QTest::mouseClick(panel->readerColumn()->toggle()->switchWidget(), Qt::LeftButton);
    settle();
    ASSERT_NE(panel->strongsColumn(), nullptr);
    EXPECT_FALSE(panel->readerColumn()->toggle()->isVisible());
    EXPECT_TRUE(panel->strongsColumn()->toggle()->switchWidget()->isOn());
    EXPECT_EQ(card().face(), StrongsCard::Face::placeholder);
    EXPECT_EQ(card().faceText(), QString::fromUtf8(StrongsCard::kPlaceholder));
    EXPECT_NEAR(panel->widths().strongs, panel->strongsColumn()->width(), 1);

    // The chapter's tags arrive and the row's word can be clicked.
    ASSERT_TRUE(waitFor([&] {
        // The tags come from the service, and until they arrive the rows have no words to click.
        return container.read(chapterTagsProvider(ChapterKey {"John", 3})).state().loading == false;
    }));
    settle();
    VerseListView& view = list();
    // Rows count from 0 and the chapter starts at verse 1, so row 15 is verse 16.
    view.scrollTo(view.verseModel()->index(15));
    settle();
    QPointF topLeft;
    const QModelIndex row16 = view.verseModel()->index(15);
    // Repeats the row's layout to learn where the word is. The rectangles are relative to the
    // text, so topLeft is added to get a point in the viewport.
    const TappableVerseText text
        = view.verseDelegate()->layoutText(row16, view.visualRect(row16), 1.0, &topLeft);
    ASSERT_TRUE(text.isTagged());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
        (topLeft + text.placementRects(0).value(0).center()).toPoint());
    settle();
    const auto& selected = container.read(selectedStrongsTagProvider).state();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->strongsId, "G25");
    EXPECT_EQ(selected->verseRef, "John 3:16");
    // A click on a tagged word selects the word only; the verse of that row is not staged as it
    // would be by an ordinary tap.
    EXPECT_FALSE(verses().previewVerse());

    QTest::mouseClick(panel->strongsColumn()->toggle()->switchWidget(), Qt::LeftButton);
    settle();
    EXPECT_EQ(panel->strongsColumn(), nullptr);
    EXPECT_TRUE(panel->readerColumn()->toggle()->isVisible());
    // Switching off also reaches the persisted setting, not just the columns on screen.
    EXPECT_FALSE(container.read(strongsModePersistedProvider).state());
}

TEST_F(ContextStrongsTest, CardFacesFollowTheServiceAndPagesFollowThePreview)
{
    entries.insert(QStringLiteral("G26"), R"({"id":"G26","lemma":"agape","transliteration":"agapē",
        "definition":"love, goodwill"})");
    // This number answers 503 each time it is asked for, so the retry fails as well.
    entryStatus.insert(QStringLiteral("G1"), 503);
    // The mode is on before the panel opens, so the column and its card exist from the start.
    container.read(strongsModeNotifierProvider)->set(true);
    openPanel();

    select(QStringLiteral("H9999"));
    // No entry or status is scripted for this number, so the service answers 404. The card has a
    // face of its own for that, apart from the error face.
    ASSERT_TRUE(waitFor([&] { return card().face() == StrongsCard::Face::notFound; }));
    EXPECT_EQ(card().faceText(), "No Strong's entry for H9999.");

    select(QStringLiteral("G1"));
    // The second 5xx, after the repository's retry pause, is the failure.
    waitFor([&] {
        // Each poll moves time on by 100 ms so that the retry's pause runs out. The result of the
        // wait is dropped, and the assertion below decides.
        advance(100);
        return card().face() == StrongsCard::Face::error;
    });
    ASSERT_EQ(card().face(), StrongsCard::Face::error);
    EXPECT_TRUE(card().faceText().startsWith("Could not load entry.\n"));

    select(QStringLiteral("G26"));
    ASSERT_TRUE(waitFor([&] { return card().face() == StrongsCard::Face::entry; }));
    // A loaded entry is not staged by itself, and until it is in preview the card has no present
    // button.
    EXPECT_FALSE(card().inPreview());
    EXPECT_EQ(card().findChild<QWidget*>("presentButton"), nullptr);

    // A tap stages it; in preview it shows its actions and pages with the preview.
    QTest::mouseClick(&card(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    settle();
    ASSERT_TRUE(verses().previewStrongs());
    EXPECT_EQ(verses().previewStrongs()->tag.strongsId, "G26");
    EXPECT_TRUE(card().inPreview());
    EXPECT_NE(card().findChild<QWidget*>("presentButton"), nullptr);
    verses().setPreviewStrongsPage(7);
    settle();
    // A page past the end is held to the last one: an entry with a single page shows page 0
    // although 7 was asked for.
    EXPECT_EQ(card().shownPage(), std::max(0, card().pageCount() - 1));

    const StrongsEntry entry = verses().previewStrongs()->entry;
    // The first line joins the verse reference and the tapped word. When both are missing it is
    // left out and the text starts with the number, as the second check shows.
    EXPECT_EQ(StrongsCard::clipboardText(
                  entry, {.strongsId = "G26", .verseRef = "John 3:16", .englishWord = "love"}),
        QString::fromUtf8("John 3:16  \"love\"\nG26  agape  (agapē)\n\nlove, goodwill"));
    EXPECT_EQ(StrongsCard::clipboardText(entry,
                  {.strongsId = "G26", .verseRef = std::nullopt, .englishWord = std::nullopt}),
        QString::fromUtf8("G26  agape  (agapē)\n\nlove, goodwill"));
}
