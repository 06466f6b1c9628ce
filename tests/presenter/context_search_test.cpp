/*
 * Types into the search field and follows what the text turns into: a ghost completion, a chapter
 * load, a staged verse, a phrase look-up or a verse going live. Pauses are run through with
 * advance(), often checked just before and just after they end. Look-ups are answered from the
 * fixture's maps by exact query, so a match has to be entered before its request is made. The last
 * test needs no panel and works on the results model and its text helpers directly.
 */
#include "context_tab_fixture.h"
#include "core/async/async.h"
#include "core/ui/elided_label.h"
#include "core/ui/text_editing_controller.h"
#include "features/presenter/models/context_search_results_model.h"
#include "features/presenter/widgets/context_panel.h"
#include "features/presenter/widgets/context_passage_search_input.h"
#include "features/presenter/widgets/context_search_column.h"
#include "features/verses/providers/passage_search.h"

#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <gtest/gtest.h>

class ContextSearchTest : public ContextTabTest {
protected:
    GhostTextEditingController& controller() { return *searchInput().controller(); }
    const PassageSearchState& search() { return container.read(passageSearchProvider).state(); }
    // A commit that needs a look-up or a chapter load can still be under way when this returns, so
    // tests of those wait for the outcome themselves.
    void enter()
    {
        QTest::keyClick(&field(), Qt::Key_Return);
        settle();
        waitFor([] { return true; });
        settle();
    }
    // Clears the field with real keys, because QLineEdit emits textEdited for a user's edits but
    // not for setText.
    void clearText()
    {
        field().selectAll();
        QTest::keyClick(&field(), Qt::Key_Backspace);
        settle();
    }
};

TEST_F(ContextSearchTest, BareBookShowsTheGhostLoadsAfterAPauseAndTabStagesVerseOne)
{
    openPanel();
    load("John", 3);
    type(QStringLiteral("R"));
    EXPECT_EQ(controller().ghostText(), "");
    // A single letter gives no completion, and even a long pause after it loads nothing.
    advance(300);
    EXPECT_EQ(versesState().loadedBook, "John");

    type(QStringLiteral("o"));
    // The ghost holds only the part still to be typed, so "Ro" is followed by "mans".
    EXPECT_EQ(controller().ghostText(), "mans");
    // The load waits for a pause after the last key: at 240 ms John is still loaded, and by 260 ms
    // Romans 1 has replaced it.
    advance(240);
    EXPECT_EQ(versesState().loadedBook, "John");
    advance(20);
    settle();
    EXPECT_EQ(versesState().loadedBook, "Romans");
    EXPECT_EQ(versesState().loadedChapter, 1);
    EXPECT_EQ(versesState().selectedVerse, 1);
    // Loading through a bare book name selects verse 1 but leaves the preview empty; it takes the
    // Tab below to stage it.
    EXPECT_FALSE(verses().previewVerse());

    // With a ghost showing, Tab accepts it instead of moving the focus. The text gains a trailing
    // space, so a chapter number can follow directly.
    QTest::keyClick(&field(), Qt::Key_Tab);
    settle();
    EXPECT_EQ(field().text(), "Romans ");
    EXPECT_EQ(controller().ghostText(), "");
    EXPECT_TRUE(field().hasFocus());
    ASSERT_TRUE(verses().previewVerse());
    EXPECT_EQ(verses().previewVerse()->book, "Romans");
    EXPECT_EQ(verses().previewVerse()->verse, 1);
    // Without a ghost Tab is the usual focus move.
    QTest::keyClick(&field(), Qt::Key_Tab);
    settle();
    EXPECT_FALSE(field().hasFocus());
}

TEST_F(ContextSearchTest, ReferencesStageAtOnceInTheLoadedChapterAndAfterALoadElsewhere)
{
    openPanel();
    load("John", 3);
    type(QStringLiteral("John 3:16"));
    // John 3 is already loaded, so the verse is staged without any time passing.
    ASSERT_TRUE(verses().previewVerse());
    EXPECT_EQ(verses().previewVerse()->verse, 16);
    EXPECT_EQ(versesState().selectedVerse, 16);

    clearText();
    type(QStringLiteral("Rom 8:28"));
    // Another chapter has to be loaded first, and that waits for a pause which is over by 130 ms.
    // Verse 28 is staged once Romans 8 is there.
    EXPECT_EQ(versesState().loadedBook, "John");
    advance(130);
    settle();
    EXPECT_EQ(versesState().loadedBook, "Romans");
    EXPECT_EQ(versesState().loadedChapter, 8);
    ASSERT_TRUE(verses().previewVerse());
    EXPECT_EQ(verses().previewVerse()->book, "Romans");
    EXPECT_EQ(verses().previewVerse()->verse, 28);

    // A verse the chapter lacks stages nothing ("Rom 8:9" on the way stages verse 9).
    clearText();
    type(QStringLiteral("Rom 8:99"));
    // Romans 8 ends at verse 39 in the fake library, so the last digit changes nothing and 9 stays
    // in preview.
    EXPECT_EQ(verses().previewVerse()->verse, 9);
}

TEST_F(ContextSearchTest, PhrasesSearchOnceAfterThePauseAndClearingEmptiesTheResults)
{
    // The while-typing route has its own map. Enter uses a different one, so a match entered here
    // says nothing about a commit.
    ftsMatches.insert(QStringLiteral("love"),
        {passageMatch("John", 3, 16, 16, 20), passageMatch("Romans", 8, 28, 30, 10)});
    ContextPanel& p = openPanel();
    type(QStringLiteral("lo"));
    advance(300);
    // Two letters are too short for a look-up, even after a pause longer than the one that
    // suffices for "love".
    EXPECT_EQ(requestsTo("/api/v1/passage/lookup-fts"), 0);
    type(QStringLiteral("ve"));
    // The look-up goes out between 190 and 210 ms after the last letter, and as a single request
    // for the whole word.
    advance(190);
    EXPECT_EQ(requestsTo("/api/v1/passage/lookup-fts"), 0);
    advance(20);
    ASSERT_TRUE(waitFor([&] { return search().hasResults(); }));
    settle();
    EXPECT_EQ(requestsTo("/api/v1/passage/lookup-fts"), 1);
    EXPECT_EQ(p.searchColumn()->body(), ContextSearchColumn::Body::results);
    auto* model = p.searchColumn()->results()->model();
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->highlightWords(), QStringList {"love"});

    // Deleting the last letter and typing it again within the pause searches nothing new.
    QTest::keyClick(&field(), Qt::Key_Backspace);
    type(QStringLiteral("e"));
    // The text is "love" again, the query already answered, so the count stays at 1 well past the
    // pause.
    advance(400);
    settle();
    EXPECT_EQ(requestsTo("/api/v1/passage/lookup-fts"), 1);

    clearText();
    // The matches are reset to no value at all, and the column returns to its hint.
    EXPECT_FALSE(search().matches);
    EXPECT_EQ(p.searchColumn()->body(), ContextSearchColumn::Body::hint);
}

TEST_F(ContextSearchTest, EnterCommitsReferencesPhrasesAndThePreview)
{
    openPanel();
    type(QStringLiteral("John 3:16-20"));
    enter();
    ASSERT_TRUE(waitFor([&] { return verses().liveVerse().has_value(); }));
    EXPECT_EQ(verses().liveVerse()->verse, 16);
    // The reference asks for five verses, but a range holds at most three, so 16 to 20 ends at 18
    // in both live and preview.
    EXPECT_EQ(verses().liveVerse()->verseEnd, 18);
    EXPECT_EQ(verses().previewVerse()->verseEnd, 18);
    EXPECT_EQ(field().text(), "");

    // A reference without a verse stands for the chapter's first one.
    type(QStringLiteral("Romans 8"));
    enter();
    ASSERT_TRUE(waitFor([&] { return verses().liveVerse()->book == "Romans"; }));
    EXPECT_EQ(verses().liveVerse()->verse, 1);

    // Empty: the preview goes live.
    verses().sendToPreview(5);
    enter();
    EXPECT_EQ(verses().liveVerse()->verse, 5);

    // A phrase with one match goes live; with two it stays listed.
    serverMatches.insert(QStringLiteral("only one"), {passageMatch("Genesis", 1, 3, 3)});
    // Its match is scripted only for the route without "-fts", so the verse that goes live must
    // come from the look-up Enter makes, not from the one made while typing.
    type(QStringLiteral("only one"));
    enter();
    ASSERT_TRUE(waitFor([&] { return verses().liveVerse()->book == "Genesis"; }));
    EXPECT_EQ(verses().liveVerse()->verse, 3);
    EXPECT_EQ(field().text(), "");
    EXPECT_FALSE(search().matches);

    serverMatches.insert(QStringLiteral("two of them"),
        {passageMatch("John", 3, 3, 3), passageMatch("John", 3, 5, 5)});
    type(QStringLiteral("two of them"));
    enter();
    ASSERT_TRUE(waitFor([&] { return search().hasResults(); }));
    settle();
    // With two matches there is no single verse to choose, so the text stays in the field and
    // Genesis 1:3 stays live.
    EXPECT_EQ(field().text(), "two of them");
    EXPECT_EQ(verses().liveVerse()->book, "Genesis");
}

TEST_F(ContextSearchTest, FocusFillsTheCurrentPassageAndDetectionsReplaceTheText)
{
    openPanel();
    field().setFocus();
    settle();
    // No chapter has been loaded yet, so focus has no passage to fill in.
    EXPECT_EQ(field().text(), "");
    // The field must lose focus here, since setFocus on a widget that already has it sends no new
    // focus event and nothing would be filled.
    field().clearFocus();
    load("Romans", 8);
    verses().scrollToVerse(28);
    settle();
    EXPECT_EQ(field().placeholderText(), "Rom 8:28");
    field().setFocus();
    settle();
    EXPECT_EQ(field().text(), "Rom 8:28");
    // Filling the field on focus is not treated as typing a reference, so nothing is staged.
    EXPECT_EQ(verses().previewVerse(), std::nullopt);

    container.read(passageSearchProvider)
        .setFromDetection(QStringLiteral("John"), 3, QStringLiteral("For God so loved"), 16);
    settle();
    // The field is compared with the query kept in the state, not with a fixed string, since that
    // is the value it mirrors.
    EXPECT_EQ(field().text(), search().lastQuery.value_or(QString()));
    EXPECT_FALSE(field().text().isEmpty());
    // A reset of the search does not empty the field.
    const QString mirrored = field().text();
    container.read(passageSearchProvider).clear();
    settle();
    EXPECT_EQ(field().text(), mirrored);
}

TEST_F(ContextSearchTest, ResultsOpenInContextAndShowTheirState)
{
    ftsMatches.insert(QStringLiteral("grace"), {passageMatch("Romans", 8, 28, 30)});
    ContextPanel& p = openPanel();
    type(QStringLiteral("grace"));
    advance(210);
    ASSERT_TRUE(waitFor([&] { return search().hasResults(); }));
    settle();
    ContextSearchResults* results = p.searchColumn()->results();
    EXPECT_EQ(results->header()->text(), "1 match for \"grace\"");
    // The flag chooses the target: false opens the match in preview, true sends it live.
    results->openMatch(0, false);
    ASSERT_TRUE(waitFor([&] { return verses().previewVerse().has_value(); }));
    EXPECT_EQ(versesState().loadedChapter, 8);
    EXPECT_EQ(verses().previewVerse()->verse, 28);
    // The match covers 28 to 30, yet opening it stages verse 28 alone. An empty verseEnd and one
    // equal to 28 both count as a single verse.
    EXPECT_FALSE(
        verses().previewVerse()->verseEnd.has_value() && *verses().previewVerse()->verseEnd > 28);
    settle();
    EXPECT_TRUE(results->model()->index(0).data(ContextSearchResultsModel::currentRole).toBool());
    results->openMatch(0, true);
    ASSERT_TRUE(waitFor([&] { return verses().liveVerse().has_value(); }));
    EXPECT_EQ(verses().liveVerse()->verse, 28);

    // A failed search shows the state's error.
    server.setScript([](const ScriptedHttpServer::Request&) {
        // This script takes the place of the fixture's, so from here on each route answers 500,
        // not just the look-ups.
        return ScriptedHttpServer::reply(500, R"({"message":"down"})");
    });
    container.read(passageSearchProvider).clear();
    // The search is started directly, so there is no typing pause to wait out.
    launch(container.read(passageSearchProvider).search(QStringLiteral("mercy")));
    ASSERT_TRUE(waitFor([&] { return search().error.has_value(); }));
    settle();
    EXPECT_EQ(p.searchColumn()->body(), ContextSearchColumn::Body::error);
    EXPECT_EQ(p.searchColumn()->bodyText(), *search().error);
}

TEST(ContextSearchResultsModel, HighlightsOnlyPhrasesAndCountsMatches)
{
    // Words are lower-cased and lose their punctuation. A reference or a bare book name yields
    // none, as there is no phrase to mark in the verses.
    EXPECT_EQ(contextHighlightWords(QStringLiteral("Love, patience!")),
        (QStringList {"love", "patience"}));
    EXPECT_TRUE(contextHighlightWords(QStringLiteral("John 3:16")).isEmpty());
    EXPECT_TRUE(contextHighlightWords(QStringLiteral("Rom")).isEmpty());
    EXPECT_EQ(contextResultsHeader(1, "x"), "1 match for \"x\"");
    EXPECT_EQ(contextResultsHeader(2, "x"), "2 matches for \"x\"");

    ContextSearchResultsModel model;
    PassageSearchState state;
    state.matches = QList<PassageMatch> {passageMatch("John", 3, 16, 16)};
    // While the server's answer is pending the model adds one row after the matches: one match
    // gives two rows, with the waiting row at index 1. It goes once the flag is cleared.
    state.serverPending = true;
    model.setState(state, std::nullopt);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(model.index(1).data(ContextSearchResultsModel::pendingRole).toBool());
    state.serverPending = false;
    model.setState(state, std::nullopt);
    EXPECT_EQ(model.rowCount(), 1);
}
