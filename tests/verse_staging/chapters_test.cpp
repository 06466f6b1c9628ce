/*
 * Checks how the verses controller loads, caches and steps through bible chapters, against a
 * scripted source that records its fetches and can hold or fail them by key. A load resolves the
 * reading version, builds a cache key from it, takes the text from the cache or the source, and
 * then publishes verses, identity and error in one state. Stepping tests build on a loaded chapter
 * and look at the live and preview verses too. Invalidating the controller's provider gives a test
 * or table case a fresh state and an empty cache, while the source keeps its scripted contents.
 */
#include "core/services/api_exception.h"
#include "features/bibles/models/bibles_errors.h"
#include "features/verses/services/last_passage_store.h"
#include "staging_fixture.h"
#include "support/task_runner.h"

namespace {

// The scripted source finds chapters, gates and failures by this text, so it must match the format
// of VersesController::cacheKey exactly: book, chapter, source, version.
const QString kJohn3 = QStringLiteral("John:3:bundled:KJV");
const QString kGenesis1 = QStringLiteral("Genesis:1:bundled:KJV");

class ChaptersTest : public StagingTest { };

} // namespace

TEST_F(ChaptersTest, CacheKeyNamesBookChapterSourceAndVersion)
{
    EXPECT_EQ(
        VersesController::cacheKey("Genesis", 1, bibleVersion("KJV", BibleVersionSource::cloud)),
        QStringLiteral("Genesis:1:cloud:KJV"));
    EXPECT_EQ(VersesController::cacheKey(
                  "Song of Solomon", 2, bibleVersion("AMP", BibleVersionSource::easyworship)),
        QStringLiteral("Song of Solomon:2:easyworship:AMP"));
}

TEST_F(ChaptersTest, InvalidRequestsChangeNothing)
{
    // Each pair has one bad half and one good one: chapter 0, a negative chapter, or a null book
    // with the valid chapter 3. A rejection can therefore come from that half alone.
    for (const auto& [book, chapter] :
        {std::pair {QString("John"), 0}, {QString("John"), -3}, {QString(), 3}}) {
        runTask(controller().loadChapter(book, chapter));
    }
    // Equality with a default state means that a refused request leaves neither an error nor a
    // loading flag behind.
    EXPECT_EQ(state(), VersesState());
    EXPECT_TRUE(source().fetched.isEmpty());
}

TEST_F(ChaptersTest, LoadsSortedChapterAndRemembersIt)
{
    // The verses are handed over as 3, 1, 2, so finding 1 first and 3 last shows that the load
    // sorts them.
    source().chapters.insert(kJohn3, chapterText("John", 3, {3, 1, 2}));
    runTask(controller().loadChapter("John", 3));
    EXPECT_EQ(state().loadedBook, QStringLiteral("John"));
    EXPECT_EQ(state().loadedChapter, 3);
    EXPECT_EQ(state().loadedVersion, QStringLiteral("KJV"));
    ASSERT_EQ(state().verses.size(), 3);
    EXPECT_EQ(state().verses.first(), (VerseEntry {1, "John 3:1 text"}));
    EXPECT_EQ(state().verses.last().verse, 3);
    EXPECT_FALSE(state().loading);
    EXPECT_FALSE(state().error);
    // A load remembers the passage without a verse, as nothing is selected yet.
    EXPECT_EQ(
        container.read(lastPassageStoreProvider).state(), (LastPassage {"John", 3, std::nullopt}));
}

TEST_F(ChaptersTest, ShownChapterIsNotLoadedAgainAndKeepsSelection)
{
    loadJohn3();
    // Selecting a verse also updates the remembered passage, which goes from John 3 to John 3:5.
    controller().scrollToVerse(5);
    EXPECT_EQ(container.read(lastPassageStoreProvider).state(), (LastPassage {"John", 3, 5}));
    // Asking for the chapter on show is a no-op. A real load, even one from the cache, would have
    // cleared verse 5.
    runTask(controller().loadChapter("John", 3));
    EXPECT_EQ(state().selectedVerse, 5);
    EXPECT_EQ(source().fetched, QStringList {kJohn3});
}

TEST_F(ChaptersTest, ChapterIsFetchedOncePerVersionAndSource)
{
    loadJohn3();
    runTask(controller().loadChapter("Genesis", 1));
    // Gives the next load a selection to clear.
    controller().scrollToVerse(4);
    runTask(controller().loadChapter("John", 3));
    EXPECT_EQ(state().loadedBook, QStringLiteral("John"));
    EXPECT_EQ(state().verses.size(), 36);
    EXPECT_FALSE(state().selectedVerse); // a load always clears the selection
    // John 3 was loaded twice but is listed once: the return to it came from the cache.
    EXPECT_EQ(source().fetched, (QStringList {kJohn3, kGenesis1}));

    // The same abbreviation from another source is another chapter.
    source().versionList = {bibleVersion("KJV", BibleVersionSource::cloud)};
    // Two verses instead of the bundled 36, so the size alone tells which source's text is shown.
    source().chapters.insert("John:3:cloud:KJV", chapterText("John", 3, 2));
    // Leaves John 3 first, so that the next load is not skipped as the chapter already on show.
    runTask(controller().loadChapter("Genesis", 1));
    runTask(controller().loadChapter("John", 3));
    EXPECT_EQ(state().verses.size(), 2);
    EXPECT_EQ(source().fetched.last(), QStringLiteral("John:3:cloud:KJV"));
}

TEST_F(ChaptersTest, MissingChapterShowsItsErrorAndIsFetchedAgain)
{
    loadJohn3();
    // The source has no text for this chapter. That is not a failed fetch: the state takes on the
    // identity Jude 2 and carries an error in place of verses.
    runTask(controller().loadChapter("Jude", 2));
    EXPECT_EQ(
        state().error, QStringLiteral("Jude has no chapter 2 \u2014 try a different number."));
    EXPECT_EQ(state().loadedBook, QStringLiteral("Jude"));
    EXPECT_EQ(state().loadedChapter, 2);
    EXPECT_TRUE(state().verses.isEmpty());
    EXPECT_FALSE(state().loading);
    runTask(controller().loadChapter("Jude", 2));
    // Two fetches for two requests: the empty result was not cached, and a chapter shown only as
    // an error does not count as already loaded.
    EXPECT_EQ(source().fetched.count("Jude:2:bundled:KJV"), 2);
}

TEST_F(ChaptersTest, FailuresBecomeTheReadersError)
{
    // Format and state exceptions show their own message. For other exceptions the text depends on
    // the version's source: the server message for cloud, the local storage message for bundled.
    struct Case {
        const char* name;
        BibleVersionSource source;
        std::exception_ptr error;
        QString expected;
    };
    const QString server
        = QStringLiteral("Could not reach the server \u2014 check your connection.");
    const QString local = QStringLiteral("Could not read this bible from local storage.");
    const QString missingId
        = QStringLiteral("Selected bible is missing its local id \u2014 re-sync to fix.");
    const Case cases[] = {
        {"format error", BibleVersionSource::cloud,
            std::make_exception_ptr(JsonFormatException("Unexpected verses payload")),
            "Unexpected verses payload"},
        {"state error", BibleVersionSource::easyworship,
            std::make_exception_ptr(StateException(missingId)), missingId},
        {"cloud refusal", BibleVersionSource::cloud,
            std::make_exception_ptr(ApiException(500, "boom", {})), server},
        {"cloud time-out", BibleVersionSource::cloud,
            std::make_exception_ptr(TransportException(TransportException::Kind::timeout, "t")),
            server},
        {"database failure", BibleVersionSource::bundled,
            std::make_exception_ptr(std::runtime_error("disk I/O error")), local},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller has no cached chapters, so a case cannot be answered with text that an
        // earlier one loaded.
        container.invalidate(versesControllerProvider);
        source().versionList = {bibleVersion("KJV", c.source)};
        const BibleVersion version = source().versionList.first();
        // John 3 is loaded first so that the failing Genesis load has a shown chapter whose
        // identity must survive.
        source().chapters.insert(
            VersesController::cacheKey("John", 3, version), chapterText("John", 3, 36));
        runTask(controller().loadChapter("John", 3));
        source().failures.insert(VersesController::cacheKey("Genesis", 1, version), c.error);
        runTask(controller().loadChapter("Genesis", 1));
        EXPECT_EQ(state().error, c.expected);
        // After a failure the state still names John 3 but holds no verses, so the identity fields
        // alone do not prove that text is on show.
        EXPECT_TRUE(state().verses.isEmpty());
        EXPECT_FALSE(state().loading);
        // The failed chapter never replaced the identity of the one shown before.
        EXPECT_EQ(state().loadedBook, QStringLiteral("John"));
        EXPECT_EQ(state().loadedChapter, 3);
    }
}

TEST_F(ChaptersTest, LoadingOnlyWhileNothingIsShown)
{
    // The gate has to be set before the load starts, or the fetch would run through without
    // waiting.
    auto gate = source().hold(kJohn3);
    auto first = controller().loadChapter("John", 3);
    // The load starts with the call itself, so its first state change can be seen before runTask
    // drives it to the end.
    EXPECT_TRUE(state().loading);
    // Opened before runTask, which would otherwise wait for a fetch that cannot finish.
    gate->open();
    runTask(std::move(first));
    EXPECT_FALSE(state().loading);

    gate = source().hold(kGenesis1);
    auto second = controller().loadChapter("Genesis", 1);
    // Loading stays false here because the 36 verses of John 3 are still there to read.
    EXPECT_FALSE(state().loading);
    EXPECT_EQ(state().loadedBook, QStringLiteral("John")); // stays until the new one arrives
    EXPECT_EQ(state().verses.size(), 36);
    gate->open();
    runTask(std::move(second));
    EXPECT_EQ(state().loadedBook, QStringLiteral("Genesis"));
}

TEST_F(ChaptersTest, ReadingVersionResolution)
{
    struct Case {
        const char* name;
        QStringList versions;
        std::optional<QString> selected;
        std::optional<QString> expected;
    };
    // The order of choice is the selected version if it is offered, then KJV, then the first in
    // the list, then none. With ASV and KJV offered and NIV selected, the result is KJV although
    // ASV comes first.
    const Case cases[] = {
        {"the selected one", {"ASV", "KJV", "NIV"}, QStringLiteral("NIV"), QStringLiteral("NIV")},
        {"KJV when the selection is not offered", {"ASV", "KJV"}, QStringLiteral("NIV"),
            QStringLiteral("KJV")},
        {"KJV without a selection", {"ASV", "KJV"}, std::nullopt, QStringLiteral("KJV")},
        {"the first without KJV", {"ASV", "WEB"}, std::nullopt, QStringLiteral("ASV")},
        {"none without versions", {}, QStringLiteral("KJV"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        container.invalidate(versesControllerProvider);
        source().versionList.clear();
        for (const QString& abbreviation : c.versions) {
            const BibleVersion version = bibleVersion(abbreviation, BibleVersionSource::bundled);
            source().versionList.append(version);
            // Each offered version gets its own John 3, so the outcome depends on which version is
            // picked and not on which has text.
            source().chapters.insert(
                VersesController::cacheKey("John", 3, version), chapterText("John", 3, 36));
        }
        source().selected = c.selected;
        runTask(controller().loadChapter("John", 3));
        // Without versions there is nothing to load, and loadedVersion keeps its unset value.
        EXPECT_EQ(state().loadedVersion, c.expected);
    }
}

TEST_F(ChaptersTest, FailedVersionListLoadsNothing)
{
    // When the version list itself fails, no key can be built. The load ends without a fetch and,
    // unlike a failed chapter, without an error in the state.
    source().versionsError = std::make_exception_ptr(std::runtime_error("no database"));
    runTask(controller().loadChapter("John", 3));
    EXPECT_EQ(state(), VersesState());
    EXPECT_TRUE(source().fetched.isEmpty());
}

TEST_F(ChaptersTest, OnlyTheLatestOfOverlappingLoadsIsApplied)
{
    // An older load that ends last is dropped, but its chapter is cached.
    auto johnGate = source().hold(kJohn3);
    auto older = controller().loadChapter("John", 3);
    // Genesis starts and finishes while the John fetch is still held, which makes the John load
    // the older one that ends last.
    runTask(controller().loadChapter("Genesis", 1));
    johnGate->open();
    runTask(std::move(older));
    EXPECT_EQ(state().loadedBook, QStringLiteral("Genesis"));
    EXPECT_FALSE(state().loading);
    runTask(controller().loadChapter("John", 3));
    // Still one John fetch after the second request: the dropped load had put its text in the
    // cache.
    EXPECT_EQ(source().fetched.count(kJohn3), 1);

    // An older load that ends first does not show its chapter meanwhile.
    container.invalidate(versesControllerProvider);
    source().fetched.clear();
    johnGate = source().hold(kJohn3);
    // With both fetches held, the test decides the order in which they end.
    auto genesisGate = source().hold(kGenesis1);
    auto first = controller().loadChapter("John", 3);
    auto second = controller().loadChapter("Genesis", 1);
    johnGate->open();
    runTask(std::move(first));
    EXPECT_FALSE(state().loadedBook);
    // The end of the older load must not switch loading off, as the newer one is still waiting and
    // nothing is shown.
    EXPECT_TRUE(state().loading);
    genesisGate->open();
    runTask(std::move(second));
    EXPECT_EQ(state().loadedBook, QStringLiteral("Genesis"));
    EXPECT_FALSE(state().loading);
}

TEST_F(ChaptersTest, OlderFailureDoesNotOverwriteNewerChapter)
{
    auto gate = source().hold(kJohn3);
    // Gate and failure share one key: the fetch waits first and throws only once Genesis is on
    // show.
    source().failures.insert(kJohn3, std::make_exception_ptr(std::runtime_error("gone")));
    auto older = controller().loadChapter("John", 3);
    runTask(controller().loadChapter("Genesis", 1));
    gate->open();
    runTask(std::move(older));
    EXPECT_FALSE(state().error);
    // Genesis 1 has 31 verses and John 3 has 36, so the count shows whose text survived the late
    // failure.
    EXPECT_EQ(state().verses.size(), 31);
}

TEST_F(ChaptersTest, ReloadUsesTheReadingVersionSelectedNow)
{
    const BibleVersion niv = bibleVersion("NIV", BibleVersionSource::easyworship, 2);
    source().versionList.append(niv);
    source().chapters.insert(
        VersesController::cacheKey("John", 3, niv), chapterText("John", 3, 36));
    runTask(controller().reloadForSelectedVersion()); // nothing shown: nothing to reload
    EXPECT_TRUE(source().fetched.isEmpty());

    loadJohn3();
    // Book and chapter stay the same and only the selection changes. The new key
    // John:3:easyworship:NIV shows that the version is resolved again at the reload.
    source().selected = QStringLiteral("NIV");
    runTask(controller().reloadForSelectedVersion());
    EXPECT_EQ(state().loadedVersion, QStringLiteral("NIV"));
    EXPECT_EQ(source().fetched.last(), QStringLiteral("John:3:easyworship:NIV"));
}

TEST_F(ChaptersTest, ScrollToVerseIgnoresNumbersBelowOne)
{
    loadJohn3();
    // Zero is dropped without touching the selection, which is still unset after the load.
    controller().scrollToVerse(0);
    EXPECT_FALSE(state().selectedVerse);
    controller().scrollToVerse(7);
    EXPECT_EQ(state().selectedVerse, 7);
}

TEST_F(ChaptersTest, SelectAdjacentStepsLiveAndPreviewWithinTheChapter)
{
    struct Case {
        const char* name;
        std::optional<int> live;
        std::optional<int> selected;
        int delta;
        std::optional<int> expected; // none: nothing changes
    };
    // The step counts from the live verse, else from the selected one, else from 1. With 5 live
    // and 9 selected, +1 gives 6 and not 10. John 3 ends at 36, so +1 from there and -1 from verse
    // 1 have no target.
    const Case cases[] = {
        {"nothing live or selected starts at 1", std::nullopt, std::nullopt, +1, 2},
        {"from the live verse", 5, 9, +1, 6},
        {"from the selection", std::nullopt, 9, -1, 8},
        {"not past the last verse", 36, std::nullopt, +1, std::nullopt},
        {"not before the first verse", 1, std::nullopt, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        container.invalidate(versesControllerProvider);
        loadJohn3();
        if (c.selected)
            controller().scrollToVerse(*c.selected);
        if (c.live)
            controller().sendToLive(*c.live);
        // Takes the verses state together with the stage state, so an unwanted change in either
        // one fails the comparison.
        const auto before = everything();
        controller().selectAdjacent(c.delta);
        if (!c.expected) {
            EXPECT_EQ(everything(), before);
            continue;
        }
        EXPECT_EQ(state().selectedVerse, c.expected);
        // The slots are optional, so both must be filled before the checks below dereference them.
        ASSERT_TRUE(controller().liveVerse() && controller().previewVerse());
        EXPECT_EQ(controller().liveVerse()->verse, c.expected);
        EXPECT_EQ(controller().previewVerse()->verse, c.expected);
    }
}

TEST_F(ChaptersTest, StepsGoOverVerseNumbersTheChapterLacks)
{
    // Verse 3 is missing. A step goes to the neighbour in the list instead of adding to the
    // number: 2 goes to 4, and back from 4 to 2.
    source().chapters.insert(kJohn3, chapterText("John", 3, {1, 2, 4, 5}));
    runTask(controller().loadChapter("John", 3));
    controller().sendToLive(2);
    controller().selectAdjacent(+1);
    EXPECT_EQ(controller().liveVerse()->verse, 4);
    controller().selectAdjacent(-1);
    EXPECT_EQ(controller().liveVerse()->verse, 2);
}

TEST_F(ChaptersTest, MoveAdjacentMovesPreviewAndOptionallyLive)
{
    loadJohn3();
    controller().sendToPreview(10);
    controller().sendToLive(3);
    // Without the live flag the step counts from the preview, 10 to 11, and leaves live at 3.
    runTask(controller().moveAdjacent(+1, false));
    EXPECT_EQ(controller().previewVerse()->verse, 11);
    EXPECT_EQ(controller().liveVerse()->verse, 3);
    EXPECT_EQ(state().selectedVerse, 11);

    // With the flag it counts from the live verse, 3 to 4, and the preview follows to 4 although
    // it stood at 11.
    runTask(controller().moveAdjacent(+1, true));
    EXPECT_EQ(controller().previewVerse()->verse, 4);
    EXPECT_EQ(controller().liveVerse()->verse, 4);
}

TEST_F(ChaptersTest, MoveAdjacentLoadsTheStagedVersesChapterInItsVersion)
{
    const BibleVersion niv = bibleVersion("NIV", BibleVersionSource::easyworship, 2);
    source().versionList.append(niv);
    source().chapters.insert(
        VersesController::cacheKey("Romans", 8, niv), chapterText("Romans", 8, 39));
    // Staging a detected verse uses the text it carries, so no chapter is fetched yet.
    runTask(controller().stageDetectionRef(
        VerseRef {"Romans", 8, 28, std::nullopt, "detected", QStringLiteral("NIV")}, false));
    EXPECT_TRUE(source().fetched.isEmpty());

    // The step needs the neighbouring verse, so it first selects the verse's own version, NIV,
    // loads Romans 8 in it and then goes from 28 to 29. The new text comes from the chapter, not
    // from the detection.
    runTask(controller().moveAdjacent(+1, false));
    EXPECT_EQ(source().selections, QStringList {"NIV"});
    EXPECT_EQ(state().loadedVersion, QStringLiteral("NIV"));
    EXPECT_EQ(controller().previewVerse()->verse, 29);
    EXPECT_EQ(controller().previewVerse()->text, QStringLiteral("Romans 8:29 text"));
}

TEST_F(ChaptersTest, MoveAdjacentWithNothingStagedDoesNothing)
{
    // With no staged verse there is no starting point, and no default chapter is loaded instead.
    runTask(controller().moveAdjacent(+1, true));
    EXPECT_EQ(state(), VersesState());
}

TEST_F(ChaptersTest, ControllerDiscardedDuringALoadIsLeftAlone)
{
    auto gate = source().hold(kJohn3);
    auto load = controller().loadChapter("John", 3);
    // The running load belongs to the discarded controller, while state() below reads a new one.
    // When the load resumes, it must not write to either.
    container.invalidate(versesControllerProvider); // signing out meanwhile
    gate->open();
    runTask(std::move(load));
    EXPECT_EQ(state(), VersesState());
}
