// Cost of putting a verse live through the verses controller while the panels that show it
// are listening (target: under 50 µs per operation). Each step alternates between two verses,
// so every call replaces the state and tells every listener.

#include "features/notes/providers/note_text_slots.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/stage/providers/stage_controller.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/verse_chapter_source.h"
#include "platform/state/provider_container.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// One version with a long chapter, answered at once.
class BenchChapterSource final : public VerseChapterSource {
public:
    QCoro::Task<QList<BibleVersion>> versions() override
    {
        BibleVersion kjv;
        kjv.id = 1;
        kjv.abbreviation = QStringLiteral("KJV");
        kjv.source = BibleVersionSource::bundled;
        co_return QList<BibleVersion> {kjv};
    }
    std::optional<QString> selectedVersion() override { return QStringLiteral("KJV"); }
    QCoro::Task<void> selectVersion(QString) override { co_return; }
    QCoro::Task<QMap<int, QString>> fetchChapter(QString book, int chapter, BibleVersion) override
    {
        QMap<int, QString> verses;
        for (int n = 1; n <= 176; ++n) {
            verses.insert(n,
                QStringLiteral("%1 %2:%3 Blessed are the undefiled in the way, who "
                               "walk in the law of the LORD.")
                    .arg(book)
                    .arg(chapter)
                    .arg(n));
        }
        co_return verses;
    }
};

void BM_SendToLiveWithListeners(benchmark::State& state)
{
    ProviderContainer container;
    container.overrideWith(
        verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
            return std::make_unique<BenchChapterSource>();
        });
    VersesController& controller = container.read(versesControllerProvider);
    QCoro::waitFor(controller.loadChapter(QStringLiteral("Psalms"), 119));

    // As many readers as the console, the capture surface and follow mode attach.
    QObject context;
    std::vector<ProviderSubscription> subscriptions;
    qint64 seen = 0;
    for (int i = 0; i < 8; ++i) {
        subscriptions.push_back(container.listen(stageControllerProvider, &context,
            [&seen](const StageState& previous, const StageState& next) {
                seen += previous.live.verse != next.live.verse;
            }));
    }
    subscriptions.push_back(container.listen(liveSongChunkProvider, &context, [&seen] { ++seen; }));
    subscriptions.push_back(container.listen(liveNoteTextProvider, &context, [&seen] { ++seen; }));

    int verse = 1;
    for (auto _ : state) {
        controller.sendToLive(verse);
        verse = verse == 1 ? 2 : 1;
    }
    benchmark::DoNotOptimize(seen);
    if (!controller.liveVerse())
        state.SkipWithError("no verse went live");
    state.SetLabel("goal: < 50 us a send");
}
BENCHMARK(BM_SendToLiveWithListeners)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Loading a chapter remembers it in the preference store: keep that out of the real home.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("OrlindeBench"));
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
