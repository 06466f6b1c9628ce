#include "ewb_importer.h"

#include "core/db/database.h"
#include "core/log/debug_log.h"
#include "features/bibles/data/bibles_db.h"
#include "features/bibles/services/book_name_canonicaliser.h"
#include "features/bibles/services/ewb_decoder.h"
#include "features/bibles/services/verse_text_sanitizer.h"
#include "platform/async/off_loop.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaObject>
#include <QObject>
#include <memory>
#include <vector>

namespace {

constexpr auto kEasyWorshipSource = "easyworship";

struct EwbFileContent {
    EwbHeader header;
    std::vector<EwbBookRow> books;
};

// One book row after decoding. A row without a name or without its two blobs is unusable; a
// row whose stream or index is damaged carries the error instead of verses.
struct DecodedBook {
    QString name;
    bool usable = false;
    QList<EwbParsedVerse> verses;
    QString error;
};

struct ImportPlan {
    QString name;
    QString abbreviation;
    int year = 0;
    qint64 importedAtMs = 0;
    std::vector<DecodedBook> books;
};

struct WriteOutcome {
    int versesImported = 0;
    int booksSkipped = 0;
};

using ProgressPoster = std::function<void(const EwbImportProgress&)>;

EwbFileContent readFile(const QString& path)
{
    EwbDatabaseFile file = EwbDatabaseFile::open(path);
    const std::optional<EwbHeader> header = file.readHeaderRow();
    if (!header)
        throw EwbFormatError(QStringLiteral(".ewb missing header row"));
    if (header->name.isEmpty() || header->abbreviation.isEmpty())
        throw EwbFormatError(QStringLiteral(".ewb header has blank name/abbreviation"));
    EwbFileContent content {*header, file.readBooks()};
    file.close();
    return content;
}

// Books share the file's limits in row order: once a hostile file has used them up, each later
// book is refused with its own reason before any of its verses exists.
std::vector<DecodedBook> decodeBooks(std::vector<EwbBookRow> rows, const EwbImportLimits& limits)
{
    EwbFileBudget budget {.limits = limits};
    std::vector<DecodedBook> books;
    books.reserve(rows.size());
    for (EwbBookRow& row : rows) {
        DecodedBook book;
        book.name = row.bookName.trimmed();
        book.usable = !book.name.isEmpty() && row.verseInfo && row.stream;
        if (book.usable) {
            try {
                book.verses = parseEwbBook(
                    canonicaliseBookName(book.name), *row.verseInfo, *row.stream, budget);
            } catch (const std::exception& e) {
                book.error = QString::fromUtf8(e.what());
                if (book.error.isEmpty())
                    book.error = QStringLiteral("unknown error");
            }
        }
        books.push_back(std::move(book));
        // The row's blobs are done with; the next books need the room more.
        row = {};
    }
    return books;
}

void logSkippedBook(
    const ImportPlan& plan, const DecodedBook& book, int index, const QString& error)
{
    qDebug().noquote() << QStringLiteral("%1%2: book \"%3\" (index %4/%5) skipped: %6")
                              .arg(QLatin1String(LogArea::ewb), plan.abbreviation, book.name,
                                  QString::number(index), QString::number(plan.books.size()),
                                  error);
    // C++ exceptions carry no trace of where they were thrown; the line stays so the log keeps
    // its shape for whoever reads it.
    qDebug().noquote()
        << QStringLiteral("%1stack: (not available)").arg(QLatin1String(LogArea::ewb));
}

// Runs on the database worker, inside one transaction: the old version goes and the new one
// arrives together. Each book is written under a savepoint of its own, so a failing book takes
// only its own verses with it.
WriteOutcome writeImport(SqlConnection& c, const ImportPlan& plan, const ProgressPoster& post)
{
    const QString source = QString::fromLatin1(kEasyWorshipSource);
    const QList<QVariantList> earlier = c.queryRows(
        QStringLiteral("SELECT id FROM bible_versions WHERE abbreviation = ? AND source = ?"),
        {plan.abbreviation, source});
    for (const QVariantList& row : earlier)
        c.execute(QStringLiteral("DELETE FROM bible_versions WHERE id = ?"), {row.value(0)});
    c.execute(QStringLiteral("INSERT INTO bible_versions (name, abbreviation, year, source, "
                             "imported_at) VALUES (?, ?, ?, ?, ?)"),
        {plan.name, plan.abbreviation, plan.year, source, plan.importedAtMs});
    const qint64 versionId = c.lastInsertRowId();

    SqlStatement insert = c.prepare(
        QStringLiteral("INSERT OR REPLACE INTO bible_verses (version_id, book, chapter, verse, "
                       "content) VALUES (?, ?, ?, ?, ?)"));
    WriteOutcome outcome;
    const int total = int(plan.books.size());
    for (int i = 0; i < total; ++i) {
        const DecodedBook& book = plan.books[size_t(i)];
        if (!book.usable) {
            ++outcome.booksSkipped;
            continue;
        }
        if (!book.error.isEmpty()) {
            ++outcome.booksSkipped;
            logSkippedBook(plan, book, i + 1, book.error);
        } else if (!book.verses.isEmpty()) {
            try {
                c.transaction([&](SqlConnection&) {
                    for (const EwbParsedVerse& v : book.verses) {
                        insert.execute({versionId, v.book, v.chapter, v.verse,
                            VerseTextSanitizer::sanitize(
                                v.text, plan.abbreviation, v.book, v.chapter, v.verse)});
                    }
                });
                outcome.versesImported += int(book.verses.size());
            } catch (const std::exception& e) {
                ++outcome.booksSkipped;
                logSkippedBook(plan, book, i + 1, QString::fromUtf8(e.what()));
                // Some failures (a full disk, a lost lock) end the whole transaction in SQLite;
                // going on would write the remaining books outside it.
                if (!c.inTransaction())
                    throw;
            }
        }
        post({.abbreviation = plan.abbreviation,
            .bookIndex = i + 1,
            .totalBooks = total,
            .versesSoFar = outcome.versesImported});
    }
    return outcome;
}

} // namespace

EwbImporter::EwbImporter(DatabaseOpener openDatabase, EwbImportLimits limits)
    : m_openDatabase(std::move(openDatabase))
    , m_limits(limits)
{
    if (!m_openDatabase)
        m_openDatabase = [] { return BiblesDb::open(); };
}

QCoro::Task<EwbImportResult> EwbImporter::importFile(QString file, ProgressCallback onProgress)
{
    // Copied first: nothing of `this` is used once the first await has begun.
    const DatabaseOpener openDatabase = m_openDatabase;
    const EwbImportLimits limits = m_limits;

    auto reading = offLoop([file, limits] {
        EwbFileContent content = readFile(file);
        ImportPlan plan;
        plan.name = content.header.name;
        plan.abbreviation = content.header.abbreviation;
        plan.year = ewbVersionYear(plan.abbreviation);
        plan.books = decodeBooks(std::move(content.books), limits);
        return plan;
    });
    ImportPlan plan = co_await std::move(reading);

    // Progress comes from the worker; it is posted to an object of this thread that is released
    // with deleteLater, so a late report never reaches a deleted receiver.
    std::shared_ptr<QObject> receiver(new QObject, [](QObject* o) { o->deleteLater(); });
    const ProgressPoster post = [receiver, onProgress](const EwbImportProgress& progress) {
        if (!onProgress)
            return;
        QMetaObject::invokeMethod(
            receiver.get(), [onProgress, progress] { onProgress(progress); }, Qt::QueuedConnection);
    };

    auto opening = openDatabase();
    const Database db = co_await std::move(opening);
    plan.importedAtMs = QDateTime::currentMSecsSinceEpoch();
    const QString abbreviation = plan.abbreviation;
    auto writing
        = db.transaction([](SqlConnection& c, const ImportPlan& p,
                             const ProgressPoster& poster) { return writeImport(c, p, poster); },
            std::move(plan), post);
    const WriteOutcome outcome = co_await std::move(writing);
    co_await AfterPostedCalls(receiver.get());
    co_return EwbImportResult {.abbreviation = abbreviation,
        .versesImported = outcome.versesImported,
        .booksSkipped = outcome.booksSkipped};
}

QCoro::Task<std::optional<EwbHeader>> peekEwbHeader(QString file)
{
    auto peek = offLoop([file] { return readEwbHeader(file); });
    co_return co_await std::move(peek);
}
