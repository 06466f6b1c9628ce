#include "kjv_seeder.h"

#include "core/async/async.h"
#include "core/log/debug_log.h"
#include "core/style/app_assets.h"
#include "features/bibles/data/bibles_db.h"
#include "features/bibles/models/bible_version.h"
#include "platform/async/off_loop.h"
#include "platform/sqlite/sql_error.h"
#include "platform/sqlite/sqlite_handle.h"
#include "scripture/book_tables.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStringEncoder>
#include <algorithm>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <vector>

namespace {

const QString kAbbreviation = QStringLiteral("KJV");

struct SeedVerse {
    int chapter = 0;
    int verse = 0;
    qsizetype offset = 0; // of its text in SeedBook::texts
    qsizetype length = 0;
};

// A book as the database takes it: its texts already UTF-8 end to end in one buffer, so the
// insert binds them where they lie instead of converting and copying each.
struct SeedBook {
    QString name;
    QByteArray nameUtf8;
    QByteArray texts;
    std::vector<SeedVerse> verses; // in chapter and verse order
    QString error; // why the book cannot be stored; empty when it can
};

struct SeedAsset {
    QList<SeedBook> books;
    QString error; // the asset as a whole is unusable
};

class SeedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool readKey(const QString& key, int& out)
{
    bool ok = false;
    out = key.toInt(&ok, 10);
    return ok;
}

// Reads and decodes the asset once, away from the UI loop (a few megabytes of JSON). A book
// with a malformed member is kept with its error, so the books before it can still be stored.
SeedAsset readAsset(const QString& path)
{
    SeedAsset asset;
    if (path.isEmpty()) {
        asset.error = QStringLiteral("the packaged file %1 was not found")
                          .arg(QLatin1String(KjvSeeder::kAssetPath));
        return asset;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        asset.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return asset;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        asset.error = parseError.error != QJsonParseError::NoError
            ? QStringLiteral("%1 is not JSON: %2").arg(path, parseError.errorString())
            : QStringLiteral("%1 is not a JSON object").arg(path);
        return asset;
    }
    const QJsonObject books = document.object();
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    for (auto book = books.constBegin(); book != books.constEnd(); ++book) {
        SeedBook seed;
        seed.name = book.key();
        seed.nameUtf8 = seed.name.toUtf8();
        const QJsonObject chapters = book.value().toObject();
        if (!book.value().isObject())
            seed.error = QStringLiteral("book %1 is not an object").arg(seed.name);
        for (auto chapter = chapters.constBegin();
             seed.error.isEmpty() && chapter != chapters.constEnd(); ++chapter) {
            int chapterNumber = 0;
            if (!readKey(chapter.key(), chapterNumber)) {
                seed.error = QStringLiteral("%1: chapter key \"%2\" is not a number")
                                 .arg(seed.name, chapter.key());
                break;
            }
            if (!chapter.value().isObject()) {
                seed.error = QStringLiteral("%1 %2 is not an object").arg(seed.name, chapter.key());
                break;
            }
            const QJsonObject verses = chapter.value().toObject();
            seed.verses.reserve(seed.verses.size() + size_t(verses.size()));
            for (auto verse = verses.constBegin(); verse != verses.constEnd(); ++verse) {
                int verseNumber = 0;
                if (!readKey(verse.key(), verseNumber)) {
                    seed.error = QStringLiteral("%1 %2: verse key \"%3\" is not a number")
                                     .arg(seed.name, chapter.key(), verse.key());
                    break;
                }
                if (!verse.value().isString()) {
                    seed.error = QStringLiteral("%1 %2:%3 is not a text")
                                     .arg(seed.name, chapter.key(), verse.key());
                    break;
                }
                const QString text = verse.value().toString();
                const qsizetype offset = seed.texts.size();
                seed.texts.resize(offset + toUtf8.requiredSpace(text.size()));
                char* end = toUtf8.appendToBuffer(seed.texts.data() + offset, text);
                const qsizetype length = end - (seed.texts.constData() + offset);
                seed.texts.truncate(offset + length);
                seed.verses.push_back({chapterNumber, verseNumber, offset, length});
            }
        }
        // Index order makes the inserts cheap; of two keys naming one verse ("1", "01") the
        // later written wins, as the insert replaces.
        std::stable_sort(
            seed.verses.begin(), seed.verses.end(), [](const SeedVerse& a, const SeedVerse& b) {
                return std::pair(a.chapter, a.verse) < std::pair(b.chapter, b.verse);
            });
        asset.books.append(std::move(seed));
    }
    // Decoded JSON objects come with sorted keys; books are stored in canon order, any other
    // name after them.
    auto canonIndex = [](const SeedBook& book) {
        const qsizetype index = bibleBooks.indexOf(book.name);
        return index < 0 ? bibleBooks.size() : index;
    };
    std::stable_sort(asset.books.begin(), asset.books.end(),
        [&](const SeedBook& a, const SeedBook& b) { return canonIndex(a) < canonIndex(b); });
    return asset;
}

// Binds and steps through SQLite itself, values bound where they lie, no conversions per row,
// and a few dozen verses to a statement: each statement run has a fixed cost (the verse id
// counter among it) that one per verse would pay thirty thousand times.
class VerseInsert {
public:
    VerseInsert(sqlite3* db, qint64 versionId)
        : m_db(db)
        , m_batch(prepare(kBatchRows))
        , m_single(prepare(1))
    {
        check(sqlite3_bind_int64(m_batch.get(), 1, versionId));
        check(sqlite3_bind_int64(m_single.get(), 1, versionId));
    }

    // In order, so of two equal verses the later replaces the earlier.
    void insertBook(const SeedBook& book)
    {
        const std::size_t count = book.verses.size();
        std::size_t next = 0;
        for (; next + kBatchRows <= count; next += kBatchRows)
            run(m_batch.get(), book, next, kBatchRows);
        for (; next < count; ++next)
            run(m_single.get(), book, next, 1);
    }

private:
    static constexpr std::size_t kBatchRows = 64;

    // "(?1, ?2, ?3, ?4, ?5), (?1, ?2, ?6, ?7, ?8), ...": the version and the book are shared.
    static QByteArray sql(std::size_t rows)
    {
        QByteArray text = "INSERT OR REPLACE INTO bible_verses "
                          "(version_id, book, chapter, verse, content) VALUES ";
        for (std::size_t row = 0; row < rows; ++row) {
            const std::size_t first = 3 + row * 3;
            text += (row ? ", (?1, ?2, ?" : "(?1, ?2, ?") + QByteArray::number(qulonglong(first))
                + ", ?" + QByteArray::number(qulonglong(first + 1)) + ", ?"
                + QByteArray::number(qulonglong(first + 2)) + ")";
        }
        return text;
    }

    SqliteStatementHandle prepare(std::size_t rows) const
    {
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(
            m_db, sql(rows).constData(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        SqliteStatementHandle handle(stmt);
        check(rc);
        return handle;
    }

    void run(sqlite3_stmt* stmt, const SeedBook& book, std::size_t first, std::size_t rows)
    {
        check(sqlite3_bind_text64(stmt, 2, book.nameUtf8.constData(),
            sqlite3_uint64(book.nameUtf8.size()), SQLITE_STATIC, SQLITE_UTF8));
        for (std::size_t row = 0; row < rows; ++row) {
            const SeedVerse& verse = book.verses[first + row];
            const int index = int(3 + row * 3);
            check(sqlite3_bind_int(stmt, index, verse.chapter));
            check(sqlite3_bind_int(stmt, index + 1, verse.verse));
            // texts is never null here (it holds this verse), so an empty text stays empty.
            check(sqlite3_bind_text64(stmt, index + 2, book.texts.constData() + verse.offset,
                sqlite3_uint64(verse.length), SQLITE_STATIC, SQLITE_UTF8));
        }
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            check(rc);
    }

    void check(int rc) const
    {
        if (rc != SQLITE_OK)
            throw SqlError::fromConnection(m_db, rc, QStringLiteral("INSERT INTO bible_verses"));
    }

    sqlite3* m_db;
    SqliteStatementHandle m_batch;
    SqliteStatementHandle m_single;
};

// The version row and the books up to the first that cannot be stored, in one transaction: one
// wait on the disk for the whole text instead of one per book. A seed cut short (a crash, a
// database error) leaves nothing of itself, and the missing marker has it redone at the next
// start. Yields the new version's id.
qint64 insertRows(SqlConnection& db, qint64 importedAtMs, const SeedAsset& asset)
{
    return db.transaction([&](SqlConnection& tx) {
        tx.execute(QStringLiteral("INSERT INTO bible_versions "
                                  "(name, abbreviation, year, source, imported_at) "
                                  "VALUES (?, ?, ?, ?, ?)"),
            {QStringLiteral("King James Version"), kAbbreviation, 1611,
                bibleVersionSourceName(BibleVersionSource::bundled), importedAtMs});
        const qint64 versionId = tx.lastInsertRowId();
        // The books kept are those before the first that cannot be stored, in canon order.
        // They go in by name, the order of both verse indexes (SQLite compares texts by their
        // UTF-8 bytes), so every insert appends to the tables instead of splitting pages.
        std::vector<const SeedBook*> kept;
        for (const SeedBook& book : asset.books) {
            if (!book.error.isEmpty())
                break;
            kept.push_back(&book);
        }
        std::stable_sort(kept.begin(), kept.end(),
            [](const SeedBook* a, const SeedBook* b) { return a->nameUtf8 < b->nameUtf8; });
        VerseInsert insert(tx.handle(), versionId);
        for (const SeedBook* book : kept)
            insert.insertBook(*book);
        return versionId;
    });
}

qint64 insertSeed(SqlConnection& db, qint64 importedAtMs, const SeedAsset& asset)
{
    // The text and its two indexes outgrow SQLite's default page cache: pages written early
    // would be spilled and read back for later verses of the batch. The connection's own size
    // comes back afterwards.
    const qint64 cacheSize = db.queryValue(QStringLiteral("PRAGMA cache_size")).toLongLong();
    const QString restore = QStringLiteral("PRAGMA cache_size = %1").arg(cacheSize);
    db.execute(QStringLiteral("PRAGMA cache_size = -32768"));
    qint64 versionId = 0;
    try {
        versionId = insertRows(db, importedAtMs, asset);
    } catch (...) {
        try {
            db.execute(restore);
        } catch (...) {
            // The seed's own failure is the one its caller hears of.
            qDebug().noquote() << QLatin1String(LogArea::bibles)
                    + QStringLiteral("page cache size not restored: ")
                    + describeException(std::current_exception());
        }
        throw;
    }
    db.execute(restore);
    return versionId;
}

} // namespace

QCoro::Task<bool> KjvSeeder::seedIfNeeded()
{
    // An empty path (no packaged copy found) fails the seed where the asset is read, after the
    // usual clean-up.
    return seedFrom(AppAssets::resolve(QString::fromLatin1(kAssetPath)));
}

QCoro::Task<bool> KjvSeeder::seedFrom(QString assetPath)
{
    // Without the marker the asset is certainly needed: it is read while the database opens.
    // With it, only a lost copy has it read, after the count.
    const bool marked
        = QSettings().value(QLatin1String(kSeedVersionKey)).toString() == QLatin1String("1");
    std::optional<QCoro::Task<SeedAsset>> reading;
    if (!marked)
        reading.emplace(offLoop([assetPath] { return readAsset(assetPath); }));

    const Database db = co_await BiblesDb::open();
    const QString bundled = bibleVersionSourceName(BibleVersionSource::bundled);

    if (marked) {
        const QVariant count
            = co_await db.queryValue(QStringLiteral("SELECT COUNT(*) AS n FROM bible_versions "
                                                    "WHERE abbreviation = 'KJV' AND source = ?"),
                bundled);
        if (count.toLongLong() > 0)
            co_return false;
        reading.emplace(offLoop([assetPath] { return readAsset(assetPath); }));
    }

    // A copy cut short (or one whose marker was lost) goes, verses and all, by the cascade.
    // Copies of other sources stay.
    co_await db.execute(
        QStringLiteral("DELETE FROM bible_versions WHERE abbreviation = ? AND source = ?"),
        kAbbreviation, bundled);

    const SeedAsset asset = co_await std::move(*reading);
    if (!asset.error.isEmpty())
        throw SeedError(asset.error.toStdString());

    const qint64 importedAtMs = QDateTime::currentMSecsSinceEpoch();
    co_await db.run(insertSeed, importedAtMs, asset);

    // The books before a malformed one are stored, as a per-book seed would have left them;
    // the marker stays unset, so the next start removes them and tries again.
    for (const SeedBook& book : asset.books) {
        if (!book.error.isEmpty())
            throw SeedError(book.error.toStdString());
    }

    // Written last: only a complete copy is ever marked as done.
    QSettings settings;
    settings.setValue(QLatin1String(kSeedVersionKey), QStringLiteral("1"));
    settings.sync();
    co_return true;
}
