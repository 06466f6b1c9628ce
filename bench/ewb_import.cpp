// Importing a whole EasyWorship Bible (31,102 verses in 66 books, generated here): the goal is
// under 2 s from the file to the committed verses. The decode alone shows how much of that is
// reading and cleaning rather than writing.

#include "features/bibles/data/bibles_db.h"
#include "features/bibles/services/ewb_decoder.h"
#include "features/bibles/services/ewb_importer.h"
#include "fixtures/ewb_fixture.h"
#include "scripture/book_tables.h"
#include "support/bench_main.h"
#include "support/task_runner.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kVerses = 31102;
constexpr int kBooks = 66;

// The verses of a whole Bible spread over the 66 books, each verse carrying its reference the
// way EasyWorship's text does.
QList<ewb_fixture::Book> wholeBible()
{
    QList<ewb_fixture::Book> books;
    for (int b = 0; b < kBooks; ++b) {
        const int verses = kVerses / kBooks + (b < kVerses % kBooks ? 1 : 0);
        ewb_fixture::Book book(bibleBooks.value(b));
        for (int i = 0; i < verses; ++i) {
            const int chapter = 1 + i / 30;
            const int verse = 1 + i % 30;
            book.verses.append({chapter, verse,
                QStringLiteral("\\%1:%2\\And the LORD spake unto Moses, saying, "
                               "Speak unto the children of *Israel*, that they "
                               "bring me an offering: of every man. ")
                    .arg(chapter)
                    .arg(verse)});
        }
        books.append(book);
    }
    return books;
}

} // namespace

static void BM_ImportWholeBible(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.ewb"));
    ewb_fixture::write(
        file, QStringLiteral("Benchmark Version"), QStringLiteral("BENCH"), wholeBible());
    const BiblesDb::Location location(dir.filePath(QStringLiteral("bibles.db")));
    EwbImporter importer;
    for (auto _ : state) {
        const EwbImportResult result = runTask(importer.importFile(file));
        if (result.versesImported != kVerses) {
            state.SkipWithError("not every verse was imported");
            break;
        }
    }
    state.counters["verses"] = kVerses;
}
BENCHMARK(BM_ImportWholeBible)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

static void BM_DecodeWholeBible(benchmark::State& state)
{
    struct PackedBook {
        QString name;
        QByteArray verseInfo;
        QByteArray stream;
    };
    QList<PackedBook> books;
    for (const ewb_fixture::Book& book : wholeBible()) {
        PackedBook packed {book.name, {}, {}};
        ewb_fixture::pack(book, &packed.verseInfo, &packed.stream);
        books.append(packed);
    }
    for (auto _ : state) {
        qsizetype verses = 0;
        for (const PackedBook& book : books)
            verses += parseEwbBook(book.name, book.verseInfo, book.stream).size();
        benchmark::DoNotOptimize(verses);
    }
}
BENCHMARK(BM_DecodeWholeBible)->Unit(benchmark::kMillisecond);

ORLINDE_BENCHMARK_MAIN()
