// The Verse Context tab on its own, filling the window: nothing loaded, a live range, Strong's
// mode (placeholder, an entry in preview, a missing entry), results with the server still
// looking, the folded search column, and the versions column failed and syncing.

#include "core/async/async.h"
#include "core/providers/theme_mode_notifier.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/bibles/providers/ewb_import_provider.h"
#include "features/presenter/providers/verse_context_prefs.h"
#include "features/presenter/widgets/context_panel.h"
#include "features/verses/providers/passage_search.h"
#include "features/verses/providers/strongs_providers.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"
#include "support/wait_until.h"
#include "tour.h"

#include <QTest>

namespace {

// A search whose state the tour sets by hand (the server look-up still running).
class TourPassageSearch : public PassageSearch {
public:
    using PassageSearch::PassageSearch;
    // Opens setState to the scenes. It can be called only on an object built by this class, so the
    // provider must be overridden before the search is read and cast.
    void show(const PassageSearchState& state) { setState(state); }
};

// The same arrangement for the import of Bibles: a scene sets the status by hand instead of
// running an import.
class TourEwbImport : public EwbImportNotifier {
public:
    using EwbImportNotifier::EwbImportNotifier;
    void show(const EwbImportStatus& status) { setState(status); }
};

// The scenes' own overrides go back to the program's recipes first, so no other page (and no
// later scene) sees them.
void restore(ProviderContainer& container)
{
    // Overriding a provider with its own recipe cancels a scene's override. Every scene builder
    // here starts with this, so a scene that overrides another provider must add it to the list.
    container.overrideWith(passageSearchProvider, passageSearchProvider.recipe());
    container.overrideWith(mergedBibleVersionsProvider, mergedBibleVersionsProvider.recipe());
    container.overrideWith(ewbImportProvider, ewbImportProvider.recipe());
}

// Sets the theme, the Strong's mode, the search column, the search and the verses shown, then
// builds the panel on them. Overrides must be in place before the call, because it already reads
// the search provider. A state set by hand must come after it, because it clears the search, the
// preview and the live verse.
ContextPanel* panel(TourStage& stage, bool strongs = false, bool expanded = true)
{
    ProviderContainer& c = stage.container;
    c.read(themeModeNotifierProvider).applyRemote(stage.dark ? ThemeMode::dark : ThemeMode::light);
    c.read(strongsModePersistedProvider).set(strongs);
    c.read(contextSearchExpandedProvider).set(expanded);
    c.read(passageSearchProvider).clear();
    VersesController& verses = c.read(versesControllerProvider);
    verses.clearPreview();
    verses.clearLive();
    return new ContextPanel(c, stage.dark, stage.window);
}

void loadJohn3(TourStage& stage)
{
    bool done = false;
    // The container and the flag are passed as parameters because a coroutine keeps copies of its
    // parameters in its frame. Captures would live in the lambda object, a temporary that is gone
    // once this statement ends, while the task may still be waiting.
    launch([](ProviderContainer* c, bool* done) -> QCoro::Task<void> {
        co_await c->read(versesControllerProvider).loadChapter(QStringLiteral("John"), 3);
        *done = true;
    }(&stage.container, &done));
    waitUntil([&] { return done; }, 20000);
}

QWidget* nothingLoaded(TourStage& stage)
{
    restore(stage.container);
    // A fresh controller: nothing read yet.
    stage.container.invalidate(versesControllerProvider);
    return panel(stage);
}

QWidget* liveRange(TourStage& stage)
{
    restore(stage.container);
    QWidget* p = panel(stage);
    loadJohn3(stage);
    VersesController& verses = stage.container.read(versesControllerProvider);
    // Verse numbers refer to the loaded chapter, so John 3 has to be there first. The scroll goes
    // to 14, two verses above the range, so the reader starts with some text before it.
    verses.sendRangeToPreview(16, 18);
    verses.sendRangeToLive(16, 18);
    verses.scrollToVerse(14);
    return p;
}

// The reader of a window narrowed from 1920 to 1280 px: the panel is laid out wide with a
// chapter loaded, then narrowed to the 720 px it has there. Every verse is measured again at
// the new width, and the reader keeps a readable share beside the empty columns.
QWidget* afterResize(TourStage& stage)
{
    restore(stage.container);
    auto* holder = new QWidget(stage.window);
    ContextPanel* p = panel(stage);
    // The holder has no layout, so the size set by hand stays until narrowAfterResize changes it.
    p->setParent(holder);
    p->setGeometry(0, 0, 1200, 1000);
    loadJohn3(stage);
    stage.container.read(versesControllerProvider).scrollToVerse(1);
    return holder;
}

void narrowAfterResize(TourStage& stage)
{
    for (auto* p : stage.window->findChildren<ContextPanel*>()) {
        QWidget* holder = p->parentWidget();
        // The panel never gets wider than its holder: a holder of 1280 px gives 720, one of 600 px
        // gives 600. The height follows the holder's and replaces the 1000 px of the first layout.
        p->setGeometry(0, 0, std::min(720, holder->width()), holder->height());
    }
}

// Without an id the panel stays on its placeholder. With one, the word is selected and its entry
// awaited; an entry that was found goes to the preview, and one that wasn't leaves the panel to
// show that.
QWidget* strongs(TourStage& stage, const std::optional<QString>& id)
{
    restore(stage.container);
    QWidget* p = panel(stage, true);
    loadJohn3(stage);
    ProviderContainer& c = stage.container;
    waitUntil(
        [&] {
            // The chapter's tags load separately from its text, so loadJohn3 alone doesn't mean
            // they are there.
            return !c.read(chapterTagsProvider(ChapterKey {"John", 3})).state().loading;
        },
        20000);
    c.read(versesControllerProvider).scrollToVerse(16);
    if (id) {
        // Selecting comes first because the preview call below reads this tag back and
        // dereferences it.
        c.read(selectedStrongsTagProvider)
            .select({.strongsId = *id,
                .verseRef = QStringLiteral("John 3:16"),
                .englishWord = QStringLiteral("loved")});
        StrongsEntryHolder& holder = c.read(strongsEntryProvider(*id));
        waitUntil([&] { return !holder.state().loading; }, 60000);
        // Two levels are checked: whether the load produced a value, and whether that value holds
        // an entry. Both must hold before the double dereference below.
        if (holder.state().value && *holder.state().value)
            c.read(versesControllerProvider)
                .sendStrongsToPreview(
                    **holder.state().value, *c.read(selectedStrongsTagProvider).state(), 0);
    }
    return p;
}

QWidget* resultsPending(TourStage& stage)
{
    restore(stage.container);
    // Installed before panel reads the provider, so that the search it clears and shows is already
    // the tour's own.
    stage.container.overrideWith(
        passageSearchProvider, [](Ref& ref) -> std::unique_ptr<PassageSearch> {
            return std::make_unique<TourPassageSearch>(ref);
        });
    QWidget* p = panel(stage);
    loadJohn3(stage);
    PassageSearchState state;
    state.lastQuery = QStringLiteral("love one another");
    state.serverPending = true;
    state.matches = QList<PassageMatch> {
        {"John", 13, 34, 34,
            "A new commandment I give unto you, That ye love one another; as I have loved you, "
            "that ye also love one another.",
            30},
        {"John", 15, 12, 12,
            "This is my commandment, That ye love one another, as I have loved you.", 20},
        {"1 John", 4, 7, 8,
            "Beloved, let us love one another: for love is of God; and every one that loveth is "
            "born of God, and knoweth God.",
            10},
    };
    // The cast is valid only because of the override above. The state is shown after panel, whose
    // clear would otherwise remove the matches.
    static_cast<TourPassageSearch&>(stage.container.read(passageSearchProvider)).show(state);
    stage.container.read(versesControllerProvider).sendToPreview(16);
    return p;
}

QWidget* versionsFailed(TourStage& stage)
{
    restore(stage.container);
    // The future has already failed when the panel first reads it, so the error needs no waiting
    // and no network.
    stage.container.overrideWith(mergedBibleVersionsProvider, [](Ref&) {
        return SharedFuture<BibleVersionList>::failed(
            std::make_exception_ptr(std::runtime_error("offline")));
    });
    return panel(stage);
}

QWidget* versionsSyncing(TourStage& stage)
{
    restore(stage.container);
    stage.container.overrideWith(
        ewbImportProvider, [](Ref& ref) -> std::unique_ptr<EwbImportNotifier> {
            return std::make_unique<TourEwbImport>(ref);
        });
    QWidget* p = panel(stage);
    loadJohn3(stage);
    EwbImportStatus scanning;
    scanning.phase = EwbImportPhase::scanning;
    scanning.message = QStringLiteral("Looking for EasyWorship Bibles\u2026");
    // Relies on the override above for the cast, as resultsPending does for its search.
    static_cast<TourEwbImport&>(stage.container.read(ewbImportProvider)).show(scanning);
    return p;
}

// The order of the entries is the order of registration. The builders that override providers
// don't clean up after themselves; the restore at the start of the next one does.
const bool registeredVerseContext = addTourScenes({
    {"verse-context", "results-pending", resultsPending},
    {"verse-context", "versions-failed", versionsFailed},
    {"verse-context", "versions-syncing", versionsSyncing},
    {"verse-context", "strongs-placeholder", [](TourStage& s) { return strongs(s, std::nullopt); }},
    {"verse-context", "strongs-entry",
        [](TourStage& s) { return strongs(s, QStringLiteral("G25")); }},
    {"verse-context", "strongs-missing",
        [](TourStage& s) { return strongs(s, QStringLiteral("H99999")); }},
    {"verse-context", "collapsed",
        [](TourStage& s) {
            restore(s.container);
            // Strong's mode off and the search column folded.
            return panel(s, false, false);
        }},
    {"verse-context", "live-range", liveRange},
    {"verse-context", "after-resize", afterResize, narrowAfterResize},
    // Last: it leaves the program's own recipes in place.
    {"verse-context", "nothing-loaded", nothingLoaded},
});

} // namespace
