// Importing a whole EasyWorship Bible (31,102 verses in 66 books, generated here): the goal is
// under 2 s from the file to the committed verses. The decode alone shows how much of that is
// reading and cleaning rather than writing.

#include "core/db/database.h"
#include "features/bibles/data/bibles_db.h"
#include "features/bibles/services/ewb_decoder.h"
#include "features/bibles/services/ewb_importer.h"
#include "features/verses/data/book_tables.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <exception>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <zlib.h>

namespace {

constexpr int kVerses = 31102;
constexpr int kBooks = 66;

QByteArray record(int offset, int length, int chapter, int verse)
{
    const quint32 word0 = quint32(length & 0x3FF) | (quint32(offset & 0x7FFFF) << 10);
    const quint32 word1 = (quint32(verse & 0xFF) << 2) | (quint32(chapter & 0xFF) << 10);
    QByteArray out(8, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = char((word0 >> (8 * i)) & 0xFF);
        out[4 + i] = char((word1 >> (8 * i)) & 0xFF);
    }
    return out;
}

QByteArray deflated(const QByteArray& bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
        reinterpret_cast<const Bytef*>(bytes.constData()), uLong(bytes.size()), 6);
    out.resize(qsizetype(size));
    return out;
}

struct BookData {
    QString name;
    QByteArray verseInfo;
    QByteArray stream;
};

QList<BookData> generateBooks()
{
    QList<BookData> books;
    for (int b = 0; b < kBooks; ++b) {
        const int verses = kVerses / kBooks + (b < kVerses % kBooks ? 1 : 0);
        BookData book {bibleBooks.value(b), {}, {}};
        QString text;
        for (int i = 0; i < verses; ++i) {
            const int chapter = 1 + i / 30;
            const int verse = 1 + i % 30;
            const QString raw = QStringLiteral("\\%1:%2\\And the LORD spake unto Moses, saying, "
                                               "Speak unto the children of *Israel*, that they "
                                               "bring me an offering: of every man. ")
                                    .arg(chapter)
                                    .arg(verse);
            book.verseInfo += record(int(text.size()), int(raw.size()), chapter, verse);
            text += raw;
        }
        book.stream = deflated(text.toUtf8());
        books.append(book);
    }
    return books;
}

void writeEwb(const QString& path, const QList<BookData>& books)
{
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db,
        "CREATE TABLE header (name TEXT, abbrev_name TEXT);"
        "CREATE TABLE books (name TEXT, verse_info BLOB);"
        "CREATE TABLE streams (stream BLOB);"
        "INSERT INTO header VALUES ('Benchmark Version', 'BENCH');"
        "BEGIN;",
        nullptr, nullptr, nullptr);
    for (const BookData& book : books) {
        sqlite3_stmt* st = nullptr;
        const QByteArray name = book.name.toUtf8();
        sqlite3_prepare_v2(db, "INSERT INTO books VALUES (?, ?)", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(
            st, 2, book.verseInfo.constData(), int(book.verseInfo.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
        sqlite3_prepare_v2(db, "INSERT INTO streams VALUES (?)", -1, &st, nullptr);
        sqlite3_bind_blob(
            st, 1, book.stream.constData(), int(book.stream.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

template<typename T> T wait(QCoro::Task<T>&& task)
{
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<T> t, std::exception_ptr* e) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(t);
        } catch (...) {
            *e = std::current_exception();
        }
        co_return std::nullopt;
    }(std::move(task), &error);
    std::optional<T> result = QCoro::waitFor(std::move(guarded));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

} // namespace

static void BM_ImportWholeBible(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.ewb"));
    writeEwb(file, generateBooks());
    BiblesDb::resetForTesting(dir.filePath(QStringLiteral("bibles.db")));
    EwbImporter importer;
    for (auto _ : state) {
        const EwbImportResult result = wait(importer.importFile(file));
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
    const QList<BookData> books = generateBooks();
    for (auto _ : state) {
        qsizetype verses = 0;
        for (const BookData& book : books)
            verses += parseEwbBook(book.name, book.verseInfo, book.stream).size();
        benchmark::DoNotOptimize(verses);
    }
}
BENCHMARK(BM_DecodeWholeBible)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
