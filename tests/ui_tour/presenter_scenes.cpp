// The presenter console: empty and with a deck, each bottom tab, the idle dialog in blue and
// in red; at 599 px every one of them is the narrow fallback.

#include "core/config/app_router.h"
#include "core/providers/bottom_tabs_provider.h"
#include "core/providers/theme_mode_notifier.h"
#include "features/main/pages/main_shell.h"
#include "features/presenter/providers/presenter_layout.h"
#include "features/presenter/widgets/deck_panel.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"
#include "presenter/presenter_samples.h"
#include "support/fake_clock.h"
#include "tour.h"

#include <QVariantAnimation>

namespace {

// The console as the operator finds it: default columns, nothing staged, the tab given.
QWidget* console(TourStage& stage, BottomTab tab = BottomTab::context)
{
    // Other scenes run on the same container, so everything that could carry over from them is set
    // here again: theme, layout, deck, preview, live output, bottom tab and idle warning.
    ProviderContainer& container = stage.container;
    container.read(themeModeNotifierProvider)
        .applyRemote(stage.dark ? ThemeMode::dark : ThemeMode::light);
    // A default-built state puts the columns back to their default layout, whatever the notifier
    // held before.
    container.read(presenterLayoutProvider).applyRemote(PresenterLayoutState {});
    VersesController& verses = container.read(versesControllerProvider);
    verses.clearDeck();
    verses.clearPreview();
    verses.clearLive();
    container.read(bottomTabsProvider).setActive(tab);
    // The idle scenes leave the warning raised, so it is lowered here; otherwise the dialog could
    // still stand in a later picture.
    container.read(transcriptionControllerProvider).setIdleWarning(false);
    // The location is set before the shell is made, so the shell starts on the presenter page.
    container.read(routerProvider).go(QStringLiteral("/presenter"));
    // The window is passed as the parent, which is how the steps that run later find the shell's
    // widgets through it.
    return new MainShell(container, stage.window);
}

// Console first, filling second: console() clears the deck and the preview, so rows added before
// it would be lost. The deck gets four rows: a single verse, a verse range, a dictionary word and
// a Strong's entry.
QWidget* withDeck(TourStage& stage)
{
    QWidget* shell = console(stage);
    VersesController& verses = stage.container.read(versesControllerProvider);
    // No end verse: this row is a single verse, 3:16, whose text carries no verse number.
    verses.addRefToDeck(verseRef(QStringLiteral("John"), 3, 16, std::nullopt,
        QStringLiteral("For God so loved the world, that he gave his only begotten Son, that "
                       "whosoever believeth in him should not perish, but have everlasting life."),
        QStringLiteral("KJV")));
    // A range, 28 to 29: the text holds both verses, each on a line of its own that begins with
    // its number.
    verses.addRefToDeck(verseRef(QStringLiteral("Romans"), 8, 28, 29,
        QStringLiteral("28 And we know that all things work together for good to them that love "
                       "God\n29 For whom he did foreknow, he also did predestinate"),
        QStringLiteral("KJV")));
    const WordEntry grace = wordEntry(QStringLiteral("grace"),
        {QStringLiteral("Unmerited divine assistance given to humans for their regeneration or "
                        "sanctification.")});
    verses.addWordToDeck(grace);
    verses.addStrongsToDeck(strongsEntry(QStringLiteral("G26"), QStringLiteral("ἀγάπη"),
                                QStringLiteral("love, goodwill")),
        strongsTag(QStringLiteral("G26"), QStringLiteral("1 John 4:8"), QStringLiteral("love")), 0);
    // The word that is already in the deck goes to the preview too. Nothing is sent live, so the
    // live side stays as console() cleared it.
    verses.sendWordToPreview(grace);
    return shell;
}

// The deck scrolls to its newest row as it grows; the picture shows where that scroll ends.
void deckScrolled(TourStage& stage)
{
    // Setting the animation's time to its full length jumps to the end value without waiting in
    // real time. With no deck list in the window the loop does nothing.
    for (DeckListView* list : stage.window->findChildren<DeckListView*>())
        list->scrollAnimation()->setCurrentTime(DeckListView::kScrollMs);
}

// The warning goes up first and the clock moves after it, so afterMs is the time that has passed
// since the warning was raised: 0 for the blue picture, 95 000 ms (95 s) for the red one.
void raiseIdleWarning(TourStage& stage, qint64 afterMs)
{
    stage.container.read(transcriptionControllerProvider).setIdleWarning(true);
    stage.clock.advance(afterMs);
}

// The scenes are registered as a side effect of initialising this constant, so no other code here
// has to call anything. An entry holds a group, a name, a function that builds the widget and,
// where needed, a second step that works on what was built.
const bool registeredPresenter = addTourScenes({
    {"presenter", "empty", [](TourStage& stage) { return console(stage); }},
    {"presenter", "deck", withDeck, deckScrolled},
    {"presenter", "tab-songs", [](TourStage& stage) { return console(stage, BottomTab::songs); }},
    {"presenter", "tab-notes", [](TourStage& stage) { return console(stage, BottomTab::notes); }},
    {"presenter", "tab-dictionary",
        [](TourStage& stage) { return console(stage, BottomTab::dictionary); }},
    {"presenter", "tab-media", [](TourStage& stage) { return console(stage, BottomTab::media); }},
    {"presenter", "idle-blue", [](TourStage& stage) { return console(stage); },
        [](TourStage& stage) { raiseIdleWarning(stage, 0); }},
    {"presenter", "idle-red", [](TourStage& stage) { return console(stage); },
        [](TourStage& stage) { raiseIdleWarning(stage, 95'000); }},
});

} // namespace
