/*
 * Reads and writes the rows of media_items, with MediaItem converting in both directions. A method
 * awaits MediaDb::open() and then sends its statement or job to the database. Lists are read by
 * position in the order of kColumns, a single row by name, and writes bind their values in the
 * order of kColumns too. With getAllUnlessUnchanged() a caller gives back the state of its last
 * read and is spared the rows when nothing was committed since.
 */
#include "media_repository.h"

#include "features/media/data/media_db.h"
#include "platform/sqlite/sql_connection.h"

#include <sqlite3.h>

namespace {

// Has to stand above kUpsert and kAllItems, which are built from it in order of definition when
// the program starts.
const QString kColumns = MediaItem::columnList();

// One placeholder for each name in kColumns; a new column needs one more here. A replaced row is
// deleted first, so the item must carry every value that is to survive, such as poster_path.
const QString kUpsert = QStringLiteral("INSERT OR REPLACE INTO media_items (") + kColumns
    + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

QVariantList upsertValues(const MediaItem& item)
{
    const QVariantMap row = item.toRow();
    QVariantList values;
    // Splitting at ", " undoes the join in columnList(), which keeps values and names in step. A
    // name that toRow() does not write would give an invalid value here without an error.
    for (const QString& column : kColumns.split(QStringLiteral(", ")))
        values.append(row.value(column));
    return values;
}

// Rows are read by position and made into items on the worker: a library of ten thousand
// files would otherwise cost a keyed map per row on the UI loop.
QList<MediaItem> readItems(SqlConnection& c, const QString& sql, const QVariantList& params)
{
    const QList<QVariantList> rows = c.queryRows(sql, params);
    QList<MediaItem> items;
    items.reserve(rows.size());
    // One row with a wrong type in a required column throws and fails the whole read.
    for (const QVariantList& row : rows)
        items.append(MediaItem::fromColumns(row));
    return items;
}

const QString kAllItems
    = QStringLiteral("SELECT %1 FROM media_items ORDER BY LOWER(display_name) ASC, created_at ASC")
          .arg(kColumns);

MediaItemsRead readItemsUnlessUnchanged(
    SqlConnection& c, const std::optional<MediaItemsState>& held)
{
    // A read of its own first: only a transaction that starts notices another connection's
    // commits, and moves the count for them.
    c.queryValue(QStringLiteral("PRAGMA schema_version"));
    unsigned int commits = 0;
    if (sqlite3_file_control(c.handle(), "main", SQLITE_FCNTL_DATA_VERSION, &commits) != SQLITE_OK)
        return {{}, readItems(c, kAllItems, {})};
    // Counts compare only within one connection, hence the serial. The state is taken before the
    // rows: if another connection commits in between, the rows are newer than the state and the
    // next call reads once more instead of missing a change.
    const MediaItemsState state {c.serial(), commits};
    if (held && *held == state)
        return {state, std::nullopt};
    return {state, readItems(c, kAllItems, {})};
}

} // namespace

QCoro::Task<MediaItemsRead> MediaRepository::getAllUnlessUnchanged(
    std::optional<MediaItemsState> held) const
{
    const Database db = co_await MediaDb::open();
    auto reading = db.run(&readItemsUnlessUnchanged, held);
    co_return co_await std::move(reading);
}

QCoro::Task<QList<MediaItem>> MediaRepository::getAll(std::optional<MediaType> type) const
{
    const Database db = co_await MediaDb::open();
    QString sql = QStringLiteral("SELECT %1 FROM media_items ").arg(kColumns);
    QVariantList params;
    if (type) {
        sql += QStringLiteral("WHERE type = ? ");
        // The same word that toRow() stores, so the comparison matches.
        params.append(mediaTypeName(*type));
    }
    sql += QStringLiteral("ORDER BY LOWER(display_name) ASC, created_at ASC");
    auto reading = db.run(&readItems, sql, params);
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<MediaItem>> MediaRepository::getById(QString id) const
{
    const Database db = co_await MediaDb::open();
    // SELECT * will do here because fromRow() looks values up by name, whatever column order the
    // file has.
    const SqlRows rows
        = co_await db.query(QStringLiteral("SELECT * FROM media_items WHERE id = ? LIMIT 1"), id);
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return MediaItem::fromRow(rows.first());
}

QCoro::Task<void> MediaRepository::upsert(MediaItem item) const
{
    const Database db = co_await MediaDb::open();
    co_await db.execute(kUpsert, upsertValues(item));
}

QCoro::Task<void> MediaRepository::remove(QString id) const
{
    const Database db = co_await MediaDb::open();
    co_await db.execute(QStringLiteral("DELETE FROM media_items WHERE id = ?"), id);
}

QCoro::Task<void> MediaRepository::updateDisplayName(QString id, QString name) const
{
    const Database db = co_await MediaDb::open();
    // The name is stored as given, without trimming. An id that has no row changes nothing.
    co_await db.execute(
        QStringLiteral("UPDATE media_items SET display_name = ? WHERE id = ?"), name, id);
}

QCoro::Task<void> MediaRepository::updatePoster(QString id, QString path) const
{
    const Database db = co_await MediaDb::open();
    co_await db.execute(
        QStringLiteral("UPDATE media_items SET poster_path = ? WHERE id = ?"), path, id);
}

QCoro::Task<bool> MediaRepository::displayNameExists(
    QString name, std::optional<QString> excludeId) const
{
    const Database db = co_await MediaDb::open();
    const QString folded = name.trimmed().toLower();
    QVariant found;
    if (excludeId) {
        found
            = co_await db.queryValue(QStringLiteral("SELECT 1 FROM media_items WHERE "
                                                    "LOWER(display_name) = ? AND id != ? LIMIT 1"),
                folded, *excludeId);
    } else {
        found = co_await db.queryValue(
            QStringLiteral("SELECT 1 FROM media_items WHERE LOWER(display_name) = ? LIMIT 1"),
            folded);
    }
    // A matching row yields 1, a valid value; an invalid one means that no row matched.
    co_return found.isValid();
}

QCoro::Task<void> MediaRepository::applyReconciliation(QList<MediaItem> items) const
{
    if (items.isEmpty())
        co_return;
    QList<QVariantList> rows;
    rows.reserve(items.size());
    // If two items share an id, the later one remains, since the rows run in list order.
    for (const MediaItem& item : items)
        rows.append(upsertValues(item));
    const Database db = co_await MediaDb::open();
    co_await db.executeBatch(kUpsert, rows);
}
