// The Dictionary tab (idle, loading, loaded from the local service's WordNet answers, all
// failed) and the Verse Context tab's high-confidence column with its cards, one of them just
// auto-fired, and folded to its rail with the badge.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/theme_mode_notifier.h"
#include "core/ui/text_editing_controller.h"
#include "features/dictionary/providers/dictionary_panel_prefs.h"
#include "features/dictionary/providers/dictionary_search.h"
#include "features/presenter/providers/verse_context_prefs.h"
#include "features/presenter/widgets/context_panel.h"
#include "features/presenter/widgets/dictionary_panel.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/verses/providers/verses_controller.h"
#include "fixtures/local_service_fixture.h"
#include "platform/state/provider_container.h"
#include "platform/time/clock.h"
#include "support/wait_until.h"
#include "tour.h"

#include <QDateTime>
#include <QSettings>

namespace {

void theme(TourStage& stage)
{
    // Brings the shared theme holder in line with the stage's flag, which the panels also receive
    // directly.
    stage.container.read(themeModeNotifierProvider)
        .applyRemote(stage.dark ? ThemeMode::dark : ThemeMode::light);
}

DictionaryPanel* dictionary(TourStage& stage)
{
    // The common start of the dictionary scenes: it points lookups at the local service and drops
    // the source filter, the last lookup and the preview, so nothing of an earlier scene shows in
    // the new panel.
    theme(stage);
    // Has to be stored before a lookup is started. It stays in the settings afterwards, so later
    // scenes find it there as well.
    QSettings().setValue(
        QString::fromLatin1(DictionarySearch::kPublicApiUrlKey), stage.service.baseUrl());
    stage.container.read(dictionarySourceFilterProvider).set(std::nullopt);
    stage.container.read(dictionarySearchProvider).clear();
    stage.container.read(versesControllerProvider).clearPreview();
    return new DictionaryPanel(stage.container, stage.dark, stage.window);
}

QWidget* idle(TourStage& stage)
{
    return dictionary(stage);
}

QWidget* loading(TourStage& stage)
{
    // The panel comes first because making it clears the search; a lookup started before would be
    // wiped out.
    DictionaryPanel* panel = dictionary(stage);
    // Started, nothing asked: the four sources stay loading.
    stage.container.read(dictionarySearchProvider).startLookup(QStringLiteral("grace"));
    return panel;
}

QWidget* loaded(TourStage& stage)
{
    DictionaryPanel* panel = dictionary(stage);
    panel->controller()->setText(QStringLiteral("set"));
    // A real lookup through the panel, unlike the loading and failed scenes, which set the
    // search's state by hand.
    panel->lookup();
    DictionarySearch& search = stage.container.read(dictionarySearchProvider);
    // Waits up to 20 seconds until no source is loading, whether it ended with an entry or an
    // error.
    waitUntil([&] { return !search.state().anyLoading(); }, 20000);
    // The second source's card staged, as after a tap.
    const DictionaryLookupState second = search.state().resultFor(DictionarySource::aiSearch);
    // The result was copied out of the state above, so the entry stays valid while it is staged.
    // If the source ended in an error, the preview simply stays empty.
    if (const auto* entry = std::get_if<DictionaryLookupLoaded>(&second))
        stage.container.read(versesControllerProvider).sendWordToPreview(entry->entry, 0);
    return panel;
}

QWidget* allFailed(TourStage& stage)
{
    DictionaryPanel* panel = dictionary(stage);
    DictionarySearch& search = stage.container.read(dictionarySearchProvider);
    // No service is asked: the lookup is opened for a word and then closed by hand for each source
    // under the same word. The dictionary source gets the network error and the others get the
    // message for no result, so both texts appear in one picture.
    search.startLookup(QStringLiteral("qzxv"));
    for (DictionarySource source : kDictionarySources)
        search.completeLookup(source, QStringLiteral("qzxv"),
            DictionaryLookupError {QString::fromLatin1(source == DictionarySource::dictionary
                    ? DictionaryLookup::kNetworkError
                    : DictionaryLookup::kNoResult)});
    return panel;
}

// Detections set by hand, as the transcription would.
class TourTranscription : public TranscriptionController {
public:
    using TranscriptionController::TranscriptionController;
    void show(QList<QJsonObject> detections)
    {
        // Starts from a copy of the current state, so what is not set here keeps its value, and
        // publishes the whole through setState.
        TranscriptionState next = state();
        next.detections = detection::fromJsonList(detections);
        next.showSourceText = true;
        setState(next);
    }
};

QJsonObject detection(const char* book, int chapter, int verse, std::optional<int> end,
    double confidence, const char* text, const char* said)
{
    // The keys are those of the JSON list that show hands to the parser. Confidence is a fraction,
    // so 0.875 stands for 87.5 percent.
    QJsonObject d {{"book", book}, {"chapter", chapter}, {"verse_start", verse},
        {"confidence", confidence}, {"verified", true}, {"version", "KJV"}, {"text", text},
        {"source", "local"}, {"source_text", said}};
    // A single verse has no verse_end key at all: John 3:16 goes without it, Romans 8:28 to 29
    // carries 29.
    if (end)
        d.insert("verse_end", *end);
    return d;
}

QWidget* highConfidence(TourStage& stage, bool rail)
{
    theme(stage);
    ProviderContainer& c = stage.container;
    // Must come before the first read below and before the panel is made, so that both meet the
    // tour's controller.
    c.overrideWith(
        transcriptionControllerProvider, [](Ref& ref) -> std::unique_ptr<TranscriptionController> {
            return std::make_unique<TourTranscription>(ref);
        });
    // Of the four detections, 0.97, 0.92 and 0.875 reach this threshold and Genesis at 0.7 stays
    // under it.
    c.read(highConfThresholdProvider).set(0.8);
    // The rail has no switch of its own here: a width of 40 is what folds the column, and 340
    // shows the cards.
    c.read(highConfWidthProvider).set(rail ? 40 : 340);
    c.read(versesControllerProvider).clearPreview();
    auto* panel = new ContextPanel(c, stage.dark, stage.window);
    QJsonObject fired = detection("John", 3, 16, std::nullopt, 0.97,
        "For God so loved the world, that he gave his only begotten Son, that whosoever "
        "believeth in him should not perish, but have everlasting life.",
        "for god so loved the world <latest>john three sixteen</latest>");
    // Dated 200 ms before the present of the container's own clock, not the machine's, so the card
    // counts as just fired whatever the real time is.
    fired.insert("auto_fired_at",
        QDateTime::fromMSecsSinceEpoch(c.read(clockProvider).wallMs() - 200, Qt::UTC)
            .toString(Qt::ISODateWithMs));
    // The cast is unchecked and holds because the override above makes this provider build a
    // TourTranscription.
    static_cast<TourTranscription&>(c.read(transcriptionControllerProvider))
        .show({fired,
            detection("Romans", 8, 28, 29, 0.875,
                "And we know that all things work together for good to them that love God, to "
                "them who are the called according to [his] purpose.",
                "all things work together for good"),
            detection("Psalms", 23, 1, std::nullopt, 0.92,
                "The LORD [is] my shepherd; I shall not want.", "the lord is my shepherd"),
            detection("Genesis", 1, 1, std::nullopt, 0.7, "In the beginning", "in the beginning")});
    return panel;
}

void restoreTranscription(TourStage& stage)
{
    // Overriding with the provider's own recipe brings back the ordinary controller.
    stage.container.overrideWith(
        transcriptionControllerProvider, transcriptionControllerProvider.recipe());
    stage.container.read(highConfWidthProvider).set(320);
}

// The order of the entries matters: the override made by the first two lasts until the third one
// undoes it.
const bool registeredDictionary = addTourScenes({
    {"high-confidence", "cards", [](TourStage& s) { return highConfidence(s, false); }},
    {"high-confidence", "rail", [](TourStage& s) { return highConfidence(s, true); }},
    // The first dictionary scene puts the program's transcription back for every later scene.
    {"dictionary", "loading",
        [](TourStage& s) {
            restoreTranscription(s);
            return loading(s);
        }},
    {"dictionary", "loaded", loaded},
    {"dictionary", "all-failed", allFailed},
    // Last: it leaves no lookup behind for the pages photographed after it.
    {"dictionary", "idle", idle},
});

} // namespace
