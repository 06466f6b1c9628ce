// The dictionary:
// - the service's WordNet look-up of a word with many senses ("set") and of an inflected one
//   ("running") — goal: under 5 ms;
// - the public API's reply for "set" (every sense of every part of speech) read, recorded and
//   its card painted in the Dictionary tab's cards column — goal: under 30 ms.
//
// Run: cmake --preset default -DORLINDE_BUILD_BENCH=ON && ninja -C build bench_dictionary &&
//      build/bench/bin/bench_dictionary

#include "core/style/app_theme.h"
#include "core/ui/app_theme_applier.h"
#include "features/auth/providers/auth_providers.h"
#include "features/dictionary/providers/dictionary_panel_prefs.h"
#include "features/dictionary/providers/dictionary_search.h"
#include "features/presenter/widgets/dictionary_panel.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/provider_container.h"
#include "service/dictionary/wordnet_dictionary.h"
#include "support/bench_main.h"
#include "support/bench_screens.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>

namespace {

const service::WordNetDictionary& wordNet()
{
    static const service::WordNetDictionary dictionary;
    return dictionary;
}

void BM_WordNetLookUp(benchmark::State& state)
{
    const QString word = state.range(0) == 0 ? QStringLiteral("set") : QStringLiteral("running");
    if (!wordNet().isInstalled()) {
        state.SkipWithError("wordnet-base is not installed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(wordNet().lookUp(word));
    state.SetLabel((word + QStringLiteral("; goal: under 5 ms")).toStdString());
}
BENCHMARK(BM_WordNetLookUp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The public API's reply as the local service writes it.
QByteArray publicReply(const QString& word)
{
    const auto entry = wordNet().lookUp(word);
    QJsonArray meanings;
    for (const auto& meaning : entry->meanings) {
        QJsonArray definitions;
        QStringList synonyms;
        for (const auto& sense : meaning.senses) {
            QJsonObject definition {{"definition", sense.definition},
                {"synonyms", QJsonArray::fromStringList(sense.synonyms)},
                {"antonyms", QJsonArray {}}};
            if (!sense.examples.isEmpty())
                definition.insert("example", sense.examples.first());
            definitions.append(definition);
            synonyms << sense.synonyms;
        }
        synonyms.removeDuplicates();
        meanings.append(
            QJsonObject {{"partOfSpeech", meaning.partOfSpeech}, {"definitions", definitions},
                {"synonyms", QJsonArray::fromStringList(synonyms)}, {"antonyms", QJsonArray {}}});
    }
    return QJsonDocument(QJsonArray {QJsonObject {{"word", entry->word},
                             {"phonetics", QJsonArray {}}, {"meanings", meanings}}})
        .toJson(QJsonDocument::Compact);
}

void settle()
{
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void BM_SetReplyToPaintedCard(benchmark::State& state)
{
    if (!wordNet().isInstalled()) {
        state.SkipWithError("wordnet-base is not installed");
        return;
    }
    // Two words of many senses in turn, so every round records a new entry and rebuilds the card.
    const QByteArray replies[2]
        = {publicReply(QStringLiteral("set")), publicReply(QStringLiteral("run"))};
    ProviderContainer container;
    container.overrideWith(secureStoreProvider, [](Ref&) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>();
    });
    AppThemeApplier::apply(*qApp, AppTheme::dark());
    DictionaryPanel panel(container, true);
    panel.resize(1200, 700);
    panel.show();
    container.read(dictionarySourceFilterProvider).set(DictionarySource::dictionary);
    DictionarySearch& search = container.read(dictionarySearchProvider);
    settle();
    int round = 0;
    ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        const int which = round++ % 2;
        search.startLookup(which ? QStringLiteral("run") : QStringLiteral("set"));
        const QJsonArray array = QJsonDocument::fromJson(replies[which]).array();
        const WordEntry entry = DictionarySearch::parseLexoraEntry(
            array.first().toObject(), dictionarySourceEntryLabel(DictionarySource::dictionary));
        search.completeLookup(
            DictionarySource::dictionary, search.state().query, DictionaryLookupLoaded {entry});
        panel.cardsColumn()->repaint();
    }
    state.SetLabel("goal: under 30 ms");
    search.clear();
}
BENCHMARK(BM_SetReplyToPaintedCard)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("bench-dictionary");
    useWidgetsWithAppFonts(options);
    return runBenchmarks(argc, argv, options);
}
