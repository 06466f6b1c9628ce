// The Verse Context tab at 1600 × 1000 with a preview monitor beside it, chapters from an
// in-memory library:
// - one keystroke of a reference ("John 3:1" → "John 3:16") to the ghost field, the preview
//   monitor and the reader repainted — goal: under 16 ms;
// - a live search reply of 50 matches to the painted results list — goal: under 16 ms;
// - Psalm 119 (176 verses) loaded and painted — goal: under 30 ms;
// - one scroll step of Psalm 119 repainted, with Strong's mode off and on — goal: under 8 ms.
//
// Run: cmake --preset bench && cmake --build --preset bench --target bench_verse_context_tab &&
//      build/bench/bin/bench_verse_context_tab

#include "core/async/async.h"
#include "core/style/app_fonts.h"
#include "core/ui/orlinde_input.h"
#include "features/presenter/models/context_search_results_model.h"
#include "features/presenter/providers/verse_context_prefs.h"
#include "features/presenter/widgets/context_panel.h"
#include "features/presenter/widgets/context_passage_search_input.h"
#include "features/presenter/widgets/context_reader_column.h"
#include "features/presenter/widgets/context_search_column.h"
#include "features/stage/widgets/display_screen_view.h"
#include "features/verses/providers/passage_search.h"
#include "features/verses/providers/strongs_providers.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/verse_chapter_source.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"
#include "support/bench_console.h"
#include "support/bench_main.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <benchmark/benchmark.h>

namespace {

// Every verse and every search match carries this one text. It holds bracketed words, "LORD" and
// each of the eight words that psalmTags() names, so the tags have something to match in any
// verse.
const QString kVerse = QStringLiteral(
    "Blessed [are] the undefiled in the way, who walk in the law of the LORD. Blessed [are] they "
    "that keep his testimonies, [and that] seek him with the whole heart.");

// Its coroutines return without awaiting anything, so no disk or database time enters the figures.
class MemoryChapterSource final : public VerseChapterSource {
public:
    QCoro::Task<QList<BibleVersion>> versions() override
    {
        co_return QList<BibleVersion> {BibleVersion {.id = 1,
            .name = QStringLiteral("King James Version"),
            .abbreviation = QStringLiteral("KJV"),
            .year = 1611,
            .source = BibleVersionSource::bundled}};
    }
    // Has to name the abbreviation that versions() offers, the only version there is.
    std::optional<QString> selectedVersion() override { return QStringLiteral("KJV"); }
    QCoro::Task<void> selectVersion(QString) override { co_return; }
    QCoro::Task<QMap<int, QString>> fetchChapter(QString, int chapter, BibleVersion) override
    {
        QMap<int, QString> verses;
        // The book is ignored: any chapter 119 gets 176 verses, the number
        // BM_Psalm119LoadedAndPainted checks for, and any other gets 36, enough for John 3:16 to
        // exist.
        const int count = chapter == 119 ? 176 : 36;
        for (int v = 1; v <= count; ++v)
            verses.insert(v, kVerse);
        co_return verses;
    }
};

// The same eight tags for each of the 176 verses, in the order their words stand in kVerse.
ChapterTags psalmTags()
{
    ChapterTags tags;
    for (int v = 1; v <= 176; ++v) {
        tags.insert(v,
            {VerseWordTag {QStringLiteral("Blessed"), QStringLiteral("H835")},
                VerseWordTag {QStringLiteral("undefiled"), QStringLiteral("H8549")},
                VerseWordTag {QStringLiteral("way"), QStringLiteral("H1870")},
                VerseWordTag {QStringLiteral("walk"), QStringLiteral("H1980")},
                VerseWordTag {QStringLiteral("law"), QStringLiteral("H8451")},
                VerseWordTag {QStringLiteral("LORD"), QStringLiteral("H3068")},
                VerseWordTag {QStringLiteral("testimonies"), QStringLiteral("H5713")},
                VerseWordTag {QStringLiteral("heart"), QStringLiteral("H3820")}});
    }
    return tags;
}

// Member order matters: the container is declared before the window, so it is destroyed after the
// window and the child widgets that were built with it. The panel and the preview belong to the
// window; the pointers here only borrow them.
struct Stage {
    ProviderContainer container;
    QWidget window;
    ContextPanel* panel = nullptr;
    DisplayScreenView* preview = nullptr;

    Stage()
    {
        prepareSignedOutConsole(container);
        // Set before the widgets are built, so that whatever they read from the start comes from
        // the in-memory library.
        container.overrideWith(
            verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
                return std::make_unique<MemoryChapterSource>();
            });
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new ContextPanel(container, true, &window);
        preview = new DisplayScreenView(container, ScreenRole::previewMonitor, &window);
        // The preview keeps a fixed 16:9 size, and the panel, which alone has a stretch factor,
        // takes the rest of the width.
        preview->setFixedSize(480, 270);
        layout->addWidget(panel, 1);
        layout->addWidget(preview, 0, Qt::AlignTop);
        showAtBenchSize(window);
    }
    // Returns only once the chapter load has finished, so callers can go straight on to painting
    // or typing.
    void load(const QString& book, int chapter)
    {
        bool done = false;
        // The lambda captures nothing and takes everything as parameters: those are copied into
        // the coroutine's frame, while captures would vanish with the temporary lambda at the
        // first suspension. The pointer to the local flag stays valid because the loop below does
        // not leave before the flag is set.
        launch(
            [](ProviderContainer* c, QString book, int chapter, bool* done) -> QCoro::Task<void> {
                co_await c->read(versesControllerProvider).loadChapter(book, chapter);
                *done = true;
            }(&container, book, chapter, &done));
        while (!done)
            QCoreApplication::processEvents();
    }
    VerseListView& list() { return *panel->readerColumn()->list()->view(); }
};

void BM_ReferenceKeystrokeToPaintedGhostPreviewAndReader(benchmark::State& state)
{
    Stage stage;
    // The chapter is loaded before the typing starts, so the timed keystrokes stage verses of a
    // chapter already there.
    stage.load(QStringLiteral("John"), 3);
    QLineEdit* field = stage.panel->searchColumn()->input()->lineEdit();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("John 3:1"));
    settleEvents();
    // The field holds "John 3:1" here, so the first key adds the 6 and the next removes it; the
    // text never grows beyond "John 3:16".
    bool six = false;
    for (auto _ : state) {
        // Alternate "John 3:16" and "John 3:1": each keystroke stages a verse of the chapter.
        if (!six)
            QTest::keyClick(field, Qt::Key_6);
        else
            QTest::keyClick(field, Qt::Key_Backspace);
        six = !six;
        // Queued updates are delivered first, then repaint() paints at once instead of scheduling
        // it, which keeps both inside the timed step.
        QCoreApplication::sendPostedEvents();
        stage.window.repaint();
    }
    state.SetLabel("goal: under 16 ms");
}
BENCHMARK(BM_ReferenceKeystrokeToPaintedGhostPreviewAndReader)->Unit(benchmark::kMillisecond);

// Lets the benchmark put a finished reply into the state directly, with no query run.
class BenchPassageSearch : public PassageSearch {
public:
    using PassageSearch::PassageSearch;
    void show(const PassageSearchState& s) { setState(s); }
};

void BM_FiftyMatchReplyToPaintedList(benchmark::State& state)
{
    Stage stage;
    stage.container.overrideWith(
        passageSearchProvider, [](Ref& ref) -> std::unique_ptr<PassageSearch> {
            return std::make_unique<BenchPassageSearch>(ref);
        });
    settleEvents();
    // The unchecked cast relies on the override above, which makes the provider build a
    // BenchPassageSearch.
    auto& search = static_cast<BenchPassageSearch&>(stage.container.read(passageSearchProvider));
    QList<PassageMatch> matches;
    // Verses 1 to 50 of the psalm, with a last value falling from 100 to 51, so no two matches are
    // equal.
    for (int i = 0; i < 50; ++i)
        matches.append({QStringLiteral("Psalms"), 119, i + 1, i + 1, kVerse, 100 - i});
    int round = 0;
    for (auto _ : state) {
        PassageSearchState next;
        next.lastQuery = QStringLiteral("blessed law %1").arg(round++);
        next.matches = matches;
        search.show(next);
        QCoreApplication::sendPostedEvents();
        stage.window.repaint();
        // The list is emptied off the clock, so each round measures going from no matches to fifty
        // rather than replacing equal rows.
        state.PauseTiming();
        search.show(PassageSearchState {});
        settleEvents();
        state.ResumeTiming();
    }
    state.SetLabel("goal: under 16 ms");
}
BENCHMARK(BM_FiftyMatchReplyToPaintedList)->Unit(benchmark::kMillisecond);

void BM_Psalm119LoadedAndPainted(benchmark::State& state)
{
    Stage stage;
    bool psalm = false;
    for (auto _ : state) {
        state.PauseTiming();
        // Both chapters are cached after the first round: the load is the controller's and the
        // list's work, not the library's.
        stage.load(QStringLiteral("John"), 3);
        // Finishes the work John 3 left queued before the clock restarts; otherwise it would be
        // charged to the psalm.
        settleEvents();
        state.ResumeTiming();
        stage.load(QStringLiteral("Psalms"), 119);
        QCoreApplication::sendPostedEvents();
        stage.window.repaint();
        psalm = stage.list().model()->rowCount() == 176;
    }
    // Shows 0 if the list did not hold all 176 rows after the last round, a sign that the time is
    // not that of a full load.
    state.counters["verses"] = psalm ? 176 : 0;
    state.SetLabel("goal: under 30 ms");
}
BENCHMARK(BM_Psalm119LoadedAndPainted)->Unit(benchmark::kMillisecond);

void BM_Psalm119ScrollStep(benchmark::State& state)
{
    const bool strongs = state.range(0) != 0;
    Stage stage;
    stage.load(QStringLiteral("Psalms"), 119);
    stage.container.read(strongsModePersistedProvider).set(strongs);
    settleEvents();
    // The tags go straight to the view, so the steps measure drawing them and not looking them up.
    if (strongs)
        stage.list().setTags(psalmTags(), true);
    // A first full paint before the loop keeps its one-off cost out of the scroll steps.
    stage.window.repaint();
    QScrollBar* bar = stage.list().verticalScrollBar();
    // Turns round before a step would pass either end, so the bar is not clamped to a shorter
    // move. With a maximum of 1000, 960 still goes on to 1000; there 1040 is too far and the next
    // step goes back to 960.
    int direction = 1;
    for (auto _ : state) {
        if (bar->value() + 40 > bar->maximum())
            direction = -1;
        else if (bar->value() - 40 < 0)
            direction = 1;
        bar->setValue(bar->value() + direction * 40);
        // Only the list's viewport is painted, not the whole window as in the other benchmarks
        // here.
        stage.list().viewport()->repaint();
    }
    state.SetLabel(strongs ? "Strong's on; goal: under 8 ms" : "Strong's off; goal: under 8 ms");
}
BENCHMARK(BM_Psalm119ScrollStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("bench-verse-context-tab");
    options.makeApplication = [](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
        // A platform chosen by the caller is kept. The default must be set before QApplication is
        // constructed, which is when Qt reads it.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QApplication>(argc, argv);
    };
    // Reports failure if a font file is missing, since text laid out in a substitute font would
    // give other timings.
    options.prepare
        = [](const QString&) { return AppFonts::ensureLoaded().missingFiles.isEmpty(); };
    return runBenchmarks(argc, argv, options);
}
