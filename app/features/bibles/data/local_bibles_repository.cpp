/*
 * Holds the SQL for listing versions, reading a chapter or a single verse, and removing imported
 * versions. Each method awaits the shared database and then its query. Result columns are read by
 * position, so a SELECT list and the row.value indexes below it must change together.
 */
#include "local_bibles_repository.h"

#include "features/bibles/data/bibles_db.h"

QCoro::Task<QList<BibleVersion>> LocalBiblesRepository::listVersions() const
{
    const Database db = co_await BiblesDb::open();
    const QList<QVariantList> rows = co_await db.queryRows(
        QStringLiteral("SELECT id, name, abbreviation, year, source FROM bible_versions "
                       "ORDER BY LOWER(abbreviation) ASC"));
    QList<BibleVersion> versions;
    versions.reserve(rows.size());
    for (const QVariantList& row : rows) {
        BibleVersion version;
        version.id = row.value(0).toLongLong();
        version.name = row.value(1).toString();
        version.abbreviation = row.value(2).toString();
        // A null year becomes 0, the model's mark for unknown; a null source becomes an empty
        // name, which maps to `manual`.
        version.year = row.value(3).isNull() ? 0 : row.value(3).toInt();
        version.source = bibleVersionSourceFromName(
            row.value(4).isNull() ? QString() : row.value(4).toString());
        versions.append(version);
    }
    co_return versions;
}

QCoro::Task<QMap<int, QString>> LocalBiblesRepository::fetchChapter(
    QString book, int chapter, qint64 versionId) const
{
    const Database db = co_await BiblesDb::open();
    const QList<QVariantList> rows = co_await db.queryRows(
        QStringLiteral("SELECT verse, content FROM bible_verses "
                       "WHERE version_id = ? AND book = ? AND chapter = ? ORDER BY verse ASC"),
        versionId, book, chapter);
    QMap<int, QString> verses;
    for (const QVariantList& row : rows) {
        // Skipped because the conversions would otherwise turn a null number into verse 0 and a
        // null text into a blank verse.
        if (row.value(0).isNull() || row.value(1).isNull())
            continue;
        verses.insert(row.value(0).toInt(), row.value(1).toString());
    }
    co_return verses;
}

QCoro::Task<std::optional<QString>> LocalBiblesRepository::fetchVerse(
    QString book, int chapter, qint64 versionId, int verse) const
{
    const Database db = co_await BiblesDb::open();
    const QList<QVariantList> rows = co_await db.queryRows(
        QStringLiteral("SELECT content FROM bible_verses "
                       "WHERE version_id = ? AND book = ? AND chapter = ? AND verse = ? LIMIT 1"),
        versionId, book, chapter, verse);
    // A verse that is not stored and one whose text is null look the same to the caller.
    if (rows.isEmpty() || rows.constFirst().value(0).isNull())
        co_return std::nullopt;
    co_return rows.constFirst().value(0).toString();
}

QCoro::Task<void> LocalBiblesRepository::deleteAllFromSource() const
{
    const Database db = co_await BiblesDb::open();
    // The source is fixed to EasyWorship, so versions from elsewhere stay. The verses go through
    // the cascade on bible_verses.version_id, which works only while foreign keys are enabled on
    // the connection.
    co_await db.execute(QStringLiteral("DELETE FROM bible_versions WHERE source = ?"),
        bibleVersionSourceName(BibleVersionSource::easyworship));
}
