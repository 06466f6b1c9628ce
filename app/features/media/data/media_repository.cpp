#include "media_repository.h"

#include "core/db/sql_connection.h"
#include "features/media/data/media_db.h"

namespace {

const QString kColumns = QStringLiteral(
    "id, display_name, file_name, rel_path, type, usage, size_bytes, content_hash, duration_ms, "
    "codec, width, height, hwdec_ok, poster_path, dim_pct, loop_on, pending_file_rename, "
    "collection_id, created_at");

const QString kUpsert = QStringLiteral("INSERT OR REPLACE INTO media_items (") + kColumns
    + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

QVariantList upsertValues(const MediaItem& item)
{
    const QVariantMap row = item.toRow();
    QVariantList values;
    for (const QString& column : kColumns.split(QStringLiteral(", ")))
        values.append(row.value(column));
    return values;
}

QList<MediaItem> readItems(const SqlRows& rows)
{
    QList<MediaItem> items;
    items.reserve(rows.size());
    for (const QVariantMap& row : rows)
        items.append(MediaItem::fromRow(row));
    return items;
}

} // namespace

QCoro::Task<QList<MediaItem>> MediaRepository::getAll(std::optional<MediaType> type) const
{
    const Database db = co_await MediaDb::open();
    SqlRows rows;
    if (type) {
        rows = co_await db.query(QStringLiteral("SELECT * FROM media_items WHERE type = ? "
                                                "ORDER BY LOWER(display_name) ASC, created_at ASC"),
            mediaTypeName(*type));
    } else {
        rows = co_await db.query(QStringLiteral(
            "SELECT * FROM media_items ORDER BY LOWER(display_name) ASC, created_at ASC"));
    }
    co_return readItems(rows);
}

QCoro::Task<std::optional<MediaItem>> MediaRepository::getById(QString id) const
{
    const Database db = co_await MediaDb::open();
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
    co_return found.isValid();
}

QCoro::Task<void> MediaRepository::applyReconciliation(QList<MediaItem> items) const
{
    if (items.isEmpty())
        co_return;
    QList<QVariantList> rows;
    rows.reserve(items.size());
    for (const MediaItem& item : items)
        rows.append(upsertValues(item));
    const Database db = co_await MediaDb::open();
    co_await db.executeBatch(kUpsert, rows);
}
