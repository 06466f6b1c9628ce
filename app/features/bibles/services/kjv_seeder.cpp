#include "kjv_seeder.h"

#include "core/async/off_loop.h"
#include "core/style/app_assets.h"
#include "features/bibles/data/bibles_db.h"
#include "features/bibles/models/bible_version.h"
#include "features/verses/data/book_tables.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <algorithm>
#include <stdexcept>

namespace {

const QString kAbbreviation = QStringLiteral("KJV");

struct SeedBook {
    QString name;
    QList<QVariantList> verses; // chapter, verse, text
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
    for (auto book = books.constBegin(); book != books.constEnd(); ++book) {
        SeedBook seed;
        seed.name = book.key();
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
                seed.verses.append({chapterNumber, verseNumber, verse.value().toString()});
            }
        }
        // Index order makes the inserts cheap; of two keys naming one verse ("1", "01") the
        // later written wins, as the insert replaces.
        std::stable_sort(seed.verses.begin(), seed.verses.end(),
            [](const QVariantList& a, const QVariantList& b) {
                return std::pair(a.at(0).toInt(), a.at(1).toInt())
                    < std::pair(b.at(0).toInt(), b.at(1).toInt());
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
        SqlStatement insert
            = tx.prepare(QStringLiteral("INSERT OR REPLACE INTO bible_verses "
                                        "(version_id, book, chapter, verse, content) "
                                        "VALUES (?, ?, ?, ?, ?)"));
        for (const SeedBook& book : asset.books) {
            if (!book.error.isEmpty())
                break;
            for (const QVariantList& verse : book.verses)
                insert.execute({versionId, book.name, verse.at(0), verse.at(1), verse.at(2)});
        }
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
        } catch (...) { }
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
    const Database db = co_await BiblesDb::open();
    const QString bundled = bibleVersionSourceName(BibleVersionSource::bundled);

    if (QSettings().value(QLatin1String(kSeedVersionKey)).toString() == QLatin1String("1")) {
        const QVariant count
            = co_await db.queryValue(QStringLiteral("SELECT COUNT(*) AS n FROM bible_versions "
                                                    "WHERE abbreviation = 'KJV' AND source = ?"),
                bundled);
        if (count.toLongLong() > 0)
            co_return false;
    }

    // A copy cut short (or one whose marker was lost) goes, verses and all, by the cascade.
    // Copies of other sources stay.
    co_await db.execute(
        QStringLiteral("DELETE FROM bible_versions WHERE abbreviation = ? AND source = ?"),
        kAbbreviation, bundled);

    auto reading = offLoop([assetPath] { return readAsset(assetPath); });
    const SeedAsset asset = co_await std::move(reading);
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
